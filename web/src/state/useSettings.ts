import { useCallback, useEffect, useMemo, useState } from "react";
import {
  type AppSettings,
  exportSettingsText,
  loadSettings,
  overlayDefaults,
  saveSettings,
} from "../lib/settings";

export type SettingsUpdate = AppSettings | ((current: AppSettings) => AppSettings);

export interface SettingsIO {
  exportSettings: () => string;
  /** Throws the parser's error for text that is not JSON; the record then stays as it was. */
  importSettings: (text: string) => void;
}

export function useSettings(): readonly [AppSettings, (update: SettingsUpdate) => void, SettingsIO] {
  const [settings, setSettingsState] = useState<AppSettings>(() => loadSettings());

  // Written after the first render too, so a migrated or defaulted record lands under the
  // current key as soon as the page has started.
  useEffect(() => {
    saveSettings(settings);
  }, [settings]);

  const setSettings = useCallback((update: SettingsUpdate) => {
    setSettingsState((current) => (typeof update === "function" ? update(current) : update));
  }, []);

  const io = useMemo<SettingsIO>(
    () => ({
      exportSettings: () => exportSettingsText(settings),
      importSettings: (text: string) => {
        const next = overlayDefaults(text);
        setSettingsState(next);
      },
    }),
    [settings],
  );

  return [settings, setSettings, io] as const;
}
