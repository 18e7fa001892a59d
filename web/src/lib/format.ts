import type { AudioStreamInfo } from "./types";

export function fileName(path: string): string {
  // Records come from outside; a missing path must not break the row that shows it.
  const text = typeof path === "string" ? path : String(path ?? "");
  const cut = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\"));
  return cut < 0 ? text : text.slice(cut + 1);
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatDuration(secs: number): string {
  const s = Math.max(0, secs);
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = Math.floor(s % 60);
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${minutes}:${two(seconds)}`;
}

// Rounds to the given decimals with exact halves away from zero. toFixed works on the binary
// value (1.25.toFixed(1) is "1.3" but 1.005.toFixed(2) is "1.00"), so scale through text.
function fixedHalfAway(value: number, decimals: number): string {
  const scaled = Number(`${Math.abs(value)}e${decimals}`);
  if (!Number.isFinite(scaled)) return value.toFixed(decimals);
  const rounded = Math.round(scaled) / 10 ** decimals;
  return `${value < 0 ? "-" : ""}${rounded.toFixed(decimals)}`;
}

export function formatSize(bytes: number): string {
  if (bytes < 1_048_576) return `${fixedHalfAway(bytes / 1024, 1)} KB`;
  if (bytes < 1_073_741_824) return `${fixedHalfAway(bytes / 1_048_576, 1)} MB`;
  return `${fixedHalfAway(bytes / 1_073_741_824, 2)} GB`;
}

export function describeAudioStream(stream: AudioStreamInfo): string {
  const language = stream.language?.trim() || "und";
  const layout = stream.channel_layout ? stream.channel_layout : `${stream.channels}ch`;
  const codec = String(stream.codec ?? "").toUpperCase();
  const title = stream.title?.trim();
  return title
    ? `${title} (${language}, ${codec} ${layout})`
    : `${language} (${codec} ${layout})`;
}

/** "+10%", "0%", "-15%". */
export function formatOffset(offset: number): string {
  return offset > 0 ? `+${offset}%` : `${offset}%`;
}

/** Progress as a whole number, halves up (44.5 → 45). */
export function formatProgress(progress: number): string {
  return `${Math.floor(progress + 0.5)}%`;
}
