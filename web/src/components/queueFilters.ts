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
