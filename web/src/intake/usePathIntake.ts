// One run of the drop zone's intake: every path checked by the core, one after the other, the
// ones that pass handed on to be queued, and what came of it (how many were added, which were
// refused and why). The zone draws it; the run's state lives here.
import { useCallback, useState, type RefObject } from "react";
import { validatePath } from "../lib/bridge";
import type { QueueOutcome, Refusal } from "./enqueueAll";
import { toErrorText } from "../lib/errors";
import { fileName } from "../lib/format";

export interface CheckResult {
  accepted: string[];
  refused: Refusal[];
}

export const OWN_OUTPUT_REASON = "Already an output of Quillbrook DRC — left out, so it is not processed twice";

/**
 * Whether the file is one this program wrote: an output ("X.quillbrook-drc.mkv") or the partial
 * of one. Queued again, it would come out as "X.quillbrook-drc.quillbrook-drc.mkv".
 */
export function isOwnOutput(path: string): boolean {
  const name = fileName(path);
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return stem.endsWith(".quillbrook-drc") || name.includes(".quillbrook-drc.part-");
}

/** Checks paths one after another; `onChecked` hears how many have been answered. */
export async function checkPaths(paths: readonly string[], onChecked?: (done: number) => void): Promise<CheckResult> {
  const accepted: string[] = [];
  const refused: Refusal[] = [];
  for (const path of paths) {
    if (isOwnOutput(path)) {
      refused.push({ path, reason: OWN_OUTPUT_REASON });
      onChecked?.(accepted.length + refused.length);
      continue;
    }
    try {
      const answer = await validatePath(path);
      if (answer && answer.reachable === true) {
        accepted.push(path);
      } else {
        refused.push({ path, reason: answer?.message ? answer.message : `Cannot reach: ${path}` });
      }
    } catch (e) {
      refused.push({ path, reason: toErrorText(e) });
    }
    onChecked?.(accepted.length + refused.length);
  }
  return { accepted, refused };
}

const count = (n: number) => n.toLocaleString("en-US");

/** The zone's two messages: how many files were queued, and the headline of the refusals. */
export function intakeMessages(queued: number, refused: number): { success: string | null; error: string | null } {
  const success = queued === 0 ? null : queued === 1 ? "1 file added" : `${count(queued)} files added`;
  let error: string | null = null;
  if (refused > 0) {
    const failed = `${count(refused)} failed`;
    error = queued > 0 ? `${count(queued)} added, ${failed}` : refused === 1 ? "Not added" : `None added, ${failed}`;
  }
  return { success, error };
}

/** Refusals of both steps in the order of the paths given (a path given twice, in turn). */
export function inPathOrder(paths: readonly string[], refused: readonly Refusal[]): Refusal[] {
  const used = new Set<number>();
  const placed = refused.map((r) => {
    let at = paths.findIndex((p, i) => p === r.path && !used.has(i));
    if (at >= 0) used.add(at);
    else at = paths.length;
    return { r, at };
  });
  return placed.sort((a, b) => a.at - b.at).map((p) => p.r);
}

// How often the count of checked files is redrawn while the checks run.
const COUNT_REDRAW_MS = 250;

/** `fn` at most once per `ms`, the latest value last (also when calls stop coming). */
function throttled<T>(fn: (value: T) => void, ms: number) {
  let last = -Infinity;
  let timer: number | undefined;
  let latest: T;
  const flush = () => {
    timer = undefined;
    last = performance.now();
    fn(latest);
  };
  return {
    call: (value: T) => {
      latest = value;
      if (timer !== undefined) return;
      const wait = last + ms - performance.now();
      if (wait <= 0) flush();
      else timer = window.setTimeout(flush, wait);
    },
    cancel: () => window.clearTimeout(timer),
  };
}

export type Phase = { kind: "checking"; done: number; total: number } | { kind: "adding"; total: number } | null;

/** The zone's title while it works. */
export function busyTitle(phase: Phase): string {
  if (phase?.kind === "checking") return `Checking ${count(Math.min(phase.done + 1, phase.total))} of ${count(phase.total)}…`;
  if (phase?.kind === "adding") return phase.total === 1 ? "Adding 1 file…" : `Adding ${count(phase.total)} files…`;
  return "Validating…";
}

export type IntakeMessage = { headline: string; refused: Refusal[] };

/** What the run reads of the zone as it is at that moment. */
export interface IntakeLive {
  blocked: boolean;
  onFilesAdded: (paths: string[]) => Promise<QueueOutcome | null | void> | void;
}

/**
 * The intake's run and its outcome. `addPaths` checks and hands on a batch; `ignore` reports
 * files that the zone could not take now, each with the reason given.
 */
export function usePathIntake(live: RefObject<IntakeLive>) {
  const [error, setError] = useState<IntakeMessage | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  // Files dropped while the zone could not take them, each with the reason.
  const [ignored, setIgnored] = useState<IntakeMessage | null>(null);
  // Each outcome is a new object, so that the same text twice is still brought into view.
  const [outcome, setOutcome] = useState<object | null>(null);
  // A run started by a drop anywhere on the window brings the zone, and its count, into view.
  const [started, setStarted] = useState<object | null>(null);
  const [phase, setPhase] = useState<Phase>(null);

  const addPaths = useCallback(async (paths: string[]) => {
    setError(null);
    setSuccess(null);
    setIgnored(null);
    setStarted({});
    setPhase({ kind: "checking", done: 0, total: paths.length });
    live.current.blocked = true;
    // The count is redrawn a few times a second, not after every answer: each redraw is a
    // paint, and a paint holds the page's thread between two checks.
    const redraw = throttled((done: number) => setPhase({ kind: "checking", done, total: paths.length }), COUNT_REDRAW_MS);
    const checked = await checkPaths(paths, redraw.call);
    redraw.cancel();
    let queued = 0;
    let refused = checked.refused;
    if (checked.accepted.length > 0) {
      setPhase({ kind: "adding", total: checked.accepted.length });
      let answer: QueueOutcome | null | void;
      try {
        answer = await live.current.onFilesAdded(checked.accepted);
      } catch (e) {
        answer = { created: [], refused: checked.accepted.map((path) => ({ path, reason: toErrorText(e) })) };
      }
      queued = answer ? answer.created.length : checked.accepted.length;
      if (answer) refused = inPathOrder(paths, [...refused, ...answer.refused]);
    }
    setPhase(null);
    const words = intakeMessages(queued, refused.length);
    setSuccess(words.success);
    if (words.error !== null) setError({ headline: words.error, refused });
    setOutcome({});
  }, [live]);

  // A drop the zone cannot take now says so, naming the files, rather than vanish.
  const ignore = useCallback((paths: string[], reason: string) => {
    // The count of an earlier add above this refusal would read as this drop's outcome.
    setSuccess(null);
    setIgnored({ headline: intakeMessages(0, paths.length).error ?? "Not added", refused: paths.map((path) => ({ path, reason })) });
    setOutcome({});
  }, []);

  return { error, success, ignored, outcome, started, phase, addPaths, ignore };
}
