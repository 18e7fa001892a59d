import { test } from "node:test";
import assert from "node:assert/strict";
import { addFiles, calls, dropOnWindow, row, useBrowser, waitCalls } from "./util.mjs";
import { DEFAULT_QUEUE_OPTIONS } from "../src/test/defaultRequests.mjs";

const b = useBrowser();

test("start, pause and resume the queue, with the drop zone following", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/a.mkv", "/films/b.mkv"]);
  await page.getByRole("switch", { name: "Night mode" }).click();
  await page.getByRole("button", { name: "Process 2 files" }).click();
  const [start] = await waitCalls(page, "start_queue", 1);
  assert.deepEqual(start, { options: { ...DEFAULT_QUEUE_OPTIONS, night_mode: true } });
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "probing", progress: 0 }));
  const processBtn = page.getByRole("button", { name: "Processing…" });
  await processBtn.waitFor();
  assert.equal(await processBtn.isDisabled(), true);
  await page.getByText("Queue is running — pause to add more files", { exact: true }).waitFor();
  await row(page, "a.mkv").getByText("Analyzing…").first().waitFor();

  // A drop while running is not taken; it says why.
  const validated = (await calls(page, "validate_path_command")).length;
  await dropOnWindow(page, ["/films/late.mkv"]);
  await page.getByText("late.mkv — Queue is running — pause to add more files", { exact: true }).waitFor();
  assert.equal((await calls(page, "validate_path_command")).length, validated);

  await page.getByRole("button", { name: "Pause queue" }).click();
  await page.getByRole("button", { name: "Resume queue" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Process 1 file" }).isEnabled(), true);
  assert.equal(await page.getByText("Queue is running — pause to add more files", { exact: true }).count(), 0);
  assert.equal(await page.getByRole("button", { name: "Drop videos or click to browse" }).getAttribute("aria-disabled"), "true");

  await page.getByRole("button", { name: "Resume queue" }).click();
  await page.getByRole("button", { name: "Pause queue" }).waitFor();
  assert.deepEqual(
    (await page.evaluate(() => window.__mock.commands())).filter((c) => c.endsWith("_queue")),
    ["start_queue", "pause_queue", "resume_queue"],
  );

  // The last pending job leaves: the whole process row goes, pause toggle included.
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-2", status: "completed", progress: 100 }));
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 50 }));
  await page.getByRole("button", { name: "Pause queue" }).waitFor({ state: "detached" });
  assert.equal(await page.getByRole("button", { name: /^Process/ }).count(), 0);
});

test("a progress event moves only its row", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/one.mkv", "/films/two.mkv"]);
  await page.evaluate(() => {
    window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 10 });
    window.__mock.setJob({ job_id: "job-2", status: "processing", progress: 20 });
  });
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 44.5 }));
  const one = row(page, "one.mkv");
  const two = row(page, "two.mkv");
  await one.getByText("45%", { exact: true }).waitFor();
  assert.equal(await two.getByText("20%", { exact: true }).count(), 1);
  assert.equal(await one.getByRole("progressbar").getAttribute("aria-valuenow"), "45");
  assert.equal(await one.locator(".progress-shimmer").evaluate((el) => el.style.width), "44.5%");
  assert.equal(await one.getByText("Processing", { exact: true }).count(), 2);
});

test("cancel from a row, then the refresh shows the status; only Remove is offered", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/a.mkv"]);
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 30 }));
  const r = row(page, "a.mkv");
  assert.deepEqual(await r.getByRole("button").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label") || e.textContent)), [
    "Show path",
    "Copy full path",
    "Cancel job",
  ]);
  await r.getByRole("button", { name: "Cancel job" }).click();
  assert.deepEqual(await waitCalls(page, "cancel_job", 1), [{ jobId: "job-1" }]);
  await r.getByText("Cancelled", { exact: true }).waitFor();
  await r.getByRole("button", { name: "Remove from queue" }).waitFor();
  assert.equal(await r.getByRole("button", { name: "Preview" }).count(), 0);
  // Cancelled jobs appear under All only.
  await page.getByRole("tab", { name: "Finished" }).click();
  await page.getByText("No finished jobs yet", { exact: true }).waitFor();
  await page.getByRole("tab", { name: "Pending" }).click();
  await page.getByText("No pending files", { exact: true }).waitFor();
  assert.equal(await page.getByText("Click a title to customize its preset, audio track, and boost offset.").count(), 1);
});

