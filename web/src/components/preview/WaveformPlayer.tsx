// Plays one original/processed clip pair and flips between them at the same moment of the
// scene. Both waveforms share one canvas and one scale; the playhead moves once per frame while
// a track plays, drawn straight from the frame callback so that no render sits in between.
import { Loader2, Pause, Play } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { convertFileSrc } from "../../ipc";
import { cn } from "../../lib/cn";
import { toErrorText } from "../../lib/errors";
import { Alert } from "../ui/Alert";
import { Button } from "../ui/Button";
import { AbPlayback, browserFrames, type MediaLike, type Track } from "./abPlayback";
import { loadClipPair } from "./peakExtraction";
import { clickFraction, drawWaveforms } from "./waveform";

export interface WaveformPlayerProps {
  originalPath: string;
  processedPath: string;
  videoPreview?: boolean;
}

type PeakPair = [number[], number[]];

/**
 * Said after the decoder's own text when clips with video cannot be played: their sound is in a
 * form this view does not decode, while the audio-only clips always are.
 */
const VIDEO_CLIP_DECODE_HINT =
  "The sound of these clips with video could not be decoded here. Turn off \u201cShow video in previews\u201d in Settings to listen to audio-only clips.";

/** Blob URLs of the fetched clips, owned (and revoked) by the effect that made them. */
interface ClipSources {
  original: string;
  processed: string;
}

export function WaveformPlayer({ originalPath, processedPath, videoPreview = false }: WaveformPlayerProps) {
  const originalUrl = useMemo(() => convertFileSrc(originalPath), [originalPath]);
  const processedUrl = useMemo(() => convertFileSrc(processedPath), [processedPath]);

  const [decoding, setDecoding] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [peaks, setPeaks] = useState<PeakPair | null>(null);
  const [sources, setSources] = useState<ClipSources | null>(null);
  const [active, setActive] = useState<Track | null>(null);

  const originalEl = useRef<HTMLAudioElement>(null);
  const processedEl = useRef<HTMLAudioElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const peaksRef = useRef<PeakPair | null>(null);
  const playbackRef = useRef<AbPlayback | null>(null);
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
  }, []);

  // The audio elements exist from the first render on, whatever is shown around them.
  useEffect(() => {
    const original = originalEl.current;
    const processed = processedEl.current;
    if (!original || !processed) return;
    const playback = new AbPlayback({ original, processed }, browserFrames, {
      onProgress: draw,
      onActiveChange: setActive,
    });
    playbackRef.current = playback;
    return () => {
      playback.stop();
      playback.dispose();
      playbackRef.current = null;
    };
  }, [draw]);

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

  // First drawing once the canvas is laid out, and again at every change of its size.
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

  const attachVideo = useCallback((video: HTMLVideoElement | null) => {
    playbackRef.current?.attachVideo(video as MediaLike | null);
  }, []);

  const onCanvasClick = useCallback((event: MouseEvent<HTMLCanvasElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    playbackRef.current?.seekFraction(clickFraction(event.clientX, rect.left, rect.width));
  }, []);

  const toggle = useCallback((track: Track) => playbackRef.current?.toggleTrack(track), []);

  const videoClip = active === "processed" ? processedUrl : originalUrl;
  const videoSrc = active === "processed" ? sources?.processed : sources?.original;
  const ready = !decoding && !error && peaks !== null && sources !== null;

  return (
    <div className="space-y-3">
      {/* data-clip names the clip behind the blob URL. */}
      <audio ref={originalEl} src={sources?.original} preload="auto" className="hidden" data-track="original" data-clip={originalUrl} />
      <audio ref={processedEl} src={sources?.processed} preload="auto" className="hidden" data-track="processed" data-clip={processedUrl} />
      {decoding ? (
        <div className="flex h-36 items-center justify-center gap-2 text-sm text-text-muted" role="status">
          <Loader2 className="h-5 w-5 animate-spin text-accent" aria-hidden="true" />
          <span>Decoding waveforms…</span>
        </div>
      ) : null}
      {!decoding && error ? (
        <Alert variant="danger">
          {videoPreview ? `${error.replace(/\.$/, "")}. ${VIDEO_CLIP_DECODE_HINT}` : error}
        </Alert>
      ) : null}
      {ready ? (
        <>
          {/* The picture stands beside the waveform, at the waveform's height: stacked above it,
              it pushed the play buttons below the dialog's fold. */}
          <div className="flex gap-3">
            {videoPreview ? (
              <div className="h-36 w-64 shrink-0 overflow-hidden rounded-lg bg-black">
                <video
                  key={videoSrc}
                  ref={attachVideo}
                  src={videoSrc}
                  data-clip={videoClip}
                  muted
                  playsInline
                  preload="auto"
                  className="block h-full w-full object-contain"
                />
              </div>
            ) : null}
            <canvas
              ref={canvasRef}
              role="img"
              aria-label="Audio waveform comparison"
              onClick={onCanvasClick}
              className="block h-36 min-w-0 flex-1 cursor-pointer rounded-lg border border-border/60 bg-surface"
            />
          </div>
          <div className="flex items-center justify-center gap-4 text-xs text-text-muted" aria-hidden="true">
            <span className="flex items-center gap-1.5">
              <span className="inline-block h-2.5 w-2.5 rounded-sm bg-text-muted/60" />
              Original
            </span>
            <span className="flex items-center gap-1.5">
              <span className="inline-block h-2.5 w-2.5 rounded-sm bg-accent/70" />
              Processed
            </span>
          </div>
          <div className="grid grid-cols-2 gap-3">
            <TrackButton track="original" label="Original" active={active === "original"} onToggle={toggle} />
            <TrackButton track="processed" label="Processed" active={active === "processed"} onToggle={toggle} />
          </div>
          <p className="text-center text-xs text-text-muted">
            Switch tracks to compare the same moment. Click the waveform to seek.
          </p>
        </>
      ) : null}
    </div>
  );
}

function TrackButton({
  track,
  label,
  active,
  onToggle,
}: {
  track: Track;
  label: string;
  active: boolean;
  onToggle: (track: Track) => void;
}) {
  const Icon = active ? Pause : Play;
  return (
    <Button
      variant={active ? "primary" : "secondary"}
      // Only "Processed" turns accent-coloured; an active "Original" keeps the neutral surface.
      className={cn(active && track === "original" && "bg-surface-overlay text-text hover:bg-border")}
      aria-pressed={active}
      data-track={track}
      onClick={() => onToggle(track)}
    >
      <Icon className="h-4 w-4" aria-hidden="true" />
      {label}
    </Button>
  );
}
