import { test } from "node:test";
import assert from "node:assert/strict";
import { addFiles, calls, dropOnWindow, row, settled, shotPath, until, useBrowser, waitCalls } from "./util.mjs";

const b = useBrowser();

const THREE_STREAMS = {
  path: "/films/multi.mkv",
  format_name: "matroska,webm",
  duration_secs: 59.9,
  size_bytes: 1536,
  video: null,
  audio: { codec: "ac3", channels: 6, index: 1 },
  audio_streams: [
    { codec: "ac3", channels: 6, channel_layout: "5.1(side)", index: 1, language: "eng", title: null },
    { codec: "aac", channels: 2, channel_layout: "", index: 2, language: "  ", title: null },
    { codec: "ac3", channels: 6, channel_layout: "5.1(side)", index: 3, language: "eng", title: "Commentary" },
  ],
  default_audio_index: 1,
};

test("per-title edits send the right commands and the row follows", async () => {
  const { page } = await b.fresh({
    setup: `window.__mock.state.media["/films/multi.mkv"] = ${JSON.stringify(THREE_STREAMS)};`,
  });
  await addFiles(page, ["/films/multi.mkv"]);
  const r = row(page, "multi.mkv");
  await r.getByText("0:59 · AC3 6ch · 1.5 KB", { exact: true }).waitFor();
  await page.evaluate(() => window.__mock.clearCalls());

  // Preset: one click, one command, the record changes at once.
  await r.getByRole("button", { name: "Strong", exact: true }).click();
  assert.deepEqual(await waitCalls(page, "update_job_preset", 1), [{ jobId: "job-1", preset: "strong" }]);
  await settled(page);
  assert.equal((await calls(page, "update_job_preset")).length, 1);
  assert.equal(await r.getByRole("button", { name: "Strong", exact: true }).getAttribute("aria-pressed"), "true");

  // Boost offset: four steps send four commands; badge and value follow.
  const slider = r.getByRole("slider", { name: "Boost offset for this title" });
  await slider.focus();
  for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowRight");
  const offsets = await waitCalls(page, "update_job_boost_offset", 4);
  assert.deepEqual(offsets, [5, 10, 15, 20].map((boostOffset) => ({ jobId: "job-1", boostOffset })));
  assert.equal(await r.getByText("+20%", { exact: true }).count(), 2);
  await page.keyboard.press("PageUp");
  await page.keyboard.press("PageUp");
  await r.getByText("+50%", { exact: true }).first().waitFor();
  assert.equal((await calls(page, "update_job_boost_offset")).at(-1).boostOffset, 50);
  await page.keyboard.press("Home");
  await r.getByText("-50%", { exact: true }).first().waitFor();

  // Audio stream: the default is highlighted; a click sends the edit and refreshes at once.
  const streams = r.getByRole("button", { name: /(AC3|AAC) / });
  assert.deepEqual(await streams.allTextContents(), ["eng (AC3 5.1(side))", "und (AAC 2ch)", "Commentary (eng, AC3 5.1(side))"]);
  // The other tracks are not carried over, and the panel says so.
  await r.getByText("Only this track is kept in the output", { exact: true }).waitFor();
  assert.equal(await streams.nth(0).getAttribute("aria-pressed"), "true");
  const listsBefore = (await calls(page, "list_jobs")).length;
  await streams.nth(2).click();
  assert.deepEqual(await waitCalls(page, "update_job_audio_stream", 1), [{ jobId: "job-1", audioStreamIndex: 3 }]);
  await page.waitForFunction((n) => window.__mock.calls("list_jobs").length > n, listsBefore);
  await page.waitForFunction(() => document.querySelectorAll('[aria-pressed="true"]').length > 0);
  assert.equal(await streams.nth(2).getAttribute("aria-pressed"), "true");
  assert.equal(await streams.nth(0).getAttribute("aria-pressed"), "false");

  // When the queue takes the job the panel closes by itself.
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 1 }));
  await r.getByText("Per-title preset").waitFor({ state: "detached" });
});

