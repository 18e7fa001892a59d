import { describe, expect, it } from "vitest";
import {
  channelPeaks,
  clickFraction,
  commonScale,
  computePeaks,
  drawPeakShape,
  mixChannels,
  mixToMono,
  peakScale,
  smoothPeaks,
  type ChannelSource,
  type ShapeContext,
} from "./waveform";

function buffer(channels: number[][]): ChannelSource {
  const data = channels.map((c) => Float32Array.from(c));
  return { numberOfChannels: data.length, length: data[0]?.length ?? 0, getChannelData: (c) => data[c] };
}

describe("mixToMono", () => {
  it("copies a mono clip's one channel", () => {
    const src = buffer([[0.5, -0.25, 1]]);
    const mono = mixToMono(src);
    expect(Array.from(mono)).toEqual([0.5, -0.25, 1]);
    mono[0] = 0;
    expect(src.getChannelData(0)[0]).toBe(0.5);
  });

  it("averages the six channels of a 5.1 clip", () => {
    const mono = mixToMono(buffer([[0.6, 0], [0.6, 0], [0, 0], [0, 0.3], [0, 0], [0, 0.3]]));
    expect(mono[0]).toBeCloseTo(0.2, 6);
    expect(mono[1]).toBeCloseTo(0.1, 6);
  });
});

describe("computePeaks", () => {
  it("takes the loudest absolute sample of each bucket, then smooths over 3", () => {
    // 16 samples in 4 buckets of 4: raw peaks 0.5, 0.9, 0, 0.2.
    const samples = [0.1, -0.5, 0.2, 0, 0.9, 0.3, -0.9, 0, 0, 0, 0, 0, 0.2, -0.1, 0, 0];
    const raw = [0.5, 0.9, 0, 0.2];
    const mean = raw.reduce((a, b) => a + b) / 4;
    // With radius 3 every window of a four-value series spans all four values.
    expect(computePeaks(samples, 4)).toEqual([mean, mean, mean, mean].map((v) => expect.closeTo(v, 12)));
  });

  it("ignores the tail beyond count whole buckets", () => {
    const samples = new Array(10).fill(0);
    samples[9] = 1; // bucket = floor(10 / 3) = 3, samples 9… are not looked at
    expect(computePeaks(samples, 3)).toEqual([0, 0, 0]);
  });

  it("gives peaks only at the start for a clip shorter than the count (before smoothing)", () => {
    const samples = [0.4, 0.8];
    const peaks = computePeaks(samples, 256);
    expect(peaks).toHaveLength(256);
    // Raw peaks 0.4, 0.8, then zeros; smoothed: first window holds indexes 0…3.
    expect(peaks[0]).toBeCloseTo(1.2 / 4, 12);
    expect(peaks[1]).toBeCloseTo(1.2 / 5, 12);
    expect(peaks[4]).toBeCloseTo(0.8 / 7, 12);
    expect(peaks[5]).toBe(0);
    expect(peaks[255]).toBe(0);
  });

  it("of silence is flat zero", () => {
    expect(computePeaks(new Float32Array(48000), 256).every((v) => v === 0)).toBe(true);
  });
});

