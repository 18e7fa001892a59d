/** Which colour on the waveform is which clip; the track buttons below say it for the reader. */
export function WaveformLegend() {
  return (
    <div className="flex items-center justify-center gap-4 text-xs text-text-muted" aria-hidden="true">
      <span className="flex items-center gap-1.5">
        <span className="inline-block h-2.5 w-2.5 rounded-sm bg-text-muted/60" />
        Original
      </span>
      <span className="flex items-center gap-1.5">
        <span className="inline-block h-2.5 w-2.5 rounded-sm bg-accent/70" />
        Processed
      </span>
    </div>
  );
}
