// The sample rate written in a clip's header, read before decoding so that the decoder can run
// at the clip's own rate: a context at any other rate makes it resample every sample, which the
// waveform does not need.

/** The rates a decoding context accepts in every engine we run in. */
const MIN_RATE = 8000;
const MAX_RATE = 192000;

const plausible = (rate: number): number | null => (Number.isInteger(rate) && rate >= MIN_RATE && rate <= MAX_RATE ? rate : null);

const tag = (view: DataView, at: number): string =>
  String.fromCharCode(view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2), view.getUint8(at + 3));

/** A RIFF/WAVE file's "fmt " rate, or null. */
function wavRate(view: DataView): number | null {
  if (view.byteLength < 12 || tag(view, 0) !== "RIFF" || tag(view, 8) !== "WAVE") return null;
  let at = 12;
  while (at + 8 <= view.byteLength) {
    const size = view.getUint32(at + 4, true);
    if (tag(view, at) === "fmt ") return at + 16 <= view.byteLength ? plausible(view.getUint32(at + 12, true)) : null;
    // Chunks are padded to an even size.
    at += 8 + size + (size & 1);
  }
  return null;
}

/** The boxes on the way from the file's top level to the audio sample entry. */
const CONTAINERS = new Set(["moov", "trak", "mdia", "minf", "stbl"]);
const AUDIO_ENTRIES = new Set(["mp4a", "alac", "fLaC", "Opus", "ac-3", "ec-3"]);

/** The rate of the first audio sample entry of an MP4/M4A file, or null. */
function mp4Rate(view: DataView, from: number, to: number, depth: number): number | null {
  let at = from;
  while (at + 8 <= to) {
    let size = view.getUint32(at);
    const type = tag(view, at + 4);
    let header = 8;
    if (size === 1) {
      // A 64-bit size; clips are far below 4 GiB, so its high half must be 0.
      if (at + 16 > to || view.getUint32(at + 8) !== 0) return null;
      size = view.getUint32(at + 12);
      header = 16;
    } else if (size === 0) {
      size = to - at;
    }
    if (size < header || at + size > to) return null;
    if (CONTAINERS.has(type) && depth < 6) {
      const rate = mp4Rate(view, at + header, at + size, depth + 1);
      if (rate !== null) return rate;
    } else if (type === "stsd") {
      // Full box (4 bytes) and the entry count (4 bytes), then the sample entries.
      const entry = at + header + 8;
      if (entry + 36 > at + size) return null;
      if (!AUDIO_ENTRIES.has(tag(view, entry + 4))) return null;
      // Audio sample entry: 8-byte box header, 8 bytes of entry fields, 8 reserved, channel count,
      // sample size, 4 more, then the rate as 16.16 fixed point.
      return plausible(view.getUint16(entry + 32));
    }
    at += size;
  }
  return null;
}

/** The clip's sample rate from its header (WAV or MP4/M4A), or null when it is not known. */
export function clipSampleRate(bytes: ArrayBuffer): number | null {
  const view = new DataView(bytes);
  if (view.byteLength < 12) return null;
  if (tag(view, 0) === "RIFF") return wavRate(view);
  if (tag(view, 4) === "ftyp" || tag(view, 4) === "moov") return mp4Rate(view, 0, view.byteLength, 0);
  return null;
}
