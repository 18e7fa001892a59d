import { Sparkles } from "lucide-react";
import { cn } from "../../lib/cn";
import { capitalize, humanizeReason } from "../../lib/loudnessFormat";
import { PRESETS } from "../../lib/presets";
import type { PresetSuggestion } from "../../lib/types";
import { Button } from "../ui/Button";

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
