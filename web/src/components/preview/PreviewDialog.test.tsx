import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_SETTINGS, type AppSettings } from "../../lib/settings";
import type { PreviewClip, PreviewsResult } from "../../lib/types";
import { flush, installFakeShell, type FakeShell } from "../../test/fakeShell";
import { currentClipOf, LOADING_MESSAGES, PreviewDialog } from "./PreviewDialog";

const clip = (kind: string, start = 10): PreviewClip => ({
  segment_kind: kind,
  original_path: `/p/${kind}_orig.m4a`,
  processed_path: `/p/${kind}_proc.m4a`,
  start_secs: start,
});

describe("currentClipOf", () => {
  it("takes the clip of the tab's kind, else the one at the tab's place", () => {
    const clips = [clip("typical"), clip("loud"), clip("dialogue_music")];
    expect(currentClipOf(clips, 0)?.segment_kind).toBe("typical");
    expect(currentClipOf(clips, 2)?.segment_kind).toBe("loud");
    expect(currentClipOf(clips, 3)?.segment_kind).toBe("dialogue_music");
    expect(currentClipOf([], 0)).toBeUndefined();
  });
});

describe("PreviewDialog loading", () => {
  let shell: FakeShell;
  const answers: ((r: PreviewsResult) => void)[] = [];
  beforeEach(() => {
    answers.length = 0;
    shell = installFakeShell();
    shell.on("generate_previews_command", () => new Promise<PreviewsResult>((r) => answers.push(r)));
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const settings: AppSettings = { ...DEFAULT_SETTINGS };
  const dialog = (preset: string, s: AppSettings = settings) => (
    <PreviewDialog path="/films/a.mkv" preset={preset} settings={s} onClose={() => undefined} />
  );

  it("moves the loading text every 2.5 s, wrapping round", async () => {
    vi.useFakeTimers();
    render(dialog("balanced"));
    expect(screen.getByText(LOADING_MESSAGES[0])).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(2500));
    expect(screen.getByText(LOADING_MESSAGES[1])).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(2500));
    expect(screen.getByText(LOADING_MESSAGES[2])).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(2500));
    expect(screen.getByText(LOADING_MESSAGES[0])).toBeTruthy();
  });

  it("an answer of a load that a newer one replaced is dropped", async () => {
    const view = render(dialog("balanced"));
    await act(flush);
    view.rerender(dialog("strong"));
    await act(flush);
    expect(shell.callsOf("generate_previews_command").map((a) => (a.request as { preset: string }).preset)).toEqual([
      "balanced",
      "strong",
    ]);
    const result = (kind: string, preset: string): PreviewsResult => ({
      clips: [clip(kind)],
      cached: false,
      analysis: { duration_secs: 100, segments: [], cached: false, suggested_preset: { preset: preset as "strong", confidence: "high", dynamic_range_db: 1, speech_deficit_db: 1, reason: preset } },
    });
    await act(async () => {
      answers[1](result("loud", "strong"));
      await flush();
    });
    await act(async () => {
      answers[0](result("quiet", "gentle"));
      await flush();
    });
    expect(screen.getByText("Analysis agrees with your Strong preset")).toBeTruthy();
    expect(screen.queryByText(/Gentle/)).toBeNull();
  });

  it("a change of a setting that the request carries loads again; another setting does not", async () => {
    const view = render(dialog("balanced"));
    await act(flush);
    view.rerender(dialog("balanced", { ...settings, outputDir: "/out" }));
    await act(flush);
    expect(shell.callsOf("generate_previews_command")).toHaveLength(1);
    view.rerender(dialog("balanced", { ...settings, nightMode: true }));
    await act(flush);
    expect(shell.callsOf("generate_previews_command")).toHaveLength(2);
  });
});

describe("PreviewDialog measurements that were dropped", () => {
  afterEach(() => cleanup());

  it("says which measurement of the clip is missing and why", async () => {
    const shell = installFakeShell();
    const reason = "FFmpeg error: ffmpeg made no progress for 60 seconds and was stopped";
    shell.on("generate_previews_command", async () => ({
      clips: [{ ...clip("quiet"), dropped: [{ part: "predicted_loudness_lufs", reason }] }],
      cached: false,
      analysis: { duration_secs: 100, segments: [], cached: false },
    }));
    const settings: AppSettings = { ...DEFAULT_SETTINGS, includeLoudnormPreview: true };
    render(<PreviewDialog path="/films/a.mkv" preset="balanced" settings={settings} onClose={() => undefined} />);
    await act(flush);
    const list = screen.getByRole("list", { name: "Measurements not available" });
    expect(list.textContent).toBe(`Predicted loudness not measured: ${reason}`);
  });

  it("shows nothing when nothing was dropped, nor a dropped prediction that was not asked for", async () => {
    const shell = installFakeShell();
    shell.on("generate_previews_command", async () => ({
      clips: [{ ...clip("quiet"), dropped: [{ part: "predicted_loudness_lufs", reason: "x" }] }, clip("loud")],
      cached: false,
      analysis: { duration_secs: 100, segments: [], cached: false },
    }));
    const settings: AppSettings = { ...DEFAULT_SETTINGS, includeLoudnormPreview: false };
    render(<PreviewDialog path="/films/a.mkv" preset="balanced" settings={settings} onClose={() => undefined} />);
    await act(flush);
    expect(screen.queryByRole("list", { name: "Measurements not available" })).toBeNull();
  });
});
