// Pure parts of the waveform A/B player: peak extraction, the common scale, and drawing of both
// shapes with the playhead on one canvas.

export const PEAK_COUNT = 256;
export const SMOOTH_RADIUS = 3;

/** The channel data that mixToMono reads; an AudioBuffer fits. */
export interface ChannelSource {
  readonly numberOfChannels: number;
  readonly length: number;
  getChannelData(channel: number): Float32Array;
}

/** One channel of samples: a copy of a mono buffer, else the mean of all channels. */
export function mixToMono(buffer: ChannelSource): Float32Array {
  const channels = buffer.numberOfChannels;
  if (channels <= 1) return channels === 1 ? buffer.getChannelData(0).slice() : new Float32Array(buffer.length);
  return mixChannels(Array.from({ length: channels }, (_, c) => buffer.getChannelData(c)), buffer.length);
}

/** The mean of the given channels, summed in channel order. */
export function mixChannels(channels: readonly Float32Array[], length: number): Float32Array {
  if (channels.length === 1) return channels[0].slice(0, length);
  const out = new Float32Array(length);
  const n = channels.length;
  for (const data of channels) {
    const end = Math.min(length, data.length);
    for (let s = 0; s < end; s++) out[s] += data[s] / n;
  }
  return out;
}

/**
 * `count` peak values: the largest absolute sample of each of `count` equal buckets (the tail
 * beyond count whole buckets is not looked at), smoothed over a radius of 3.
 */
export function computePeaks(samples: ArrayLike<number>, count: number = PEAK_COUNT): number[] {
  const length = samples.length;
  const bucket = Math.max(1, Math.floor(length / count));
  const peaks = new Array<number>(count).fill(0);
  for (let i = 0; i < count; i++) {
    const start = i * bucket;
    const end = Math.min(start + bucket, length);
    let peak = 0;
    for (let s = start; s < end; s++) {
      const v = Math.abs(samples[s]);
      if (v > peak) peak = v;
    }
    peaks[i] = peak;
  }
  return smoothPeaks(peaks, SMOOTH_RADIUS);
}

/**
 * The same series as computePeaks(mixChannels(channels, length), count), read straight off the
 * channels in one pass: a decoded clip is tens of megabytes, and a mono copy of it would cost
 * more in fresh memory than the whole peak pass does.
 */
export function channelPeaks(channels: readonly Float32Array[], length: number, count: number = PEAK_COUNT): number[] {
  const n = channels.length;
  // Channels shorter than the clip count as silence past their end; only the mixing pass knows that.
  if (n === 0 || channels.some((c) => c.length < length)) {
    return computePeaks(n === 0 ? new Float32Array(length) : mixChannels(channels, length), count);
  }
  const bucket = Math.max(1, Math.floor(length / count));
  const peaks = new Array<number>(count).fill(0);
  const [a, b] = channels;
  for (let i = 0; i < count; i++) {
    const start = i * bucket;
    const end = Math.min(start + bucket, length);
    let peak = 0;
    if (n === 1) {
      for (let s = start; s < end; s++) {
        const v = Math.abs(a[s]);
        if (v > peak) peak = v;
      }
    } else if (n === 2) {
      for (let s = start; s < end; s++) {
        const v = Math.abs(a[s] / 2 + b[s] / 2);
        if (v > peak) peak = v;
      }
    } else {
      for (let s = start; s < end; s++) {
        let sum = 0;
        for (let c = 0; c < n; c++) sum += channels[c][s] / n;
        const v = Math.abs(sum);
        if (v > peak) peak = v;
      }
    }
    peaks[i] = peak;
  }
  return smoothPeaks(peaks, SMOOTH_RADIUS);
}

/** Moving mean over i − radius … i + radius, the window cut at both ends. */
export function smoothPeaks(values: readonly number[], radius: number): number[] {
  const n = values.length;
  const out = new Array<number>(n);
  // Prefix sums make this linear in n whatever the radius.
  const prefix = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) prefix[i + 1] = prefix[i] + values[i];
  for (let i = 0; i < n; i++) {
    const lo = Math.max(0, i - radius);
    const hi = Math.min(n - 1, i + radius);
    out[i] = (prefix[hi + 1] - prefix[lo]) / (hi - lo + 1);
  }
  return out;
}

