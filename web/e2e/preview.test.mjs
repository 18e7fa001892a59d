import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { addFiles, calls, row, shotPath, useBrowser, waitCalls } from "./util.mjs";
import { clipServer, writeScenePairs } from "./media.mjs";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { defaultPreviewsRequest } from "../src/test/defaultRequests.mjs";

const b = useBrowser();
let clips;
let pairs;
before(async () => {
  clips = await clipServer();
  pairs = writeScenePairs(clips);
});
after(() => clips?.close());

const SUGGESTION = {
  preset: "Strong",
  confidence: "medium",
  dynamic_range_db: 21.5,
  speech_deficit_db: 7.2,
  reason: "Wide dynamic range (21.5 dB) and dialogue 7.2 dB under the LUFS target; dynaudnorm evens it out",
};

const answerOf = (clipList, { cached = false, suggestion = SUGGESTION } = {}) => ({
  clips: clipList,
  cached,
  analysis: { duration_secs: 6727.4, segments: [], cached, suggested_preset: suggestion },
});

/** Installs the answer of generate_previews_command; `hold` keeps the call open until released. */
async function answerPreviews(page, answer, { hold = false, rejectWith } = {}) {
  await page.evaluate(
    ({ answer, hold, rejectWith }) => {
      window.__mock.state.overrides.generate_previews_command = () =>
        rejectWith !== undefined ? window.__mock.rejectWith(rejectWith) : answer;
      if (hold) window.__mock.hold("generate_previews_command");
    },
    { answer, hold, rejectWith },
  );
}

async function openPreview(page, file = "/films/Night Train.mkv") {
  await addFiles(page, [file]);
  await row(page, file.slice(file.lastIndexOf("/") + 1)).getByRole("button", { name: "Preview" }).click();
  return page.getByRole("dialog");
}

test("loading, then the suggestion, the scene tabs, the player and the loudness cards", async () => {
  const { page, errors } = await b.fresh({ setup: clips.mapping });
  await answerPreviews(page, answerOf(pairs), { hold: true });
  const dialog = await openPreview(page);
  await dialog.getByRole("heading", { name: "Audio Preview — Night Train.mkv" }).waitFor();
  await dialog.getByText("Analyzing audio…").waitFor();
  const [request] = await waitCalls(page, "generate_previews_command", 1);
  assert.deepEqual(request, { request: defaultPreviewsRequest("/films/Night Train.mkv", "balanced") });
  // The loading text moves on every 2.5 s while the answer is outstanding.
  await dialog.getByText("Finding representative scenes…").waitFor();
  await page.evaluate(() => window.__mock.release("generate_previews_command"));

  await dialog.getByText("Suggested: Strong").waitFor();
  await dialog.getByText("(Medium confidence)").waitFor();
  await dialog
    .getByText("Wide dynamic range (21.5 dB) and dialogue 7.2 dB under the loudness target; dynamic leveling evens it out")
    .waitFor();
  await dialog.getByText(/^Previews play as stereo for browser playback\./).waitFor();
  const tabs = dialog.getByRole("tab");
  assert.deepEqual(await tabs.allInnerTexts(), ["Quiet\n@ 1:35", "Typical\n@ 20:10", "Loud\n@ 1:02:05", "Dialogue\n@ 40:04"]);
  assert.equal(await tabs.first().getAttribute("aria-selected"), "true");

  const canvas = dialog.getByRole("img", { name: "Audio waveform comparison" });
  await canvas.waitFor();
  await page.waitForFunction(() => document.querySelector("canvas")?.dataset.drawn === "true");
  // Both clips came through the asset URL mapping.
  const fetched = await page.evaluate(() => window.__assetRequests);
  assert.deepEqual(fetched.sort(), [pairs[0].original_path, pairs[0].processed_path].map((p) => "asset://localhost/" + encodeURIComponent(p)).sort());

  const original = dialog.getByRole("region", { name: "Original loudness" });
  const processed = dialog.getByRole("region", { name: "Processed loudness" });
  assert.match(await original.innerText(), /Overall loudness\s+-31\.4 LUFS\s+Short-term loudness\s+-28\.2 LUFS\s+Peak reduction\s+0\.0 dB/);
  assert.match(await processed.innerText(), /Overall loudness\s+-24\.1 LUFS[\s\S]*After processing \(predicted\)\s+-23\.0 LUFS\s+Peak reduction\s+-4\.3 dB/);
  assert.equal(await original.getByText("After processing (predicted)").count(), 0);
  // The figures are the stereo clips' readings, not the (possibly surround) source's.
  assert.match(await original.getByRole("heading").innerText(), /^ORIGINAL\s*· stereo clip$/);
  assert.match(await processed.getByRole("heading").innerText(), /^PROCESSED\s*· stereo clip$/);
  assert.equal(await dialog.getByTitle("Integrated loudness (LUFS)").count(), 2);

  // Another tab makes a new player for its pair.
  await tabs.nth(2).click();
  assert.equal(await tabs.nth(2).getAttribute("aria-selected"), "true");
  await page.waitForFunction(() => document.querySelector("canvas")?.dataset.drawn === "true");
  assert.match(await original.innerText(), /-29\.4 LUFS/);
  await page.getByRole("button", { name: "Bookmark timestamp" }).click();
  await page.getByRole("button", { name: "Copied!" }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "1:02:05");
  await page.getByRole("button", { name: "Bookmark timestamp" }).waitFor();

  await dialog.getByRole("button", { name: "Copy path" }).click();
  await dialog.getByRole("button", { name: "Copied" }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "/films/Night Train.mkv");

  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(errors, []);
});

