// Display texts of the preview dialog's loudness cards and suggestion banner.

const DASH = "—";

function fixedOne(value: number | null | undefined): string | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  const text = value.toFixed(1);
  // -0.04 would read "-0.0": a sign on zero says nothing to a listener.
  return text === "-0.0" ? "0.0" : text;
}

/** "-23.0 LUFS"; "—" for a missing, null or non-finite value. */
export function formatLufs(value: number | null | undefined): string {
  const text = fixedOne(value);
  return text === null ? DASH : `${text} LUFS`;
}

/** "-4.2 dB"; "—" for a missing, null or non-finite value. */
export function formatDb(value: number | null | undefined): string {
  const text = fixedOne(value);
  return text === null ? DASH : `${text} dB`;
}

/** The analysis' reason in words a listener knows: no filter names, no unit acronyms. */
export function humanizeReason(reason: string | null | undefined): string {
  return String(reason ?? "")
    .replace(/lufs/gi, "loudness")
    .replace(/dynaudnorm/gi, "dynamic leveling");
}

export function capitalize(text: string | null | undefined): string {
  if (!text) return "";
  return text.charAt(0).toUpperCase() + text.slice(1);
}
