// Seat of the settings sheet. Always mounted, shown while `open`, so its own state survives
// closing.
export { SettingsSheet, type SettingsSheetProps } from "../settings/SettingsSheet";
