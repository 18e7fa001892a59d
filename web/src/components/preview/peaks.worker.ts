// Mixes a clip's channels to mono and reduces them to peak values away from the page's thread.
import { computePeaks, mixChannels } from "./waveform";

export interface PeaksJob {
  channels: Float32Array[];
  length: number;
  count: number;
}

export type PeaksReply = { peaks: number[] } | { error: string };

self.onmessage = (event: MessageEvent<PeaksJob>) => {
  try {
    const { channels, length, count } = event.data;
    const peaks = computePeaks(mixChannels(channels, length), count);
    (self as unknown as Worker).postMessage({ peaks } satisfies PeaksReply);
  } catch (e) {
    (self as unknown as Worker).postMessage({ error: e instanceof Error ? e.message : String(e) } satisfies PeaksReply);
  }
};
