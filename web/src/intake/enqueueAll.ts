// Queues a batch of checked paths and tells, per path, what the core did with it.
//
// The core takes a batch until its first refusal (a second job for an output, an output folder
// it cannot write to): the requests before it are queued, the rest are not looked at, and the
// call answers only the refusal. So after a refusal the core's list shows how far it got; the
// refused path is named with the reason, and the paths after it are sent again.

import { enqueueJobs, listJobs } from "../lib/bridge";
import { toErrorText } from "../lib/errors";
import type { AppSettings } from "../lib/settings";
import type { JobRecord } from "../lib/types";

export interface Refusal {
  path: string;
  reason: string;
}

export interface QueueOutcome {
  /** The records the core queued, in the order of the paths. */
  created: JobRecord[];
  /** Each path the core did not queue, with its reason, in the order of the paths. */
  refused: Refusal[];
}

export interface QueueCalls {
  enqueue: (paths: readonly string[], settings: AppSettings) => Promise<JobRecord[]>;
  list: () => Promise<JobRecord[]>;
}

const BRIDGE_CALLS: QueueCalls = { enqueue: enqueueJobs, list: listJobs };

const idsOf = (jobs: readonly JobRecord[]) => new Set(jobs.map((j) => j.job_id));

/** Queues `paths` with the settings given, going on past each refusal. */
export async function enqueueAll(paths: readonly string[], settings: AppSettings, calls: QueueCalls = BRIDGE_CALLS): Promise<QueueOutcome> {
  const created: JobRecord[] = [];
  const refused: Refusal[] = [];
  let rest = paths.slice();
  // The jobs there were before a call: what is new after a refusal is what that call queued.
  let known: Set<string> | null = null;
  while (rest.length > 0) {
    if (known === null && rest.length > 1) {
      try {
        known = idsOf(await calls.list());
      } catch (e) {
        refused.push(...rest.map((path) => ({ path, reason: toErrorText(e) })));
        break;
      }
    }
    try {
      const answer = await calls.enqueue(rest, settings);
      created.push(...(Array.isArray(answer) ? answer : []));
      break;
    } catch (e) {
      const reason = toErrorText(e);
      if (rest.length === 1) {
        refused.push({ path: rest[0], reason });
        break;
      }
      let listed: JobRecord[];
      try {
        const answer = await calls.list();
        listed = Array.isArray(answer) ? answer : [];
      } catch {
        // Without the list nothing tells which were queued; the next refresh shows them.
        refused.push(...rest.map((path) => ({ path, reason })));
        break;
      }
      const fresh = madeFrom(rest, listed, known ?? new Set());
      const at = Math.min(fresh.length, rest.length - 1);
      created.push(...fresh.slice(0, at));
      refused.push({ path: rest[at], reason });
      rest = rest.slice(at + 1);
      known = idsOf(listed);
    }
  }
  return { created, refused };
}

/**
 * The records of `listed` that the last call made from `paths`, in the order of the paths: new
 * since `known`, and of one of those inputs (the core stores the path trimmed). A job that
 * appeared from elsewhere meanwhile (a resume of an interrupted job) is of another input.
 */
function madeFrom(paths: readonly string[], listed: readonly JobRecord[], known: ReadonlySet<string>): JobRecord[] {
  const byInput = new Map<string, JobRecord[]>();
  for (const job of listed) {
    if (known.has(job.job_id)) continue;
    const input = String(job.input_path);
    byInput.set(input, [...(byInput.get(input) ?? []), job]);
  }
  const made: JobRecord[] = [];
  for (const path of paths) {
    const record = byInput.get(path.trim())?.shift();
    if (record === undefined) break;
    made.push(record);
  }
  return made;
}
