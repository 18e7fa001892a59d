// Plugin commands that the page calls directly (not application commands).

import { invoke } from "../ipc";

export const VIDEO_EXTENSIONS = ["mkv", "mp4", "m4v", "avi", "mov", "wmv", "webm", "ts"];

export function openVideoFiles(): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", {
    options: { multiple: true, filters: [{ name: "Video", extensions: VIDEO_EXTENSIONS }] },
  });
}

export const openPath = (path: string) => invoke<null>("plugin:opener|open_path", { path });
export const openUrl = (url: string) => invoke<null>("plugin:opener|open_url", { url });
export const revealItemInDir = (path: string) =>
  invoke<null>("plugin:opener|reveal_item_in_dir", { paths: [path] });

// The window's drag-and-drop events.
export const DRAG_ENTER_EVENT = "drag-enter";
export const DRAG_OVER_EVENT = "drag-over";
export const DRAG_DROP_EVENT = "drag-drop";
export const DRAG_LEAVE_EVENT = "drag-leave";

export interface DragDropPayload {
  paths: string[];
  position?: { x: number; y: number };
}

/** The folder chooser, opened in the current folder when there is one. */
export function chooseFolder(current: string | null): Promise<unknown> {
  const options: Record<string, unknown> = { directory: true, multiple: false };
  if (current !== null) options.defaultPath = current;
  return invoke("plugin:dialog|open", { options });
}
