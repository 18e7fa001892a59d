import { Pause, Play } from "lucide-react";
import { memo, useEffect, useRef } from "react";
import { fileName } from "../lib/format";
import type { ResumableJobSummary } from "../lib/types";
import { Button } from "./ui/Button";

export const UPDATING_REASON = "An update is being installed";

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
  const running = processing && !paused;
  // "Process" is disabled while the queue runs and the pause button goes when it ends, each
  // dropping the keyboard's focus: it then moves to the control left here (pause first).
  const box = useRef<HTMLDivElement>(null);
  const pauseButton = useRef<HTMLButtonElement>(null);
  const holdsFocus = useRef(false);
  useEffect(() => {
    if (!holdsFocus.current) return;
    const focused = document.activeElement;
    const lost = focused === null || focused === document.body || (focused instanceof HTMLButtonElement && focused.disabled);
    if (!lost) return;
    const next = pauseButton.current ?? box.current?.querySelector<HTMLButtonElement>("button:not(:disabled)");
    next?.focus();
  });
  // A press elsewhere (even on nothing focusable) is the user moving on too.
  useEffect(() => {
    const away = (e: PointerEvent) => {
      if (!(e.target instanceof Node && box.current?.contains(e.target))) holdsFocus.current = false;
    };
    document.addEventListener("pointerdown", away, true);
    return () => document.removeEventListener("pointerdown", away, true);
  }, []);
  return (
    <div
      ref={box}
      className="shrink-0 space-y-2"
      onFocus={() => (holdsFocus.current = true)}
      // A blur to nowhere is a control that went or was disabled; a blur to another element is
      // the user moving on.
      onBlur={(e) => {
        if (e.relatedTarget !== null && !e.currentTarget.contains(e.relatedTarget as Node)) holdsFocus.current = false;
      }}
    >
      {resumableJobs.length > 0 ? (
        <div className="space-y-1.5 rounded-lg border border-warning/40 bg-warning/10 p-3">
          <p className="text-xs text-warning">
            {resumableJobs.length} interrupted job{resumableJobs.length === 1 ? "" : "s"} can be resumed
          </p>
          {/* Many interrupted jobs scroll here rather than push the process button off the window. */}
          <div className="-mr-1.5 max-h-40 space-y-1.5 overflow-y-auto pr-1.5">
            {resumableJobs.map((r) => (
              <Button
                key={r.job_id}
                size="sm"
                className="w-full justify-start truncate"
                disabled={updating}
                title={updating ? UPDATING_REASON : undefined}
                onClick={() => onResumeInterrupted(r.job_id)}
              >
                <span className="truncate">Resume {fileName(r.input_path)}</span>
              </Button>
            ))}
          </div>
        </div>
      ) : null}
      {paused && pendingCount > 0 ? (
        // Also once the running file has ended: nothing else would say why the next one waits.
        <p className="text-xs text-warning" role="status">
          Queue paused — the next file starts when you resume.
        </p>
      ) : null}
      {pendingCount > 0 ? (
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
      ) : null}
    </div>
  );
});
