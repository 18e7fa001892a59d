// What a queue row says about its job: the status badges and the texts made from the record and
// from what the file holds.
import { Ban, CircleAlert, CircleCheck, Clock, Search, Zap, type LucideIcon } from "lucide-react";
import { formatDuration, formatSize } from "../../lib/format";
import type { JobRecord, MediaInfo } from "../../lib/types";
import type { BadgeVariant } from "../ui/Badge";

export const STATUS_BADGES: Record<string, { variant: BadgeVariant; icon: LucideIcon; label: string }> = {
  pending: { variant: "default", icon: Clock, label: "Pending" },
  probing: { variant: "warning", icon: Search, label: "Analyzing…" },
  processing: { variant: "accent", icon: Zap, label: "Processing" },
  completed: { variant: "success", icon: CircleCheck, label: "Completed" },
  failed: { variant: "danger", icon: CircleAlert, label: "Failed" },
  cancelled: { variant: "default", icon: Ban, label: "Cancelled" },
};

export const badgeFor = (status: string) => STATUS_BADGES[status] ?? STATUS_BADGES.pending;

export function mediaLine(info: MediaInfo): string {
  const parts = [formatDuration(info.duration_secs)];
  if (info.video) parts.push(`${info.video.width}×${info.video.height}`, String(info.video.codec).toUpperCase());
  if (info.audio) parts.push(`${String(info.audio.codec).toUpperCase()} ${info.audio.channels}ch`);
  parts.push(formatSize(info.size_bytes));
  return parts.join(" · ");
}

export const FINISHING_TEXT = "Writing and checking the file…";

/** A processing job whose encode has reached its end: what is left is writing and checking. */
export function finishing(job: Pick<JobRecord, "status" | "progress">): boolean {
  return job.status === "processing" && typeof job.progress === "number" && job.progress >= 99.5;
}

/**
 * What a completed job's message adds to "Completed" (such as why loudness normalisation was
 * skipped): its first line for the row, the whole text for the tooltip; null when nothing.
 */
export function completionNoteOf(message: unknown): { line: string; full: string } | null {
  if (typeof message !== "string") return null;
  const full = message.trim();
  if (full === "" || full === "Completed") return null;
  return { line: full.split(/\r?\n/, 1)[0].trim(), full };
}
