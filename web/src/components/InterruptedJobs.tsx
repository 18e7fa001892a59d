import { fileName } from "../lib/format";
import type { ResumableJobSummary } from "../lib/types";
import { UPDATING_REASON } from "./queueReasons";
import { Button } from "./ui/Button";

export interface InterruptedJobsProps {
  resumableJobs: readonly ResumableJobSummary[];
  updating: boolean;
  onResumeInterrupted: (jobId: string) => void;
}

/** The offer to resume the jobs that were interrupted, one button per job. */
export function InterruptedJobs({ resumableJobs, updating, onResumeInterrupted }: InterruptedJobsProps) {
  return (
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
  );
}
