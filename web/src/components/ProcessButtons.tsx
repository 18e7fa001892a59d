import { Pause, Play } from "lucide-react";
import type { Ref } from "react";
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
        className="flex-1"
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
