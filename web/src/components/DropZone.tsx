import { HardDriveUpload, Hourglass } from "lucide-react";
import { forwardRef, memo, useCallback, useEffect, useImperativeHandle, useRef, useState, type DragEvent } from "react";
import { listen } from "../ipc";
import { validatePath } from "../lib/bridge";
import { cn } from "../lib/cn";
import type { QueueOutcome } from "../lib/enqueueAll";
import { toErrorText } from "../lib/errors";
import {
  DRAG_DROP_EVENT,
  DRAG_ENTER_EVENT,
  DRAG_LEAVE_EVENT,
  DRAG_OVER_EVENT,
  type DragDropPayload,
  openVideoFiles,
} from "../lib/plugins";
import { useRevealOnChange } from "../lib/useRevealOnChange";
import { type Refusal, RefusalList } from "./RefusalList";
import { Alert } from "./ui/Alert";

export interface DropZoneHandle {
  browseFiles: () => void;
}

export interface DropZoneProps {
  /**
   * Queues the paths that passed the checks and answers what the core made of them; without an
   * answer every such path counts as added.
   */
  onFilesAdded: (paths: string[]) => Promise<QueueOutcome | null | void> | void;
  disabled: boolean;
  validating: boolean;
  disabledReason?: string;
}

export interface CheckResult {
  accepted: string[];
  refused: Refusal[];
}

