import type { MouseEvent, Ref } from "react";
import type { Track } from "./abPlayback";
import { TrackButton } from "./TrackButton";
import { WaveformLegend } from "./WaveformLegend";

export interface WaveformViewProps {
  /** The picture beside the waveform: the playing clip's blob URL, and the clip it was fetched from. */
  video: { src: string | undefined; clip: string } | null;
  attachVideo: (video: HTMLVideoElement | null) => void;
  canvasRef: Ref<HTMLCanvasElement>;
  onCanvasClick: (event: MouseEvent<HTMLCanvasElement>) => void;
  active: Track | null;
  onToggle: (track: Track) => void;
}

/** A decoded clip pair: the picture when shown, the waveforms and the buttons that play them. */
export function WaveformView({ video, attachVideo, canvasRef, onCanvasClick, active, onToggle }: WaveformViewProps) {
  return (
    <>
      {/* The picture stands beside the waveform, at the waveform's height: stacked above it,
          it pushed the play buttons below the dialog's fold. */}
      <div className="flex gap-3">
        {video ? (
          <div className="h-36 w-64 shrink-0 overflow-hidden rounded-lg bg-black">
            <video
              key={video.src}
              ref={attachVideo}
              src={video.src}
              data-clip={video.clip}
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
      <WaveformLegend />
      <div className="grid grid-cols-2 gap-3">
        <TrackButton track="original" label="Original" active={active === "original"} onToggle={onToggle} />
        <TrackButton track="processed" label="Processed" active={active === "processed"} onToggle={onToggle} />
      </div>
      <p className="text-center text-xs text-text-muted">
        Switch tracks to compare the same moment. Click the waveform to seek.
      </p>
    </>
  );
}
