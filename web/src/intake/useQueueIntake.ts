import { useCallback, useRef, useState, type RefObject } from "react";
import type { DropZoneHandle } from "./DropZone";
import { enqueueAll, type QueueOutcome } from "./enqueueAll";
import type { AppSettings } from "../lib/settings";
import type { JobsApi } from "../state/useJobs";

/**
 * How files enter the queue from the root view: the drop zone checks the paths (dropped, or
 * picked through its handle), and the ones that pass are queued here with the settings as they
 * are then. The last job queued becomes the selected one.
 */
export function useQueueIntake(settingsRef: RefObject<AppSettings>, jobsRef: RefObject<JobsApi>, select: (jobId: string) => void) {
  const [adding, setAdding] = useState(false);
  const dropZone = useRef<DropZoneHandle>(null);

  // Answers what the core queued and what it refused; the list then shows every job there is,
  // also after a refusal part-way through the batch.
  const addFiles = useCallback(
    async (paths: string[]): Promise<QueueOutcome> => {
      setAdding(true);
      try {
        const outcome = await enqueueAll(paths, settingsRef.current);
        await jobsRef.current.refresh();
        const last = outcome.created[outcome.created.length - 1];
        if (last !== undefined) select(last.job_id);
        return outcome;
      } finally {
        setAdding(false);
      }
    },
    [settingsRef, jobsRef, select],
  );

  // The empty queue's "Browse files" opens the zone's file dialog.
  const browseFiles = useCallback(() => dropZone.current?.browseFiles(), []);

  return { dropZone, adding, addFiles, browseFiles };
}
