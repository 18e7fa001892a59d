import { LoaderCircle } from "lucide-react";
import { formatProgress } from "../../lib/format";
import type { JobRecord } from "../../lib/types";
import { badgeFor, FINISHING_TEXT, finishing } from "./jobText";

/** An active job's stage and progress bar. */
export function JobProgress({ job, name }: { job: JobRecord; name: string }) {
  const status = String(job.status);
  return (
    <div className="mt-3 space-y-1.5">
      <div className="flex items-center justify-between text-xs">
        <span className="flex items-center gap-1.5 text-text-muted">
          {status === "probing" ? (
            <>
              <LoaderCircle className="h-3 w-3 animate-spin" aria-hidden="true" />
              Analyzing…
            </>
          ) : finishing(job) ? (
            // The encode has read the whole film; the file is being finished and checked.
            FINISHING_TEXT
          ) : (
            badgeFor(status).label
          )}
        </span>
        <span className="font-medium tabular-nums text-accent">{formatProgress(job.progress)}</span>
      </div>
      <div
        className="h-1.5 w-full overflow-hidden rounded-full bg-surface"
        role="progressbar"
        aria-label={`Progress of ${name}`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.floor(job.progress + 0.5)}
      >
        <div
          className="progress-shimmer h-full rounded-full bg-accent transition-[width] duration-300"
          style={{ width: `${Math.min(100, Math.max(0, job.progress))}%` }}
        />
      </div>
    </div>
  );
}