/** The largest value, never below 0.001 so that a silent clip divides by something. */
export function peakScale(values: readonly number[]): number {
  let max = 0.001;
  for (const v of values) if (v > max) max = v;
  return max;
}

/** One scale for both shapes, so the louder clip looks louder. */
export function commonScale(a: readonly number[], b: readonly number[]): number {
  return Math.max(peakScale(a), peakScale(b));
}

/** Fraction 0 … 1 of the canvas width under a click; the edges clamp. */
export function clickFraction(clientX: number, left: number, width: number): number {
  if (!(width > 0)) return 0;
  return Math.min(1, Math.max(0, (clientX - left) / width));
}

export interface WaveformColors {
  original: string;
  processed: string;
  playhead: string;
}

/** A colour variable of the style sheet, trimmed, or the fallback when it is empty. */
export function themeColor(name: string, fallback: string): string {
  if (typeof document === "undefined") return fallback;
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || fallback;
}

export function readWaveformColors(): WaveformColors {
  return {
    original: themeColor("--color-text-muted", "#8b9cb3"),
    processed: themeColor("--color-accent", "#2dd4bf"),
    playhead: themeColor("--color-text", "#e8edf4"),
  };
}

/** The drawing calls drawPeakShape makes; a CanvasRenderingContext2D fits. */
export type ShapeContext = Pick<
  CanvasRenderingContext2D,
  "beginPath" | "moveTo" | "lineTo" | "closePath" | "fill" | "fillStyle" | "globalAlpha"
>;

/** One filled shape, mirrored around the mid-line; the loudest peak stops 2 units from the edge. */
export function drawPeakShape(
  ctx: ShapeContext,
  peaks: readonly number[],
  width: number,
  mid: number,
  scale: number,
  color: string,
  opacity: number,
): void {
  const n = peaks.length;
  if (n === 0) return;
  const step = n > 1 ? width / (n - 1) : 0;
  const reach = mid - 2;
  ctx.globalAlpha = opacity;
  ctx.fillStyle = color;
  ctx.beginPath();
  ctx.moveTo(0, mid);
  for (let i = 0; i < n; i++) ctx.lineTo(i * step, mid - (peaks[i] / scale) * reach);
  for (let i = n - 1; i >= 0; i--) ctx.lineTo(i * step, mid + (peaks[i] / scale) * reach);
  ctx.closePath();
  ctx.fill();
  ctx.globalAlpha = 1;
}

/**
 * Sizes the canvas to its displayed size times the device pixel ratio and draws both shapes on
 * one scale, then the playhead when progress > 0. Draws nothing without a 2-D context.
 */
export function drawWaveforms(
  canvas: HTMLCanvasElement,
  original: readonly number[],
  processed: readonly number[],
  progress: number,
  colors: WaveformColors = readWaveformColors(),
): void {
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  const ratio = (typeof window !== "undefined" && window.devicePixelRatio) || 1;
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  const pixelW = Math.round(w * ratio);
  const pixelH = Math.round(h * ratio);
  // Assigning the size clears the canvas and costs a reallocation; only do it when it changed.
  if (canvas.width !== pixelW || canvas.height !== pixelH) {
    canvas.width = pixelW;
    canvas.height = pixelH;
  }
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, w, h);
  const mid = h / 2;
  const scale = commonScale(original, processed);
  drawPeakShape(ctx, original, w, mid, scale, colors.original, 0.55);
  drawPeakShape(ctx, processed, w, mid, scale, colors.processed, 0.5);
  if (progress > 0) {
    const x = Math.min(1, progress) * w;
    ctx.save();
    ctx.strokeStyle = colors.playhead;
    ctx.lineWidth = 2;
    ctx.shadowColor = colors.processed;
    ctx.shadowBlur = 4;
    ctx.beginPath();
    ctx.moveTo(x, 0);
    ctx.lineTo(x, h);
    ctx.stroke();
    ctx.shadowBlur = 0;
    ctx.restore();
  }
}
