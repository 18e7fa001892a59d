import { useEffect, useState, type RefObject } from "react";
import { toErrorText } from "../../lib/errors";
import type { AbPlayback } from "./abPlayback";
import { loadClipPair } from "./peakExtraction";
import type { PeakPair } from "./useWaveformCanvas";

/** Blob URLs of the fetched clips, owned (and revoked) by the effect that made them. */
export interface ClipSources {
  original: string;
  processed: string;
}

export interface ClipPairRefs {
  playbackRef: RefObject<AbPlayback | null>;
  peaksRef: RefObject<PeakPair | null>;
  loadStartRef: RefObject<number | null>;
}

/**
 * Fetches and decodes a clip pair, anew whenever its URLs change: the playback stops, and the
 * peaks, the played sources and the error follow the pair that was asked for last.
 */
export function useClipPair(originalUrl: string, processedUrl: string, { playbackRef, peaksRef, loadStartRef }: ClipPairRefs) {
  const [decoding, setDecoding] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [peaks, setPeaks] = useState<PeakPair | null>(null);
  const [sources, setSources] = useState<ClipSources | null>(null);

  useEffect(() => {
    playbackRef.current?.stop();
    const abort = new AbortController();
    let current = true;
    setDecoding(true);
    setError(null);
    setPeaks(null);
    setSources(null);
    peaksRef.current = null;
    loadStartRef.current = performance.now();
    let made: ClipSources | null = null;
    loadClipPair(originalUrl, processedUrl, abort.signal).then(
      ([original, processed]) => {
        if (!current) return;
        made = { original: URL.createObjectURL(original.blob), processed: URL.createObjectURL(processed.blob) };
        const pair: PeakPair = [original.peaks, processed.peaks];
        // Seeks and the playhead go by the decoded sound, not by what the container claims.
        playbackRef.current?.setDecodedLength(original.seconds > 0 ? original.seconds : processed.seconds);
        peaksRef.current = pair;
        setPeaks(pair);
        setSources(made);
        setDecoding(false);
      },
      (e: unknown) => {
        if (!current) return;
        setError(toErrorText(e));
        setDecoding(false);
      },
    );
    return () => {
      current = false;
      abort.abort();
      if (made) {
        URL.revokeObjectURL(made.original);
        URL.revokeObjectURL(made.processed);
      }
    };
  }, [originalUrl, processedUrl]);
  return { decoding, error, peaks, sources };
}
