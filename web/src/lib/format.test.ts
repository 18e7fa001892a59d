import { describe, expect, it } from "vitest";
import { describeAudioStream, fileName, formatDuration, formatOffset, formatProgress, formatSize } from "./format";
import type { AudioStreamInfo } from "./types";

describe("formatters", () => {
  it.each([
    ["/films/a.mkv", "a.mkv"],
    ["C:\\films\\b.mp4", "b.mp4"],
    ["/mixed\\dir/c.mov", "c.mov"],
    ["plain.avi", "plain.avi"],
    ["/films/", ""],
    ["C:\\films\\", ""],
  ])("fileName(%s)", (path, name) => expect(fileName(path)).toBe(name));

  it.each([
    [0, "0:00"],
    [59.9, "0:59"],
    [61, "1:01"],
    [3599.99, "59:59"],
    [3600, "1:00:00"],
    [36309, "10:05:09"],
    [6727.5, "1:52:07"],
  ])("formatDuration(%s)", (secs, text) => expect(formatDuration(secs)).toBe(text));

  it.each([
    [0, "0.0 KB"],
    [1280, "1.3 KB"],
    [1536, "1.5 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [1_073_741_823, "1024.0 MB"],
    [1_073_741_824, "1.00 GB"],
    [4_692_251_853, "4.37 GB"],
    [1_073_741_824 * 1.005, "1.01 GB"],
  ])("formatSize(%s)", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  const stream = (s: Partial<AudioStreamInfo>): AudioStreamInfo => ({ codec: "aac", channels: 2, index: 1, ...s });
  it.each([
    [stream({ language: "   " }), "und (AAC 2ch)"],
    [stream({ codec: "ac3", channels: 6, channel_layout: "5.1(side)", language: "eng", title: "Commentary" }), "Commentary (eng, AC3 5.1(side))"],
    [stream({ language: " ger ", title: "  ", channel_layout: "" }), "ger (AAC 2ch)"],
  ])("describeAudioStream %#", (s, text) => expect(describeAudioStream(s)).toBe(text));

  it("offsets and progress", () => {
    expect([10, 0, -15, 50, -50].map(formatOffset)).toEqual(["+10%", "0%", "-15%", "+50%", "-50%"]);
    expect([44.6, 44.5, 44.4, 0, 100].map(formatProgress)).toEqual(["45%", "45%", "44%", "0%", "100%"]);
  });
});
