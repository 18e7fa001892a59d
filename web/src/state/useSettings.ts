import { useCallback, useEffect, useMemo, useState } from "react";
import {
  type AppSettings,
  exportSettingsText,
  type ImportReport,
  importReport,
  loadSettings,
  overlayDefaults,
  saveSettings,
} from "../lib/settings";

export type SettingsUpdate = AppSettings | ((current: AppSettings) => AppSettings);

export interface SettingsIO {
  exportSettings: () => string;
  /**
   * Throws the parser's error for text that is not JSON, and an error naming the reason for a
   * record that cannot be stored; the record then stays as it was. Answers which keys of the
   * text were applied and which this version has no use for.
   */
  importSettings: (text: string) => ImportReport;
  /** Why the last write of the record failed (it is then kept only until the window closes). */
  saveError: string | null;
}

export function useSettings(): readonly [AppSettings, (update: SettingsUpdate) => void, SettingsIO] {
  const [settings, setSettingsState] = useState<AppSettings>(() => loadSettings());
  const [saveError, setSaveError] = useState<string | null>(null);

  // Written after the first render too, so a migrated or defaulted record lands under the
  // current key as soon as the page has started.
  useEffect(() => {
    setSaveError(saveSettings(settings));
  }, [settings]);

  const setSettings = useCallback((update: SettingsUpdate) => {
    setSettingsState((current) => (typeof update === "function" ? update(current) : update));
  }, []);

  const io = useMemo<SettingsIO>(
    () => ({
      exportSettings: () => exportSettingsText(settings),
      importSettings: (text: string) => {
        const next = overlayDefaults(text);
        // Stored before the controls follow it: a record that does not fit is refused whole,
        // and the one already saved stays.
        const refused = saveSettings(next);
        if (refused !== null) throw new Error(`These settings were not imported: ${refused}.`);
        setSettingsState(next);
        return importReport(text);
      },
      saveError,
    }),
    [settings, saveError],
  );

  return [settings, setSettings, io] as const;
}
