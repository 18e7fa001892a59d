// Seat of the settings sheet. Always mounted, shown while `open`, so its own state survives
// closing. Its code (and the dialog library's) is a chunk of its own, loaded right after the
// first screen: the first screen does not wait for it to be parsed.
import { lazy } from "react";

export type { SettingsSheetProps } from "../settings/SettingsSheet";
export const SettingsSheet = lazy(() => import("../settings/SettingsSheet").then((m) => ({ default: m.SettingsSheet })));
