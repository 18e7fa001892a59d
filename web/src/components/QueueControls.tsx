import { Pause, Play } from "lucide-react";
import { memo } from "react";
import { fileName } from "../lib/format";
import type { ResumableJobSummary } from "../lib/types";
import { Button } from "./ui/Button";

export interface QueueControlsProps {
  resumableJobs: readonly ResumableJobSummary[];
  pendingCount: number;
  processing: boolean;
  paused: boolean;
  onProcess: () => void;
  onTogglePause: () => void;
  onResumeInterrupted: (jobId: string) => void;
}

export const QueueControls = memo(function QueueControls({
  resumableJobs,
  pendingCount,
  processing,
  paused,
  onProcess,
  onTogglePause,
  onResumeInterrupted,
}: QueueControlsProps) {
  const running = processing && !paused;
  return (
    <div className="shrink-0 space-y-2">
      {resumableJobs.length > 0 ? (
        <div className="space-y-1.5 rounded-lg border border-warning/40 bg-warning/10 p-3">
          <p className="text-xs text-warning">
            {resumableJobs.length} interrupted job{resumableJobs.length === 1 ? "" : "s"} can be resumed
          </p>
          {/* Many interrupted jobs scroll here rather than push the process button off the window. */}
          <div className="-mr-1.5 max-h-40 space-y-1.5 overflow-y-auto pr-1.5">
            {resumableJobs.map((r) => (
              <Button key={r.job_id} size="sm" className="w-full justify-start truncate" onClick={() => onResumeInterrupted(r.job_id)}>
                <span className="truncate">Resume {fileName(r.input_path)}</span>
              </Button>
            ))}
          </div>
        </div>
      ) : null}
      {pendingCount > 0 ? (
        <div className="flex gap-2">
          <Button variant="primary" className="flex-1" disabled={running} onClick={onProcess}>
            <Play className="h-4 w-4" aria-hidden="true" />
            {running ? "Processing…" : `Process ${pendingCount} file${pendingCount === 1 ? "" : "s"}`}
          </Button>
          {processing ? (
            <Button title={paused ? "Resume queue" : "Pause queue"} aria-label={paused ? "Resume queue" : "Pause queue"} onClick={onTogglePause}>
              <Pause className="h-4 w-4" aria-hidden="true" />
            </Button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
});