test("a removal the native side refuses shows its text with Dismiss and leaves the list", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/a.mkv", "/films/b.mkv"]);
  // The native job started while the page still shows it pending.
  await page.evaluate(() => (window.__mock.state.jobs[1].status = "processing"));
  await row(page, "b.mkv").getByRole("button", { name: "Remove from queue" }).click();
  const alert = page.getByRole("alert").filter({ hasText: "Job error: Cannot remove an active job — cancel it first" });
  await alert.waitFor();
  await page.getByRole("heading", { name: "Queue (2)" }).waitFor();
  // The selection is cleared even though the removal failed.
  assert.equal(await page.getByText("Per-title preset").count(), 0);
  await alert.getByRole("button", { name: "Dismiss" }).click();
  await alert.waitFor({ state: "detached" });

  await row(page, "a.mkv").getByRole("button", { name: "Remove from queue" }).click();
  await page.getByRole("heading", { name: "Queue (1)" }).waitFor();
});

test("interrupted jobs: the count line and a Resume button per summary", async () => {
  const { page } = await b.fresh({
    setup: () => {
      window.__mock.state.resumable = [
        { job_id: "r1", input_path: "/films/old one.mkv", output_path: "/films/old one.quillbrook-drc.mkv", preset: "gentle" },
        { job_id: "r2", input_path: "C:\\films\\two.mp4", output_path: "", preset: "strong" },
      ];
    },
  });
  await page.getByText("2 interrupted jobs can be resumed", { exact: true }).waitFor();
  await page.evaluate(() => window.__mock.hold("resume_job"));
  await page.getByRole("button", { name: "Resume two.mp4" }).click();
  const [args] = await waitCalls(page, "resume_job", 1);
  assert.equal(args.jobId, "r2");
  assert.equal(args.options.default_preset, "balanced");
  await page.evaluate(() => {
    window.__mock.state.resumable.pop();
    window.__mock.release("resume_job");
  });
  await page.getByText("1 interrupted job can be resumed", { exact: true }).waitFor();
});

test("a job whose resume has started is no longer offered, and is again once it stops", async () => {
  const { page } = await b.fresh({
    setup: () => {
      window.__mock.state.resumable = [{ job_id: "r1", input_path: "/films/film.mkv", output_path: "/films/film.quillbrook-drc.mkv", preset: "gentle" }];
    },
  });
  // The resume call lasts as long as its run; meanwhile the native side reports the job running.
  await page.evaluate(() => window.__mock.hold("resume_job"));
  await page.getByRole("button", { name: "Resume film.mkv" }).click();
  await waitCalls(page, "resume_job", 1);
  await page.evaluate(() => {
    window.__mock.state.jobs.push({ job_id: "r1", input_path: "/films/film.mkv", output_path: "/films/film.quillbrook-drc.mkv", preset: "gentle", status: "processing", progress: 50, boost_offset: 0, resumable: true });
    window.__mock.emit("job-progress", window.__mock.state.jobs[0]);
  });
  await page.getByRole("button", { name: "Resume film.mkv" }).waitFor({ state: "detached" });
  // Cancelled again: the stored loudness values are still there, so the offer comes back.
  await page.evaluate(() => window.__mock.setJob({ job_id: "r1", status: "cancelled" }));
  await page.getByRole("button", { name: "Resume film.mkv" }).waitFor();
});

