import { useCallback, useEffect, useRef, useState, type MouseEvent, type RefObject } from "react";
import { AbPlayback, browserFrames, type MediaLike, type Track } from "./abPlayback";
import { clickFraction } from "./waveform";

/**
 * The playback of a clip pair through two audio elements (and the picture, when shown), made
 * once the elements exist and kept in `playbackRef`. `onProgress` is called at every frame
 * while a track plays. Gives the elements' refs, the playing track and the controls.
 */
export function useAbPlayback(playbackRef: RefObject<AbPlayback | null>, onProgress: () => void) {
  const originalEl = useRef<HTMLAudioElement>(null);
  const processedEl = useRef<HTMLAudioElement>(null);
  const [active, setActive] = useState<Track | null>(null);

  // The audio elements exist from the first render on, whatever is shown around them.
  useEffect(() => {
    const original = originalEl.current;
    const processed = processedEl.current;
    if (!original || !processed) return;
    const playback = new AbPlayback({ original, processed }, browserFrames, {
      onProgress,
      onActiveChange: setActive,
    });
    playbackRef.current = playback;
    return () => {
      playback.stop();
      playback.dispose();
      playbackRef.current = null;
    };
  }, [onProgress]);

  const attachVideo = useCallback((video: HTMLVideoElement | null) => {
    playbackRef.current?.attachVideo(video as MediaLike | null);
  }, []);

  const onCanvasClick = useCallback((event: MouseEvent<HTMLCanvasElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    playbackRef.current?.seekFraction(clickFraction(event.clientX, rect.left, rect.width));
  }, []);

  const toggle = useCallback((track: Track) => playbackRef.current?.toggleTrack(track), []);

  return { originalEl, processedEl, active, attachVideo, onCanvasClick, toggle };
}
