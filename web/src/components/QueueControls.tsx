import { memo } from "react";
import type { ResumableJobSummary } from "../lib/types";
import { useFocusHandover } from "../lib/useFocusHandover";
import { InterruptedJobs } from "./InterruptedJobs";
import { ProcessButtons } from "./ProcessButtons";

export { UPDATING_REASON } from "./queueReasons";

export interface QueueControlsProps {
  resumableJobs: readonly ResumableJobSummary[];
  pendingCount: number;
  processing: boolean;
  paused: boolean;
  /** An update is being downloaded and installed: nothing may start, the restart would end it. */
  updating?: boolean;
  onProcess: () => void;
  onTogglePause: () => void;
  onResumeInterrupted: (jobId: string) => void;
}

export const QueueControls = memo(function QueueControls({
  resumableJobs,
  pendingCount,
  processing,
  paused,
  updating = false,
  onProcess,
  onTogglePause,
  onResumeInterrupted,
}: QueueControlsProps) {
  // "Process" is disabled while the queue runs and the pause button goes when it ends, each
  // dropping the keyboard's focus: it then moves to the control left here (pause first).
  const { box, preferred: pauseButton, onFocus, onBlur } = useFocusHandover<HTMLButtonElement>();
  return (
    <div ref={box} className="shrink-0 space-y-2" onFocus={onFocus} onBlur={onBlur}>
      {resumableJobs.length > 0 ? (
        <InterruptedJobs resumableJobs={resumableJobs} updating={updating} onResumeInterrupted={onResumeInterrupted} />
      ) : null}
      {paused && pendingCount > 0 ? (
        // Also once the running file has ended: nothing else would say why the next one waits.
        <p className="text-xs text-warning" role="status">
          Queue paused — the next file starts when you resume.
        </p>
      ) : null}
      {pendingCount > 0 ? (
        <ProcessButtons
          pendingCount={pendingCount}
          processing={processing}
          paused={paused}
          updating={updating}
          onProcess={onProcess}
          onTogglePause={onTogglePause}
          pauseButton={pauseButton}
        />
      ) : null}
    </div>
  );
});
