import { Headphones, Moon, Radio, Sparkles, Volume2, type LucideIcon } from "lucide-react";
import { memo, type ReactNode } from "react";
import { cn } from "../lib/cn";
import { type AppSettings, readIncludeLoudnorm, readListeningMode, type SettingsFlag } from "../lib/settings";
import { Label } from "./ui/Label";
import { Switch } from "./ui/Switch";

const MODES: { id: "surround" | "stereo"; label: string; icon: LucideIcon }[] = [
  { id: "surround", label: "Surround", icon: Radio },
  { id: "stereo", label: "Stereo", icon: Headphones },
];

type ToggleKey = Exclude<SettingsFlag, "videoPreview"> | "includeLoudnormPreview";

const TOGGLES: { id: string; icon?: LucideIcon; label: string; description: string; key: ToggleKey; absent: boolean }[] = [
  {
    id: "night-mode",
    icon: Moon,
    label: "Night mode",
    description: "Quieter loud scenes — stronger control on peaks so late-night viewing stays comfortable.",
    key: "nightMode",
    absent: false,
  },
  {
    id: "surround-dialogue",
    icon: Volume2,
    label: "Surround dialogue boost",
    description: "Light center-channel compression on 5.1 before multiband DRC.",
    key: "surroundDialogueMode",
    absent: false,
  },
  {
    id: "dialogue-enhance",
    icon: Sparkles,
    label: "Dialogue enhance (experimental)",
    description: "Extra dialogue clarity on stereo or downmixed tracks. Best for A/B preview testing.",
    key: "dialogueEnhance",
    absent: false,
  },
  {
    id: "loudnorm-preview",
    label: "Predicted loudness",
    description: "Show estimated final loudness in preview meters.",
    key: "includeLoudnormPreview",
    absent: true,
  },
];

export interface ToggleRowProps {
  id: string;
  label: string;
  description: string;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  icon?: ReactNode;
}

export function ToggleRow({ id, label, description, checked, onCheckedChange, icon }: ToggleRowProps) {
  return (
    <div className="flex items-start gap-3 rounded-lg border border-border/60 bg-surface/60 px-3 py-2.5">
      <Switch id={id} checked={checked} onCheckedChange={onCheckedChange} className="mt-0.5" />
      <div className="min-w-0">
        <Label htmlFor={id} className="flex cursor-pointer items-center gap-1.5">
          {icon ? <span className="text-text-muted">{icon}</span> : null}
          {label}
        </Label>
        <p className="mt-0.5 text-xs text-text-muted">{description}</p>
      </div>
    </div>
  );
}

export interface ListeningTuningPanelProps {
  settings: AppSettings;
  onChange: (settings: AppSettings) => void;
}

export const ListeningTuningPanel = memo(function ListeningTuningPanel({ settings, onChange }: ListeningTuningPanelProps) {
  const mode = readListeningMode(settings);
  return (
    <section className="space-y-3">
      <div className="flex items-center gap-2">
        <Headphones className="h-3.5 w-3.5 text-accent" aria-hidden="true" />
        <h2 className="text-display text-xs font-semibold uppercase tracking-wider text-text-muted">Listening &amp; tuning</h2>
      </div>
      <div className="space-y-1.5">
        <p className="text-xs text-text-muted" id="listening-mode-caption">
          Listening mode
        </p>
        <div className="grid grid-cols-2 gap-2" role="group" aria-labelledby="listening-mode-caption">
          {MODES.map((m) => {
            const Icon = m.icon;
            const current = m.id === mode;
            return (
              <button
                key={m.id}
                type="button"
                aria-pressed={current}
                onClick={() => onChange({ ...settings, listeningMode: m.id })}
                className={cn(
                  "flex items-center justify-center gap-2 rounded-lg border px-3 py-2 text-sm font-medium transition-colors",
                  current
                    ? "border-accent bg-accent/10 text-accent ring-1 ring-accent/30"
                    : "border-border/60 bg-surface-raised text-text-muted hover:border-accent/30",
                )}
              >
                <Icon className="h-4 w-4" aria-hidden="true" />
                {m.label}
              </button>
            );
          })}
        </div>
      </div>
      <div className="space-y-2">
        {TOGGLES.map((t) => {
          const Icon = t.icon;
          const value = t.key === "includeLoudnormPreview" ? readIncludeLoudnorm(settings) : (settings[t.key] ?? t.absent);
          return (
            <ToggleRow
              key={t.id}
              id={t.id}
              label={t.label}
              description={t.description}
              checked={value === true}
              onCheckedChange={(checked) => onChange({ ...settings, [t.key]: checked })}
              icon={Icon ? <Icon className="h-3.5 w-3.5" aria-hidden="true" /> : undefined}
            />
          );
        })}
      </div>
    </section>
  );
});
