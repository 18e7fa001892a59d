// The user's settings record, kept in the web view's local storage.

// No key or value is checked on load or import: what was stored or pasted reaches the controls
// and requests as it is. The types say what the page writes; readers fall back to the defaults
// for missing or null keys through the helpers below.
export interface AppSettings {
  preset: string | null;
  videoPreview?: boolean | null;
  dialogueBoost?: number | null;
  listeningMode?: string | null;
  includeLoudnormPreview?: boolean | null;
  dialogueEnhance?: boolean | null;
  surroundDialogueMode?: boolean | null;
  nightMode?: boolean | null;
  outputDir?: string | null;
  [other: string]: unknown;
}

export const DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze({
  preset: "balanced",
  videoPreview: false,
  dialogueBoost: 50,
  listeningMode: "surround",
  includeLoudnormPreview: true,
  dialogueEnhance: false,
  surroundDialogueMode: false,
  nightMode: false,
});

export const SETTINGS_KEY = "quillbrook-drc-settings";
export const LEGACY_SETTINGS_KEY = "quillbrook-settings";

const orDefault = <T>(value: T | null | undefined, fallback: T): T =>
  value === undefined || value === null ? fallback : value;

export type SettingsFlag = "dialogueEnhance" | "surroundDialogueMode" | "nightMode" | "videoPreview";

export const readDialogueBoost = (s: AppSettings): number => orDefault(s.dialogueBoost, 50);
export const readListeningMode = (s: AppSettings): string => orDefault(s.listeningMode, "surround");
export const readIncludeLoudnorm = (s: AppSettings): boolean => orDefault(s.includeLoudnormPreview, true);
export const readFlag = (s: AppSettings, key: SettingsFlag): boolean => orDefault(s[key], false);
export const readOutputDir = (s: AppSettings): string | null => orDefault(s.outputDir, null);

/**
 * DEFAULT_SETTINGS overlaid by the keys of a parsed JSON value. Keys keep the defaults' order,
 * then the new keys in the order they appear. A parsed number, boolean, null or list gives
 * no keys. Throws the parser's error for text that is not JSON.
 */
export function overlayDefaults(text: string): AppSettings {
  const parsed: unknown = JSON.parse(text);
  const record: AppSettings = { ...DEFAULT_SETTINGS };
  if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)) {
    for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
      // Defining (not assigning) keeps a key named "__proto__" an ordinary key.
      Object.defineProperty(record, key, { value, enumerable: true, writable: true, configurable: true });
    }
  }
  return record;
}

export function loadSettings(storage: Pick<Storage, "getItem"> | undefined = safeStorage()): AppSettings {
  try {
    if (!storage) return { ...DEFAULT_SETTINGS };
    let text = storage.getItem(SETTINGS_KEY);
    if (text === null) text = storage.getItem(LEGACY_SETTINGS_KEY);
    if (text === null || text === "") return { ...DEFAULT_SETTINGS };
    return overlayDefaults(text);
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
}

/**
 * Writes the record; answers null when it is stored, else why not (storage full or refused).
 * A refused write leaves the stored record as it was.
 */
export function saveSettings(settings: AppSettings, storage: Pick<Storage, "setItem"> | undefined = safeStorage()): string | null {
  if (!storage) return "the page has no local storage";
  try {
    storage.setItem(SETTINGS_KEY, JSON.stringify(settings));
    return null;
  } catch (e) {
    return storageFailureText(e);
  }
}

/** The alert of a record that could not be stored, `reason` as saveSettings answered it. */
export const saveFailureText = (reason: string) => `Settings not saved: ${reason}. Changes last only until the window closes.`;

function storageFailureText(e: unknown): string {
  if (e instanceof Error || (typeof DOMException !== "undefined" && e instanceof DOMException)) {
    const name = (e as Error).name;
    const message = (e as Error).message.replace(/\.$/, "");
    if (name === "QuotaExceededError") return `the settings are larger than local storage can hold (${message})`;
    return message !== "" ? message : name;
  }
  return String(e);
}

/** The keys this version reads; an import keeps any other key but nothing uses it. */
export const KNOWN_SETTINGS_KEYS: readonly string[] = [
  "preset",
  "videoPreview",
  "dialogueBoost",
  "listeningMode",
  "includeLoudnormPreview",
  "dialogueEnhance",
  "surroundDialogueMode",
  "nightMode",
  "outputDir",
];

/** What an import did: the keys of the text this version uses, and the ones it has no use for. */
export interface ImportReport {
  applied: string[];
  ignored: string[];
}

/** The keys of the imported text (a number, list or null has none), sorted into the two. */
export function importReport(text: string): ImportReport {
  const parsed: unknown = JSON.parse(text);
  const keys = parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) ? Object.keys(parsed) : [];
  return { applied: keys.filter((k) => KNOWN_SETTINGS_KEYS.includes(k)), ignored: keys.filter((k) => !KNOWN_SETTINGS_KEYS.includes(k)) };
}

// How many keys a note names; a pasted record of thousands is counted past them.
const NAMED_KEYS = 8;

function keyList(keys: readonly string[]): string {
  const named = keys.slice(0, NAMED_KEYS).join(", ");
  return keys.length > NAMED_KEYS ? `${named} and ${keys.length - NAMED_KEYS} more` : named;
}

/** The note shown after an import. */
export function importNote({ applied, ignored }: ImportReport): string {
  const done = applied.length > 0 ? `Applied: ${keyList(applied)}.` : "Applied: nothing; every setting is at its default.";
  return ignored.length > 0 ? `${done} Ignored, not settings of this version: ${keyList(ignored)}.` : done;
}

export function exportSettingsText(settings: AppSettings): string {
  return JSON.stringify(settings, null, 2);
}

function safeStorage(): Storage | undefined {
  try {
    return typeof window !== "undefined" ? window.localStorage : undefined;
  } catch {
    return undefined;
  }
}