test("one audio stream: no stream choice; offsets 0 show no badge but 0% in the panel", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/one.mkv"]);
  const r = row(page, "one.mkv");
  await r.getByText("1:52:07 · 1920×1080 · H264 · EAC3 6ch · 4.37 GB", { exact: true }).waitFor();
  await r.getByText("Per-title boost offset").waitFor();
  assert.equal(await r.getByText("Audio stream").count(), 0);
  assert.equal(await r.getByText("Only this track is kept in the output").count(), 0);
  assert.equal(await r.getByText("0%", { exact: true }).count(), 1);
  await r.getByText("Output: one.quillbrook-drc.mkv", { exact: true }).waitFor();
});

test("a completed job opens its output and shows it in its folder", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/done.mkv"]);
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "completed", progress: 100 }));
  const r = row(page, "done.mkv");
  await r.getByText("Completed", { exact: true }).waitFor();
  assert.equal(await r.getByText("Per-title preset").count(), 0);
  await r.getByRole("button", { name: "Open file" }).click();
  await r.getByRole("button", { name: "Show in folder" }).click();
  assert.deepEqual(await waitCalls(page, "plugin:opener|open_path", 1), [{ path: "/films/done.quillbrook-drc.mkv" }]);
  assert.deepEqual(await waitCalls(page, "plugin:opener|reveal_item_in_dir", 1), [{ paths: ["/films/done.quillbrook-drc.mkv"] }]);
  await r.getByRole("button", { name: "Remove from queue" }).waitFor();
  assert.equal(await r.getByRole("button", { name: "Preview" }).count(), 0);
});

for (const viewport of [
  { width: 1100, height: 780 },
  { width: 900, height: 600 },
]) {
  test(`at ${viewport.width}x${viewport.height} the desktop's refusal to open or show the output is shown in the row until the next press`, async () => {
    const { page } = await b.fresh({ viewport });
    await page.evaluate(() => {
      const o = window.__mock.state.overrides;
      o["plugin:opener|open_path"] = (a) =>
        window.__mock.rejectWith(`Failed to open ${a.path}: Failed to find default application for content type ‘video/x-matroska’`);
      o["plugin:opener|reveal_item_in_dir"] = () =>
        window.__mock.rejectWith("Failed to reveal: Failed to find default application for content type ‘inode/directory’");
    });
    await addFiles(page, ["/films/done.mkv"]);
    await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "completed", progress: 100 }));
    const r = row(page, "done.mkv");
    await r.getByRole("button", { name: "Open file" }).click();
    const openRefusal = "Failed to open /films/done.quillbrook-drc.mkv: Failed to find default application for content type ‘video/x-matroska’";
    await r.getByRole("alert").filter({ hasText: openRefusal }).waitFor();
    await page.screenshot({ path: shotPath(`row-open-refused-${viewport.width}x${viewport.height}.png`) });

    // The next press replaces it with its own outcome.
    await r.getByRole("button", { name: "Show in folder" }).click();
    await r.getByRole("alert").filter({ hasText: "Failed to reveal: Failed to find default application for content type ‘inode/directory’" }).waitFor();
    assert.equal(await r.getByText(openRefusal).count(), 0);
    await page.evaluate(() => delete window.__mock.state.overrides["plugin:opener|open_path"]);
    await r.getByRole("button", { name: "Open file" }).click();
    await waitCalls(page, "plugin:opener|open_path", 2);
    await page.waitForFunction(() => document.querySelectorAll('[data-job-id] [role="alert"]').length === 0);
  });
}

