// The modal in which the user listens to before-and-after clips of one queued file, scene by
// scene, sees the preset that the analysis suggests and applies it in one click.
import { Loader2, MessageSquare } from "lucide-react";
import { fileName } from "../../lib/format";
import type { AppSettings } from "../../lib/settings";
import { useCopied } from "../../lib/useCopied";
import { usePreviewClips } from "../../lib/usePreviewClips";
import { Dialog, DialogBody, DialogContent, DialogHeader, DialogTitle } from "../ui/Dialog";
import { EmptyState } from "../ui/EmptyState";
import { PreviewFailure } from "./PreviewFailure";
import { PreviewFooter } from "./PreviewFooter";
import { PreviewPathLine } from "./PreviewPathLine";
import { PreviewScene } from "./PreviewScene";
import { currentClipOf } from "./previewScenes";

export { SEGMENT_ICONS, SEGMENT_KINDS, SEGMENT_LABELS, type SegmentKind, currentClipOf, retryCanHelp } from "./previewScenes";
export { LOADING_MESSAGES } from "../../lib/usePreviewClips";

export interface PreviewDialogProps {
  path: string;
  preset: string;
  settings: AppSettings;
  onClose: () => void;
  onApplySuggestedPreset?: (preset: string) => void;
}

export function PreviewDialog({ path, preset, settings, onClose, onApplySuggestedPreset }: PreviewDialogProps) {
  const { loading, loadingText, cached, error, clips, analysis, tab, setTab, generation, retry } = usePreviewClips(path, preset, settings);
  const [pathCopied, copyPath] = useCopied();
  const [bookmarkCopied, copyBookmark] = useCopied();

  const clip = currentClipOf(clips, tab);
  const suggestion = analysis?.suggested_preset ?? null;

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Audio Preview — {fileName(path)}</DialogTitle>
          <PreviewPathLine path={path} copied={pathCopied} onCopy={copyPath} />
        </DialogHeader>
        <DialogBody className="space-y-3.5 px-6 py-4">
          {loading ? (
            <div className="flex flex-col items-center justify-center gap-3 py-16 text-sm text-text-muted" role="status">
              <Loader2 className="h-8 w-8 animate-spin text-accent" aria-hidden="true" />
              <span>{cached ? "Using cached analysis…" : loadingText}</span>
            </div>
          ) : error ? (
            <PreviewFailure error={error} onRetry={retry} />
          ) : !clip ? (
            <EmptyState
              className="py-12"
              icon={<MessageSquare className="h-10 w-10" aria-hidden="true" />}
              title="No preview clips"
              description="Could not generate preview segments for this file."
              action={{ label: "Retry", onClick: retry }}
            />
          ) : (
            <PreviewScene
              clips={clips}
              clip={clip}
              tab={tab}
              onTab={setTab}
              generation={generation}
              suggestion={suggestion}
              preset={preset}
              settings={settings}
              onApplySuggestedPreset={onApplySuggestedPreset}
            />
          )}
        </DialogBody>
        {!loading && !error && clip ? (
          <PreviewFooter startSecs={clip.start_secs} bookmarkCopied={bookmarkCopied} onCopyBookmark={copyBookmark} onClose={onClose} />
        ) : null}
      </DialogContent>
    </Dialog>
  );
}
