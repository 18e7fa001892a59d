// A row's file probe that fails is asked again a few times, so a good file whose probe was cut
// short still shows what it holds.
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MediaInfo } from "../lib/types";
import { installFakeShell, reject, type FakeShell } from "../test/fakeShell";
import { createJobStore } from "./jobStore";
import { REPROBE_AFTER_MS, useJobMedia } from "./useJobMedia";

const PATH = "/films/good.mkv";
const GOOD: MediaInfo = { path: PATH, format_name: "matroska,webm", duration_secs: 60, size_bytes: 1000, audio_streams: [] };
const CANCELED = "Media probe failed: IO error: Operation canceled";
const BROKEN = "Media probe failed: Invalid data found when processing input";
const NO_AUDIO = "Media probe failed: No audio stream found";
const ALL_WAITS = REPROBE_AFTER_MS.reduce((a, b) => a + b, 0);

let shell: FakeShell;

/** Answers the probes in turn from `answers` (an error text or null for the good answer), the last one for the rest. */
function answerInTurn(answers: (string | null)[]) {
  let n = 0;
  shell.on("probe_media_command", () => {
    const answer = answers[Math.min(n++, answers.length - 1)];
    return answer === null ? GOOD : reject(answer);
  });
}

// Lets every answer, its state update and the next timer run, in simulated time.
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("useJobMedia after a failed probe", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    shell = installFakeShell();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const cases: [string, (string | null)[], number, MediaInfo | null, string | null][] = [
    ["a probe cut short, then a good answer: the row shows the file", [CANCELED, null], 2, GOOD, null],
    ["two failures, then a good answer", [CANCELED, BROKEN, null], 3, GOOD, null],
    ["a file that cannot be read keeps its text", [BROKEN], 1 + REPROBE_AFTER_MS.length, null, "Couldn't read file metadata"],
    ["a file without audio is not asked again", [NO_AUDIO, null], 1, null, "This file has no audio stream, so there is nothing to process"],
  ];
  it.each(cases)("%s", async (_name, answers, probes, info, failure) => {
    answerInTurn(answers);
    const store = createJobStore();
    const view = renderHook(() => useJobMedia(store.probeMedia, PATH, "pending"));
    await advance(0);
    // The first failure is told at once rather than after the retries.
    if (answers[0] !== null) expect(view.result.current.failure).not.toBeNull();
    // Far past every wait: no probe beyond the bound.
    await advance(ALL_WAITS * 10);
    expect(shell.callsOf("probe_media_command")).toHaveLength(probes);
    expect(view.result.current).toEqual({ info, failure, waiting: false });
  });

  it("asks no more once the row is gone", async () => {
    answerInTurn([CANCELED, null]);
    const store = createJobStore();
    const view = renderHook(() => useJobMedia(store.probeMedia, PATH, "pending"));
    await advance(0);
    expect(view.result.current.failure).toBe("Couldn't read file metadata");
    view.unmount();
    await advance(ALL_WAITS * 10);
    expect(shell.callsOf("probe_media_command")).toHaveLength(1);
  });
});
