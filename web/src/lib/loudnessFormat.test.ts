import { describe, expect, it } from "vitest";
import { capitalize, formatDb, formatLufs, humanizeReason } from "./loudnessFormat";

describe("loudness texts", () => {
  it.each([
    [-23, "-23.0 LUFS", "-23.0 dB"],
    [-14.25, "-14.3 LUFS", "-14.3 dB"],
    [0, "0.0 LUFS", "0.0 dB"],
    [-0.04, "0.0 LUFS", "0.0 dB"],
    [3.96, "4.0 LUFS", "4.0 dB"],
    [null, "—", "—"],
    [undefined, "—", "—"],
    [Number.NaN, "—", "—"],
    [Number.NEGATIVE_INFINITY, "—", "—"],
  ])("%s", (value, lufs, db) => {
    expect(formatLufs(value)).toBe(lufs);
    expect(formatDb(value)).toBe(db);
  });

  it("a value of the wrong type from an older answer shows the dash", () => {
    expect(formatLufs("-23" as unknown as number)).toBe("—");
  });

  it("humanizes the reason without regard to case", () => {
    expect(humanizeReason("Wide range (18 LU), speech 6 dB under LUFS target; Dynaudnorm helps"))
      .toBe("Wide range (18 LU), speech 6 dB under loudness target; dynamic leveling helps");
    expect(humanizeReason("lufs and DYNAUDNORM")).toBe("loudness and dynamic leveling");
    expect(humanizeReason(undefined)).toBe("");
  });

  it("capitalizes the first character only", () => {
    expect(capitalize("medium")).toBe("Medium");
    expect(capitalize("hIGH")).toBe("HIGH");
    expect(capitalize("")).toBe("");
    expect(capitalize(undefined)).toBe("");
  });
});
