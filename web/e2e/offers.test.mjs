import { test } from "node:test";
import assert from "node:assert/strict";
import { addFiles, dropOnWindow, row, shotPath, useBrowser, waitCalls } from "./util.mjs";

const b = useBrowser();

const job = (patch) => ({
  job_id: "r1",
  input_path: "/films/first.mkv",
  output_path: "/films/first.quillbrook-drc.mkv",
  preset: "balanced",
  status: "processing",
  progress: 70,
  message: "Applying dynamic range compression...",
  error: null,
  boost_offset: 0,
  resumable: true,
  ...patch,
});
const summary = { job_id: "r1", input_path: "/films/first.mkv", output_path: "/films/first.quillbrook-drc.mkv", preset: "balanced" };

/** Whether the element is inside the sidebar's scrolling area as it shows now, and in the window. */
const inView = (locator) =>
  locator.evaluate((el) => {
    const box = el.getBoundingClientRect();
    let area = el.parentElement;
    while (area && getComputedStyle(area).overflowY !== "auto") area = area.parentElement;
    const view = area ? area.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
    return box.height > 0 && box.top >= view.top - 1 && box.bottom <= view.bottom + 1 && box.bottom <= window.innerHeight;
  });

const untilInView = async (page, locator) => {
  const handle = await locator.elementHandle();
  await page.waitForFunction((el) => {
    const box = el.getBoundingClientRect();
    let area = el.parentElement;
    while (area && getComputedStyle(area).overflowY !== "auto") area = area.parentElement;
    const view = area ? area.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
    return box.height > 0 && box.top >= view.top - 1 && box.bottom <= view.bottom + 1 && box.bottom <= window.innerHeight;
  }, handle);
};

test("a job that completes takes its resume offer with it: the offer follows the core's list", async () => {
  const { page } = await b.fresh({
    setup: `window.__mock.state.jobs = [${JSON.stringify(job({}))}]; window.__mock.state.resumable = [${JSON.stringify(summary)}];`,
  });
  await row(page, "first.mkv").getByText("Processing", { exact: true }).first().waitFor();
  // While it runs it is not offered (a resume of it would be refused).
  assert.equal(await page.getByRole("button", { name: "Resume first.mkv" }).count(), 0);
  const listed = (await waitCalls(page, "list_resumable_jobs", 1)).length;
  // The core completes the job and removes its saved state.
  await page.evaluate((done) => {
    window.__mock.state.resumable = [];
    window.__mock.setJob(done);
  }, job({ status: "completed", progress: 100, message: "Completed", resumable: false }));
  await row(page, "first.mkv").getByText("Completed", { exact: true }).first().waitFor();
  await waitCalls(page, "list_resumable_jobs", listed + 1);
  await page.waitForFunction(() => window.__mock.calls("list_resumable_jobs").length > 0 && !document.body.textContent.includes("can be resumed"));
  assert.equal(await page.getByRole("button", { name: "Resume first.mkv" }).count(), 0);
});

for (const viewport of [
  { width: 1100, height: 780 },
  { width: 900, height: 600 },
]) {
  test(`at ${viewport.width}x${viewport.height} a refused resume shows its text in view and the stale offer goes`, async () => {
    const { page } = await b.fresh({
      viewport,
      setup: `window.__mock.state.resumable = [${JSON.stringify(summary)}];`,
    });
    await page.evaluate(() => {
      window.__mock.state.overrides.resume_job = (a) => {
        window.__mock.state.resumable = [];
        return window.__mock.rejectWith(`Job error: No resumable state for job ${a.jobId}`);
      };
    });
    await page.getByRole("button", { name: "Resume first.mkv" }).click();
    const text = page.getByText("Job error: No resumable state for job r1", { exact: true });
    await text.waitFor();
    await untilInView(page, text);
    await page.getByRole("button", { name: "Resume first.mkv" }).waitFor({ state: "detached" });
    assert.equal(await inView(text), true);
    await page.screenshot({ path: shotPath(`resume-refused-${viewport.width}x${viewport.height}.png`) });
  });
}

test("a cancelled row is badged Resumable only while its resume is offered", async () => {
  const { page } = await b.fresh({
    setup: `window.__mock.state.jobs = [${JSON.stringify(job({ status: "cancelled", message: "Cancelled by user" }))}]; window.__mock.state.resumable = [${JSON.stringify(summary)}];`,
  });
  await page.getByRole("button", { name: "Resume first.mkv" }).waitFor();
  const badge = row(page, "first.mkv").getByText("Resumable", { exact: true });
  await badge.waitFor();
  // The state is gone (its output was written by another job, say): the next list says so.
  await page.evaluate(() => {
    window.__mock.state.resumable = [];
  });
  await dropOnWindow(page, ["/films/other.mkv"]);
  await page.getByRole("button", { name: "Resume first.mkv" }).waitFor({ state: "detached" });
  await badge.waitFor({ state: "detached" });
  await page.screenshot({ path: shotPath("cancelled-not-resumable-1100x780.png") });
});

test("a paused queue shows a play icon on Resume queue and still says it is paused once the running file ends", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/a.mkv", "/films/b.mkv"]);
  await page.getByRole("button", { name: "Process 2 files" }).click();
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 10 }));
  await page.getByRole("button", { name: "Pause queue" }).click();
  const resume = page.getByRole("button", { name: "Resume queue" });
  await resume.waitFor();
  assert.equal(await resume.locator("svg.lucide-play").count(), 1);
  assert.equal(await resume.locator("svg.lucide-pause").count(), 0);
  // The running file ends; the queue waits before the next.
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "completed", progress: 100 }));
  await row(page, "a.mkv").getByText("Completed", { exact: true }).first().waitFor();
  await page.getByText("Queue paused — the next file starts when you resume.", { exact: true }).waitFor();
  await resume.waitFor();
  await page.screenshot({ path: shotPath("paused-after-job-1100x780.png") });
  await resume.click();
  await waitCalls(page, "resume_queue", 1);
  await page.getByText("Queue paused — the next file starts when you resume.", { exact: true }).waitFor({ state: "detached" });
});

test("a drop while a job runs is not taken, and says why, in view", async () => {
  const { page } = await b.fresh({ viewport: { width: 900, height: 600 } });
  await addFiles(page, ["/films/a.mkv", "/films/b.mkv"]);
  await page.getByRole("button", { name: "Process 2 files" }).click();
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 10 }));
  await page.getByRole("button", { name: "Processing…" }).waitFor();
  await page.locator("aside div.overflow-y-auto").evaluate((el) => (el.scrollTop = 0));
  await dropOnWindow(page, ["/films/late.mkv"]);
  const why = page.getByText("late.mkv — Queue is running — pause to add more files", { exact: true });
  await why.waitFor();
  await untilInView(page, why);
  assert.equal((await page.evaluate(() => window.__mock.calls("validate_path_command"))).filter((c) => c.path === "/films/late.mkv").length, 0);
  await page.screenshot({ path: shotPath("drop-while-running-900x600.png") });
});