test("an answer without a quiet clip: the first tab is selected but disabled, the player shows the first clip", async () => {
  const { page } = await b.fresh({ setup: clips.mapping });
  await page.evaluate(() => localStorage.setItem("quillbrook-drc-settings", JSON.stringify({ preset: "balanced", listeningMode: "stereo", includeLoudnormPreview: false })));
  await page.reload();
  await page.waitForFunction(() => window.__mock?.commands().includes("plugin:event|listen"));
  await answerPreviews(page, answerOf(pairs.slice(1), { suggestion: { ...SUGGESTION, preset: "balanced", confidence: "" } }));
  const dialog = await openPreview(page);
  await dialog.getByText("Analysis agrees with your Balanced preset").waitFor();
  assert.equal(await dialog.getByRole("button", { name: /^Apply/ }).count(), 0);
  const quiet = dialog.getByRole("tab", { name: /Quiet/ });
  assert.equal(await quiet.getAttribute("aria-selected"), "true");
  assert.equal(await quiet.isDisabled(), true);
  assert.equal(await quiet.getAttribute("title"), "No suitable scene found for this segment");
  // Stereo listening: no stereo note; predictions off: no predicted row although the clip has one.
  assert.equal(await dialog.getByText(/^Previews play as stereo/).count(), 0);
  assert.equal(await dialog.getByText("After processing (predicted)").count(), 0);
  // The first clip of the answer is the typical one.
  assert.match(await dialog.getByRole("region", { name: "Original loudness" }).innerText(), /-30\.4 LUFS/);
  await page.waitForFunction(() => document.querySelector("canvas")?.dataset.drawn === "true");
  // The players play blob URLs of the fetched clips; data-clip names the clip behind each.
  const audio = await page.evaluate(() => [...document.querySelectorAll("audio")].map((a) => ({ clip: a.dataset.clip, src: a.currentSrc })));
  assert.ok(audio[0].clip.endsWith(encodeURIComponent(pairs[1].original_path)), audio[0].clip);
  assert.ok(audio[0].src.startsWith("blob:"), audio[0].src);
  await dialog.getByRole("tab", { name: /Dialogue/ }).click();
  assert.match(await dialog.getByRole("region", { name: "Original loudness" }).innerText(), /-28\.4 LUFS/);
});

