import { Volume1, Volume2, VolumeX, type LucideIcon } from "lucide-react";
import { memo } from "react";
import { cn } from "../lib/cn";
import { PRESETS } from "../lib/presets";
import type { PresetId } from "../lib/types";

const ICONS: Record<PresetId, LucideIcon> = { gentle: Volume1, balanced: Volume2, strong: VolumeX };

export interface PresetPickerProps {
  value: unknown;
  onChange: (preset: PresetId) => void;
}

export const PresetPicker = memo(function PresetPicker({ value, onChange }: PresetPickerProps) {
  return (
    <div className="grid grid-cols-3 gap-2">
      {PRESETS.map((p) => {
        const Icon = ICONS[p.id];
        const selected = p.id === value;
        const warm = selected && p.id === "strong";
        return (
          <button
            key={p.id}
            type="button"
            title={`${p.description} — ${p.bestFor}`}
            aria-pressed={selected}
            onClick={() => onChange(p.id)}
            className={cn(
              "flex flex-col items-start gap-1.5 rounded-xl border p-2.5 text-left transition-colors",
              warm
                ? "border-accent-warm bg-accent-warm/10 ring-1 ring-accent-warm/30"
                : selected
                  ? "border-accent bg-accent/10 ring-1 ring-accent/30"
                  : "border-border/60 bg-surface-raised hover:border-accent/30",
            )}
          >
            <span
              className={cn(
                "flex h-7 w-7 items-center justify-center rounded-lg",
                warm ? "bg-accent-warm/20 text-accent-warm" : selected ? "bg-accent/20 text-accent" : "bg-surface-overlay text-text-muted",
              )}
            >
              <Icon className="h-4 w-4" aria-hidden="true" />
            </span>
            <span className="text-xs font-medium text-text">{p.label}</span>
            <span className="line-clamp-2 text-[10px] leading-snug text-text-muted">{p.description}</span>
          </button>
        );
      })}
    </div>
  );
});
