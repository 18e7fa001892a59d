import { HardDriveUpload, Hourglass } from "lucide-react";
import { forwardRef, memo, useCallback, useEffect, useImperativeHandle, useRef, useState, type DragEvent } from "react";
import { listen } from "../ipc";
import { cn } from "../lib/cn";
import type { QueueOutcome } from "../lib/enqueueAll";
import {
  DRAG_DROP_EVENT,
  DRAG_ENTER_EVENT,
  DRAG_LEAVE_EVENT,
  DRAG_OVER_EVENT,
  type DragDropPayload,
  openVideoFiles,
} from "../lib/plugins";
import { busyTitle, type IntakeLive, usePathIntake } from "../lib/usePathIntake";
import { useRevealOnChange } from "../lib/useRevealOnChange";
import { RefusalList } from "./RefusalList";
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

/** Why a drop is not taken while the zone is blocked. */
export function ignoredDropReason(validating: boolean, disabledReason: string | undefined): string {
  if (disabledReason) return disabledReason;
  if (validating) return "Still adding the files before — drop these again when that has ended";
  return "A file is still being processed — drop these again when it has finished";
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
    const zone = useRef<HTMLDivElement>(null);
    // Native drops, the handle and the run act on the zone as it is at that moment.
    const live = useRef<IntakeLive & { validating: boolean; disabledReason?: string }>({
      blocked: false,
      onFilesAdded,
      validating: false,
      disabledReason,
    });
    const { error, success, ignored, outcome, started, phase, addPaths, ignore: ignoreWith } = usePathIntake(live);
    const messages = useRevealOnChange<HTMLDivElement>(outcome);
    const whole = useRevealOnChange<HTMLDivElement>(started);

    const blocked = disabled || validating || phase !== null;
    live.current = { blocked, onFilesAdded, validating: validating || phase !== null, disabledReason };

    const ignore = useCallback(
      (paths: string[]) => ignoreWith(paths, ignoredDropReason(live.current.validating, live.current.disabledReason)),
      [ignoreWith],
    );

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