test("Apply of the suggestion sets the sidebar preset and reloads with it, the job keeps its own", async () => {
  const { page } = await b.fresh({ setup: clips.mapping });
  await answerPreviews(page, answerOf(pairs, { cached: true }));
  const dialog = await openPreview(page);
  await dialog.getByText("Suggested: Strong").waitFor();
  await page.evaluate(() => window.__mock.hold("generate_previews_command"));
  await dialog.getByRole("button", { name: "Apply Strong" }).click();
  // The previous answer came from the cache, so the reload says so.
  await dialog.getByText("Using cached analysis…").waitFor();
  const requests = await waitCalls(page, "generate_previews_command", 2);
  assert.equal(requests[1].request.preset, "strong");
  await page.evaluate(() => window.__mock.release("generate_previews_command"));
  await dialog.getByText("Analysis agrees with your Strong preset").waitFor();
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("quillbrook-drc-settings")));
  assert.equal(stored.preset, "strong");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  const jobs = await page.evaluate(() => window.__mock.state.jobs.map((j) => j.preset));
  assert.deepEqual(jobs, ["balanced"]);
  // The sidebar's preset picker follows the applied suggestion.
  assert.equal(await page.locator("aside button[aria-pressed='true']").filter({ hasText: "Strong" }).count(), 1);
});

test("a rejected request shows its text with Retry; an answer without clips shows the empty state", async () => {
  const { page } = await b.fresh({ setup: clips.mapping });
  await answerPreviews(page, null, { rejectWith: "Media probe failed: Invalid data found when processing input" });
  const dialog = await openPreview(page);
  await dialog.getByRole("alert").filter({ hasText: "Media probe failed: Invalid data found when processing input" }).waitFor();
  await answerPreviews(page, answerOf([]));
  await dialog.getByRole("button", { name: "Retry" }).click();
  await dialog.getByText("No preview clips").waitFor();
  await dialog.getByText("Could not generate preview segments for this file.").waitFor();
  assert.equal(await dialog.getByText(/^Suggested/).count(), 0);
  await answerPreviews(page, answerOf(pairs));
  await dialog.getByRole("button", { name: "Retry" }).click();
  await dialog.getByRole("tab", { name: /Quiet/ }).waitFor();
  assert.equal((await calls(page, "generate_previews_command")).length, 3);
  await dialog.getByRole("button", { name: "Close" }).last().click();
  await dialog.waitFor({ state: "detached" });
});

test("the A/B player switches at the same moment and seeks on a click", async () => {
  // A minute: on a busy machine the steps before the seek can take longer than a short clip
  // plays, and a track that reached its end stays paused where the seek puts it.
  const long = writeScenePairs(clips, { seconds: 60, kinds: ["quiet"] });
  const { page } = await b.fresh({ setup: clips.mapping });
  await answerPreviews(page, answerOf(long));
  const dialog = await openPreview(page);
  await page.waitForFunction(() => document.querySelector("canvas")?.dataset.drawn === "true");
  // Clicks and readings in one step of the page, so that playback does not move in between.
  const clickAndRead = (name) =>
    page.evaluate((name) => {
      [...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent.trim() === name).click();
      return Object.fromEntries([...document.querySelectorAll("audio")].map((a) => [a.dataset.track, { t: a.currentTime, paused: a.paused }]));
    }, name);

  await dialog.getByRole("button", { name: "Original" }).click();
  await page.waitForFunction(() => document.querySelector('audio[data-track="original"]').currentTime > 0.6);
  assert.equal(await dialog.getByRole("button", { name: "Original" }).getAttribute("aria-pressed"), "true");
  const switched = await clickAndRead("Processed");
  assert.equal(switched.original.paused, true);
  assert.equal(switched.processed.paused, false);
  assert.ok(Math.abs(switched.processed.t - switched.original.t) < 0.05, JSON.stringify(switched));

  // A click at three quarters of the waveform lands at 45 s; the track plays on from there. The
  // positions are taken as each track starts its seek: a reading a round trip later would also
  // count the playing that a busy machine lets happen in between.
  await page.evaluate(() => {
    window.__seeks = {};
    for (const a of document.querySelectorAll("audio")) {
      a.addEventListener("seeking", () => (window.__seeks[a.dataset.track] = a.currentTime), { once: true });
    }
  });
  const box = await dialog.getByRole("img", { name: "Audio waveform comparison" }).boundingBox();
  await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
  await page.waitForFunction(() => "original" in window.__seeks && "processed" in window.__seeks);
  const seeked = await page.evaluate(() => window.__seeks);
  assert.ok(Math.abs(seeked.processed - 45) < 0.2, JSON.stringify(seeked));
  assert.ok(Math.abs(seeked.original - 45) < 0.2, JSON.stringify(seeked));
  await page.waitForFunction(() => document.querySelector('audio[data-track="processed"]').currentTime > 45.3);

  // Pressing the playing track pauses it; pressing again continues from there.
  const paused = await clickAndRead("Processed");
  await page.waitForFunction(() => document.querySelector('audio[data-track="processed"]').paused);
  assert.equal(await dialog.getByRole("button", { name: "Processed" }).getAttribute("aria-pressed"), "false");
  const resumed = await clickAndRead("Processed");
  assert.equal(resumed.processed.paused, false);
  assert.ok(Math.abs(resumed.processed.t - paused.processed.t) < 0.05, JSON.stringify({ paused, resumed }));
});

