import { describe, expect, it } from "vitest";
import { contentKey, PeakCache } from "./peakCache";

const buf = (parts: number[]) => Uint8Array.from(parts).buffer;

describe("contentKey", () => {
  it("is the same for the same bytes, whatever buffer holds them", () => {
    const bytes = Array.from({ length: 1001 }, (_, i) => (i * 37) & 255);
    expect(contentKey(buf(bytes))).toBe(contentKey(buf([...bytes])));
  });

  it.each([
    ["one word changed", (b: number[]) => (b[400] ^= 1)],
    ["one tail byte changed", (b: number[]) => (b[1000] ^= 0x80)],
    ["a zero byte appended", (b: number[]) => b.push(0)],
    ["two words swapped", (b: number[]) => b.splice(0, 8, ...b.slice(4, 8), ...b.slice(0, 4))],
  ])("differs with %s", (_name, change) => {
    const bytes = Array.from({ length: 1001 }, (_, i) => (i * 37) & 255);
    const changed = [...bytes];
    change(changed);
    expect(contentKey(buf(changed))).not.toBe(contentKey(buf(bytes)));
  });

  it("tells apart silent clips of different lengths", () => {
    expect(contentKey(new ArrayBuffer(4096))).not.toBe(contentKey(new ArrayBuffer(4100)));
    expect(contentKey(new ArrayBuffer(0))).toMatch(/^0:/);
  });
});

describe("PeakCache", () => {
  it("drops the least recently used entry beyond its limit", () => {
    const cache = new PeakCache(2);
    cache.set("a", [1]);
    cache.set("b", [2]);
    expect(cache.get("a")).toEqual([1]); // "b" is now the oldest
    cache.set("c", [3]);
    expect(cache.get("b")).toBeUndefined();
    expect(cache.get("a")).toEqual([1]);
    expect(cache.get("c")).toEqual([3]);
    expect(cache.size).toBe(2);
  });

  it("replaces an entry set again under the same key", () => {
    const cache = new PeakCache(2);
    cache.set("a", [1]);
    cache.set("a", [9]);
    expect(cache.get("a")).toEqual([9]);
    expect(cache.size).toBe(1);
  });
});
