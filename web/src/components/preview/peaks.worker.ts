// Reduces a clip's channels to peak values away from the page's thread. One worker serves every
// clip of the page: starting a worker costs more than the peak pass of a 30-second clip.
import { channelPeaks } from "./waveform";

export interface PeaksJob {
  id: number;
  channels: Float32Array[];
  length: number;
  count: number;
}

export type PeaksReply = { id: number; peaks: number[] } | { id: number; error: string };

self.onmessage = (event: MessageEvent<PeaksJob>) => {
  const { id, channels, length, count } = event.data;
  try {
    (self as unknown as Worker).postMessage({ id, peaks: channelPeaks(channels, length, count) } satisfies PeaksReply);
  } catch (e) {
    (self as unknown as Worker).postMessage({ id, error: e instanceof Error ? e.message : String(e) } satisfies PeaksReply);
  }
};
