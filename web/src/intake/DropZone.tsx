import { forwardRef, memo, useCallback, useImperativeHandle, useRef, useState } from "react";
import { openVideoFiles } from "../lib/plugins";
import { useRevealOnChange } from "../lib/useRevealOnChange";
import { DropTarget } from "./DropTarget";
import type { QueueOutcome } from "./enqueueAll";
import { IntakeMessages } from "./IntakeMessages";
import { useDragDropEvents } from "./useDragDropEvents";
import { busyTitle, type IntakeLive, usePathIntake } from "./usePathIntake";

export interface DropZoneHandle {
  browseFiles: () => void;
}

export interface DropZoneProps {
  /**
   * Queues the paths that passed the checks and answers what the core made of them; without an
   * answer every such path counts as added.
   */
  onFilesAdded: (paths: string[]) => Promise<QueueOutcome | null | void> | void;
  disabled: boolean;
  validating: boolean;
  disabledReason?: string;
}

/** Why a drop is not taken while the zone is blocked. */
export function ignoredDropReason(validating: boolean, disabledReason: string | undefined): string {
  if (disabledReason) return disabledReason;
  if (validating) return "Still adding the files before — drop these again when that has ended";
  return "A file is still being processed — drop these again when it has finished";
}

function asPathList(answer: unknown): string[] | null {
  if (answer === null || answer === undefined) return null;
  if (typeof answer === "string") return [answer];
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === "string");
  return null;
}

export const DropZone = memo(
  forwardRef<DropZoneHandle, DropZoneProps>(function DropZone({ onFilesAdded, disabled, validating, disabledReason }, ref) {
    const [dragging, setDragging] = useState(false);
    const zone = useRef<HTMLDivElement>(null);
    // Native drops, the handle and the run act on the zone as it is at that moment.
    const live = useRef<IntakeLive & { validating: boolean; disabledReason?: string }>({
      blocked: false,
      onFilesAdded,
      validating: false,
      disabledReason,
    });
    const { error, success, ignored, outcome, started, phase, addPaths, ignore: ignoreWith } = usePathIntake(live);
    const messages = useRevealOnChange<HTMLDivElement>(outcome);
    const whole = useRevealOnChange<HTMLDivElement>(started);

    const blocked = disabled || validating || phase !== null;
    live.current = { blocked, onFilesAdded, validating: validating || phase !== null, disabledReason };

    const ignore = useCallback(
      (paths: string[]) => ignoreWith(paths, ignoredDropReason(live.current.validating, live.current.disabledReason)),
      [ignoreWith],
    );

    const browse = useCallback(async () => {
      let answer: unknown;
      try {
        answer = await openVideoFiles();
      } catch {
        return;
      }
      const paths = asPathList(answer);
      if (paths === null) return;
      await addPaths(paths);
    }, [addPaths]);

    useImperativeHandle(ref, () => ({ browseFiles: () => void browse() }), [browse]);

    // Paths dropped on the zone or on the window: checked and queued, or, while the zone is
    // blocked, listed as not taken.
    const take = useCallback(
      (paths: string[]) => {
        if (live.current.blocked) ignore(paths);
        else void addPaths(paths);
      },
      [addPaths, ignore],
    );
    useDragDropEvents(zone, live, setDragging, take);

    const busy = validating || phase !== null;
    const title = busy ? busyTitle(phase) : "Drop videos or click to browse";

    return (
      <div ref={whole} className="space-y-2">
        <DropTarget
          zoneRef={zone}
          live={live}
          blocked={blocked}
          dragging={dragging}
          busy={busy}
          title={title}
          disabledReason={disabledReason}
          setDragging={setDragging}
          browse={browse}
          take={take}
        />
        <IntakeMessages boxRef={messages} success={success} error={error} ignored={ignored} />
      </div>
    );
  }),
);
