import { useState } from "react";
import { type ImportReport, importNote } from "./settings";
import { useCopied } from "./useCopied";

export const IMPORT_FALLBACK_ERROR = "Invalid settings JSON";

/**
 * The settings backup: the copy's confirmation and the import box (open or not, its text, why
 * the last text was refused). Held by the sheet, which stays mounted, so a half-typed import
 * is still there when the sheet opens again.
 */
export function useSettingsBackup(onImportSettings: (text: string) => ImportReport | void) {
  const [exportCopied, copyExport] = useCopied();
  const [importOpen, setImportOpen] = useState(false);
  const [importText, setImportText] = useState("");
  const [importError, setImportError] = useState<string | null>(null);
  // What the last import applied and ignored, until the box is opened again.
  const [importDone, setImportDone] = useState<string | null>(null);

  const toggleImport = () => {
    setImportOpen((o) => !o);
    setImportError(null);
    setImportDone(null);
  };

  const applyImport = () => {
    try {
      const report = onImportSettings(importText);
      setImportDone(report ? importNote(report) : null);
      setImportError(null);
      setImportOpen(false);
      setImportText("");
    } catch (e) {
      setImportError(e instanceof Error ? e.message : IMPORT_FALLBACK_ERROR);
    }
  };

  const cancelImport = () => {
    setImportOpen(false);
    setImportText("");
    setImportError(null);
  };

  return { exportCopied, copyExport, importOpen, importText, setImportText, importError, importDone, toggleImport, applyImport, cancelImport };
}

export type SettingsBackup = ReturnType<typeof useSettingsBackup>;
