// Fetching, decoding and reducing one clip to its peak series. Each stage leaves a performance
// measure ("preview fetch", "preview decode", "preview peaks") for the web inspector and the bench.
import { clipSampleRate } from "./clipFormat";
import { contentKey, PeakCache } from "./peakCache";
import type { PeaksJob, PeaksReply } from "./peaks.worker";
import { channelPeaks, PEAK_COUNT } from "./waveform";

/**
 * Above this many samples (all channels together) the peak pass runs in the worker: a 30-second
 * stereo clip at 48 kHz is about 3 million samples, several milliseconds of work that would
 * otherwise land in the frame in which the dialog first appears.
 */
export const WORKER_SAMPLE_THRESHOLD = 500_000;

/** The rate at which a clip whose header names none is decoded. */
export const DECODE_SAMPLE_RATE = 48000;

/** Clip pairs of four scenes, and a few more for answers that came before. */
const cache = new PeakCache<{ peaks: number[]; seconds: number }>(16);

type OfflineContextClass = typeof OfflineAudioContext;

function offlineContextClass(): OfflineContextClass | undefined {
  const w = window as unknown as { OfflineAudioContext?: OfflineContextClass; webkitOfflineAudioContext?: OfflineContextClass };
  return w.OfflineAudioContext ?? w.webkitOfflineAudioContext;
}

/** Leaves a measure of one stage; a browser without user timing levels 3 gets none. */
function measure(name: string, start: number, track: string): void {
  try {
    performance.measure(name, { start, end: performance.now(), detail: track });
  } catch {
    // Timing is for looking at, never a reason to fail.
  }
}

async function stage<T>(name: string, track: string, work: () => Promise<T>): Promise<T> {
  const start = performance.now();
  try {
    return await work();
  } finally {
    measure(name, start, track);
  }
}

function checkAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw new DOMException("The preview was closed", "AbortError");
}

/** The clip's bytes as the asset protocol answers them. */
export async function fetchClip(url: string, signal?: AbortSignal): Promise<Blob> {
  const response = await fetch(url, { signal });
  if (!response.ok) throw new Error(`Could not load the preview clip (HTTP ${response.status})`);
  return response.blob();
}

/**
 * Decodes the bytes with a context of its own, at the rate the clip's header names: at any other
 * rate the decoder resamples every sample. The context is an offline one: it opens no audio
 * output (a real-time context does, and blocks the page for a moment each time) and has nothing
 * to close: it is let go with its last reference.
 */
export async function decodeAudioBytes(bytes: ArrayBuffer): Promise<AudioBuffer> {
  const Ctx = offlineContextClass();
  if (!Ctx) throw new Error("Audio decoding is not available in this view");
  const rate = clipSampleRate(bytes) ?? DECODE_SAMPLE_RATE;
  return new Ctx(1, 1, rate).decodeAudioData(bytes);
}

interface PeakWorker {
  worker: Worker;
  pending: Map<number, { resolve: (peaks: number[]) => void; reject: (e: Error) => void }>;
  next: number;
}

/** The page's one peak worker, started on first use; null once it has failed to run. */
let peakWorker: PeakWorker | null | undefined;

function sharedWorker(): PeakWorker | null {
  if (peakWorker !== undefined) return peakWorker;
  try {
    const worker = new Worker(new URL("./peaks.worker.ts", import.meta.url), { type: "module" });
    const state: PeakWorker = { worker, pending: new Map(), next: 1 };
    worker.onmessage = (event: MessageEvent<PeaksReply>) => {
      const job = state.pending.get(event.data.id);
      if (!job) return;
      state.pending.delete(event.data.id);
      if ("peaks" in event.data) job.resolve(event.data.peaks);
      else job.reject(new Error(event.data.error));
    };
    worker.onerror = (event) => {
      // A worker that cannot start (a policy, a missing file) must not cost any waveform.
      event.preventDefault();
      worker.terminate();
      peakWorker = null;
      const error = new Error(event.message || "The waveform worker failed");
      for (const job of state.pending.values()) job.reject(error);
      state.pending.clear();
    };
    peakWorker = state;
  } catch {
    peakWorker = null;
  }
  return peakWorker;
}

function peaksInWorker(state: PeakWorker, buffer: AudioBuffer, count: number): Promise<number[]> {
  const channels = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
  const id = state.next++;
  return new Promise<number[]>((resolve, reject) => {
    state.pending.set(id, { resolve, reject });
    const job: PeaksJob = { id, channels, length: buffer.length, count };
    try {
      // Handed over, not copied: the decoded buffer is not used again.
      state.worker.postMessage(job, [...new Set(channels.map((c) => c.buffer as ArrayBuffer))]);
    } catch (e) {
      state.pending.delete(id);
      reject(e instanceof Error ? e : new Error(String(e)));
    }
  });
}

/** The clip's peak series; long clips are reduced in the worker, short ones right here. */
export async function peaksOf(buffer: AudioBuffer, count: number = PEAK_COUNT): Promise<number[]> {
  const state = typeof Worker !== "undefined" && buffer.length * buffer.numberOfChannels >= WORKER_SAMPLE_THRESHOLD ? sharedWorker() : null;
  if (state) {
    try {
      return await peaksInWorker(state, buffer, count);
    } catch (e) {
      // A refused hand-over leaves the samples here; a worker that failed after taking them
      // leaves nothing to count.
      if (buffer.numberOfChannels > 0 && buffer.getChannelData(0).length < buffer.length) throw e;
    }
  }
  const channels = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
  return channelPeaks(channels, buffer.length, count);
}

/** One clip: its bytes (the players play them), its peak series and its decoded length. */
export interface LoadedClip {
  blob: Blob;
  peaks: number[];
  /** Seconds of decoded sound: a container may claim more (a chapter list, a text track). */
  seconds: number;
}

/**
 * Fetches the clip once: the same bytes feed the waveform and, through a blob URL, the media
 * elements (the web view's media player loads no custom-scheme URL itself). `track` names the
 * clip in the stage measures.
 */
export async function loadClip(url: string, signal?: AbortSignal, track = "clip"): Promise<LoadedClip> {
  const { blob, bytes } = await stage("preview fetch", track, async () => {
    const blob = await fetchClip(url, signal);
    return { blob, bytes: await blob.arrayBuffer() };
  });
  checkAborted(signal);
  const key = contentKey(bytes);
  const known = cache.get(key);
  if (known) return { blob, ...known };
  // decodeAudioData takes the buffer over; the blob keeps its own bytes.
  const buffer = await stage("preview decode", track, () => decodeAudioBytes(bytes));
  checkAborted(signal);
  const seconds = buffer.duration;
  const peaks = await stage("preview peaks", track, () => peaksOf(buffer));
  cache.set(key, { peaks, seconds });
  return { blob, peaks, seconds };
}

/**
 * Both clips at the same time; the decoded buffers are dropped afterwards. The peak worker is
 * started first: loading its script and starting it costs more than a fetch, and takes place
 * while the clips are fetched and decoded.
 */
export function loadClipPair(originalUrl: string, processedUrl: string, signal?: AbortSignal): Promise<[LoadedClip, LoadedClip]> {
  if (typeof Worker !== "undefined") sharedWorker();
  return Promise.all([loadClip(originalUrl, signal, "original"), loadClip(processedUrl, signal, "processed")]);
}
