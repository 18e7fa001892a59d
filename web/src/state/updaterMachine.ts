// The update flow's states and transitions, as a pure reducer so every step can be tested
// without a shell.

export type UpdaterStatus = "idle" | "checking" | "available" | "upToDate" | "downloading" | "error";

/** What "plugin:updater|check" answers when an update is offered. */
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
}

export type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished"; data?: unknown };

export interface UpdaterState<H extends UpdateMetadata = UpdateMetadata> {
  status: UpdaterStatus;
  update: H | null;
  /** Whole percent of the announced size; null while the size is not known (none announced). */
  progress: number | null;
  error: string | null;
  dismissed: boolean;
  /** Bytes announced and received by the running download. */
  total: number;
  received: number;
}

export const REFUSAL_TEXT = "Finish or cancel active jobs before updating.";

export const initialUpdaterState: UpdaterState<never> = {
  status: "idle",
  update: null,
  progress: 0,
  error: null,
  dismissed: false,
  total: 0,
  received: 0,
};

export type UpdaterAction<H extends UpdateMetadata = UpdateMetadata> =
  | { type: "checkStarted"; manual: boolean }
  | { type: "checkFound"; update: H }
  | { type: "checkNone" }
  | { type: "checkFailed"; manual: boolean; error: string }
  | { type: "installRefused" }
  | { type: "installStarted" }
  | { type: "download"; message: DownloadEvent }
  | { type: "installFailed"; error: string }
  | { type: "dismiss" };

/** received / total as a whole percentage, halves upwards, never past 100. */
export function percentOf(received: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.floor((received / total) * 100 + 0.5)));
}

const bytes = (n: unknown): number => (typeof n === "number" && Number.isFinite(n) && n > 0 ? n : 0);

export function updaterReducer<H extends UpdateMetadata>(state: UpdaterState<H>, action: UpdaterAction<H>): UpdaterState<H> {
  switch (action.type) {
    case "checkStarted":
      return { ...state, status: "checking", error: action.manual ? null : state.error };
    case "checkFound":
      return { ...state, status: "available", update: action.update, dismissed: false };
    case "checkNone":
      return { ...state, status: "upToDate", update: null };
    case "checkFailed":
      // An automatic check that fails is silent; the handle of an earlier offer survives.
      return action.manual ? { ...state, status: "error", error: action.error } : { ...state, status: "idle" };
    case "installRefused":
      return { ...state, status: "error", error: REFUSAL_TEXT };
    case "installStarted":
      return { ...state, status: "downloading", error: null, progress: 0, total: 0, received: 0 };
    case "download": {
      const m = action.message;
      if (m.event === "Started") {
        const total = bytes((m.data as { contentLength?: unknown } | undefined)?.contentLength);
        // Without an announced size no percentage is true: the page says the size is unknown.
        return { ...state, total, received: 0, progress: total > 0 ? 0 : null };
      }
      if (m.event === "Progress") {
        const received = state.received + bytes((m.data as { chunkLength?: unknown } | undefined)?.chunkLength);
        return { ...state, received, progress: state.total > 0 ? percentOf(received, state.total) : state.progress };
      }
      if (m.event === "Finished") return { ...state, progress: 100 };
      return state;
    }
    case "installFailed":
      return { ...state, status: "error", error: action.error };
    case "dismiss":
      return { ...state, dismissed: true };
  }
}
