// Seat of the preview dialog. Mounted only while a preview target is set, so it starts afresh
// each time it opens. Its code (the player, the waveform and the peaks' worker) is a chunk of its
// own, loaded when a preview is first opened: the first screen does not wait for it to be parsed.
import { lazy } from "react";

export type { PreviewDialogProps } from "../preview/PreviewDialog";
export const PreviewDialog = lazy(() => import("../preview/PreviewDialog").then((m) => ({ default: m.PreviewDialog })));
