import { fileName, formatOffset } from "../../lib/format";
import { presetLabel } from "../../lib/presets";
import type { JobRecord } from "../../lib/types";
import { Badge } from "../ui/Badge";
import { badgeFor, completionNoteOf } from "./jobText";
import { MediaLine, type MediaLineProps } from "./MediaLine";
import { PathLine } from "./PathLine";

export interface JobSummaryProps {
  job: JobRecord;
  /** The file's name, as the row shows it. */
  name: string;
  /** Whether a resume of this job is offered; absent: taken from the record alone. */
  resumeOffered?: boolean;
  media: MediaLineProps;
}

/** The row's left side: the file with its badges, its path, what it holds and what it writes. */
export function JobSummary({ job, name, resumeOffered, media }: JobSummaryProps) {
  const status = String(job.status);
  const badge = badgeFor(status);
  const BadgeIcon = badge.icon;
  const stopped = status === "cancelled" || status === "failed";
  const offset = typeof job.boost_offset === "number" ? job.boost_offset : 0;
  const completionNote = status === "completed" ? completionNoteOf(job.message) : null;
  const hasOutput = typeof job.output_path === "string" && job.output_path !== "";
  return (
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
      <PathLine path={job.input_path} name={name} />
      <MediaLine {...media} />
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
  );
}
