import { useEffect, useRef } from "react";
import type { JobStore } from "./jobStore";

// Probes asked ahead at once. The core runs about one probe per core and keeps every answer, so
// a few ahead warm it for the rows not drawn yet while the rows in view keep half its places.
const AHEAD = 4;

/**
 * Asks for the media of the listed jobs that rows show it for, in list order and a few at a
 * time, so that a row scrolled into view finds its answer kept by the core. The rows drawn first
 * have sent their own probes before this runs (a child's effects run before its parent's).
 */
export function useProbeAhead(store: JobStore, ids: readonly string[]) {
  // Each file once per page: a list that changes (a job added, a filter) walks on from here.
  const askedRef = useRef(new Set<string>());
  useEffect(() => {
    let stopped = false;
    let next = 0;
    const asked = askedRef.current;
    const askNext = (): void => {
      while (!stopped && next < ids.length) {
        const job = store.get(ids[next++]);
        const status = String(job?.status);
        if (!job || asked.has(job.input_path) || (status !== "pending" && status !== "completed")) continue;
        asked.add(job.input_path);
        store.probeMedia(job.input_path).then(askNext, askNext);
        return;
      }
    };
    for (let i = 0; i < AHEAD; i++) askNext();
    return () => {
      stopped = true;
    };
  }, [store, ids]);
}
