import { cn } from "../../lib/cn";
import { describeAudioStream, formatOffset } from "../../lib/format";
import { PRESETS } from "../../lib/presets";
import type { AudioStreamInfo } from "../../lib/types";
import { Slider } from "../ui/Slider";
import { stop } from "./rowEvents";

export interface PerTitlePanelProps {
  preset: string;
  /** The file's audio streams; a choice is offered when there is more than one. */
  streams: readonly AudioStreamInfo[];
  chosenStream: number | null | undefined;
  offset: number;
  onPresetChange: (preset: string) => void;
  onStreamChange: (index: number) => void;
  onOffsetChange: (value: number) => void;
}

/** A button of a per-title choice: the chosen one in its accent style, the others muted. */
const choiceClass = (chosen: boolean, chosenClass: string, base: string) =>
  cn(base, chosen ? chosenClass : "border-border/60 text-text-muted hover:border-accent/40");

/** The selected pending job's own preset, audio track and boost offset. */
export function PerTitlePanel({ preset, streams, chosenStream, offset, onPresetChange, onStreamChange, onOffsetChange }: PerTitlePanelProps) {
  return (
    <div
      className="mt-4 space-y-3 rounded-lg border border-border/60 bg-surface/60 p-3 cursor-default"
      onClick={stop}
      onKeyDown={stop}
      role="group"
      aria-label="Per-title settings"
    >
      <div className="space-y-1.5">
        <p className="text-xs font-medium text-text-muted">Per-title preset</p>
        <div className="flex flex-wrap gap-1.5">
          {PRESETS.map((p) => (
            <button
              key={p.id}
              type="button"
              aria-pressed={p.id === preset}
              onClick={() => onPresetChange(p.id)}
              className={choiceClass(
                p.id === preset,
                "border-accent bg-accent/15 text-accent",
                "rounded-lg border px-2.5 py-1 text-xs font-medium transition-colors",
              )}
            >
              {p.label}
            </button>
          ))}
        </div>
      </div>
      {streams.length > 1 ? (
        <div className="space-y-1.5">
          <p className="text-xs font-medium text-text-muted">Audio stream</p>
          <div className="space-y-1">
            {streams.map((s) => (
              <button
                key={s.index}
                type="button"
                aria-pressed={s.index === chosenStream}
                onClick={() => onStreamChange(s.index)}
                className={choiceClass(
                  s.index === chosenStream,
                  "border-accent bg-accent/10 text-accent",
                  "block w-full rounded-lg border px-2.5 py-1.5 text-left text-xs transition-colors",
                )}
              >
                {describeAudioStream(s)}
              </button>
            ))}
          </div>
          {/* One processed track per output: the other tracks are not carried over. */}
          <p className="text-xs text-text-muted">Only this track is kept in the output</p>
        </div>
      ) : null}
      <div className="space-y-1.5">
        <div className="flex items-center justify-between">
          <p className="text-xs font-medium text-text-muted">Per-title boost offset</p>
          <span className="text-xs font-semibold tabular-nums text-accent-warm">{formatOffset(offset)}</span>
        </div>
        <p className="text-xs text-text-muted">
          Fine-tune dialogue lift for this title only. Global dialogue boost in the sidebar still applies.
        </p>
        <Slider
          min={-50}
          max={50}
          step={5}
          value={[offset]}
          onValueChange={(v) => onOffsetChange(v[0])}
          aria-label="Boost offset for this title"
        />
      </div>
    </div>
  );
}
