// Seat of the update banner. The root view shows it only while bannerVisible() holds.
import type { UpdaterStatus } from "../../state/useUpdater";

export interface UpdateBannerProps {
  version: string;
  status: UpdaterStatus;
  progress: number | null;
  error: string | null;
  onInstall: () => void;
  onDismiss: () => void;
}

export function UpdateBanner(_props: UpdateBannerProps) {
  return null;
}
