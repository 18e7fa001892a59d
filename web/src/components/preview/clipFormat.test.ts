import { describe, expect, it } from "vitest";
import { clipSampleRate } from "./clipFormat";

const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0));
const u32be = (n: number) => [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const u32le = (n: number) => u32be(n).reverse();
const u16be = (n: number) => [n >>> 8, n & 255];
const bytes = (parts: number[]) => Uint8Array.from(parts).buffer;

function wav(rate: number, extra: number[] = []): number[] {
  const fmt = [...ascii("fmt "), ...u32le(16), 1, 0, 2, 0, ...u32le(rate), ...u32le(rate * 4), 4, 0, 16, 0];
  return [...ascii("RIFF"), ...u32le(0), ...ascii("WAVE"), ...extra, ...fmt, ...ascii("data"), ...u32le(0)];
}

const box = (type: string, body: number[]) => [...u32be(8 + body.length), ...ascii(type), ...body];

function m4a(rate: number, { entry = "mp4a", moovFirst = true } = {}): number[] {
  const sampleEntry = box(entry, [
    ...new Array(6).fill(0), ...u16be(1), // reserved, data reference index
    ...new Array(8).fill(0), // version, revision, vendor
    ...u16be(2), ...u16be(16), ...u16be(0), ...u16be(0), // channels, sample size, 4 more
    ...u16be(rate), ...u16be(0), // 16.16 rate
  ]);
  const stsd = box("stsd", [0, 0, 0, 0, ...u32be(1), ...sampleEntry]);
  const moov = box("moov", [...box("mvhd", new Array(12).fill(0)), ...box("trak", box("mdia", box("minf", box("stbl", stsd))))]);
  const ftyp = box("ftyp", ascii("M4A mp42"));
  const mdat = box("mdat", new Array(64).fill(0x5a));
  return moovFirst ? [...ftyp, ...moov, ...mdat] : [...ftyp, ...mdat, ...moov];
}

describe("clipSampleRate", () => {
  it.each([
    ["a 48 kHz WAV", wav(48000), 48000],
    ["a 22.05 kHz WAV with a LIST chunk (odd size, padded) before fmt", wav(22050, [...ascii("LIST"), ...u32le(3), 1, 2, 3, 0]), 22050],
    ["an M4A with its index first", m4a(44100), 44100],
    ["an M4A with its index after the data", m4a(48000, { moovFirst: false }), 48000],
    ["an M4A whose first track is not audio", m4a(48000, { entry: "avc1" }), null],
    ["a WAV with an implausible rate", wav(1), null],
    ["a WAV without fmt", [...ascii("RIFF"), ...u32le(0), ...ascii("WAVE"), ...ascii("data"), ...u32le(0)], null],
    ["an M4A cut off inside its index", m4a(44100).slice(0, 60), null],
    ["an unknown format", ascii("ID3\u0004 not a clip at all"), null],
    ["too few bytes", [1, 2, 3], null],
  ])("of %s is %s", (_name, parts, rate) => {
    expect(clipSampleRate(bytes(parts as number[]))).toBe(rate);
  });

  it("survives a box whose size runs past the end", () => {
    const parts = m4a(48000);
    parts.splice(0, 4, ...u32be(0x7fffffff));
    expect(clipSampleRate(bytes(parts))).toBeNull();
  });
});
