// One job of the queue: its summary and actions, the per-title panel of the selected pending
// job, the progress of an active one and its error. The parts are in job/.
import { memo, useRef } from "react";
import { cn } from "../lib/cn";
import { fileName } from "../lib/format";
import type { JobRecord } from "../lib/types";
import type { JobStore } from "../state/jobStore";
import { useJobMedia } from "../state/useJobMedia";
import { isActive } from "../state/useJobs";
import { JobProgress } from "./job/JobProgress";
import { JobRowActions } from "./job/JobRowActions";
import { JobSummary } from "./job/JobSummary";
import { badgeFor } from "./job/jobText";
import { PerTitlePanel } from "./job/PerTitlePanel";
import { selectableRow } from "./job/selectableRow";
import { useOutputLaunch } from "./job/useOutputLaunch";
import { Alert } from "./ui/Alert";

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
  const offset = typeof job.boost_offset === "number" ? job.boost_offset : 0;
  const name = fileName(job.input_path);
  const media = useJobMedia(probeMedia, job.input_path, status);
  const { openError, launch } = useOutputLaunch(job.output_path);
  const panelOpen = selected && status === "pending";
  const streams = media.info?.audio_streams ?? [];
  const chosenStream =
    job.audio_stream_index !== undefined && job.audio_stream_index !== null ? job.audio_stream_index : media.info?.default_audio_index;

  const selectable = onSelect !== undefined;
  const rowRef = useRef<HTMLDivElement>(null);

  return (
    <div
      {...selectableRow(onSelect, selected, `${name}, ${badge.label}`)}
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
        <JobSummary job={job} name={name} resumeOffered={resumeOffered} media={media} />
        <JobRowActions job={job} rowRef={rowRef} onLaunch={launch} onCancel={onCancel} onRemove={onRemove} onPreview={onPreview} />
      </div>

      {panelOpen ? (
        <PerTitlePanel
          preset={job.preset}
          streams={streams}
          chosenStream={chosenStream}
          offset={offset}
          onPresetChange={(preset) => onPresetChange?.(job.job_id, preset)}
          onStreamChange={(index) => onAudioStreamChange?.(job.job_id, index)}
          onOffsetChange={(value) => onBoostOffsetChange?.(job.job_id, value)}
        />
      ) : null}

      {isActive(job) ? <JobProgress job={job} name={name} /> : null}

      {job.error ? <Alert className="mt-3">{job.error}</Alert> : null}
      {openError && status === "completed" ? <Alert className="mt-3 text-xs">{openError}</Alert> : null}
    </div>
  );
});
