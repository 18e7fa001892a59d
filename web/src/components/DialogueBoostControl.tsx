import { memo } from "react";
import { Label } from "./ui/Label";
import { Slider } from "./ui/Slider";

export interface DialogueBoostControlProps {
  value: number;
  onChange: (value: number) => void;
}

export const DialogueBoostControl = memo(function DialogueBoostControl({ value, onChange }: DialogueBoostControlProps) {
  // A stored value of the wrong type must not break the slider's drawing.
  const shown = typeof value === "number" && Number.isFinite(value) ? value : 50;
  return (
    <section className="space-y-2">
      <div className="flex items-center justify-between">
        <Label htmlFor="dialogue-boost">Dialogue boost</Label>
        <span className="text-sm font-semibold tabular-nums text-accent">{String(value)}</span>
      </div>
      <Slider
        id="dialogue-boost"
        min={0}
        max={100}
        step={1}
        value={[shown]}
        onValueChange={(v) => onChange(v[0])}
        aria-label="Dialogue boost"
      />
      <p className="text-xs text-text-muted">
        0 = off, 100 = maximum dialogue lift. Applies to all queued files unless overridden per title.
      </p>
    </section>
  );
});
