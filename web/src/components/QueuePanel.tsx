import { memo, useRef } from "react";
import type { JobRecord } from "../lib/types";
import { useFocusedRow } from "../lib/useFocusedRow";
import { useProbeAhead } from "../state/useProbeAhead";
import { useRevealSelected } from "../lib/useRevealSelected";
import { useRowWindow } from "../lib/useRowWindow";
import type { JobStore } from "../state/jobStore";
import { LineGraphic } from "./LineGraphic";
import { QueueFilterTabs } from "./QueueFilterTabs";
import { QUEUE_FILTERS, emptyStateFor, type QueueFilter } from "./queueFilters";
import { QueueRow, type RowActions } from "./QueueRow";
import { EmptyState } from "./ui/EmptyState";

export { QUEUE_FILTERS, emptyStateFor, type QueueFilter } from "./queueFilters";
export type { RowActions } from "./QueueRow";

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
  const { focused, focusIn, focusOut } = useFocusedRow();
  const { rows, height, slotRef, placeOf } = useRowWindow(scroller, shownIds, ROW_GAP, focused);
  useProbeAhead(store, shownIds);
  const list = useRef<HTMLDivElement>(null);
  useRevealSelected(scroller, list, selectedJobId, placeOf, ROW_GAP);
  return (
    <section className="flex min-w-0 flex-1 flex-col" aria-label="Queue">
      <div className="flex shrink-0 items-center justify-between gap-3 border-b border-border/60 px-6 py-3">
        <h2 className="text-display text-sm font-semibold uppercase tracking-wider text-text-muted">Queue ({total})</h2>
        <QueueFilterTabs filter={filter} onFilterChange={onFilterChange} />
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
