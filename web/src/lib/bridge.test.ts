import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_QUEUE_OPTIONS, defaultEnqueueRequest, defaultPreviewsRequest } from "../test/defaultRequests.mjs";
import { installFakeShell, reject, type FakeShell } from "../test/fakeShell";
import * as bridge from "./bridge";
import { DEFAULT_SETTINGS, type AppSettings } from "./settings";

const bare: AppSettings = { preset: null };

describe("request builders", () => {
  it("buildQueueOptions: exact keys, fall-backs, no fall-back for preset", () => {
    expect(bridge.buildQueueOptions(bare)).toStrictEqual({ ...DEFAULT_QUEUE_OPTIONS, default_preset: null });
    const s = { ...DEFAULT_SETTINGS, preset: "strong", dialogueBoost: 0, listeningMode: "stereo", nightMode: true };
    expect(bridge.buildQueueOptions(s)).toMatchObject({ default_preset: "strong", dialogue_boost: 0, listening_mode: "stereo", night_mode: true });
  });

  it("enqueue requests keep path order and send output_dir null, boost_offset 0, no stream", () => {
    const reqs = bridge.buildEnqueueRequests(["/b.mkv", "/a.mp4"], { ...DEFAULT_SETTINGS, dialogueBoost: null });
    expect(reqs).toStrictEqual(["/b.mkv", "/a.mp4"].map((path) => defaultEnqueueRequest(path)));
    expect(bridge.buildEnqueueRequests(["/x"], { ...DEFAULT_SETTINGS, outputDir: "/out" })[0].output_dir).toBe("/out");
  });

  it("previews request: caller's preset, audio_only true by default, predicted loudness on when absent", () => {
    expect(bridge.buildPreviewsRequest("/f.mkv", "gentle", { ...bare, preset: "strong" })).toStrictEqual(
      defaultPreviewsRequest("/f.mkv", "gentle"),
    );
    expect(bridge.buildPreviewsRequest("/f", "strong", DEFAULT_SETTINGS, false).audio_only).toBe(false);
  });
});

describe("wrappers", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
  });

  it("send exactly the keys each command reads", async () => {
    for (const cmd of [
      "list_jobs", "list_resumable_jobs", "enqueue_jobs", "start_queue", "pause_queue", "resume_queue", "resume_job",
      "cancel_job", "remove_job", "update_job_preset", "update_job_audio_stream", "update_job_boost_offset",
      "probe_media_command", "validate_path_command", "generate_previews_command", "get_ffmpeg_version",
    ]) shell.on(cmd, () => null);
    await bridge.listJobs();
    await bridge.listResumableJobs();
    await bridge.enqueueJobs([], DEFAULT_SETTINGS);
    await bridge.startQueue(DEFAULT_SETTINGS);
    await bridge.pauseQueue();
    await bridge.resumeQueue();
    await bridge.resumeJob("j1", DEFAULT_SETTINGS);
    await bridge.cancelJob("j1");
    await bridge.removeJob("j1");
    await bridge.updateJobPreset("j1", "strong");
    await bridge.updateJobAudioStream("j1", 2);
    await bridge.updateJobBoostOffset("j1", -15);
    await bridge.probeMedia("/a");
    await bridge.validatePath("/a");
    await bridge.generatePreviews("/a", "gentle", DEFAULT_SETTINGS);
    await bridge.getFfmpegVersion();
    expect(shell.calls.map((c) => [c.cmd, Object.keys(c.args)])).toEqual([
      ["list_jobs", []],
      ["list_resumable_jobs", []],
      ["enqueue_jobs", ["requests"]],
      ["start_queue", ["options"]],
      ["pause_queue", []],
      ["resume_queue", []],
      ["resume_job", ["jobId", "options"]],
      ["cancel_job", ["jobId"]],
      ["remove_job", ["jobId"]],
      ["update_job_preset", ["jobId", "preset"]],
      ["update_job_audio_stream", ["jobId", "audioStreamIndex"]],
      ["update_job_boost_offset", ["jobId", "boostOffset"]],
      ["probe_media_command", ["path"]],
      ["validate_path_command", ["path"]],
      ["generate_previews_command", ["request"]],
      ["get_ffmpeg_version", []],
    ]);
    expect(shell.callsOf("enqueue_jobs")[0]).toEqual({ requests: [] });
    expect(shell.callsOf("update_job_boost_offset")[0]).toEqual({ jobId: "j1", boostOffset: -15 });
  });

  it("hand a native rejection text on unchanged; toErrorText keeps it", async () => {
    shell.on("remove_job", () => reject("Job error: Cannot remove an active job — cancel it first"));
    const e = await bridge.removeJob("x").catch((v: unknown) => v);
    expect(e).toBe("Job error: Cannot remove an active job — cancel it first");
    expect(bridge.toErrorText(e)).toBe(e);
    expect(bridge.toErrorText(new Error("boom"))).toBe("boom");
    expect(bridge.toErrorText(undefined)).toBe("undefined");
  });
});