for (const viewport of [
  { width: 1100, height: 780 },
  { width: 900, height: 600 },
]) {
  test(`at ${viewport.width}x${viewport.height} a completed row says in one line that normalisation was skipped and why`, async () => {
    const { page } = await b.fresh({ viewport });
    await addFiles(page, ["/films/quiet.mkv", "/films/fine.mkv"]);
    const cause = "Ffmpeg error: ffmpeg exited with code 1: [Parsed_loudnorm_0 @ 0x55d0c0a8e2c0] Invalid value for the measured input loudness";
    const tail = Array.from({ length: 8 }, (_, i) => `[out#0/null @ 0x55d0c0a8f1${i}0] Error while filtering: Invalid argument (line ${i + 2}) ${"x".repeat(40)}`);
    const message = [`Normalisation skipped\u2026 ${cause}`, ...tail].join("\n");
    await page.evaluate((message) => {
      window.__mock.setJob({ job_id: "job-1", status: "completed", progress: 100, message });
      window.__mock.setJob({ job_id: "job-2", status: "completed", progress: 100, message: "Completed" });
    }, message);
    const r = row(page, "quiet.mkv");
    const note = r.getByText(/^Normalisation skipped/);
    await note.waitFor();
    assert.equal(await note.textContent(), `Normalisation skipped\u2026 ${cause}`);
    assert.equal(await note.getAttribute("title"), message);
    const shape = await note.evaluate((el) => {
      const style = getComputedStyle(el);
      return { lines: Math.round(el.getBoundingClientRect().height / parseFloat(style.lineHeight)), ellipsis: style.textOverflow, cut: el.scrollWidth > el.clientWidth };
    });
    assert.deepEqual(shape, { lines: 1, ellipsis: "ellipsis", cut: true });
    // A plain completion adds no line.
    assert.equal(await row(page, "fine.mkv").locator("p.text-warning").count(), 0);
    await page.screenshot({ path: shotPath(`row-normalisation-skipped-${viewport.width}x${viewport.height}.png`) });
  });
}

test("a failed job: danger edge, its error, only Remove; metadata failure is worded", async () => {
  const { page } = await b.fresh({ setup: `window.__mock.state.media["/films/bad.mkv"] = "fail";` });
  await addFiles(page, ["/films/bad.mkv"]);
  const r = row(page, "bad.mkv");
  await r.getByText("Couldn't read file metadata", { exact: true }).waitFor();
  await page.evaluate(() =>
    window.__mock.setJob({ job_id: "job-1", status: "failed", progress: 12, error: "FFmpeg error: Invalid data found when processing input" }),
  );
  await r.getByRole("alert").filter({ hasText: "FFmpeg error: Invalid data found when processing input" }).waitFor();
  assert.match(await r.getAttribute("class"), /border-l-danger/);
  const actions = await r.getByRole("button").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label") || e.textContent));
  assert.deepEqual(actions, ["Show path", "Copy full path", "Remove from queue"]);
  await page.getByRole("tab", { name: "Finished" }).click();
  await r.waitFor();
});

test("path toggle, copy, and badges for resumable and offsets", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/deep/folder/long.mkv"]);
  const r = row(page, "long.mkv");
  await r.getByRole("button", { name: "Show path" }).click();
  await r.getByText("/films/deep/folder/long.mkv", { exact: true }).waitFor();
  await r.getByRole("button", { name: "Hide path" }).click();
  await r.getByRole("button", { name: "Copy full path" }).click();
  await r.getByRole("button", { name: "Copied" }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "/films/deep/folder/long.mkv");
  await r.getByRole("button", { name: "Copy full path" }).waitFor();
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", resumable: true, boost_offset: -15, preset: "mystery" }));
  await r.getByText("Resumable", { exact: true }).waitFor();
  await r.getByText("-15%", { exact: true }).first().waitFor();
  await r.getByText("mystery", { exact: true }).waitFor();
  // Neither button selected another row, nor unselected this one.
  assert.equal(await r.getAttribute("aria-pressed"), "true");
});

