import { Pause, Play } from "lucide-react";
import type { Ref } from "react";
import { cn } from "../lib/cn";
import { UPDATING_REASON } from "./queueReasons";
import { Button } from "./ui/Button";

export interface ProcessButtonsProps {
  pendingCount: number;
  processing: boolean;
  paused: boolean;
  updating: boolean;
  onProcess: () => void;
  onTogglePause: () => void;
  pauseButton: Ref<HTMLButtonElement>;
}

/** "Process" for the pending files, and beside it pause or resume while the queue runs. */
export function ProcessButtons({ pendingCount, processing, paused, updating, onProcess, onTogglePause, pauseButton }: ProcessButtonsProps) {
  const running = processing && !paused;
  return (
    <div className="flex gap-2">
      <Button
        variant="primary"
        // While the queue runs the label is a status, not a spent control: it keeps the
        // contrast of text (a faded label on the accent read at under 3:1).
        className={cn("flex-1", running && "bg-accent/15 text-accent disabled:opacity-100")}
        disabled={running || updating}
        title={updating && !running ? UPDATING_REASON : undefined}
        onClick={onProcess}
      >
        <Play className="h-4 w-4" aria-hidden="true" />
        {running ? "Processing…" : `Process ${pendingCount} file${pendingCount === 1 ? "" : "s"}`}
      </Button>
      {processing || paused ? (
        <Button
          ref={pauseButton}
          title={paused ? "Resume queue" : "Pause queue"} aria-label={paused ? "Resume queue" : "Pause queue"} onClick={onTogglePause}>
          {paused ? <Play className="h-4 w-4" aria-hidden="true" /> : <Pause className="h-4 w-4" aria-hidden="true" />}
        </Button>
      ) : null}
    </div>
  );
}
