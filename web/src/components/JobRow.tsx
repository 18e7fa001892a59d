import {
  Ban,
  CircleAlert,
  CircleCheck,
  Clock,
  Copy,
  ExternalLink,
  FolderOpen,
  LoaderCircle,
  Search,
  Trash2,
  X,
  Zap,
  type LucideIcon,
} from "lucide-react";
import { memo, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { cn } from "../lib/cn";
import { toErrorText } from "../lib/errors";
import { describeAudioStream, fileName, formatDuration, formatOffset, formatProgress, formatSize } from "../lib/format";
import { openPath, revealItemInDir } from "../lib/plugins";
import { PRESETS, presetLabel } from "../lib/presets";
import { useCopied } from "../lib/useCopied";
import type { JobRecord, MediaInfo } from "../lib/types";
import type { JobStore } from "../state/jobStore";
import { useJobMedia } from "../state/useJobMedia";
import { isActive } from "../state/useJobs";
import { Alert } from "./ui/Alert";
import { Badge, type BadgeVariant } from "./ui/Badge";
import { Button } from "./ui/Button";
import { Slider } from "./ui/Slider";

export const STATUS_BADGES: Record<string, { variant: BadgeVariant; icon: LucideIcon; label: string }> = {
  pending: { variant: "default", icon: Clock, label: "Pending" },
  probing: { variant: "warning", icon: Search, label: "Analyzing…" },
  processing: { variant: "accent", icon: Zap, label: "Processing" },
  completed: { variant: "success", icon: CircleCheck, label: "Completed" },
  failed: { variant: "danger", icon: CircleAlert, label: "Failed" },
  cancelled: { variant: "default", icon: Ban, label: "Cancelled" },
};

const badgeFor = (status: string) => STATUS_BADGES[status] ?? STATUS_BADGES.pending;

export interface JobRowProps {
  job: JobRecord;
  selected: boolean;
  /** Where the row asks what its file holds (the job store's probe). */
  probeMedia: JobStore["probeMedia"];
  /** Whether a resume of this job is offered; absent: taken from the record alone. */
  resumeOffered?: boolean;
  onSelect?: () => void;
  onCancel?: (jobId: string) => void;
  onRemove?: (jobId: string) => void;
  onPreview?: (path: string, preset: string) => void;
  onBoostOffsetChange?: (jobId: string, boostOffset: number) => void;
  onPresetChange?: (jobId: string, preset: string) => void;
  onAudioStreamChange?: (jobId: string, audioStreamIndex: number) => void;
}

// Clicks inside these never select the row.
const stop = (e: MouseEvent | KeyboardEvent) => e.stopPropagation();

/** Handlers of a button inside the row's own click target: the press never selects the row. */
const ownPress = (action: () => void) => ({
  onClick: (e: MouseEvent) => {
    stop(e);
    action();
  },
  onKeyDown: stop,
});

/** A button of a per-title choice: the chosen one in its accent style, the others muted. */
const choiceClass = (chosen: boolean, chosenClass: string, base: string) =>
  cn(base, chosen ? chosenClass : "border-border/60 text-text-muted hover:border-accent/40");

function mediaLine(info: MediaInfo): string {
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

export const JobRow = memo(function JobRow({
  job,
  selected,
  probeMedia,
  resumeOffered,
  onSelect,
  onCancel,
  onRemove,
  onPreview,
  onBoostOffsetChange,
  onPresetChange,
  onAudioStreamChange,
}: JobRowProps) {
  const status = String(job.status);
  const badge = badgeFor(status);
  const BadgeIcon = badge.icon;
  const active = isActive(job);
  const stopped = status === "cancelled" || status === "failed";
  const offset = typeof job.boost_offset === "number" ? job.boost_offset : 0;
  const name = fileName(job.input_path);
  const [showPath, setShowPath] = useState(false);
  const [copied, copy] = useCopied();
  const { info, failure, waiting } = useJobMedia(probeMedia, job.input_path, status);
  // The desktop's refusal of "Open" or "Show in folder" (no default application, no file
  // manager): shown in the row until the next such press.
  const [openError, setOpenError] = useState<string | null>(null);
  const launch = (call: (path: string) => Promise<unknown>) => {
    setOpenError(null);
    call(job.output_path).catch((e: unknown) => setOpenError(toErrorText(e)));
  };
  const hasOutput = typeof job.output_path === "string" && job.output_path !== "";
  const panelOpen = selected && status === "pending";
  const streams = info?.audio_streams ?? [];
  const chosenStream =
    job.audio_stream_index !== undefined && job.audio_stream_index !== null ? job.audio_stream_index : info?.default_audio_index;

  const changeOffset = (value: number) => onBoostOffsetChange?.(job.job_id, value);
  const changeStream = (index: number) => onAudioStreamChange?.(job.job_id, index);

  const completionNote = status === "completed" ? completionNoteOf(job.message) : null;

  const selectable = onSelect !== undefined;
  // The quiet action at the end of the row: an active job can be cancelled, any other removed.
  const quietAction = active
    ? onCancel && { title: "Cancel", name: "Cancel job", icon: X, run: onCancel }
    : onRemove && { title: "Remove from queue", name: "Remove from queue", icon: Trash2, run: onRemove };

  // A pressed "Cancel job" goes when the job has stopped; the keyboard's place then is the row
  // itself (never the "Remove" that takes the same spot, which a second press would run).
  const rowRef = useRef<HTMLDivElement>(null);
  const refocusRow = useRef(false);
  const quietName = quietAction ? quietAction.name : null;
  useEffect(() => {
    if (!refocusRow.current || quietName === "Cancel job") return;
    refocusRow.current = false;
    const focused = document.activeElement;
    if (focused === null || focused === document.body || !focused.isConnected) rowRef.current?.focus();
  }, [quietName]);

  return (
    <div
      role={selectable ? "button" : undefined}
      tabIndex={selectable ? 0 : undefined}
      aria-pressed={selectable ? selected : undefined}
      aria-label={selectable ? `${name}, ${badge.label}` : undefined}
      title={job.input_path}
      onClick={selectable ? () => onSelect() : undefined}
      onKeyDown={
        selectable
          ? (e) => {
              if (e.target !== e.currentTarget) return;
              if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                onSelect();
              }
            }
          : undefined
      }
      ref={rowRef}
      data-job-id={job.job_id}
      className={cn(
        "rounded-xl border bg-surface-raised p-4 transition-shadow hover:shadow-lg hover:shadow-black/30",
        selected ? "border-accent ring-1 ring-accent/30" : "border-border/60",
        status === "completed" && "border-l-2 border-l-success",
        status === "failed" && "border-l-2 border-l-danger",
        selectable && "cursor-pointer",
      )}
    >
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1 space-y-1">
          <div className="flex min-w-0 flex-wrap items-center gap-1.5">
            <span className="min-w-0 max-w-full truncate text-sm font-medium text-text">{name}</span>
            <Badge variant={badge.variant} icon={<BadgeIcon className="h-3 w-3" aria-hidden="true" />}>
              {badge.label}
            </Badge>
            <Badge>{presetLabel(job.preset)}</Badge>
            {/* A stopped job is resumable only while its resume is offered (its state may be gone). */}
            {job.resumable === true && (!stopped || resumeOffered !== false) ? <Badge variant="warning">Resumable</Badge> : null}
            {offset !== 0 ? <Badge variant="boost">{formatOffset(offset)}</Badge> : null}
          </div>
          <div className="flex min-w-0 items-center gap-2 text-xs text-text-muted">
            <span className={cn("min-w-0", showPath ? "break-all" : "truncate")}>{showPath ? job.input_path : name}</span>
            <button type="button" className="shrink-0 text-accent hover:underline" {...ownPress(() => setShowPath((v) => !v))}>
              {showPath ? "Hide path" : "Show path"}
            </button>
            <button
              type="button"
              title={copied ? "Copied" : "Copy full path"}
              aria-label={copied ? "Copied" : "Copy full path"}
              className="shrink-0 rounded p-0.5 text-text-muted hover:bg-surface-overlay hover:text-text"
              {...ownPress(() => copy(job.input_path))}
            >
              {copied ? <span className="px-0.5 text-[10px] text-success">Copied</span> : <Copy className="h-3 w-3" aria-hidden="true" />}
            </button>
          </div>
          {failure !== null ? <p className="text-xs text-warning">{failure}</p> : null}
          {info ? <p className="text-xs text-text-muted">{mediaLine(info)}</p> : null}
          {waiting ? <p className="text-xs text-text-muted/70">Waiting for its media details…</p> : null}
          {completionNote ? (
            <p className="truncate text-xs text-warning" title={completionNote.full}>
              {completionNote.line}
            </p>
          ) : null}
          {hasOutput ? (
            <p className="truncate text-xs text-accent/80" title={job.output_path}>
              Output: {fileName(job.output_path)}
            </p>
          ) : null}
        </div>
        <div className="flex shrink-0 items-center gap-1.5" onClick={stop} onKeyDown={stop}>
          {status === "pending" && onPreview ? (
            <Button size="sm" onClick={() => onPreview(job.input_path, job.preset)}>
              Preview
            </Button>
          ) : null}
          {status === "completed" && hasOutput ? (
            <>
              <Button
                size="sm"
                title="Open file"
                aria-label="Open file"
                onClick={() => launch(openPath)}
              >
                <ExternalLink className="h-3.5 w-3.5" aria-hidden="true" />
                Open
              </Button>
              <Button
                size="sm"
                title="Show in folder"
                aria-label="Show in folder"
                onClick={() => launch(revealItemInDir)}
              >
                <FolderOpen className="h-3.5 w-3.5" aria-hidden="true" />
              </Button>
            </>
          ) : null}
          {quietAction ? (
            <Button
              // A new button when the action changes, so that focus never carries a remove over to a cancel.
              key={quietAction.name}
              size="sm"
              variant="ghost"
              title={quietAction.title}
              aria-label={quietAction.name}
              className="text-text-muted hover:text-danger"
              onClick={(e) => {
                refocusRow.current = quietAction.name === "Cancel job" && document.activeElement === e.currentTarget;
                quietAction.run(job.job_id);
              }}
            >
              <quietAction.icon className="h-4 w-4" aria-hidden="true" />
            </Button>
          ) : null}
        </div>
      </div>

      {panelOpen ? (
        <div
          className="mt-4 space-y-3 rounded-lg border border-border/60 bg-surface/60 p-3 cursor-default"
          onClick={stop}
          onKeyDown={stop}
          role="group"
          aria-label="Per-title settings"
        >
          <div className="space-y-1.5">
            <p className="text-xs font-medium text-text-muted">Per-title preset</p>
            <div className="flex flex-wrap gap-1.5">
              {PRESETS.map((p) => (
                <button
                  key={p.id}
                  type="button"
                  aria-pressed={p.id === job.preset}
                  onClick={() => onPresetChange?.(job.job_id, p.id)}
                  className={choiceClass(
                    p.id === job.preset,
                    "border-accent bg-accent/15 text-accent",
                    "rounded-lg border px-2.5 py-1 text-xs font-medium transition-colors",
                  )}
                >
                  {p.label}
                </button>
              ))}
            </div>
          </div>
          {streams.length > 1 ? (
            <div className="space-y-1.5">
              <p className="text-xs font-medium text-text-muted">Audio stream</p>
              <div className="space-y-1">
                {streams.map((s) => (
                  <button
                    key={s.index}
                    type="button"
                    aria-pressed={s.index === chosenStream}
                    onClick={() => changeStream(s.index)}
                    className={choiceClass(
                      s.index === chosenStream,
                      "border-accent bg-accent/10 text-accent",
                      "block w-full rounded-lg border px-2.5 py-1.5 text-left text-xs transition-colors",
                    )}
                  >
                    {describeAudioStream(s)}
                  </button>
                ))}
              </div>
              {/* One processed track per output: the other tracks are not carried over. */}
              <p className="text-xs text-text-muted">Only this track is kept in the output</p>
            </div>
          ) : null}
          <div className="space-y-1.5">
            <div className="flex items-center justify-between">
              <p className="text-xs font-medium text-text-muted">Per-title boost offset</p>
              <span className="text-xs font-semibold tabular-nums text-accent-warm">{formatOffset(offset)}</span>
            </div>
            <p className="text-xs text-text-muted">
              Fine-tune dialogue lift for this title only. Global dialogue boost in the sidebar still applies.
            </p>
            <Slider
              min={-50}
              max={50}
              step={5}
              value={[offset]}
              onValueChange={(v) => changeOffset(v[0])}
              aria-label="Boost offset for this title"
            />
          </div>
        </div>
      ) : null}

      {active ? (
        <div className="mt-3 space-y-1.5">
          <div className="flex items-center justify-between text-xs">
            <span className="flex items-center gap-1.5 text-text-muted">
              {status === "probing" ? (
                <>
                  <LoaderCircle className="h-3 w-3 animate-spin" aria-hidden="true" />
                  Analyzing…
                </>
              ) : finishing(job) ? (
                // The encode has read the whole film; the file is being finished and checked.
                FINISHING_TEXT
              ) : (
                badge.label
              )}
            </span>
            <span className="font-medium tabular-nums text-accent">{formatProgress(job.progress)}</span>
          </div>
          <div
            className="h-1.5 w-full overflow-hidden rounded-full bg-surface"
            role="progressbar"
            aria-label={`Progress of ${name}`}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.floor(job.progress + 0.5)}
          >
            <div
              className="progress-shimmer h-full rounded-full bg-accent transition-[width] duration-300"
              style={{ width: `${Math.min(100, Math.max(0, job.progress))}%` }}
            />
          </div>
        </div>
      ) : null}

      {job.error ? <Alert className="mt-3">{job.error}</Alert> : null}
      {openError && status === "completed" ? <Alert className="mt-3 text-xs">{openError}</Alert> : null}
    </div>
  );
});
