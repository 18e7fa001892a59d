import { useCallback, useEffect, useRef, type RefObject } from "react";
import type { AbPlayback } from "./abPlayback";
import { drawWaveforms } from "./waveform";

/** The peaks of the original clip and of the processed one, drawn on one scale. */
export type PeakPair = [number[], number[]];

/**
 * The canvas on which both waveforms and the playhead are drawn, the peaks it draws and when
 * the pair on it began to load. `draw` draws it now, from the refs alone, so that the playback's
 * frame callback can call it with no render in between.
 */
export function useWaveformCanvas(playbackRef: RefObject<AbPlayback | null>) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const peaksRef = useRef<PeakPair | null>(null);
  /** When the current pair began to load, until its first drawing. */
  const loadStartRef = useRef<number | null>(null);

  const draw = useCallback(() => {
    const canvas = canvasRef.current;
    const pair = peaksRef.current;
    if (!canvas || !pair) return;
    drawWaveforms(canvas, pair[0], pair[1], playbackRef.current?.progress ?? 0);
    canvas.dataset.drawn = "true";
    const start = loadStartRef.current;
    if (start !== null) {
      loadStartRef.current = null;
      try {
        performance.measure("preview waveforms", { start, end: performance.now() });
      } catch {
        // Timing is for looking at only.
      }
    }
  }, [playbackRef]);
  return { canvasRef, peaksRef, loadStartRef, draw };
}

/** First drawing once the canvas is laid out, and again at every change of its size. */
export function useRedrawOnResize(canvasRef: RefObject<HTMLCanvasElement | null>, peaks: PeakPair | null, draw: () => void) {
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!peaks || !canvas) return;
    draw();
    window.addEventListener("resize", draw);
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(() => draw()) : null;
    observer?.observe(canvas);
    return () => {
      window.removeEventListener("resize", draw);
      observer?.disconnect();
    };
  }, [peaks, draw]);
}
