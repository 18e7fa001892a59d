import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useSettings } from "../state/useSettings";
import { DEFAULT_SETTINGS, LEGACY_SETTINGS_KEY, loadSettings, saveSettings, SETTINGS_KEY } from "./settings";

const stored = () => localStorage.getItem(SETTINGS_KEY);

describe("loadSettings", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["neither key", null, null, DEFAULT_SETTINGS],
    ["older key only", null, '{"preset":"strong","nightMode":true}', { ...DEFAULT_SETTINGS, preset: "strong", nightMode: true }],
    ["both keys: older ignored", '{"preset":"gentle"}', '{"preset":"strong"}', { ...DEFAULT_SETTINGS, preset: "gentle" }],
    ["empty current text: older not read", "", '{"preset":"strong"}', DEFAULT_SETTINGS],
    ["current not JSON", "{nope", null, DEFAULT_SETTINGS],
    ["a number", "42", null, DEFAULT_SETTINGS],
    ["null", "null", null, DEFAULT_SETTINGS],
    ["a list", "[1,2]", null, DEFAULT_SETTINGS],
  ])("%s", (_name, current, older, expected) => {
    if (current !== null) localStorage.setItem(SETTINGS_KEY, current);
    if (older !== null) localStorage.setItem(LEGACY_SETTINGS_KEY, older);
    expect(loadSettings()).toEqual(expected);
  });

  it("keeps default keys first, then unknown keys in their first order, values unchecked", () => {
    localStorage.setItem(SETTINGS_KEY, '{"zeta":1,"nightMode":"yes","outputDir":"/out","preset":null,"alpha":2}');
    const s = loadSettings();
    expect(Object.keys(s)).toEqual([...Object.keys(DEFAULT_SETTINGS), "zeta", "outputDir", "alpha"]);
    expect(s.nightMode).toBe("yes");
    expect(s.preset).toBeNull();
  });

  it("keeps a key named __proto__ as a plain key", () => {
    localStorage.setItem(SETTINGS_KEY, '{"__proto__":{"preset":"strong"}}');
    const s = loadSettings();
    expect(s.preset).toBe("balanced");
    expect(JSON.stringify(s)).toContain('"__proto__":{"preset":"strong"}');
  });
});

describe("useSettings", () => {
  beforeEach(() => localStorage.clear());

  it("writes the migrated record under the current key at start and leaves the older key alone", () => {
    const older = '{"preset":"strong","nightMode":true}';
    localStorage.setItem(LEGACY_SETTINGS_KEY, older);
    renderHook(() => useSettings());
    expect(JSON.parse(stored()!)).toEqual({ ...DEFAULT_SETTINGS, preset: "strong", nightMode: true });
    expect(stored()).not.toContain("\n");
    expect(localStorage.getItem(LEGACY_SETTINGS_KEY)).toBe(older);
  });

  it("replaces an unreadable stored text with the defaults", () => {
    localStorage.setItem(SETTINGS_KEY, "not json");
    renderHook(() => useSettings());
    expect(stored()).toBe(JSON.stringify(DEFAULT_SETTINGS));
  });

  it("saves every change; a function update sees the latest record", () => {
    const { result } = renderHook(() => useSettings());
    act(() => {
      result.current[1]((s) => ({ ...s, dialogueBoost: 70 }));
      result.current[1]((s) => ({ ...s, outputDir: "/films/out" }));
    });
    expect(JSON.parse(stored()!)).toMatchObject({ dialogueBoost: 70, outputDir: "/films/out" });
  });

  it("import overlays the defaults, dropping an earlier output folder", () => {
    const { result } = renderHook(() => useSettings());
    act(() => result.current[1]((s) => ({ ...s, preset: "strong", outputDir: "/out" })));
    act(() => result.current[2].importSettings('{"nightMode":true}'));
    expect(result.current[0]).toEqual({ ...DEFAULT_SETTINGS, nightMode: true });
    expect(JSON.parse(stored()!)).toEqual({ ...DEFAULT_SETTINGS, nightMode: true });
  });

  it("import of a number resets to the defaults; import of bad JSON throws and changes nothing", () => {
    const { result } = renderHook(() => useSettings());
    act(() => result.current[1]((s) => ({ ...s, preset: "gentle" })));
    expect(() => result.current[2].importSettings("{broken")).toThrow(SyntaxError);
    expect(result.current[0].preset).toBe("gentle");
    expect(JSON.parse(stored()!).preset).toBe("gentle");
    act(() => result.current[2].importSettings("7"));
    expect(result.current[0]).toEqual(DEFAULT_SETTINGS);
  });

  it("export is two-space JSON in record order without unset keys, and round-trips", () => {
    const { result } = renderHook(() => useSettings());
    act(() => result.current[1]((s) => ({ ...s, custom: "kept", outputDir: "/out" })));
    act(() => result.current[1]((s) => ({ ...s, outputDir: undefined })));
    const text = result.current[2].exportSettings();
    expect(text).toBe(JSON.stringify({ ...DEFAULT_SETTINGS, custom: "kept" }, null, 2));
    expect(text).not.toContain("outputDir");
    const before = result.current[0];
    act(() => result.current[2].importSettings(text));
    expect(JSON.stringify(result.current[0])).toBe(JSON.stringify(before));
  });
});

describe("saveSettings", () => {
  const refusing = (error: unknown) => ({
    setItem: () => {
      throw error;
    },
  });
  it.each([
    ["stored", { setItem: () => undefined }, null],
    // null, not undefined: undefined would pick the page's own storage.
    ["no storage at all", null as unknown as Storage, "the page has no local storage"],
    [
      "over the quota",
      refusing(new DOMException("The quota has been exceeded.", "QuotaExceededError")),
      "the settings are larger than local storage can hold (The quota has been exceeded)",
    ],
    ["refused for another reason", refusing(new DOMException("The operation is insecure.", "SecurityError")), "The operation is insecure"],
  ])("%s", (_name, storage, expected) => {
    expect(saveSettings(DEFAULT_SETTINGS, storage)).toBe(expected);
  });
});
