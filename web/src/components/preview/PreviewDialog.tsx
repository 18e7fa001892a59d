// The modal in which the user listens to before-and-after clips of one queued file, scene by
// scene, sees the preset that the analysis suggests and applies it in one click.
import {
  Bookmark,
  Copy,
  Flame,
  Info,
  Loader2,
  MessageSquare,
  Moon,
  Sparkles,
  Sun,
  type LucideIcon,
} from "lucide-react";
import { cn } from "../../lib/cn";
import { fileName, formatDuration } from "../../lib/format";
import { capitalize, humanizeReason } from "../../lib/loudnessFormat";
import { PRESETS } from "../../lib/presets";
import { type AppSettings, readFlag, readIncludeLoudnorm, readListeningMode } from "../../lib/settings";
import type { PresetSuggestion, PreviewClip } from "../../lib/types";
import { Alert } from "../ui/Alert";
import { Button } from "../ui/Button";
import { Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../ui/Dialog";
import { EmptyState } from "../ui/EmptyState";
import { DroppedMeasurements } from "./DroppedMeasurements";
import { LoudnessComparison } from "./LoudnessComparison";
import { WaveformPlayer } from "./WaveformPlayer";
import { useCopied } from "../../lib/useCopied";
import { usePreviewClips } from "../../lib/usePreviewClips";

export const SEGMENT_KINDS = ["quiet", "typical", "loud", "dialogue_music"] as const;
export type SegmentKind = (typeof SEGMENT_KINDS)[number];

export const SEGMENT_LABELS: Record<SegmentKind, { tabLabel: string }> = {
  quiet: { tabLabel: "Quiet" },
  typical: { tabLabel: "Typical" },
  loud: { tabLabel: "Loud" },
  dialogue_music: { tabLabel: "Dialogue" },
};

export const SEGMENT_ICONS: Record<SegmentKind, LucideIcon> = {
  quiet: Moon,
  typical: Sun,
  loud: Flame,
  dialogue_music: MessageSquare,
};

export { LOADING_MESSAGES } from "../../lib/usePreviewClips";
const STEREO_NOTE =
  "Previews play as stereo for browser playback. Full encodes keep surround audio when Surround mode is selected.";

export interface PreviewDialogProps {
  path: string;
  preset: string;
  settings: AppSettings;
  onClose: () => void;
  onApplySuggestedPreset?: (preset: string) => void;
}

// Failures that a second try cannot change: the file stays what it is.
const LASTING_FAILURES = [/File too short for segment analysis/, /No audio stream found/];

/** Whether a "Retry" could ever help after this failure. */
export function retryCanHelp(error: string): boolean {
  return !LASTING_FAILURES.some((pattern) => pattern.test(error));
}

/** The clip of the selected tab's kind, else the clip at the tab's place in the answer. */
export function currentClipOf(clips: readonly PreviewClip[], tab: number): PreviewClip | undefined {
  return clips.find((c) => c.segment_kind === SEGMENT_KINDS[tab]) ?? clips[tab];
}

export function PreviewDialog({ path, preset, settings, onClose, onApplySuggestedPreset }: PreviewDialogProps) {
  const { loading, loadingText, cached, error, clips, analysis, tab, setTab, generation, retry } = usePreviewClips(path, preset, settings);
  const [pathCopied, copyPath] = useCopied();
  const [bookmarkCopied, copyBookmark] = useCopied();

  const clip = currentClipOf(clips, tab);
  const suggestion = analysis?.suggested_preset ?? null;
  const surround = readListeningMode(settings) === "surround";

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Audio Preview — {fileName(path)}</DialogTitle>
          <div className="flex min-w-0 items-center gap-2">
            <DialogDescription className="min-w-0 flex-1" title={path}>
              {path}
            </DialogDescription>
            <button
              type="button"
              className="inline-flex shrink-0 items-center gap-1 rounded text-xs font-medium text-accent hover:underline focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent/50"
              onClick={() => copyPath(path)}
            >
              <Copy className="h-3 w-3" aria-hidden="true" />
              {pathCopied ? "Copied" : "Copy path"}
            </button>
          </div>
        </DialogHeader>
        <DialogBody className="space-y-3.5 px-6 py-4">
          {loading ? (
            <div className="flex flex-col items-center justify-center gap-3 py-16 text-sm text-text-muted" role="status">
              <Loader2 className="h-8 w-8 animate-spin text-accent" aria-hidden="true" />
              <span>{cached ? "Using cached analysis…" : loadingText}</span>
            </div>
          ) : error ? (
            <div className="space-y-3 py-4">
              <Alert variant="danger">{error}</Alert>
              {retryCanHelp(error) ? (
                <Button size="sm" onClick={retry}>
                  Retry
                </Button>
              ) : null}
            </div>
          ) : !clip ? (
            <EmptyState
              className="py-12"
              icon={<MessageSquare className="h-10 w-10" aria-hidden="true" />}
              title="No preview clips"
              description="Could not generate preview segments for this file."
              action={{ label: "Retry", onClick: retry }}
            />
          ) : (
            <>
              {suggestion ? (
                <PresetSuggestionBanner
                  suggestion={suggestion}
                  currentPreset={preset}
                  onApply={(id) => onApplySuggestedPreset?.(id)}
                />
              ) : null}
              {surround ? (
                <p className="flex items-start gap-2 text-xs text-text-muted">
                  <Info className="mt-px h-3.5 w-3.5 shrink-0" aria-hidden="true" />
                  {STEREO_NOTE}
                </p>
              ) : null}
              <SegmentTabs clips={clips} selected={tab} onSelect={setTab} />
              <div role="tabpanel" aria-label={SEGMENT_LABELS[SEGMENT_KINDS[tab]].tabLabel} className="space-y-4">
                <WaveformPlayer
                  key={`${generation}|${clip.original_path}|${clip.processed_path}`}
                  originalPath={clip.original_path}
                  processedPath={clip.processed_path}
                  videoPreview={readFlag(settings, "videoPreview")}
                />
                <LoudnessComparison
                  original={clip.original_loudness}
                  processed={clip.processed_loudness}
                  predictedLoudnessLufs={clip.predicted_loudness_lufs}
                  showPredicted={readIncludeLoudnorm(settings)}
                />
                <DroppedMeasurements dropped={clip.dropped} showPredicted={readIncludeLoudnorm(settings)} />
              </div>
            </>
          )}
        </DialogBody>
        {!loading && !error && clip ? (
          <DialogFooter>
            <Button variant="ghost" size="sm" className="mr-auto" onClick={() => copyBookmark(formatDuration(clip.start_secs))}>
              <Bookmark className="h-4 w-4" aria-hidden="true" />
              {bookmarkCopied ? "Copied!" : "Bookmark timestamp"}
            </Button>
            <Button variant="secondary" onClick={onClose}>
              Close
            </Button>
          </DialogFooter>
        ) : null}
      </DialogContent>
    </Dialog>
  );
}