test("one row at a time is drawn selected, followed by its job id", async () => {
  const { page } = await b.fresh();
  const ACCENT = "rgb(45, 212, 191)";
  // Per row: whether it says it is selected and whether it is drawn with the accent border.
  const drawn = () =>
    page.evaluate(() =>
      Object.fromEntries(
        [...document.querySelectorAll("[data-job-id]")].map((el) => [
          el.dataset.jobId,
          `${el.getAttribute("aria-pressed")}/${getComputedStyle(el).borderTopColor}`,
        ]),
      ),
    );
  const expect = (got, id, ids) => {
    assert.deepEqual(Object.keys(got), ids);
    for (const x of ids) {
      if (x === id) assert.equal(got[x], `true/${ACCENT}`, `${x} is drawn selected`);
      else assert.ok(got[x].startsWith("false/") && !got[x].endsWith(ACCENT), `${x} is not drawn selected: ${got[x]}`);
    }
  };
  // The selection follows a change on the next render and the border eases to its colour, so
  // the rows are looked at until they are drawn as expected (or the deadline says how they were).
  const holds = (got, id, ids) => {
    try {
      expect(got, id, ids);
      return true;
    } catch {
      return false;
    }
  };
  const check = async (id, ids) => {
    const got = await until(drawn, (seen) => holds(seen, id, ids), `${id} drawn selected`, 10_000).catch(() => drawn());
    expect(got, id, ids);
  };

  // Adding a batch selects the last job created, and only that one.
  await addFiles(page, ["/films/a.mkv", "/films/b.mkv"]);
  await check("job-2", ["job-1", "job-2"]);
  await page.locator('[data-job-id="job-1"]').click({ position: { x: 12, y: 12 } });
  await check("job-1", ["job-1", "job-2"]);
  await page.locator('[data-job-id="job-1"]').click({ position: { x: 12, y: 12 } });
  await check("job-1", ["job-1", "job-2"]);

  // Removing the row above the selected one moves the rows, not the selection.
  await dropOnWindow(page, ["/films/c.mkv"]);
  await page.getByRole("heading", { name: "Queue (3)" }).waitFor();
  await check("job-3", ["job-1", "job-2", "job-3"]);
  await row(page, "a.mkv").getByRole("button", { name: "Remove from queue" }).click();
  await page.getByRole("heading", { name: "Queue (2)" }).waitFor();
  await check("job-3", ["job-2", "job-3"]);

  // A filter that hides the selected job keeps it selected for when it shows again.
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-3", status: "completed", progress: 100 }));
  await page.getByRole("tab", { name: "Pending" }).click();
  await page.locator('[data-job-id="job-3"]').waitFor({ state: "detached" });
  await check(null, ["job-2"]);
  await page.getByRole("tab", { name: "All" }).click();
  await check("job-3", ["job-2", "job-3"]);
});

test("an error text with a long path wraps inside its box, in a row and under the drop zone", async () => {
  const dir = "/media/films/The.Very.Long.Release.Name.Of.A.Film.2019.1080p.BluRay.x264.DTS-HD.MA.5.1-SOMEGROUP";
  const { page } = await b.fresh({ viewport: { width: 900, height: 600 } });
  await addFiles(page, [`${dir}/film.mkv`]);
  await page.evaluate((dir) => {
    window.__mock.setJob({ job_id: "job-1", status: "failed", progress: 3, error: `FFmpeg error: ${dir}/film.mkv: Invalid data found when processing input` });
    window.__mock.state.overrides.enqueue_jobs = () => window.__mock.rejectWith(`Path error: Output folder is not writable: ${dir}`);
    window.__mock.emit("drag-drop", { paths: ["/films/b.mkv"] });
  }, dir);
  await page.getByText("Path error: Output folder is not writable:", { exact: false }).waitFor();
  await row(page, "film.mkv").getByRole("alert").waitFor();
  const boxes = await page.getByRole("alert").evaluateAll((els) => els.map((el) => [el.textContent.slice(0, 20), el.scrollWidth - el.clientWidth]));
  // The row's error and the refusal under the zone.
  assert.equal(boxes.length, 2);
  for (const [text, over] of boxes) assert.equal(over, 0, `"${text}…" stays inside its box`);
});

