import { memo, useCallback, useSyncExternalStore } from "react";
import type { JobStore } from "../state/jobStore";
import { JobRow } from "./JobRow";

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

export interface QueueRowProps {
  id: string;
  store: JobStore;
  selected: boolean;
  resumeOffered: boolean;
  actions: RowActions;
}

// Each row follows its own record, so a "job-progress" event redraws that row alone.
export const QueueRow = memo(function QueueRow({ id, store, selected, resumeOffered, actions }: QueueRowProps) {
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
