import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { flush, installFakeShell, reject, type FakeShell } from "../test/fakeShell";
import { bannerVisible, REFUSAL_TEXT, useUpdater } from "./useUpdater";
import {
  initialUpdaterState,
  percentOf,
  updaterReducer,
  type UpdateMetadata,
  type UpdaterAction,
  type UpdaterState,
} from "./updaterMachine";

const META: UpdateMetadata = { rid: 7, currentVersion: "1.1.0", version: "1.2.0", date: "2026-12-01", body: "Fixes", rawJson: {} };
const OTHER: UpdateMetadata = { ...META, rid: 8, version: "1.3.0" };

describe("updater transitions", () => {
  const s = (patch: Partial<UpdaterState>): UpdaterState => ({ ...initialUpdaterState, ...patch });
  const cases: [string, UpdaterState, UpdaterAction, Partial<UpdaterState>][] = [
    ["start-up check", s({}), { type: "checkStarted", manual: false }, { status: "checking", error: null }],
    ["manual check clears the error", s({ status: "error", error: "x" }), { type: "checkStarted", manual: true }, { status: "checking", error: null }],
    ["automatic check keeps an earlier error", s({ status: "error", error: "x" }), { type: "checkStarted", manual: false }, { status: "checking", error: "x" }],
    ["update offered shows a closed banner again", s({ status: "checking", dismissed: true }), { type: "checkFound", update: META }, { status: "available", update: META, dismissed: false }],
    ["no update drops the handle", s({ status: "checking", update: META }), { type: "checkNone" }, { status: "upToDate", update: null }],
    ["automatic check failed is silent", s({ status: "checking" }), { type: "checkFailed", manual: false, error: "offline" }, { status: "idle", error: null }],
    ["manual check failed keeps the handle", s({ status: "checking", update: META }), { type: "checkFailed", manual: true, error: "offline" }, { status: "error", error: "offline", update: META }],
    ["install refused while jobs run", s({ status: "available", update: META }), { type: "installRefused" }, { status: "error", error: REFUSAL_TEXT, update: META }],
    ["install starts", s({ status: "available", update: META, progress: 40, error: "old" }), { type: "installStarted" }, { status: "downloading", progress: 0, error: null, total: 0, received: 0 }],
    ["Started sets the total", s({ status: "downloading" }), { type: "download", message: { event: "Started", data: { contentLength: 10_000_000 } } }, { total: 10_000_000, progress: 0 }],
    ["Started without a length", s({ status: "downloading" }), { type: "download", message: { event: "Started", data: {} } }, { total: 0, progress: null }],
    ["Progress rounds to whole percent", s({ status: "downloading", total: 10_000_000 }), { type: "download", message: { event: "Progress", data: { chunkLength: 1_234_567 } } }, { received: 1_234_567, progress: 12 }],
    ["Progress rounds halves up", s({ status: "downloading", total: 200, received: 0 }), { type: "download", message: { event: "Progress", data: { chunkLength: 25 } } }, { received: 25, progress: 13 }],
    ["Progress without a total stays unknown", s({ status: "downloading", total: 0, progress: null }), { type: "download", message: { event: "Progress", data: { chunkLength: 5000 } } }, { received: 5000, progress: null }],
    ["Progress past the announced size stops at 100", s({ status: "downloading", total: 100, received: 90 }), { type: "download", message: { event: "Progress", data: { chunkLength: 50 } } }, { received: 140, progress: 100 }],
    ["Finished", s({ status: "downloading", progress: 0 }), { type: "download", message: { event: "Finished" } }, { progress: 100 }],
    ["download failed", s({ status: "downloading", update: META }), { type: "installFailed", error: "signature mismatch" }, { status: "error", error: "signature mismatch" }],
    ["dismiss", s({ status: "available", update: META }), { type: "dismiss" }, { dismissed: true, status: "available" }],
  ];
  it.each(cases)("%s", (_name, from, action, expected) => {
    expect(updaterReducer(from, action)).toEqual({ ...from, ...expected });
  });

  it.each([
    [1_234_567, 10_000_000, 12],
    [5, 10, 50],
    [1, 8, 13],
    [0, 0, 0],
    [10, 0, 0],
  ])("percentOf(%s, %s) = %s", (r, t, p) => expect(percentOf(r, t)).toBe(p));
});

