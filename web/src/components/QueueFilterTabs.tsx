import { cn } from "../lib/cn";
import { QUEUE_FILTERS, type QueueFilter } from "./queueFilters";

export interface QueueFilterTabsProps {
  filter: QueueFilter;
  onFilterChange: (filter: QueueFilter) => void;
}

export function QueueFilterTabs({ filter, onFilterChange }: QueueFilterTabsProps) {
  return (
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
  );
}
