import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type FocusEvent } from "react";
import { cn } from "../lib/cn";
import type { JobRecord } from "../lib/types";
import { useProbeAhead } from "../lib/useProbeAhead";
import { useRowWindow } from "../lib/useRowWindow";
import type { JobStore } from "../state/jobStore";
import { JobRow } from "./JobRow";
import { EmptyState } from "./ui/EmptyState";

export type QueueFilter = "all" | "pending" | "done";

export const QUEUE_FILTERS: readonly { id: QueueFilter; label: string; passes: (status: string) => boolean }[] = [
  { id: "all", label: "All", passes: () => true },
  { id: "pending", label: "Pending", passes: (s) => s === "pending" },
  { id: "done", label: "Finished", passes: (s) => s === "completed" || s === "failed" },
];

export function emptyStateFor(filter: QueueFilter, browse: () => void) {
  switch (filter) {
    case "pending":
      return { title: "No pending files", description: "All queued files have been processed or removed." };
    case "done":
      return { title: "No finished jobs yet", description: "Completed and failed jobs will appear here." };
    default:
      return {
        title: "No files queued",
        description: "1. Choose a preset · 2. Add files · 3. Preview, then Process",
        action: { label: "Browse files", onClick: browse },
      };
  }
}

/** Stable per-id callbacks, so that one row's update does not redraw the others. */
export interface RowActions {
  select: (jobId: string) => void;
  cancel: (jobId: string) => void;
  remove: (jobId: string) => void;
  preview: (path: string, preset: string) => void;
  boostOffset: (jobId: string, boostOffset: number) => void;
  preset: (jobId: string, preset: string) => void;
  audioStream: (jobId: string, audioStreamIndex: number) => void;
}

/** The ids of the jobs that pass the filter, as the same array while they stay the same. */
export function useShownIds(jobs: readonly JobRecord[], filter: QueueFilter): readonly string[] {
  const last = useRef<readonly string[]>([]);
  const passes = (QUEUE_FILTERS.find((f) => f.id === filter) ?? QUEUE_FILTERS[0]).passes;
  const ids = jobs.filter((j) => passes(String(j.status))).map((j) => j.job_id);
  const prev = last.current;
  if (ids.length === prev.length && ids.every((id, i) => id === prev[i])) return prev;
  last.current = ids;
  return ids;
}

interface QueueRowProps {
  id: string;
  store: JobStore;
  selected: boolean;
  resumeOffered: boolean;
  actions: RowActions;
}

// Each row follows its own record, so a "job-progress" event redraws that row alone.
const QueueRow = memo(function QueueRow({ id, store, selected, resumeOffered, actions }: QueueRowProps) {
  const subscribe = useCallback((wake: () => void) => store.subscribe(id, wake), [store, id]);
  const job = useSyncExternalStore(subscribe, () => store.get(id));
  const onSelect = useCallback(() => actions.select(id), [actions, id]);
  if (!job) return null;
  return (
    <JobRow
      job={job}
      selected={selected}
      probeMedia={store.probeMedia}
      resumeOffered={resumeOffered}
      onSelect={onSelect}
      onCancel={actions.cancel}
      onRemove={actions.remove}
      onPreview={actions.preview}
      onBoostOffsetChange={actions.boostOffset}
      onPresetChange={actions.preset}
      onAudioStreamChange={actions.audioStream}
    />
  );
});

const LineGraphic = () => (
  <svg viewBox="0 0 120 40" width={128} height={48} aria-hidden="true" fill="none">
    <path
      d="M4 28 L20 16 L36 24 L52 10 L68 20 L84 14 L100 22 L116 12"
      stroke="currentColor"
      strokeWidth={2.5}
      strokeLinecap="round"
      fill="none"
    />
  </svg>
);

// The space between two rows, in pixels.
const ROW_GAP = 12;

export interface QueuePanelProps {
  /** Ids of the jobs that pass the filter, in list order (see useShownIds). */
  shownIds: readonly string[];
  /** The number of all jobs, whatever the filter. */
  total: number;
  store: JobStore;
  filter: QueueFilter;
  onFilterChange: (filter: QueueFilter) => void;
  selectedJobId: string | null;
  /** The jobs whose resume the sidebar offers. */
  offeredIds: ReadonlySet<string>;
  actions: RowActions;
  onBrowse: () => void;
}

