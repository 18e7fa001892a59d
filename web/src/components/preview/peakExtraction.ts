// Fetching, decoding and reducing one clip to its peak series.
import type { PeaksJob, PeaksReply } from "./peaks.worker";
import { computePeaks, mixToMono, PEAK_COUNT } from "./waveform";

/**
 * Above this many samples (all channels together) the mix and the peak pass run in a worker:
 * a 20-second stereo clip at 48 kHz is about 2 million samples, a few milliseconds of work that
 * would otherwise land in the frame in which the dialog first appears.
 */
export const WORKER_SAMPLE_THRESHOLD = 500_000;

/** The rate at which clips are decoded; the peaks do not depend on it. */
export const DECODE_SAMPLE_RATE = 48000;

type OfflineContextClass = typeof OfflineAudioContext;

function offlineContextClass(): OfflineContextClass | undefined {
  const w = window as unknown as { OfflineAudioContext?: OfflineContextClass; webkitOfflineAudioContext?: OfflineContextClass };
  return w.OfflineAudioContext ?? w.webkitOfflineAudioContext;
}

/** The clip's bytes as the asset protocol answers them. */
export async function fetchClip(url: string, signal?: AbortSignal): Promise<Blob> {
  const response = await fetch(url, { signal });
  if (!response.ok) throw new Error(`Could not load the preview clip (HTTP ${response.status})`);
  return response.blob();
}

/**
 * Decodes the bytes with a context of its own. The context is an offline one: it opens no audio
 * output (a real-time context does, and blocks the page for a moment each time) and has nothing
 * to close: it is let go with its last reference.
 */
export async function decodeAudioBytes(bytes: ArrayBuffer): Promise<AudioBuffer> {
  const Ctx = offlineContextClass();
  if (!Ctx) throw new Error("Audio decoding is not available in this view");
  return new Ctx(1, 1, DECODE_SAMPLE_RATE).decodeAudioData(bytes);
}

function peaksInWorker(buffer: AudioBuffer, count: number): Promise<number[]> {
  // Copies, so the decoded buffer is left intact and the copies can be handed over without cost.
  const channels = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c).slice());
  return new Promise<number[]>((resolve, reject) => {
    const worker = new Worker(new URL("./peaks.worker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (event: MessageEvent<PeaksReply>) => {
      worker.terminate();
      if ("peaks" in event.data) resolve(event.data.peaks);
      else reject(new Error(event.data.error));
    };
    worker.onerror = (event) => {
      worker.terminate();
      event.preventDefault();
      reject(new Error(event.message || "The waveform worker failed"));
    };
    const job: PeaksJob = { channels, length: buffer.length, count };
    worker.postMessage(job, channels.map((c) => c.buffer as ArrayBuffer));
  });
}

/** The clip's peak series; long clips are reduced in a worker, short ones right here. */
export async function peaksOf(buffer: AudioBuffer, count: number = PEAK_COUNT): Promise<number[]> {
  if (typeof Worker !== "undefined" && buffer.length * buffer.numberOfChannels >= WORKER_SAMPLE_THRESHOLD) {
    try {
      return await peaksInWorker(buffer, count);
    } catch {
      // A worker that cannot start (a policy, a missing file) must not cost the waveform.
    }
  }
  return computePeaks(mixToMono(buffer), count);
}

/** One clip: its bytes (the players play them) and its peak series. */
export interface LoadedClip {
  blob: Blob;
  peaks: number[];
}

/**
 * Fetches the clip once: the same bytes feed the waveform and, through a blob URL, the media
 * elements (the web view's media player loads no custom-scheme URL itself).
 */
export async function loadClip(url: string, signal?: AbortSignal): Promise<LoadedClip> {
  const blob = await fetchClip(url, signal);
  // decodeAudioData takes the buffer over; the blob keeps its own bytes.
  const peaks = await peaksOf(await decodeAudioBytes(await blob.arrayBuffer()));
  return { blob, peaks };
}

/** Both clips at the same time; the decoded buffers are dropped afterwards. */
export function loadClipPair(originalUrl: string, processedUrl: string, signal?: AbortSignal): Promise<[LoadedClip, LoadedClip]> {
  return Promise.all([loadClip(originalUrl, signal), loadClip(processedUrl, signal)]);
}
