import { Info } from "lucide-react";
import { type AppSettings, readFlag, readIncludeLoudnorm, readListeningMode } from "../../lib/settings";
import type { PresetSuggestion, PreviewClip } from "../../lib/types";
import { DroppedMeasurements } from "./DroppedMeasurements";
import { LoudnessComparison } from "./LoudnessComparison";
import { PresetSuggestionBanner } from "./PresetSuggestionBanner";
import { SEGMENT_KINDS, SEGMENT_LABELS } from "./previewScenes";
import { SegmentTabs } from "./SegmentTabs";
import { WaveformPlayer } from "./WaveformPlayer";

const STEREO_NOTE =
  "Previews play as stereo for browser playback. Full encodes keep surround audio when Surround mode is selected.";

export interface PreviewSceneProps {
  clips: readonly PreviewClip[];
  /** The clip of the selected tab. */
  clip: PreviewClip;
  tab: number;
  onTab: (index: number) => void;
  /** Counts the answers, so that clips made again under the same names are played anew. */
  generation: number;
  suggestion: PresetSuggestion | null;
  preset: string;
  settings: AppSettings;
  onApplySuggestedPreset?: (preset: string) => void;
}

/** The loaded preview: the suggestion, the scene tabs and the selected scene's clips. */
export function PreviewScene({ clips, clip, tab, onTab, generation, suggestion, preset, settings, onApplySuggestedPreset }: PreviewSceneProps) {
  const surround = readListeningMode(settings) === "surround";
  return (
    <>
      {suggestion ? (
        <PresetSuggestionBanner suggestion={suggestion} currentPreset={preset} onApply={(id) => onApplySuggestedPreset?.(id)} />
      ) : null}
      {surround ? (
        <p className="flex items-start gap-2 text-xs text-text-muted">
          <Info className="mt-px h-3.5 w-3.5 shrink-0" aria-hidden="true" />
          {STEREO_NOTE}
        </p>
      ) : null}
      <SegmentTabs clips={clips} selected={tab} onSelect={onTab} />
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
  );
}