export const QueuePanel = memo(function QueuePanel({
  shownIds,
  total,
  store,
  filter,
  onFilterChange,
  selectedJobId,
  offeredIds,
  actions,
  onBrowse,
}: QueuePanelProps) {
  const empty = emptyStateFor(filter, onBrowse);
  const scroller = useRef<HTMLDivElement>(null);
  // The row holding the focus stays drawn when it scrolls away.
  const [focused, setFocused] = useState<string | null>(null);
  const { rows, height, slotRef, placeOf } = useRowWindow(scroller, shownIds, ROW_GAP, focused);
  useProbeAhead(store, shownIds);
  const list = useRef<HTMLDivElement>(null);
  // A newly selected row (the last of an add, say) is scrolled into view, and kept there while
  // its height becomes known (its per-title panel opens), until the person scrolls.
  const reveal = useRef<string | null>(null);
  useEffect(() => {
    reveal.current = selectedJobId;
    const el = scroller.current;
    if (!el || selectedJobId === null) return;
    const stop = () => (reveal.current = null);
    const events = ["wheel", "pointerdown", "keydown", "touchstart"] as const;
    for (const type of events) el.addEventListener(type, stop, { capture: true, once: true });
    return () => {
      for (const type of events) el.removeEventListener(type, stop, { capture: true });
    };
  }, [selectedJobId]);
  useLayoutEffect(() => {
    const el = scroller.current;
    const id = reveal.current;
    if (!el || id === null) return;
    const place = placeOf(id);
    if (!place) return;
    const top = (list.current?.offsetTop ?? 0) + place.top;
    const bottom = top + place.height + ROW_GAP;
    if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = Math.min(top, bottom - el.clientHeight);
    else if (top < el.scrollTop) el.scrollTop = top;
  });
  const focusIn = (e: FocusEvent) => setFocused((e.target as HTMLElement).closest<HTMLElement>("[data-row-slot]")?.dataset.rowSlot ?? null);
  const focusOut = (e: FocusEvent) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(null);
  };
  return (
    <section className="flex min-w-0 flex-1 flex-col" aria-label="Queue">
      <div className="flex shrink-0 items-center justify-between gap-3 border-b border-border/60 px-6 py-3">
        <h2 className="text-display text-sm font-semibold uppercase tracking-wider text-text-muted">Queue ({total})</h2>
        <div role="tablist" aria-label="Queue filter" className="flex items-center gap-1">
          {QUEUE_FILTERS.map((f) => {
            const active = f.id === filter;
            return (
              <button
                key={f.id}
                type="button"
                role="tab"
                aria-selected={active}
                aria-pressed={active}
                onClick={() => onFilterChange(f.id)}
                className={cn(
                  "rounded-lg px-3 py-1 text-xs font-medium transition-colors",
                  active ? "bg-accent/15 text-accent" : "text-text-muted hover:bg-surface-overlay",
                )}
              >
                {f.label}
              </button>
            );
          })}
        </div>
      </div>
      {total > 0 ? (
        <p className="shrink-0 px-6 pt-3 text-xs text-text-muted">Click a title to customize its preset, audio track, and boost offset.</p>
      ) : null}
      <div ref={scroller} className="flex min-h-0 flex-1 flex-col overflow-y-auto p-6" aria-live="polite" aria-relevant="additions text">
        {shownIds.length === 0 ? (
          <EmptyState className="flex-1" icon={<LineGraphic />} {...empty} />
        ) : (
          // Only the rows in view and a screen around them are drawn, in list order (so the
          // keyboard walks them in order and scrolling draws the next ones).
          <div ref={list} className="relative shrink-0" style={{ height }} onFocus={focusIn} onBlur={focusOut}>
            {rows.map(({ id, top }) => (
              <div key={id} ref={slotRef} data-row-slot={id} className="absolute inset-x-0" style={{ top }}>
                <QueueRow id={id} store={store} selected={id === selectedJobId} resumeOffered={offeredIds.has(id)} actions={actions} />
              </div>
            ))}
          </div>
        )}
      </div>
    </section>
  );
});
