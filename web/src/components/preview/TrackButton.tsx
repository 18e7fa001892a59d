import { Pause, Play } from "lucide-react";
import { cn } from "../../lib/cn";
import { Button } from "../ui/Button";
import type { Track } from "./abPlayback";

export interface TrackButtonProps {
  track: Track;
  label: string;
  active: boolean;
  onToggle: (track: Track) => void;
}

export function TrackButton({ track, label, active, onToggle }: TrackButtonProps) {
  const Icon = active ? Pause : Play;
  return (
    <Button
      variant={active ? "primary" : "secondary"}
      // Only "Processed" turns accent-coloured; an active "Original" keeps the neutral surface.
      className={cn(active && track === "original" && "bg-surface-overlay text-text hover:bg-border")}
      aria-pressed={active}
      data-track={track}
      onClick={() => onToggle(track)}
    >
      <Icon className="h-4 w-4" aria-hidden="true" />
      {label}
    </Button>
  );
}