describe("channelPeaks", () => {
  // A fixed pseudo-random signal, so that a failure is the same on every run.
  function noise(length: number, seed: number): Float32Array {
    const out = new Float32Array(length);
    let x = seed;
    for (let i = 0; i < length; i++) {
      x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
      out[i] = x / 2 ** 31 - 1;
    }
    return out;
  }

  it.each([
    ["mono", 1, 10_007, 256],
    ["stereo", 2, 48_000, 256],
    ["5.1", 6, 9_999, 64],
    ["stereo shorter than the count", 2, 100, 256],
    ["stereo of one sample", 2, 1, 4],
  ])("of %s gives the peaks of the mixed clip", (_name, channelCount, length, count) => {
    const channels = Array.from({ length: channelCount }, (_, c) => noise(length, c + 1));
    const expected = computePeaks(mixChannels(channels, length), count);
    const peaks = channelPeaks(channels, length, count);
    expect(peaks).toHaveLength(count);
    peaks.forEach((v, i) => expect(v).toBeCloseTo(expected[i], 6));
  });

  it("sees opposite channels cancel, as the mix does", () => {
    const left = Float32Array.from([0.5, -0.5, 0.5, -0.5]);
    const right = left.map((v) => -v);
    expect(channelPeaks([left, right], 4, 2)).toEqual([0, 0]);
  });

  it("counts a channel shorter than the clip as silence past its end", () => {
    const long = Float32Array.from([0, 0, 0.8, 0.8]);
    const short = Float32Array.from([0.4, 0.4]);
    const expected = computePeaks(mixChannels([long, short], 4), 2);
    expect(channelPeaks([long, short], 4, 2)).toEqual(expected);
  });

  it("of no channels is flat zero", () => {
    expect(channelPeaks([], 1000, 8)).toEqual(new Array(8).fill(0));
  });
});

describe("smoothPeaks", () => {
  it("cuts the window at both ends", () => {
    const values = [7, 0, 0, 0, 0, 0, 0, 0, 0, 14];
    const out = smoothPeaks(values, 3);
    expect(out[0]).toBe(7 / 4);
    expect(out[3]).toBe(7 / 7);
    expect(out[4]).toBe(0);
    expect(out[9]).toBe(14 / 4);
    expect(out).toHaveLength(values.length);
  });
});

describe("scale", () => {
  it("is the louder series' largest value, at least 0.001", () => {
    expect(peakScale([0.2, 0.7, 0.1])).toBe(0.7);
    expect(peakScale([0, 0])).toBe(0.001);
    expect(peakScale([])).toBe(0.001);
    expect(commonScale([0.2, 0.3], [0.9, 0.1])).toBe(0.9);
    expect(commonScale([0, 0], [0, 0])).toBe(0.001);
  });
});

describe("drawPeakShape", () => {
  function recorder() {
    const points: [number, number][] = [];
    const alphas: number[] = [];
    const ctx = {
      fillStyle: "",
      _alpha: 1,
      get globalAlpha() {
        return this._alpha;
      },
      set globalAlpha(v: number) {
        this._alpha = v;
        alphas.push(v);
      },
      beginPath() {},
      moveTo(x: number, y: number) {
        points.push([x, y]);
      },
      lineTo(x: number, y: number) {
        points.push([x, y]);
      },
      closePath() {},
      fill() {},
    };
    return { ctx: ctx as unknown as ShapeContext, points, alphas };
  }

  it("runs over the top edge and back along the bottom, the loudest peak 2 units from the edge", () => {
    const { ctx, points, alphas } = recorder();
    drawPeakShape(ctx, [0.5, 1, 0], 200, 50, 1, "#fff", 0.55);
    expect(points).toEqual([
      [0, 50],
      [0, 26],
      [100, 2],
      [200, 50],
      [200, 50],
      [100, 98],
      [0, 74],
    ]);
    expect(alphas).toEqual([0.55, 1]);
  });

  it("draws a silent pair along the mid-line", () => {
    const { ctx, points } = recorder();
    drawPeakShape(ctx, [0, 0, 0], 100, 20, commonScale([0, 0, 0], [0, 0, 0]), "#fff", 0.5);
    expect(points.every(([, y]) => y === 20)).toBe(true);
  });
});

describe("clickFraction", () => {
  it.each([
    [100, 100, 400, 0],
    [500, 100, 400, 1],
    [300, 100, 400, 0.5],
    [50, 100, 400, 0],
    [900, 100, 400, 1],
    [300, 100, 0, 0],
  ])("x %s on a canvas at %s, %s wide → %s", (x, left, width, expected) => {
    expect(clickFraction(x, left, width)).toBe(expected);
  });
});