test("a processing job at 100 % says the file is being written and checked", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/end.mkv"]);
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 62 }));
  await row(page, "end.mkv").getByText("Processing", { exact: true }).last().waitFor();
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 100 }));
  await row(page, "end.mkv").getByText("Writing and checking the file…", { exact: true }).waitFor();
  await row(page, "end.mkv").getByText("100%", { exact: true }).waitFor();
  await page.screenshot({ path: shotPath("row-finishing-1100x780.png") });
});

test("a file without audio says so in its row", async () => {
  const { page } = await b.fresh();
  await page.evaluate(() => {
    window.__mock.state.overrides.probe_media_command = (a) =>
      a.path.endsWith("picture-only.mkv") ? window.__mock.rejectWith("Media probe failed: No audio stream found") : window.__mock.rejectWith("Media probe failed: Invalid data found when processing input");
  });
  await addFiles(page, ["/films/picture-only.mkv", "/films/broken.mkv"]);
  await row(page, "picture-only.mkv").getByText("This file has no audio stream, so there is nothing to process", { exact: true }).waitFor();
  assert.equal(await row(page, "picture-only.mkv").getByText("Couldn't read file metadata").count(), 0);
  await row(page, "broken.mkv").getByText("Couldn't read file metadata", { exact: true }).waitFor();
});

test("a good file whose probe was cut short shows its metadata once a later probe answers", async () => {
  const { page } = await b.fresh({ setup: `window.__mock.state.media["/films/multi.mkv"] = ${JSON.stringify(THREE_STREAMS)};` });
  // Every probe is cut short until the row has said so; then the file answers.
  await page.evaluate(() => {
    window.__mock.state.readable = false;
    window.__mock.state.overrides.probe_media_command = (a) =>
      window.__mock.state.readable ? window.__mock.state.media[a.path] : window.__mock.rejectWith("Media probe failed: IO error: Operation canceled");
  });
  await addFiles(page, ["/films/multi.mkv"]);
  const r = row(page, "multi.mkv");
  await r.getByText("Couldn't read file metadata", { exact: true }).waitFor();
  await page.evaluate(() => (window.__mock.state.readable = true));
  await r.getByText("0:59 · AC3 6ch · 1.5 KB", { exact: true }).waitFor();
  assert.equal(await r.getByText("Couldn't read file metadata").count(), 0);
});

for (const viewport of [
  { width: 1100, height: 780 },
  { width: 900, height: 600 },
]) {
  test(`at ${viewport.width}x${viewport.height} the last of 20 added files is selected and scrolled into view`, async () => {
    const { page } = await b.fresh({ viewport });
    await addFiles(page, Array.from({ length: 20 }, (_, i) => `/films/film-${String(i).padStart(2, "0")}.mkv`));
    const last = page.locator('[data-job-id="job-20"]');
    await last.getByText("Per-title preset").waitFor();
    const handle = await last.elementHandle();
    await page.waitForFunction((el) => {
      const box = el.getBoundingClientRect();
      const view = el.closest(".overflow-y-auto").getBoundingClientRect();
      return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
    }, handle);
    await page.screenshot({ path: shotPath(`last-added-selected-${viewport.width}x${viewport.height}.png`) });
  });
}

test("Ctrl+A outside a text field selects nothing of the page", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/a.mkv"]);
  await page.getByRole("heading", { name: "Queue (1)" }).click();
  await page.keyboard.press("Control+A");
  assert.equal(await page.evaluate(() => String(window.getSelection())), "");
  await row(page, "a.mkv").click();
  await page.keyboard.press("Control+A");
  assert.equal(await page.evaluate(() => String(window.getSelection())), "");
});