describe("useUpdater against the shell", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    shell.on("plugin:updater|check", () => META);
  });

  const channelOf = (args: Record<string, unknown>) => Number(String(args.onEvent).replace("__CHANNEL__:", ""));
  const send = (id: number, index: number, message: unknown) =>
    act(() => window.__QDRC_IPC__!.dispatch({ kind: "channel", id, index, message }));

  it("checks once at start-up and offers the update", async () => {
    const { result } = renderHook(() => useUpdater(false));
    await waitFor(() => expect(result.current.status).toBe("available"));
    expect(result.current.update?.version).toBe("1.2.0");
    expect(shell.callsOf("plugin:updater|check")).toEqual([{}]);
    expect(bannerVisible(result.current)).toBe(true);
  });

  it("a failed start-up check is silent; a failed manual one shows the shell's text", async () => {
    shell.on("plugin:updater|check", () => reject("Could not fetch a valid release JSON from the remote"));
    const { result } = renderHook(() => useUpdater(false));
    await waitFor(() => expect(shell.callsOf("plugin:updater|check")).toHaveLength(1));
    await act(flush);
    expect(result.current.status).toBe("idle");
    expect(result.current.error).toBeNull();
    await act(() => result.current.checkForUpdates());
    expect(result.current.status).toBe("error");
    expect(result.current.error).toBe("Could not fetch a valid release JSON from the remote");
  });

  it("downloads with ordered progress, then restarts", async () => {
    let release!: () => void;
    shell.on("plugin:updater|download_and_install", () => new Promise<null>((r) => (release = () => r(null))));
    shell.on("plugin:process|restart", () => null);
    const { result } = renderHook(() => useUpdater(false));
    await waitFor(() => expect(result.current.status).toBe("available"));
    let done!: Promise<void>;
    act(() => {
      done = result.current.install();
    });
    await waitFor(() => expect(shell.callsOf("plugin:updater|download_and_install")).toHaveLength(1));
    const args = shell.callsOf("plugin:updater|download_and_install")[0];
    expect(args.rid).toBe(7);
    const id = channelOf(args);
    expect(result.current.status).toBe("downloading");
    // Out of order on the wire: the channel hands them on by index.
    send(id, 1, { event: "Progress", data: { chunkLength: 1_234_567 } });
    expect(result.current.progress).toBe(0);
    send(id, 0, { event: "Started", data: { contentLength: 10_000_000 } });
    expect(result.current.progress).toBe(12);
    send(id, 2, { event: "Finished" });
    expect(result.current.progress).toBe(100);
    await act(async () => {
      release();
      await done;
    });
    expect(shell.calls.map((c) => c.cmd)).toContain("plugin:process|restart");
    expect(shell.callsOf("plugin:process|restart")).toEqual([{}]);
  });

  it("refuses while a job is processing and downloads nothing", async () => {
    const { result, rerender } = renderHook(({ processing }) => useUpdater(processing), { initialProps: { processing: false } });
    await waitFor(() => expect(result.current.status).toBe("available"));
    rerender({ processing: true });
    await act(() => result.current.install());
    expect(result.current.status).toBe("error");
    expect(result.current.error).toBe(REFUSAL_TEXT);
    expect(shell.callsOf("plugin:updater|download_and_install")).toHaveLength(0);
    expect(bannerVisible(result.current)).toBe(true);
  });

  it("a failed download or restart ends in error with its text", async () => {
    shell.on("plugin:updater|download_and_install", () => null);
    shell.on("plugin:process|restart", () => reject("restart failed: no executable"));
    const { result } = renderHook(() => useUpdater(false));
    await waitFor(() => expect(result.current.status).toBe("available"));
    await act(() => result.current.install());
    expect(result.current.status).toBe("error");
    expect(result.current.error).toBe("restart failed: no executable");
  });

  it("a later check without an update drops the handle and hides the banner", async () => {
    const { result } = renderHook(() => useUpdater(false));
    await waitFor(() => expect(result.current.status).toBe("available"));
    act(() => result.current.dismiss());
    expect(bannerVisible(result.current)).toBe(false);
    shell.on("plugin:updater|check", () => OTHER);
    await act(() => result.current.checkForUpdates());
    expect(result.current.dismissed).toBe(false);
    expect(result.current.update?.version).toBe("1.3.0");
    shell.on("plugin:updater|check", () => null);
    await act(() => result.current.checkForUpdates());
    expect(result.current.status).toBe("upToDate");
    expect(result.current.update).toBeNull();
    expect(bannerVisible(result.current)).toBe(false);
  });

  it("install without an offered update does nothing", async () => {
    shell.on("plugin:updater|check", () => null);
    const { result } = renderHook(() => useUpdater(false));
    await waitFor(() => expect(result.current.status).toBe("upToDate"));
    await act(() => result.current.install());
    expect(result.current.status).toBe("upToDate");
    expect(shell.callsOf("plugin:updater|download_and_install")).toHaveLength(0);
  });
});
