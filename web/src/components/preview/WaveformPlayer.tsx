// Plays one original/processed clip pair and flips between them at the same moment of the
// scene. Both waveforms share one canvas and one scale; the playhead moves once per frame while
// a track plays, drawn straight from the frame callback so that no render sits in between.
import { Loader2 } from "lucide-react";
import { useMemo, useRef } from "react";
import { convertFileSrc } from "../../ipc";
import { Alert } from "../ui/Alert";
import type { AbPlayback } from "./abPlayback";
import { useAbPlayback } from "./useAbPlayback";
import { useClipPair } from "./useClipPair";
import { useRedrawOnResize, useWaveformCanvas } from "./useWaveformCanvas";
import { WaveformView } from "./WaveformView";

export interface WaveformPlayerProps {
  originalPath: string;
  processedPath: string;
  videoPreview?: boolean;
}

/**
 * Said after the decoder's own text when clips with video cannot be played: their sound is in a
 * form this view does not decode, while the audio-only clips always are.
 */
const VIDEO_CLIP_DECODE_HINT =
  "The sound of these clips with video could not be decoded here. Turn off \u201cShow video in previews\u201d in Settings to listen to audio-only clips.";

export function WaveformPlayer({ originalPath, processedPath, videoPreview = false }: WaveformPlayerProps) {
  const originalUrl = useMemo(() => convertFileSrc(originalPath), [originalPath]);
  const processedUrl = useMemo(() => convertFileSrc(processedPath), [processedPath]);

  // The hooks' effects run in this order: the playback exists before the first pair loads.
  const playbackRef = useRef<AbPlayback | null>(null);
  const { canvasRef, peaksRef, loadStartRef, draw } = useWaveformCanvas(playbackRef);
  const { originalEl, processedEl, active, attachVideo, onCanvasClick, toggle } = useAbPlayback(playbackRef, draw);
  const { decoding, error, peaks, sources } = useClipPair(originalUrl, processedUrl, { playbackRef, peaksRef, loadStartRef });
  useRedrawOnResize(canvasRef, peaks, draw);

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
        <WaveformView
          video={videoPreview ? { src: videoSrc, clip: videoClip } : null}
          attachVideo={attachVideo}
          canvasRef={canvasRef}
          onCanvasClick={onCanvasClick}
          active={active}
          onToggle={toggle}
        />
      ) : null}
    </div>
  );
}
