import { HardDriveUpload, Hourglass } from "lucide-react";
import { type DragEvent, type RefObject } from "react";
import { cn } from "../lib/cn";

export interface DropTargetProps {
  zoneRef: RefObject<HTMLDivElement | null>;
  /** The zone as it is at the moment of an event (its props are those of the last render). */
  live: RefObject<{ blocked: boolean }>;
  blocked: boolean;
  dragging: boolean;
  busy: boolean;
  title: string;
  disabledReason?: string;
  setDragging: (dragging: boolean) => void;
  browse: () => Promise<void>;
  take: (paths: string[]) => void;
}

function droppedPaths(e: DragEvent): string[] {
  return Array.from(e.dataTransfer?.files ?? []).map((f) => {
    const withPath = f as File & { path?: string };
    return typeof withPath.path === "string" && withPath.path !== "" ? withPath.path : f.name;
  });
}

/** The zone itself: a button that browses for files and takes the files dropped on it. */
export function DropTarget({ zoneRef, live, blocked, dragging, busy, title, disabledReason, setDragging, browse, take }: DropTargetProps) {
  return (
    <div
      ref={zoneRef}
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
        take(paths);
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
  );
}
