import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS } from "../lib/settings";
import type { JobRecord } from "../lib/types";
import { DEFAULT_QUEUE_OPTIONS } from "../test/defaultRequests.mjs";
import { flush, installFakeShell, reject, type FakeShell } from "../test/fakeShell";
import { jobRecord } from "../test/jobRecord";
import { useJobs } from "./useJobs";

const job = (id: string, status: string, extra: Partial<JobRecord> = {}) => jobRecord(id, { status, ...extra });

let shell: FakeShell;
let native: JobRecord[];

async function mount() {
  const hook = renderHook(() => useJobs());
  await waitFor(() => expect(shell.callsOf("plugin:event|listen")).toHaveLength(1));
  await act(flush);
  return hook;
}

beforeEach(() => {
  shell = installFakeShell();
  native = [job("a", "pending"), job("b", "pending")];
  shell.on("list_jobs", () => native);
  shell.on("list_resumable_jobs", () => []);
  for (const c of ["start_queue", "pause_queue", "resume_queue", "cancel_job", "remove_job", "update_job_preset", "resume_job"]) {
    shell.on(c, () => null);
  }
});

describe("useJobs", () => {
  it("refreshes at start and takes events: replace in place, append new, processing from the list", async () => {
    const { result } = await mount();
    expect(result.current.jobs.map((j) => j.job_id)).toEqual(["a", "b"]);
    expect(shell.callsOf("plugin:event|listen")[0].event).toBe("job-progress");
    act(() => shell.emit("job-progress", job("a", "processing", { progress: 12 })));
    expect(result.current.jobs.map((j) => [j.job_id, j.status])).toEqual([["a", "processing"], ["b", "pending"]]);
    expect(result.current.processing).toBe(true);
    act(() => shell.emit("job-progress", job("c", "pending")));
    expect(result.current.jobs.map((j) => j.job_id)).toEqual(["a", "b", "c"]);
    act(() => shell.emit("job-progress", job("a", "completed", { progress: 100 })));
    expect(result.current.processing).toBe(false);
    // Records are replaced whole: the old record's fields do not linger.
    act(() => shell.emit("job-progress", { job_id: "b", status: "failed", input_path: "/x", output_path: "", preset: "gentle", progress: 0 }));
    expect(result.current.jobs[1]).toEqual({ job_id: "b", status: "failed", input_path: "/x", output_path: "", preset: "gentle", progress: 0 });
    const other = result.current.jobs[2];
    act(() => shell.emit("job-progress", job("a", "completed", { progress: 100 })));
    expect(result.current.jobs[2]).toBe(other);
  });

  it("a failing refresh keeps the lists and shows the text; the next success clears it", async () => {
    const { result } = await mount();
    shell.on("list_resumable_jobs", () => reject("IO error: disk gone"));
    await act(() => result.current.refresh());
    expect(result.current.error).toBe("IO error: disk gone");
    expect(result.current.jobs).toHaveLength(2);
    shell.on("list_resumable_jobs", () => [{ job_id: "r", input_path: "/r.mkv", output_path: "/o", preset: "gentle" }]);
    await act(() => result.current.refresh());
    expect(result.current.error).toBeNull();
    expect(result.current.resumableJobs).toHaveLength(1);
  });

  it("start sets processing at once, sends the options, and the refresh decides after", async () => {
    const { result } = await mount();
    let release!: () => void;
    shell.on("start_queue", () => new Promise((r) => (release = () => r(null))));
    let done!: Promise<void>;
    act(() => {
      done = result.current.start({ ...DEFAULT_SETTINGS, preset: "strong" });
    });
    expect(result.current.processing).toBe(true);
    await act(async () => {
      await flush();
      release();
      await done;
    });
    expect(shell.callsOf("start_queue")[0]).toEqual({ options: { ...DEFAULT_QUEUE_OPTIONS, default_preset: "strong" } });
    // Nothing active yet in the native list: processing falls back until the first event.
    expect(result.current.processing).toBe(false);
    expect(shell.callsOf("list_jobs")).toHaveLength(2);
  });

  it("a failed start turns processing off and shows the text", async () => {
    const { result } = await mount();
    shell.on("start_queue", () => reject("Job error: no"));
    await act(() => result.current.start(DEFAULT_SETTINGS));
    expect(result.current.processing).toBe(false);
    expect(result.current.error).toBe("Job error: no");
    expect(shell.callsOf("list_jobs")).toHaveLength(1);
  });

  it("pause and resume flip paused without a refresh; start from paused resumes the runner first", async () => {
    const { result } = await mount();
    act(() => shell.emit("job-progress", job("a", "processing")));
    await act(() => result.current.pause());
    expect(result.current.paused).toBe(true);
    expect(result.current.processing).toBe(true);
    await act(() => result.current.resumeProcessing());
    expect(result.current.paused).toBe(false);
    expect(shell.callsOf("list_jobs")).toHaveLength(1);
    await act(() => result.current.pause());
    await act(() => result.current.start(DEFAULT_SETTINGS));
    expect(result.current.paused).toBe(false);
    expect(shell.calls.map((c) => c.cmd).filter((c) => c.endsWith("_queue"))).toEqual([
      "pause_queue", "resume_queue", "pause_queue", "resume_queue", "start_queue",
    ]);
  });

  it("a refused removal shows its text and leaves the list; cancel refreshes", async () => {
    const { result } = await mount();
    shell.on("remove_job", () => reject("Job error: Cannot remove an active job — cancel it first"));
    await act(() => result.current.remove("a"));
    expect(result.current.error).toBe("Job error: Cannot remove an active job — cancel it first");
    expect(result.current.jobs).toHaveLength(2);
    expect(shell.callsOf("list_jobs")).toHaveLength(1);
    native = [job("a", "cancelled"), job("b", "pending")];
    await act(() => result.current.cancel("a"));
    expect(shell.callsOf("cancel_job")).toEqual([{ jobId: "a" }]);
    expect(result.current.jobs[0].status).toBe("cancelled");
    expect(result.current.error).toBeNull();
  });

  it("resumeInterrupted: processing at once, failure shows the text and turns it off", async () => {
    const { result } = await mount();
    shell.on("resume_job", () => reject("No resumable state for job r1"));
    let done!: Promise<void>;
    act(() => {
      done = result.current.resumeInterrupted("r1", DEFAULT_SETTINGS);
    });
    expect(result.current.processing).toBe(true);
    await act(() => done);
    expect(result.current.processing).toBe(false);
    expect(result.current.error).toBe("No resumable state for job r1");
    expect(Object.keys(shell.callsOf("resume_job")[0])).toEqual(["jobId", "options"]);
  });

  it("local edits: boost offset and preset change the list at once and send one edit each; unknown ids change nothing", async () => {
    const { result } = await mount();
    shell.on("update_job_preset", () => reject("Job error: not pending"));
    shell.on("update_job_boost_offset", () => reject("Job error: not pending"));
    const before = result.current.jobs;
    act(() => result.current.updateBoostOffset("a", 15));
    act(() => result.current.updatePreset("b", "strong"));
    await act(flush);
    expect(result.current.jobs[0].boost_offset).toBe(15);
    expect(result.current.jobs[1].preset).toBe("strong");
    expect(shell.callsOf("update_job_preset")).toEqual([{ jobId: "b", preset: "strong" }]);
    expect(shell.callsOf("update_job_boost_offset")).toEqual([{ jobId: "a", boostOffset: 15 }]);
    expect(result.current.error).toBeNull();
    const now = result.current.jobs;
    act(() => result.current.updateBoostOffset("zzz", 5));
    expect(result.current.jobs).toBe(now);
    expect(before).not.toBe(now);
  });

  it("an audio stream choice refreshes the list first, then sends the edit; its refusal is not reported", async () => {
    const { result } = await mount();
    shell.on("update_job_audio_stream", () => reject("Job error: not pending"));
    shell.calls.length = 0;
    act(() => result.current.updateAudioStream("a", 3));
    await act(flush);
    expect(shell.calls.map((c) => c.cmd)).toEqual(["list_jobs", "list_resumable_jobs", "update_job_audio_stream"]);
    expect(shell.callsOf("update_job_audio_stream")).toEqual([{ jobId: "a", audioStreamIndex: 3 }]);
    expect(result.current.error).toBeNull();
  });

  it("ends its subscription when unmounted", async () => {
    const { unmount } = await mount();
    unmount();
    await act(flush);
    expect(shell.callsOf("plugin:event|unlisten")).toHaveLength(1);
  });
});
