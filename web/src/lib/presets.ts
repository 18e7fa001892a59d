import type { PresetId } from "./types";

export interface PresetEntry {
  id: PresetId;
  label: string;
  description: string;
  bestFor: string;
}

export const PRESETS: readonly PresetEntry[] = [
  {
    id: "gentle",
    label: "Gentle",
    description: "Subtle lift with smooth scene transitions",
    bestFor: "Late-night viewing",
  },
  {
    id: "balanced",
    label: "Balanced",
    description: "Lifts dialogue while preserving music beds",
    bestFor: "General use",
  },
  {
    id: "strong",
    label: "Strong",
    description: "Aggressive lift for very quiet films",
    bestFor: "Noisy environments",
  },
];

/** A preset's label, or the name itself when it is not one of ours. */
export function presetLabel(id: unknown): string {
  return PRESETS.find((p) => p.id === id)?.label ?? String(id);
}
