import { test } from "node:test";
import assert from "node:assert/strict";
import { addFiles, calls, dropOnWindow, settled, shotPath, until, useBrowser, waitCalls } from "./util.mjs";
import { defaultEnqueueRequest } from "../src/test/defaultRequests.mjs";

const b = useBrowser();

test("a native drop of three files with one unreachable queues two and words both outcomes", async () => {
  const { page, errors } = await b.fresh();
  await dropOnWindow(page, ["/films/a.mkv", "/films/unreachable.mkv", "/films/c.mp4"]);
  await page.getByText("2 files added", { exact: true }).waitFor();
  await page.getByText("2 added, 1 failed:", { exact: true }).waitFor();
  await page.getByText("unreachable.mkv — Path does not exist: /films/unreachable.mkv", { exact: true }).waitFor();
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

test("one file gives the singular; only refused files name each file with its reason", async () => {
  const { page } = await b.fresh();
  await dropOnWindow(page, ["/films/one.mkv"]);
  await page.getByText("1 file added", { exact: true }).waitFor();
  await dropOnWindow(page, ["/films/unreachable-1.mkv", "/films/silent.mkv"]);
  await page.getByText("None added, 2 failed:", { exact: true }).waitFor();
  await page.getByText("unreachable-1.mkv — Path does not exist: /films/unreachable-1.mkv", { exact: true }).waitFor();
  await page.getByText("silent.mkv — Cannot reach: /films/silent.mkv", { exact: true }).waitFor();
  assert.equal(await page.getByText(/files? added/).count(), 0);
  assert.equal((await calls(page, "enqueue_jobs")).length, 1);
});

test("a path the native side rejects shows the rejection and the zone returns to its prompt", async () => {
  const { page } = await b.fresh();
  await dropOnWindow(page, ["/films/-rf.mkv"]);
  await page.getByText("Not added:", { exact: true }).waitFor();
  await page.getByText("-rf.mkv — Path error: Path component may not begin with '-': /films/-rf.mkv", { exact: true }).waitFor();
  await page.getByText("Drop videos or click to browse", { exact: true }).waitFor();
  assert.equal((await calls(page, "enqueue_jobs")).length, 0);
});

const DUPLICATE = (path, other) =>
  `Path error: Output ${path.replace(/\.(\w+)$/, ".quillbrook-drc.$1")} is already the output of the job for ${other}; remove that job or choose another output folder`;

test("a file queued already is refused by name with the core's reason, and the count is of what the core queued", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/x.mkv"]);
  await page.getByText("1 file added", { exact: true }).waitFor();

  // [Y, X]: Y is queued, X refused; the list shows Y at once.
  await dropOnWindow(page, ["/films/y.mkv", "/films/x.mkv"]);
  const mixed = page.getByRole("alert").filter({ hasText: "1 added, 1 failed:" });
  await mixed.waitFor();
  assert.deepEqual(await mixed.locator("li").allInnerTexts(), [`x.mkv — ${DUPLICATE("/films/x.mkv", "/films/x.mkv")}`]);
  await page.getByText("1 file added", { exact: true }).waitFor();
  await page.getByRole("heading", { name: "Queue (2)" }).waitFor();
  await page.locator("[data-job-id]").filter({ hasText: "y.mkv" }).first().waitFor();

  // [X, Z]: the core stops at X; Z after it is sent again and queued.
  await dropOnWindow(page, ["/films/x.mkv", "/films/z.mkv"]);
  const first = page.getByRole("alert").filter({ hasText: "1 added, 1 failed:" });
  await first.waitFor();
  assert.deepEqual(await first.locator("li").allInnerTexts(), [`x.mkv — ${DUPLICATE("/films/x.mkv", "/films/x.mkv")}`]);
  await page.getByRole("heading", { name: "Queue (3)" }).waitFor();
  // The last job the core made is the one selected.
  await page.locator('[data-job-id="job-3"]').getByText("Per-title preset").waitFor();

  // The same files again: none is queued, each is named.
  await dropOnWindow(page, ["/films/x.mkv", "/films/y.mkv", "/films/z.mkv"]);
  const none = page.getByRole("alert").filter({ hasText: "None added, 3 failed:" });
  await none.waitFor();
  assert.deepEqual(
    (await none.locator("li").allInnerTexts()).map((t) => t.split(" — ")[0]),
    ["x.mkv", "y.mkv", "z.mkv"],
  );
  assert.equal(await page.getByText(/files? added$/).count(), 0);
  await page.getByRole("heading", { name: "Queue (3)" }).waitFor();
  assert.equal(await page.locator("[data-job-id]").count(), 3);
});

test("twenty files added twice: the second time none is added and the count says so", async () => {
  const { page } = await b.fresh();
  const paths = Array.from({ length: 20 }, (_, i) => `/films/film-${String(i).padStart(2, "0")}.mkv`);
  await addFiles(page, paths);
  await page.getByText("20 files added", { exact: true }).waitFor();
  await dropOnWindow(page, paths);
  const none = page.getByRole("alert").filter({ hasText: "None added, 20 failed:" });
  await none.waitFor();
  assert.equal(await none.locator("li").count(), 4);
  await none.getByText("and 16 more", { exact: true }).waitFor();
  assert.equal(await page.getByText(/files? added$/).count(), 0);
  await page.getByRole("heading", { name: "Queue (20)" }).waitFor();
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

test("a refused enqueue names the file with the core's text and counts nothing as added", async () => {
  const { page } = await b.fresh();
  await page.evaluate(() => (window.__mock.state.overrides.enqueue_jobs = () => window.__mock.rejectWith("Path error: Output folder is not writable: /ro")));
  await dropOnWindow(page, ["/films/a.mkv"]);
  await page.getByText("a.mkv — Path error: Output folder is not writable: /ro", { exact: true }).waitFor();
  await page.getByText("Not added:", { exact: true }).waitFor();
  assert.equal(await page.getByText(/files? added$/).count(), 0);
  await page.getByRole("heading", { name: "Queue (0)" }).waitFor();
});

test("a refusal of many files names each with its own reason, the rest counted", async () => {
  const { page } = await b.fresh();
  await page.evaluate(() => {
    const reasons = {
      "/films/folder": "Path error: Not a regular file: /films/folder",
      "/films/fifo.mkv": "Path error: Not a regular file: /films/fifo.mkv",
      "/films/dangling.mkv": "Path not reachable: No such file or directory",
      "/films/gone.mkv": "Path not reachable: No such file or directory",
      "/films/last.mkv": "Path not reachable: Permission denied",
    };
    window.__mock.state.overrides.validate_path_command = (a) =>
      reasons[a.path]
        ? { path: a.path, reachable: false, is_unc: false, is_network: false, writable: false, message: reasons[a.path] }
        : a.path.includes("/-")
          ? window.__mock.rejectWith(`Path error: Path component may not begin with '-': ${a.path}`)
          : { path: a.path, reachable: true, is_unc: false, is_network: false, writable: true, message: null };
  });
  await dropOnWindow(page, ["/films/a.mkv", "/films/folder", "/films/fifo.mkv", "/films/-x.mkv", "/films/b.mkv", "/films/dangling.mkv", "/films/gone.mkv", "/films/last.mkv"]);
  const alert = page.getByRole("alert").filter({ hasText: "2 added, 6 failed:" });
  await alert.waitFor();
  assert.deepEqual(await alert.locator("li").allInnerTexts(), [
    "folder — Path error: Not a regular file: /films/folder",
    "fifo.mkv — Path error: Not a regular file: /films/fifo.mkv",
    "-x.mkv — Path error: Path component may not begin with '-': /films/-x.mkv",
    "dangling.mkv — Path not reachable: No such file or directory",
  ]);
  await alert.getByText("and 2 more", { exact: true }).waitFor();
});

for (const viewport of [
  { width: 1100, height: 780 },
  { width: 900, height: 600 },
]) {
  test(`at ${viewport.width}x${viewport.height} every new add or refusal message is brought into view`, async () => {
    const { page } = await b.fresh({ viewport });
    // The sidebar's own scroll area: a message is seen only inside it.
    const seen = (text) =>
      page.getByText(text, { exact: true }).evaluate((el) => {
        const box = el.getBoundingClientRect();
        let area = el.parentElement;
        while (area && getComputedStyle(area).overflowY !== "auto") area = area.parentElement;
        const view = area.getBoundingClientRect();
        return box.top >= view.top && box.bottom <= view.bottom && box.bottom <= window.innerHeight;
      });
    await dropOnWindow(page, ["/films/a.mkv", "/films/unreachable.mkv"]);
    await page.getByText("1 added, 1 failed:", { exact: true }).waitFor();
    await until(() => seen("1 file added"), Boolean, '"1 file added" in view');
    await until(() => seen("1 added, 1 failed:"), Boolean, '"1 added, 1 failed:" in view');
    await page.screenshot({ path: shotPath(`intake-refusal-${viewport.width}x${viewport.height}.png`) });

    // Scrolled back up by hand: the next outcome is brought into view again.
    await page.locator("aside div.overflow-y-auto").evaluate((el) => (el.scrollTop = 0));
    await page.evaluate(() => (window.__mock.state.dialogAnswer = ["/films/c.mkv"]));
    await page.getByRole("button", { name: "Drop videos or click to browse" }).click();
    await page.getByRole("heading", { name: "Queue (2)" }).waitFor();
    await until(() => seen("1 file added"), Boolean, '"1 file added" in view again');

    // The queue's own refusal too.
    await page.locator("aside div.overflow-y-auto").evaluate((el) => (el.scrollTop = 0));
    await page.evaluate(() => (window.__mock.state.overrides.enqueue_jobs = () => window.__mock.rejectWith("Path error: Output folder is not writable: /ro")));
    await dropOnWindow(page, ["/films/d.mkv"]);
    await page.getByText("d.mkv — Path error: Output folder is not writable: /ro", { exact: true }).waitFor();
    await until(() => seen("d.mkv — Path error: Output folder is not writable: /ro"), Boolean, "the queue's refusal in view");
  });
}

test("the zone lights up while the window's own drag is over it, and only there", async () => {
  const { page } = await b.fresh();
  const zone = page.getByRole("button", { name: "Drop videos or click to browse" });
  const box = await zone.boundingBox();
  const inside = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  const lit = () => zone.evaluate((el) => el.hasAttribute("data-dragging"));
  const emit = (event, payload) => page.evaluate(([e, p]) => window.__mock.emit(e, p), [event, payload]);

  await emit("drag-enter", { paths: ["/films/a.mkv"], position: { x: 700, y: 300 } });
  await settled(page);
  assert.equal(await lit(), false);
  await emit("drag-over", { position: inside });
  await page.waitForFunction(() => document.querySelector("[data-dragging]") !== null);
  await page.screenshot({ path: shotPath("drag-highlight-1100x780.png") });
  await emit("drag-over", { position: { x: 700, y: 300 } });
  await page.waitForFunction(() => document.querySelector("[data-dragging]") === null);
  await emit("drag-enter", { paths: ["/films/a.mkv"], position: inside });
  await page.waitForFunction(() => document.querySelector("[data-dragging]") !== null);
  await emit("drag-leave", null);
  await page.waitForFunction(() => document.querySelector("[data-dragging]") === null);
  await emit("drag-over", { position: inside });
  await page.waitForFunction(() => document.querySelector("[data-dragging]") !== null);
  await emit("drag-drop", { paths: ["/films/a.mkv"], position: inside });
  await page.getByText("1 file added", { exact: true }).waitFor();
  assert.equal(await lit(), false);
});

test("while the checks run the zone counts them, and nothing on the page keeps animating", async () => {
  const { page } = await b.fresh();
  // The second check waits until the test lets it answer.
  await page.evaluate(() => {
    let release;
    window.__second = new Promise((r) => (release = r));
    window.__releaseSecond = release;
    const plain = (p) => ({ path: p, reachable: true, is_unc: false, is_network: false, writable: true, message: null });
    window.__mock.state.overrides.validate_path_command = (a) => (a.path.endsWith("/b.mkv") ? window.__second.then(() => plain(a.path)) : plain(a.path));
  });
  await dropOnWindow(page, ["/films/a.mkv", "/films/b.mkv", "/films/c.mkv"]);
  const zone = page.getByRole("button", { name: "Checking 2 of 3…" });
  await zone.waitFor();
  await page.getByText("Checking 2 of 3…", { exact: true }).waitFor();
  // An endless animation repaints the sidebar every frame, which a window drawn without a GPU
  // pays for between every two checks.
  // A one-time entrance (the empty state's fade-in) may still be running this soon after the
  // page has loaded; it ends by itself.
  const running = () =>
    page.evaluate(
      () =>
        document
          .getAnimations()
          .filter((a) => a instanceof CSSAnimation && a.playState === "running" && a.effect?.getTiming().iterations === Infinity)
          .length,
    );
  assert.equal(await running(), 0);
  await page.screenshot({ path: shotPath("intake-checking-1100x780.png") });
  await page.evaluate(() => window.__releaseSecond());
  await page.getByText("3 files added", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Drop videos or click to browse" }).waitFor();
});

test("a row whose media has not been read yet says it waits for it", async () => {
  const { page } = await b.fresh();
  await page.evaluate(() => window.__mock.hold("probe_media_command"));
  await addFiles(page, ["/films/slow.mkv"]);
  const waiting = page.locator("[data-job-id]").getByText("Waiting for its media details…", { exact: true });
  await waiting.waitFor();
  await page.screenshot({ path: shotPath("row-waiting-media-1100x780.png") });
  await page.evaluate(() => window.__mock.release("probe_media_command"));
  await page.locator("[data-job-id]").getByText("1:52:07 · 1920×1080 · H264 · EAC3 6ch · 4.37 GB", { exact: true }).waitFor();
  await waiting.waitFor({ state: "detached" });
});

/** Resolves once the element is inside the sidebar's scrolling area and the window. */
const untilSeen = async (page, locator) => {
  const handle = await locator.elementHandle();
  await page.waitForFunction((el) => {
    const box = el.getBoundingClientRect();
    let area = el.parentElement;
    while (area && getComputedStyle(area).overflowY !== "auto") area = area.parentElement;
    const view = area.getBoundingClientRect();
    return box.height > 0 && box.top >= view.top - 1 && box.bottom <= view.bottom + 1 && box.bottom <= window.innerHeight;
  }, handle);
};

for (const viewport of [
  { width: 1100, height: 780 },
  { width: 900, height: 600 },
]) {
  test(`at ${viewport.width}x${viewport.height} the first add's messages stay in view once the process button has appeared`, async () => {
    const { page } = await b.fresh({ viewport });
    const paths = Array.from({ length: 20 }, (_, i) => `/films/film-${i}.mkv`);
    // The list comes late, as a busy program's does: the process button appears after the
    // zone has had time to show its message.
    const listed = (await calls(page, "list_jobs")).length;
    await page.evaluate(() => window.__mock.hold("list_jobs"));
    await dropOnWindow(page, paths);
    await waitCalls(page, "list_jobs", listed + 1);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.evaluate(() => window.__mock.release("list_jobs"));
    await page.getByRole("button", { name: "Process 20 files" }).waitFor();
    await untilSeen(page, page.getByText("20 files added", { exact: true }));
    await page.screenshot({ path: shotPath(`first-add-${viewport.width}x${viewport.height}.png`) });

    // A mixed add: the whole refusal list, to its last line, is in view.
    const { page: second } = await b.fresh({ viewport });
    const listedSecond = (await calls(second, "list_jobs")).length;
    await second.evaluate(() => window.__mock.hold("list_jobs"));
    await dropOnWindow(second, ["/films/a.mkv", "/films/unreachable-1.mkv", "/films/unreachable-2.mkv", "/films/unreachable-3.mkv", "/films/unreachable-4.mkv", "/films/unreachable-5.mkv"]);
    await waitCalls(second, "list_jobs", listedSecond + 1);
    await second.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await second.evaluate(() => window.__mock.release("list_jobs"));
    await second.getByRole("button", { name: "Process 1 file" }).waitFor();
    await untilSeen(second, second.getByText("and 1 more", { exact: true }));
    await untilSeen(second, second.getByText("1 added, 5 failed:", { exact: true }));
    await second.screenshot({ path: shotPath(`first-mixed-add-${viewport.width}x${viewport.height}.png`) });
  });
}

test("the program's own outputs and partials are left out at intake, each named with the reason", async () => {
  const { page } = await b.fresh();
  await dropOnWindow(page, ["/films/a.mkv", "/films/a.quillbrook-drc.mkv", "/films/b.quillbrook-drc.part-1f2e-1.mkv"]);
  const alert = page.getByRole("alert").filter({ hasText: "1 added, 2 failed:" });
  await alert.waitFor();
  const reason = "Already an output of Quillbrook DRC — left out, so it is not processed twice";
  await alert.getByText(`a.quillbrook-drc.mkv — ${reason}`, { exact: true }).waitFor();
  await alert.getByText(`b.quillbrook-drc.part-1f2e-1.mkv — ${reason}`, { exact: true }).waitFor();
  await page.getByRole("heading", { name: "Queue (1)" }).waitFor();
  assert.deepEqual((await calls(page, "enqueue_jobs")).flatMap((c) => c.requests.map((r) => r.input_path)), ["/films/a.mkv"]);
});

test("an earlier add's count goes when a later drop is refused", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/a.mkv", "/films/b.mkv"]);
  await page.getByText("2 files added", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Process 2 files" }).click();
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 5 }));
  await page.getByRole("button", { name: "Processing…" }).waitFor();
  await dropOnWindow(page, ["/films/late.mkv"]);
  await page.getByText("late.mkv — Queue is running — pause to add more files", { exact: true }).waitFor();
  await page.getByText("2 files added", { exact: true }).waitFor({ state: "detached" });
});

test("after a drop no row is covered by its path as a tooltip that could stay over the list", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/a.mkv", "/films/b.mkv"]);
  await dropOnWindow(page, ["/films/c.mkv"]);
  await page.getByRole("heading", { name: "Queue (3)" }).waitFor();
  // A tooltip of the whole row shows wherever the pointer rests on the list, and the rows move
  // under a still pointer when a drop adds to them.
  const titled = await page.evaluate(() => [...document.querySelectorAll("[data-job-id]")].map((el) => el.getAttribute("title")));
  assert.deepEqual(titled, [null, null, null]);
});
