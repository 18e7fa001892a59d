// The two loudness cards under the player: the original clip and the processed one. Both are
// the clips' own readings, and the clips are stereo (the page's player plays stereo), so a
// surround film's original reads as its fold to stereo: each card says so rather than passing
// the figure off as the source's.
import { cn } from "../../lib/cn";
import { formatDb, formatLufs } from "../../lib/loudnessFormat";
import type { LoudnessStats } from "../../lib/types";

const CLIP_NOTE = "stereo clip";
const CLIP_NOTE_TIP = "Measured on the stereo preview clip; a surround source is folded to stereo first";

export interface LoudnessComparisonProps {
  original?: LoudnessStats | null;
  processed?: LoudnessStats | null;
  predictedLoudnessLufs?: number | null;
  showPredicted?: boolean;
  className?: string;
}

export function LoudnessComparison({
  original,
  processed,
  predictedLoudnessLufs,
  showPredicted = true,
  className,
}: LoudnessComparisonProps) {
  return (
    <div className={cn("grid grid-cols-2 gap-3", className)}>
      <LoudnessCard title="Original" stats={original} accent={false} />
      <LoudnessCard
        title="Processed"
        stats={processed}
        predictedLoudnessLufs={predictedLoudnessLufs}
        showPredicted={showPredicted}
        accent
      />
    </div>
  );
}

export interface LoudnessCardProps {
  title: string;
  stats?: LoudnessStats | null;
  predictedLoudnessLufs?: number | null;
  showPredicted?: boolean;
  accent: boolean;
}

export function LoudnessCard({ title, stats, predictedLoudnessLufs, showPredicted = true, accent }: LoudnessCardProps) {
  const hasPredicted =
    accent && showPredicted && predictedLoudnessLufs !== undefined && predictedLoudnessLufs !== null;
  return (
    <section
      aria-label={`${title} loudness`}
      className={cn(
        "min-w-0 rounded-xl border px-4 py-3",
        accent ? "border-accent/40 bg-accent/5" : "border-border/60 bg-surface/60",
      )}
    >
      <h4
        className={cn(
          "text-display mb-2 text-xs font-semibold uppercase tracking-wider",
          accent ? "text-accent" : "text-text-muted",
        )}
      >
        {title}
        <span className="ml-1.5 font-normal normal-case tracking-normal" title={CLIP_NOTE_TIP}>
          · {CLIP_NOTE}
        </span>
      </h4>
      <dl className="space-y-1.5 text-sm">
        <Row term="Overall loudness" tip="Integrated loudness (LUFS)" value={formatLufs(stats?.integrated_lufs)} />
        <Row term="Short-term loudness" tip="Short-term loudness (LUFS)" value={formatLufs(stats?.short_term_lufs)} />
        {hasPredicted ? (
          <Row
            term="After processing (predicted)"
            tip="Estimated after final loudness normalization"
            value={formatLufs(predictedLoudnessLufs)}
            valueClass="text-accent"
          />
        ) : null}
        <Row
          term="Peak reduction"
          tip="Peak gain reduction applied during measurement"
          value={formatDb(stats?.gain_reduction_db)}
        />
      </dl>
    </section>
  );
}

function Row({ term, tip, value, valueClass }: { term: string; tip: string; value: string; valueClass?: string }) {
  return (
    <div className="flex items-baseline justify-between gap-3">
      <dt className="truncate text-text-muted" title={tip}>
        {term}
      </dt>
      <dd className={cn("shrink-0 font-mono text-text", valueClass)}>{value}</dd>
    </div>
  );
}
