// Seat of the preview dialog. Mounted only while a preview target is set, so it starts afresh
// each time it opens.
export { PreviewDialog, type PreviewDialogProps } from "../preview/PreviewDialog";
