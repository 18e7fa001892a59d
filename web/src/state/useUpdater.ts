// The update state. This is the seam for the update flow: it exposes the shape that the root
// view wires to the banner and the settings sheet; the flow itself (check at start, download,
// install, restart) fills it in.

import { useMemo } from "react";

export type UpdaterStatus = "idle" | "checking" | "available" | "upToDate" | "downloading" | "error";

export interface UpdateInfo {
  version: string;
  body?: string | null;
  date?: string | null;
}

export interface UpdaterApi {
  status: UpdaterStatus;
  update: UpdateInfo | null;
  error: string | null;
  progress: number | null;
  dismissed: boolean;
  checkForUpdates: () => Promise<void>;
  install: () => Promise<void>;
  dismiss: () => void;
}

/** `processing`: jobs are running, so an install must be refused. */
export function useUpdater(_processing: boolean): UpdaterApi {
  return useMemo(
    () => ({
      status: "idle",
      update: null,
      error: null,
      progress: null,
      dismissed: false,
      checkForUpdates: async () => undefined,
      install: async () => undefined,
      dismiss: () => undefined,
    }),
    [],
  );
}

/** The banner shows while an update is known, not dismissed, and available, downloading or failed. */
export function bannerVisible(u: Pick<UpdaterApi, "update" | "dismissed" | "status">): boolean {
  return u.update !== null && !u.dismissed && (u.status === "available" || u.status === "downloading" || u.status === "error");
}