/** Checks paths one after another; `onChecked` hears how many have been answered. */
export async function checkPaths(paths: readonly string[], onChecked?: (done: number) => void): Promise<CheckResult> {
  const accepted: string[] = [];
  const refused: Refusal[] = [];
  for (const path of paths) {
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

/** Why a drop is not taken while the zone is blocked. */
export function ignoredDropReason(validating: boolean, disabledReason: string | undefined): string {
  if (disabledReason) return disabledReason;
  if (validating) return "Still adding the files before — drop these again when that has ended";
  return "A file is still being processed — drop these again when it has finished";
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

type Phase = { kind: "checking"; done: number; total: number } | { kind: "adding"; total: number } | null;

/** The zone's title while it works. */
export function busyTitle(phase: Phase): string {
  if (phase?.kind === "checking") return `Checking ${count(Math.min(phase.done + 1, phase.total))} of ${count(phase.total)}…`;
  if (phase?.kind === "adding") return phase.total === 1 ? "Adding 1 file…" : `Adding ${count(phase.total)} files…`;
  return "Validating…";
}

/** The zone's rectangle holds a window position (CSS pixels of the view). */
export function holdsPosition(rect: Pick<DOMRect, "left" | "top" | "right" | "bottom">, position: unknown): boolean {
  if (position === null || typeof position !== "object") return false;
  const { x, y } = position as { x?: unknown; y?: unknown };
  if (typeof x !== "number" || typeof y !== "number") return false;
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

function asPathList(answer: unknown): string[] | null {
  if (answer === null || answer === undefined) return null;
  if (typeof answer === "string") return [answer];
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === "string");
  return null;
}

function droppedPaths(e: DragEvent): string[] {
  return Array.from(e.dataTransfer?.files ?? []).map((f) => {
    const withPath = f as File & { path?: string };
    return typeof withPath.path === "string" && withPath.path !== "" ? withPath.path : f.name;
  });
}

export const DropZone = memo(
  forwardRef<DropZoneHandle, DropZoneProps>(function DropZone({ onFilesAdded, disabled, validating, disabledReason }, ref) {
    const [dragging, setDragging] = useState(false);
    const [error, setError] = useState<{ headline: string; refused: Refusal[] } | null>(null);
    const [success, setSuccess] = useState<string | null>(null);
    // Files dropped while the zone could not take them, each with the reason.
    const [ignored, setIgnored] = useState<{ headline: string; refused: Refusal[] } | null>(null);
    // Each outcome is a new object, so that the same text twice is still brought into view.
    const [outcome, setOutcome] = useState<object | null>(null);
    const zone = useRef<HTMLDivElement>(null);
    const messages = useRevealOnChange<HTMLDivElement>(outcome);
    // A run started by a drop anywhere on the window brings the zone, and its count, into view.
    const [started, setStarted] = useState<object | null>(null);
    const whole = useRevealOnChange<HTMLDivElement>(started);
    const [phase, setPhase] = useState<Phase>(null);

    const blocked = disabled || validating || phase !== null;
    // Native drops and the handle act on the zone as it is at that moment.
    const live = useRef({ blocked, onFilesAdded, validating: validating || phase !== null, disabledReason });
    live.current = { blocked, onFilesAdded, validating: validating || phase !== null, disabledReason };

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
    }, []);

    // A drop the zone cannot take now says so, naming the files, rather than vanish.
    const ignore = useCallback((paths: string[]) => {
      const reason = ignoredDropReason(live.current.validating, live.current.disabledReason);
      setIgnored({ headline: intakeMessages(0, paths.length).error ?? "Not added", refused: paths.map((path) => ({ path, reason })) });
      setOutcome({});
    }, []);

    const browse = useCallback(async () => {
      let answer: unknown;
      try {
        answer = await openVideoFiles();
      } catch {
        return;
      }
      const paths = asPathList(answer);
      if (paths === null) return;
      await addPaths(paths);
    }, [addPaths]);

    useImperativeHandle(ref, () => ({ browseFiles: () => void browse() }), [browse]);

    useEffect(() => {
      let alive = true;
      const stops: (() => void)[] = [];
      const on = <T,>(event: string, handler: (payload: T | null) => void) =>
        listen<T>(event, ({ payload }) => {
          if (alive) handler(payload);
        }).then(
          (fn) => (alive ? stops.push(fn) : fn()),
          () => undefined,
        );
      // The window takes file drags itself, so the page sees them only as these events: the
      // zone lights up while the pointer is over it.
      const follow = (payload: DragDropPayload | null) => {
        const rect = zone.current?.getBoundingClientRect();
        setDragging(!live.current.blocked && rect !== undefined && holdsPosition(rect, payload?.position));
      };
      void on<DragDropPayload>(DRAG_ENTER_EVENT, follow);
      void on<DragDropPayload>(DRAG_OVER_EVENT, follow);
      void on<null>(DRAG_LEAVE_EVENT, () => setDragging(false));
      void on<DragDropPayload>(DRAG_DROP_EVENT, (payload) => {
        setDragging(false);
        const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p) => typeof p === "string") : [];
        if (paths.length === 0) return;
        if (live.current.blocked) ignore(paths);
        else void addPaths(paths);
      });
      return () => {
        alive = false;
        stops.forEach((stop) => stop());
      };
    }, [addPaths, ignore]);

    const busy = validating || phase !== null;
    const title = busy ? busyTitle(phase) : "Drop videos or click to browse";

    return (
      <div ref={whole} className="space-y-2">
        <div
          ref={zone}
          role="button"
          data-dragging={dragging && !blocked ? "" : undefined}
          tabIndex={blocked ? -1 : 0}
          aria-disabled={blocked || undefined}
          aria-label={title}
          aria-describedby={disabledReason ? "drop-zone-reason" : undefined}
          onClick={() => {
            if (!live.current.blocked) void browse();
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              if (!live.current.blocked) void browse();
            }
          }}
          onDragEnter={(e) => {
            e.preventDefault();
            if (!live.current.blocked) setDragging(true);
          }}
          onDragOver={(e) => {
            e.preventDefault();
            if (!live.current.blocked) setDragging(true);
          }}
          onDragLeave={(e) => {
            e.preventDefault();
            if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragging(false);
          }}
          onDrop={(e) => {
            e.preventDefault();
            setDragging(false);
            const paths = droppedPaths(e);
            if (paths.length === 0) return;
            if (live.current.blocked) ignore(paths);
            else void addPaths(paths);
          }}
          className={cn(
            "flex min-h-[7.5rem] flex-col items-center justify-center gap-1.5 rounded-xl px-4 py-5 text-center transition-all duration-200",
            dragging && !blocked
              ? "scale-[1.01] border-2 border-accent bg-accent/5 shadow-lg shadow-accent/20"
              : "border-2 border-dashed border-border/80 bg-surface-raised/50 hover:border-accent/40",
            blocked ? "pointer-events-none opacity-60" : "cursor-pointer",
          )}
        >
          {busy ? (
            // Still, not spinning: drawn without a GPU, an endless animation repaints the sidebar
            // every frame, and those paints took the page's thread for tens of milliseconds
            // between every two checks (a minute and a half for 1,000 files).
            <Hourglass className="h-8 w-8 text-accent" aria-hidden="true" />
          ) : (
            <HardDriveUpload className="h-8 w-8 text-accent" aria-hidden="true" />
          )}
          <p className="text-sm font-medium text-text">{title}</p>
          <p className="text-xs text-text-muted">MKV, MP4, AVI, MOV, and more</p>
          {disabledReason ? (
            <p id="drop-zone-reason" className="text-xs text-warning">
              {disabledReason}
            </p>
          ) : null}
        </div>
        <div ref={messages} className="space-y-2 empty:hidden">
          {success ? (
            <Alert variant="success" className="py-1.5 text-xs">
              {success}
            </Alert>
          ) : null}
          {error ? (
            <Alert variant="danger" className="py-1.5 text-xs">
              <RefusalList headline={error.headline} refused={error.refused} />
            </Alert>
          ) : null}
          {ignored ? (
            <Alert variant="warning" className="py-1.5 text-xs">
              <RefusalList headline={ignored.headline} refused={ignored.refused} />
            </Alert>
          ) : null}
        </div>
      </div>
    );
  }),
);
