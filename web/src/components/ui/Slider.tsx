import type { CSSProperties } from "react";
import { cn } from "../../lib/cn";

export interface SliderProps {
  value: number[];
  onValueChange: (value: number[]) => void;
  min: number;
  max: number;
  step?: number;
  id?: string;
  className?: string;
  disabled?: boolean;
  /** The accessible name of the slider. */
  "aria-label"?: string;
}

// The browser's own range input: arrow keys, Home/End, pointer dragging and the slider role
// come with it; Page Up/Down move ten steps, as they always have here. The theme draws the
// track, the filled part (up to the value, given as --fill) and the thumb (.qdrc-range in the
// style sheet).
export function Slider({ value, onValueChange, min, max, step = 1, className, ...rest }: SliderProps) {
  const current = value[0] ?? min;
  const fill = max > min ? ((Math.min(max, Math.max(min, current)) - min) / (max - min)) * 100 : 0;
  return (
    <input
      type="range"
      min={min}
      max={max}
      step={step}
      value={current}
      onChange={(e) => onValueChange([Number(e.currentTarget.value)])}
      onKeyDown={(e) => {
        if (e.key !== "PageUp" && e.key !== "PageDown") return;
        e.preventDefault();
        const next = Math.min(max, Math.max(min, current + (e.key === "PageUp" ? 10 : -10) * step));
        if (next !== current) onValueChange([next]);
      }}
      className={cn("qdrc-range w-full", className)}
      style={{ "--fill": `${fill}%` } as CSSProperties}
      {...rest}
    />
  );
}
