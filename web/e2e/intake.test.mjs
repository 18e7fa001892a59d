import { test } from "node:test";
import assert from "node:assert/strict";
import { addFiles, calls, dropOnWindow, useBrowser, waitCalls } from "./util.mjs";
import { defaultEnqueueRequest } from "../src/test/defaultRequests.mjs";

const b = useBrowser();

test("a native drop of three files with one unreachable queues two and words both outcomes", async () => {
  const { page, errors } = await b.fresh();
  await dropOnWindow(page, ["/films/a.mkv", "/films/unreachable.mkv", "/films/c.mp4"]);
  await page.getByText("2 files added", { exact: true }).waitFor();
  await page.getByText("2 added, 1 failed: Path does not exist: /films/unreachable.mkv", { exact: true }).waitFor();
  assert.deepEqual(
    (await calls(page, "validate_path_command")).map((a) => a.path),
    ["/films/a.mkv", "/films/unreachable.mkv", "/films/c.mp4"],
  );
  const [enqueue] = await waitCalls(page, "enqueue_jobs", 1);
  assert.deepEqual(enqueue, { requests: ["/films/a.mkv", "/films/c.mp4"].map((path) => defaultEnqueueRequest(path)) });
  await page.getByRole("heading", { name: "Queue (2)" }).waitFor();
  // The last created job is selected, which opens its per-title panel.
  const selected = page.locator('[data-job-id="job-2"]');
  await selected.getByText("Per-title preset").waitFor();
  assert.equal(await page.getByText("Per-title preset").count(), 1);
  assert.deepEqual(errors, []);
});

test("one file gives the singular; only refused files give the last message alone", async () => {
  const { page } = await b.fresh();
  await dropOnWindow(page, ["/films/one.mkv"]);
  await page.getByText("1 file added", { exact: true }).waitFor();
  await dropOnWindow(page, ["/films/unreachable-1.mkv", "/films/silent.mkv"]);
  await page.getByText("Cannot reach: /films/silent.mkv", { exact: true }).waitFor();
  assert.equal(await page.getByText(/files? added/).count(), 0);
  assert.equal((await calls(page, "enqueue_jobs")).length, 1);
});

test("a path the native side rejects shows the rejection and the zone returns to its prompt", async () => {
  const { page } = await b.fresh();
  await dropOnWindow(page, ["/films/-rf.mkv"]);
  await page.getByText("Path error: Path component may not begin with '-': /films/-rf.mkv", { exact: true }).waitFor();
  await page.getByText("Drop videos or click to browse", { exact: true }).waitFor();
  assert.equal((await calls(page, "enqueue_jobs")).length, 0);
});

test("the same file dropped twice becomes two jobs", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/twice.mkv"]);
  await dropOnWindow(page, ["/films/twice.mkv"]);
  await page.getByRole("heading", { name: "Queue (2)" }).waitFor();
});

test("Browse files in the empty queue opens the video picker and queues with the settings of that moment", async () => {
  const { page } = await b.fresh();
  await page.getByRole("button", { name: /^Strong/ }).click();
  await page.getByRole("button", { name: "Stereo" }).click();
  await page.getByRole("slider", { name: "Dialogue boost" }).focus();
  await page.keyboard.press("PageUp");
  await page.evaluate(() => (window.__mock.state.dialogAnswer = ["/films/x.mkv", "/films/y.webm"]));
  await page.getByRole("button", { name: "Browse files" }).click();
  const [open] = await waitCalls(page, "plugin:dialog|open", 1);
  assert.deepEqual(open, {
    options: { multiple: true, filters: [{ name: "Video", extensions: ["mkv", "mp4", "m4v", "avi", "mov", "wmv", "webm", "ts"] }] },
  });
  const [enqueue] = await waitCalls(page, "enqueue_jobs", 1);
  assert.deepEqual(
    enqueue.requests.map((r) => [r.input_path, r.preset, r.dialogue_boost, r.listening_mode]),
    [
      ["/films/x.mkv", "strong", 60, "stereo"],
      ["/films/y.webm", "strong", 60, "stereo"],
    ],
  );
  await page.getByText("2 files added", { exact: true }).waitFor();

  // A cancelled dialog changes nothing; a single path answer is taken as one file.
  await page.evaluate(() => (window.__mock.state.dialogAnswer = null));
  await page.getByRole("button", { name: "Drop videos or click to browse" }).click();
  await waitCalls(page, "plugin:dialog|open", 2);
  await page.getByText("2 files added", { exact: true }).waitFor();
  await page.evaluate(() => (window.__mock.state.dialogAnswer = "/films/z.mov"));
  await page.getByRole("button", { name: "Drop videos or click to browse" }).press("Enter");
  await page.getByText("1 file added", { exact: true }).waitFor();
  await page.getByRole("heading", { name: "Queue (3)" }).waitFor();
});

test("a failed enqueue shows its text under the zone, the zone keeps its count", async () => {
  const { page } = await b.fresh();
  await page.evaluate(() => (window.__mock.state.overrides.enqueue_jobs = () => window.__mock.rejectWith("Path error: Output folder is not writable: /ro")));
  await dropOnWindow(page, ["/films/a.mkv"]);
  await page.getByText("Path error: Output folder is not writable: /ro", { exact: true }).waitFor();
  await page.getByText("1 file added", { exact: true }).waitFor();
  await page.getByRole("heading", { name: "Queue (0)" }).waitFor();
});