test("with video in previews the request asks for video and a muted video follows the active track", async () => {
  const { page } = await b.fresh({ setup: clips.mapping });
  await page.evaluate(() => localStorage.setItem("quillbrook-drc-settings", JSON.stringify({ preset: "gentle", videoPreview: true })));
  await page.reload();
  await page.waitForFunction(() => window.__mock?.commands().includes("plugin:event|listen"));
  await answerPreviews(page, answerOf(pairs));
  const dialog = await openPreview(page);
  const [request] = await waitCalls(page, "generate_previews_command", 1);
  assert.equal(request.request.audio_only, false);
  assert.equal(request.request.preset, "gentle");
  await page.waitForFunction(() => document.querySelector("canvas")?.dataset.drawn === "true");
  const video = () => page.evaluate(() => { const v = document.querySelector("[role=dialog] video"); return v && { clip: v.dataset.clip, src: v.currentSrc || v.src, muted: v.muted, paused: v.paused }; });
  const first = await video();
  assert.ok(first.clip.endsWith(encodeURIComponent(pairs[0].original_path)), first.clip);
  assert.ok(first.src.startsWith("blob:"), first.src);
  assert.equal(first.muted, true);
  await dialog.getByRole("button", { name: "Processed" }).click();
  await page.waitForFunction((p) => {
    const v = document.querySelector("[role=dialog] video");
    return !!v && (v.dataset.clip || "").endsWith(p) && (v.currentSrc || "").startsWith("blob:");
  }, encodeURIComponent(pairs[0].processed_path));
  const second = await video();
  assert.equal(second.muted, true);
  assert.equal(second.paused, false);
  await dialog.getByRole("button", { name: "Processed" }).click();
  await page.waitForFunction(() => document.querySelector("[role=dialog] video").paused);
});

test("with video in previews at 1100x780 the play buttons are inside the dialog's view", async () => {
  const { page } = await b.fresh({ setup: clips.mapping });
  await page.evaluate(() => localStorage.setItem("quillbrook-drc-settings", JSON.stringify({ preset: "gentle", videoPreview: true })));
  await page.reload();
  await page.waitForFunction(() => window.__mock?.commands().includes("plugin:event|listen"));
  await answerPreviews(page, answerOf(pairs));
  const dialog = await openPreview(page);
  await page.waitForFunction(() => document.querySelector("canvas")?.dataset.drawn === "true");
  // A film's picture: what the video element is given does not change the layout.
  await page.waitForFunction(() => {
    const body = document.querySelector("[role=dialog] .overflow-y-auto");
    const buttons = [...document.querySelectorAll("[role=dialog] button[data-track]")];
    if (!body || buttons.length !== 2) return false;
    const view = body.getBoundingClientRect();
    return buttons.every((b) => {
      const box = b.getBoundingClientRect();
      return box.top >= view.top && box.bottom <= view.bottom;
    });
  });
  assert.equal(await dialog.locator("video").count(), 1);
  await page.screenshot({ path: shotPath("preview-video-1100x780.png") });
  await page.setViewportSize({ width: 900, height: 600 });
  await page.screenshot({ path: shotPath("preview-video-900x600.png") });
});

