// The update state of the page: one automatic check when the root view first shows, manual
// checks from the settings sheet, and download, install and restart on request, never while a
// job is being worked on.

import { useCallback, useEffect, useReducer, useRef } from "react";
import { Channel, invoke } from "../ipc";
import { toErrorText } from "../lib/errors";
import { useLatest } from "../lib/useLatest";
import {
  type DownloadEvent,
  initialUpdaterState,
  type UpdateMetadata,
  type UpdaterState,
  updaterReducer,
} from "./updaterMachine";

export type { UpdaterStatus } from "./updaterMachine";
export { REFUSAL_TEXT } from "./updaterMachine";

/** An offered update: its metadata and the way to fetch and install it. */
export interface UpdateHandle extends UpdateMetadata {
  downloadAndInstall(onEvent: (message: DownloadEvent) => void): Promise<void>;
}

/** Kept for the banner and the sheet, which read only the version. */
export type UpdateInfo = Pick<UpdateHandle, "version" | "body" | "date">;

export interface UpdaterApi {
  status: UpdaterState["status"];
  update: UpdateHandle | null;
  error: string | null;
  progress: number | null;
  dismissed: boolean;
  checkForUpdates: () => Promise<void>;
  install: () => Promise<void>;
  dismiss: () => void;
}

export function makeUpdateHandle(meta: UpdateMetadata): UpdateHandle {
  return {
    ...meta,
    downloadAndInstall(onEvent) {
      const channel = new Channel<DownloadEvent>(onEvent);
      return invoke<null>("plugin:updater|download_and_install", { onEvent: channel, rid: meta.rid }).then(
        () => channel.close(),
        (e: unknown) => {
          channel.close();
          throw e;
        },
      );
    },
  };
}

export async function checkUpdate(): Promise<UpdateHandle | null> {
  const meta = await invoke<UpdateMetadata | null>("plugin:updater|check", {});
  return meta ? makeUpdateHandle(meta) : null;
}

export const restartApp = () => invoke<null>("plugin:process|restart");

/** `processing`: some job is being worked on, so an install is refused. */
export function useUpdater(processing: boolean): UpdaterApi {
  const [state, dispatch] = useReducer(updaterReducer<UpdateHandle>, initialUpdaterState);
  const stateRef = useLatest(state);
  const processingRef = useLatest(processing);
  const busy = useRef(false);
  const autoChecked = useRef(false);

  const runUpdateCheck = useCallback(async (manual: boolean) => {
    // One check or download at a time; the sheet's button is disabled meanwhile too.
    if (busy.current) return;
    busy.current = true;
    dispatch({ type: "checkStarted", manual });
    try {
      const update = await checkUpdate();
      dispatch(update ? { type: "checkFound", update } : { type: "checkNone" });
    } catch (e) {
      dispatch({ type: "checkFailed", manual, error: toErrorText(e) });
    } finally {
      busy.current = false;
    }
  }, []);

  useEffect(() => {
    if (autoChecked.current) return;
    autoChecked.current = true;
    void runUpdateCheck(false);
  }, [runUpdateCheck]);

  const checkForUpdates = useCallback(() => runUpdateCheck(true), [runUpdateCheck]);

  const install = useCallback(async () => {
    const update = stateRef.current.update;
    if (!update || busy.current) return;
    if (processingRef.current) {
      dispatch({ type: "installRefused" });
      return;
    }
    busy.current = true;
    dispatch({ type: "installStarted" });
    try {
      await update.downloadAndInstall((message) => dispatch({ type: "download", message }));
      await restartApp();
    } catch (e) {
      dispatch({ type: "installFailed", error: toErrorText(e) });
    } finally {
      busy.current = false;
    }
  }, []);

  const dismiss = useCallback(() => dispatch({ type: "dismiss" }), []);

  return {
    status: state.status,
    update: state.update,
    error: state.error,
    progress: state.progress,
    dismissed: state.dismissed,
    checkForUpdates,
    install,
    dismiss,
  };
}

/** The banner shows while an update is known, not dismissed, and available, downloading or failed. */
export function bannerVisible(u: Pick<UpdaterApi, "update" | "dismissed" | "status">): boolean {
  return u.update !== null && !u.dismissed && (u.status === "available" || u.status === "downloading" || u.status === "error");
}
