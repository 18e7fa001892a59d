import { useEffect, useState } from "react";
import { toErrorText } from "../lib/errors";
import type { MediaInfo } from "../lib/types";
import type { JobStore } from "./jobStore";

const NO_AUDIO = "This file has no audio stream, so there is nothing to process";

/** A probe failure that says what the file lacks, rather than that it could not be read. */
export function probeFailureText(reason: string): string {
  if (/No audio stream found/.test(reason)) return NO_AUDIO;
  return "Couldn't read file metadata";
}

/**
 * Waits before each further probe after a failure that may not be the file's fault (a probe
 * cut short on a busy machine): growing, so a file that really cannot be read costs only a
 * few extra ffprobe runs before its text stays.
 */
export const REPROBE_AFTER_MS: readonly number[] = [1_000, 4_000, 15_000];

/**
 * What a row shows of its file: asked through the job store while the job is pending or
 * completed, and kept by the row for as long as it is drawn. A failed probe shows its text at
 * once but is asked again a few times, since the core keeps no failure and a good file can
 * answer the next time.
 */
export function useJobMedia(probeMedia: JobStore["probeMedia"], path: string, status: string) {
  const [info, setInfo] = useState<MediaInfo | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const probes = status === "pending" || status === "completed";
  useEffect(() => {
    if (!probes) return;
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = (failed: number): void => {
      probeMedia(path).then(
        (answer) => {
          if (!alive) return;
          setInfo(answer);
          setFailure(null);
        },
        (e: unknown) => {
          if (!alive) return;
          const text = probeFailureText(toErrorText(e));
          setInfo(null);
          setFailure(text);
          // A file without audio is a sure answer; asking again cannot change it.
          if (text === NO_AUDIO || failed >= REPROBE_AFTER_MS.length) return;
          timer = setTimeout(() => ask(failed + 1), REPROBE_AFTER_MS[failed]);
        },
      );
    };
    setFailure(null);
    ask(0);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
    // Probes again when the status enters pending or completed, or the path changes there.
  }, [probeMedia, path, probes, status]);
  return { info, failure, waiting: probes && info === null && failure === null };
}