test("a failure that a second try cannot change offers no Retry; one that can, does", async () => {
  const { page } = await b.fresh({ setup: clips.mapping });
  await answerPreviews(page, null, { rejectWith: "Media probe failed: File too short for segment analysis (minimum 30 seconds)" });
  const dialog = await openPreview(page);
  await dialog.getByRole("alert").filter({ hasText: "File too short for segment analysis" }).waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Retry" }).count(), 0);
  await page.screenshot({ path: shotPath("preview-too-short-1100x780.png") });
  await dialog.getByRole("button", { name: "Close" }).first().click();
  await dialog.waitFor({ state: "detached" });
  await answerPreviews(page, null, { rejectWith: "FFmpeg error: Resource temporarily unavailable" });
  await row(page, "Night Train.mkv").getByRole("button", { name: "Preview" }).click();
  await dialog.getByRole("alert").filter({ hasText: "Resource temporarily unavailable" }).waitFor();
  await dialog.getByRole("button", { name: "Retry" }).waitFor();
});

test("clips that cannot be decoded say so, and with video in previews hint at turning video off", async () => {
  // Bytes no decoder reads: the decoder's own text is shown in either mode.
  const undecodable = [0, 1].map((i) => {
    const path = join(clips.dir, `preview_typical_${i ? "proc" : "orig"}.mkv`);
    writeFileSync(path, Buffer.alloc(4096, 0x5a));
    return path;
  });
  const pair = [{ segment_kind: "typical", original_path: undecodable[0], processed_path: undecodable[1], start_secs: 40 }];
  for (const videoPreview of [false, true]) {
    const { page } = await b.fresh({ setup: clips.mapping });
    await page.evaluate((v) => localStorage.setItem("quillbrook-drc-settings", JSON.stringify({ videoPreview: v })), videoPreview);
    await page.reload();
    await page.waitForFunction(() => window.__mock?.commands().includes("plugin:event|listen"));
    await answerPreviews(page, answerOf(pair));
    const dialog = await openPreview(page);
    const alert = dialog.getByRole("alert");
    await alert.waitFor();
    const text = await alert.innerText();
    assert.ok(text.trim().length > 0, "the decoder's text is shown");
    assert.equal(/Turn off “Show video in previews” in Settings/.test(text), videoPreview, text);
    assert.equal(await dialog.getByRole("button", { name: "Original" }).count(), 0);
  }
});

test("the loading text says how far the call is, and closing the dialog stops the call", async () => {
  const { page } = await b.fresh({ setup: clips.mapping });
  await answerPreviews(page, answerOf(pairs), { hold: true });
  const dialog = await openPreview(page);
  await waitCalls(page, "generate_previews_command", 1);
  const progress = (stage, done, total) => page.evaluate((p) => window.__mock.emit("preview-progress", p), { stage, done, total });
  await progress("analysis", 17, 48);
  await dialog.getByText("Finding representative scenes… 17 of 48 sections measured", { exact: true }).waitFor();
  await progress("clips", 3, 8);
  await dialog.getByText("Generating preview clips… 3 of 8 steps done", { exact: true }).waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(await waitCalls(page, "cancel_previews_command", 1), [{}]);

  // A preview whose clips have come asks nothing of the core when it closes.
  await page.evaluate(() => window.__mock.release("generate_previews_command"));
  await answerPreviews(page, answerOf(pairs));
  await row(page, "Night Train.mkv").getByRole("button", { name: "Preview" }).click();
  await dialog.getByRole("tab").first().waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await waitCalls(page, "generate_previews_command", 2);
  assert.equal((await calls(page, "cancel_previews_command")).length, 1);
});