test("settings survive a reload under the current key", async () => {
  const { page } = await b.fresh();
  await page.getByRole("button", { name: "Stereo" }).click();
  await page.getByText("Dialogue enhance (experimental)").click();
  await page.getByRole("button", { name: /^Gentle/ }).click();
  await page.reload();
  await page.getByRole("switch", { name: "Dialogue enhance (experimental)" }).waitFor();
  assert.equal(await page.getByRole("switch", { name: "Dialogue enhance (experimental)" }).getAttribute("aria-checked"), "true");
  assert.equal(await page.getByRole("button", { name: "Stereo" }).getAttribute("aria-pressed"), "true");
  assert.equal(await page.getByRole("button", { name: /^Gentle/ }).getAttribute("aria-pressed"), "true");
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("quillbrook-drc-settings")));
  assert.deepEqual(Object.keys(stored), [
    "preset", "videoPreview", "dialogueBoost", "listeningMode", "includeLoudnormPreview", "dialogueEnhance", "surroundDialogueMode", "nightMode",
  ]);
  assert.equal(stored.listeningMode, "stereo");
});

test("many interrupted jobs scroll in their box and leave the process button and the presets in the window", async () => {
  const list = Array.from({ length: 12 }, (_, i) => ({ job_id: `r${i}`, input_path: `/films/Interrupted ${i + 1}.mkv`, output_path: "", preset: "gentle" }));
  const { page } = await b.fresh({ viewport: { width: 900, height: 600 }, setup: `window.__mock.state.resumable = ${JSON.stringify(list)};` });
  await addFiles(page, ["/films/a.mkv"]);
  await page.getByText("12 interrupted jobs can be resumed", { exact: true }).waitFor();
  const process = await page.getByRole("button", { name: "Process 1 file" }).boundingBox();
  assert.ok(process.y >= 0 && process.y + process.height <= 600, JSON.stringify(process));
  const presets = await page.getByRole("complementary", { name: "Job settings" }).getByRole("button", { name: /^Gentle/ }).boundingBox();
  assert.ok(presets.y + presets.height <= process.y, "the sidebar's upper part keeps its room");
  // The last one is still there to be pressed.
  await page.getByRole("button", { name: "Resume Interrupted 12.mkv" }).click();
  const [args] = await waitCalls(page, "resume_job", 1);
  assert.equal(args.jobId, "r11");
});

test("resume after the paused run has ended starts the queue again", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/a.mkv", "/films/b.mkv"]);
  await page.getByRole("button", { name: "Process 2 files" }).click();
  await waitCalls(page, "start_queue", 1);
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 40 }));
  await page.getByRole("button", { name: "Pause queue" }).click();
  await page.getByRole("button", { name: "Resume queue" }).waitFor();
  // The running file ends and the pending one is removed: the core's run has nothing left.
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "completed", progress: 100 }));
  await row(page, "a.mkv").getByText("Completed", { exact: true }).first().waitFor();
  await row(page, "b.mkv").getByRole("button", { name: "Remove from queue" }).click();
  await row(page, "b.mkv").waitFor({ state: "detached" });
  await dropOnWindow(page, ["/films/c.mkv"]);
  await row(page, "c.mkv").waitFor();
  await page.getByText("Queue paused — the next file starts when you resume.", { exact: true }).waitFor();

  await page.evaluate(() => window.__mock.clearCalls());
  await page.getByRole("button", { name: "Resume queue" }).click();
  const [start] = await waitCalls(page, "start_queue", 1);
  assert.deepEqual(start, { options: DEFAULT_QUEUE_OPTIONS });
  assert.deepEqual(
    (await page.evaluate(() => window.__mock.commands())).filter((c) => c.endsWith("_queue")),
    ["resume_queue", "start_queue"],
  );
  await page.getByText("Queue paused — the next file starts when you resume.", { exact: true }).waitFor({ state: "detached" });
});
