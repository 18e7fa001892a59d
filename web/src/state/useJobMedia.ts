import { useEffect, useState } from "react";
import { toErrorText } from "../lib/errors";
import type { MediaInfo } from "../lib/types";
import type { JobStore } from "./jobStore";

/** A probe failure that says what the file lacks, rather than that it could not be read. */
export function probeFailureText(reason: string): string {
  if (/No audio stream found/.test(reason)) return "This file has no audio stream, so there is nothing to process";
  return "Couldn't read file metadata";
}

/**
 * What a row shows of its file: asked through the job store while the job is pending or
 * completed, and kept by the row for as long as it is drawn.
 */
export function useJobMedia(probeMedia: JobStore["probeMedia"], path: string, status: string) {
  const [info, setInfo] = useState<MediaInfo | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const probes = status === "pending" || status === "completed";
  useEffect(() => {
    if (!probes) return;
    let alive = true;
    setFailure(null);
    probeMedia(path).then(
      (answer) => {
        if (!alive) return;
        setInfo(answer);
        setFailure(null);
      },
      (e: unknown) => {
        if (!alive) return;
        setInfo(null);
        setFailure(probeFailureText(toErrorText(e)));
      },
    );
    return () => {
      alive = false;
    };
    // Probes again when the status enters pending or completed, or the path changes there.
  }, [probeMedia, path, probes, status]);
  return { info, failure, waiting: probes && info === null && failure === null };
}