function SegmentTabs({
  clips,
  selected,
  onSelect,
}: {
  clips: readonly PreviewClip[];
  selected: number;
  onSelect: (index: number) => void;
}) {
  return (
    <div role="tablist" aria-label="Preview scenes" className="grid grid-cols-4 border-b border-border/60">
      {SEGMENT_KINDS.map((kind, index) => {
        const kindClip = clips.find((c) => c.segment_kind === kind);
        const Icon = SEGMENT_ICONS[kind];
        const isSelected = index === selected;
        return (
          <button
            key={kind}
            type="button"
            role="tab"
            aria-selected={isSelected}
            disabled={!kindClip}
            title={kindClip ? undefined : "No suitable scene found for this segment"}
            onClick={() => onSelect(index)}
            className={cn(
              "-mb-px flex flex-col items-center gap-0.5 border-b-2 px-2 pb-2 pt-1.5 text-sm transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent/50",
              isSelected ? "border-accent text-accent" : "border-transparent text-text-muted hover:text-text",
              !kindClip && "cursor-not-allowed opacity-40 hover:text-text-muted",
            )}
          >
            <span className="flex items-center gap-1.5 font-medium">
              <Icon className="h-4 w-4" aria-hidden="true" />
              {SEGMENT_LABELS[kind].tabLabel}
            </span>
            {kindClip ? <span className="font-mono text-[11px] opacity-80">@ {formatDuration(kindClip.start_secs)}</span> : null}
          </button>
        );
      })}
    </div>
  );
}

export interface PresetSuggestionBannerProps {
  suggestion: PresetSuggestion;
  currentPreset: string;
  onApply: (preset: string) => void;
  className?: string;
}

export function PresetSuggestionBanner({ suggestion, currentPreset, onApply, className }: PresetSuggestionBannerProps) {
  const raw = String(suggestion.preset ?? "");
  const id = raw.toLowerCase();
  const label = PRESETS.find((p) => p.id === id)?.label ?? raw;
  const reason = humanizeReason(suggestion.reason);
  const confidence = capitalize(suggestion.confidence);

  if (id === currentPreset) {
    return (
      <div className={cn("space-y-0.5", className)}>
        <p className="flex items-center gap-1.5 text-sm font-medium text-accent">
          <Sparkles className="h-4 w-4" aria-hidden="true" />
          Analysis agrees with your {label} preset
        </p>
        {reason ? <p className="pl-5.5 text-xs text-text-muted">{reason}</p> : null}
      </div>
    );
  }
  return (
    <div
      className={cn("flex items-center justify-between gap-4 rounded-xl border border-accent/30 bg-accent/10 px-4 py-3", className)}
    >
      <div className="min-w-0 space-y-0.5">
        <p className="flex flex-wrap items-center gap-x-1.5 text-sm font-semibold text-accent">
          <Sparkles className="h-4 w-4" aria-hidden="true" />
          Suggested: {label}
          {confidence ? <span className="font-normal text-text-muted">({confidence} confidence)</span> : null}
        </p>
        {reason ? <p className="text-xs text-text-muted">{reason}</p> : null}
      </div>
      <Button size="sm" variant="secondary" className="shrink-0" onClick={() => onApply(id)}>
        Apply {label}
      </Button>
    </div>
  );
}
