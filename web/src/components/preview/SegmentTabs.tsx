import { cn } from "../../lib/cn";
import { formatDuration } from "../../lib/format";
import type { PreviewClip } from "../../lib/types";
import { SEGMENT_ICONS, SEGMENT_KINDS, SEGMENT_LABELS } from "./previewScenes";

export interface SegmentTabsProps {
  clips: readonly PreviewClip[];
  selected: number;
  onSelect: (index: number) => void;
}

export function SegmentTabs({ clips, selected, onSelect }: SegmentTabsProps) {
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
