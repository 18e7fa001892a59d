import { ExternalLink, FolderOpen, Trash2, X } from "lucide-react";
import { useEffect, useRef, type RefObject } from "react";
import { openPath, revealItemInDir } from "../../lib/plugins";
import type { JobRecord } from "../../lib/types";
import { isActive } from "../../state/useJobs";
import { Button } from "../ui/Button";
import { stop } from "./rowEvents";

export interface JobRowActionsProps {
  job: JobRecord;
  /** The row itself, where the keyboard goes when a pressed "Cancel job" goes. */
  rowRef: RefObject<HTMLDivElement | null>;
  /** Runs a desktop call on the output path (open it, show it in its folder). */
  onLaunch: (call: (path: string) => Promise<unknown>) => void;
  onCancel?: (jobId: string) => void;
  onRemove?: (jobId: string) => void;
  onPreview?: (path: string, preset: string) => void;
}

/** The row's right side: the actions its status allows. */
export function JobRowActions({ job, rowRef, onLaunch, onCancel, onRemove, onPreview }: JobRowActionsProps) {
  const status = String(job.status);
  const hasOutput = typeof job.output_path === "string" && job.output_path !== "";
  // The quiet action at the end of the row: an active job can be cancelled, any other removed.
  const quietAction = isActive(job)
    ? onCancel && { title: "Cancel", name: "Cancel job", icon: X, run: onCancel }
    : onRemove && { title: "Remove from queue", name: "Remove from queue", icon: Trash2, run: onRemove };

  // A pressed "Cancel job" goes when the job has stopped; the keyboard's place then is the row
  // itself (never the "Remove" that takes the same spot, which a second press would run).
  const refocusRow = useRef(false);
  const quietName = quietAction ? quietAction.name : null;
  useEffect(() => {
    if (!refocusRow.current || quietName === "Cancel job") return;
    refocusRow.current = false;
    const focused = document.activeElement;
    if (focused === null || focused === document.body || !focused.isConnected) rowRef.current?.focus();
  }, [quietName, rowRef]);

  return (
    <div className="flex shrink-0 items-center gap-1.5" onClick={stop} onKeyDown={stop}>
      {status === "pending" && onPreview ? (
        <Button size="sm" onClick={() => onPreview(job.input_path, job.preset)}>
          Preview
        </Button>
      ) : null}
      {status === "completed" && hasOutput ? (
        <>
          <Button
            size="sm"
            title="Open file"
            aria-label="Open file"
            onClick={() => onLaunch(openPath)}
          >
            <ExternalLink className="h-3.5 w-3.5" aria-hidden="true" />
            Open
          </Button>
          <Button
            size="sm"
            title="Show in folder"
            aria-label="Show in folder"
            onClick={() => onLaunch(revealItemInDir)}
          >
            <FolderOpen className="h-3.5 w-3.5" aria-hidden="true" />
          </Button>
        </>
      ) : null}
      {quietAction ? (
        <Button
          // A new button when the action changes, so that focus never carries a remove over to a cancel.
          key={quietAction.name}
          size="sm"
          variant="ghost"
          title={quietAction.title}
          aria-label={quietAction.name}
          className="text-text-muted hover:text-danger"
          onClick={(e) => {
            refocusRow.current = quietAction.name === "Cancel job" && document.activeElement === e.currentTarget;
            quietAction.run(job.job_id);
          }}
        >
          <quietAction.icon className="h-4 w-4" aria-hidden="true" />
        </Button>
      ) : null}
    </div>
  );
}
