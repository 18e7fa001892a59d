import { HardDriveUpload, LoaderCircle } from "lucide-react";
import { forwardRef, memo, useCallback, useEffect, useImperativeHandle, useRef, useState, type DragEvent } from "react";
import { listen } from "../ipc";
import { validatePath } from "../lib/bridge";
import { cn } from "../lib/cn";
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
  onFilesAdded: (paths: string[]) => void;
  disabled: boolean;
  validating: boolean;
  disabledReason?: string;
}

export interface IntakeResult {
  accepted: string[];
  refused: Refusal[];
  success: string | null;
  /** The headline of the refusals ("2 added, 4 failed"); the list names each file. */
  error: string | null;
}

/** Checks paths one after another and words the outcome. */
export async function checkPaths(paths: readonly string[]): Promise<IntakeResult> {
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
  }
  const success = accepted.length === 0 ? null : accepted.length === 1 ? "1 file added" : `${accepted.length} files added`;
  let error: string | null = null;
  if (refused.length > 0) {
    const failed = `${refused.length} failed`;
    error = accepted.length > 0 ? `${accepted.length} added, ${failed}` : refused.length === 1 ? "Not added" : `None added, ${failed}`;
  }
  return { accepted, refused, success, error };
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
    // Each outcome is a new object, so that the same text twice is still brought into view.
    const [outcome, setOutcome] = useState<object | null>(null);
    const zone = useRef<HTMLDivElement>(null);
    const messages = useRevealOnChange<HTMLDivElement>(outcome);
    const [checking, setChecking] = useState(false);

    const blocked = disabled || validating || checking;
    // Native drops and the handle act on the zone as it is at that moment.
    const live = useRef({ blocked, onFilesAdded });
    live.current = { blocked, onFilesAdded };

    const addPaths = useCallback(async (paths: string[]) => {
      setError(null);
      setSuccess(null);
      setChecking(true);
      live.current.blocked = true;
      const result = await checkPaths(paths);
      setChecking(false);
      if (result.accepted.length > 0) {
        live.current.onFilesAdded(result.accepted);
        setSuccess(result.success);
      }
      if (result.error !== null) setError({ headline: result.error, refused: result.refused });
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
        if (live.current.blocked) return;
        const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p) => typeof p === "string") : [];
        if (paths.length > 0) void addPaths(paths);
      });
      return () => {
        alive = false;
        stops.forEach((stop) => stop());
      };
    }, [addPaths]);

    const busy = validating || checking;

    return (
      <div className="space-y-2">
        <div
          ref={zone}
          role="button"
          data-dragging={dragging && !blocked ? "" : undefined}
          tabIndex={blocked ? -1 : 0}
          aria-disabled={blocked || undefined}
          aria-label={busy ? "Validating…" : "Drop videos or click to browse"}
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
            if (live.current.blocked) return;
            const paths = droppedPaths(e);
            if (paths.length > 0) void addPaths(paths);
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
            <LoaderCircle className="h-8 w-8 animate-spin text-accent" aria-hidden="true" />
          ) : (
            <HardDriveUpload className="h-8 w-8 text-accent" aria-hidden="true" />
          )}
          <p className="text-sm font-medium text-text">{busy ? "Validating…" : "Drop videos or click to browse"}</p>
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
        </div>
      </div>
    );
  }),
);
