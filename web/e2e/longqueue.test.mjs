import { test } from "node:test";
import assert from "node:assert/strict";
import { calls, until, useBrowser } from "./util.mjs";

const b = useBrowser();

const JOBS = 1000;
const setup = `(() => {
  for (let i = 0; i < ${JOBS}; i++) {
    window.__mock.state.jobs.push({
      job_id: "job-" + i, input_path: "/films/title " + i + ".mkv", output_path: null, preset: "balanced",
      status: "pending", progress: 0, message: null, error: null, boost_offset: 0, dialogue_boost: 50,
      listening_mode: "surround", audio_stream_index: null, resumable: false,
    });
  }
})();`;

// The drawn rows in document order, with their place on the screen.
const drawn = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("[data-job-id]")].map((el) => {
      const r = el.getBoundingClientRect();
      return { id: el.dataset.jobId, name: el.getAttribute("aria-label"), top: r.top, bottom: r.bottom };
    }),
  );
const list = (page) => page.locator('[aria-label="Queue"] .overflow-y-auto');
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const focusedRow = (page) => page.evaluate(() => document.activeElement?.closest("[data-job-id]")?.dataset.jobId ?? null);

async function longQueue() {
  const { page } = await b.fresh({ setup });
  await page.getByRole("heading", { name: `Queue (${JOBS})` }).waitFor();
  await page.locator('[data-job-id="job-0"]').waitFor();
  return page;
}

test("a long queue draws the rows in view and a screen around them, in order, and scrolling draws the rest", async () => {
  const page = await longQueue();
  const first = await drawn(page);
  assert.ok(first.length >= 7 && first.length < 60, `${first.length} rows drawn`);
  assert.deepEqual(
    first.map((r) => r.id),
    first.map((_, i) => `job-${i}`),
  );
  // The drawn rows asked for their media first, in list order.
  const probes = (await calls(page, "probe_media_command")).slice(0, first.length);
  assert.deepEqual(
    probes.map((c) => c.path),
    first.map((_, i) => `/films/title ${i}.mkv`),
  );
  // The files of the rows not drawn yet are asked for after them, so scrolling finds them known.
  await page.waitForFunction((n) => new Set(window.__mock.calls("probe_media_command").map((c) => c.path)).size === n, JOBS);

  await list(page).evaluate((el) => (el.scrollTop = el.scrollHeight));
  await page.locator('[data-job-id="job-999"]').waitFor();
  await frames(page);
  const last = await drawn(page);
  assert.ok(last.length < 60, `${last.length} rows drawn at the end`);
  assert.equal(last.at(-1).name, "title 999.mkv, Pending");
  for (let i = 1; i < last.length; i++) {
    assert.equal(Number(last[i].id.slice(4)), Number(last[i - 1].id.slice(4)) + 1, "consecutive rows");
    assert.ok(last[i].top >= last[i - 1].bottom, `${last[i].id} starts below ${last[i - 1].id}`);
  }
  // A row drawn late follows the events of its job.
  await page.evaluate(() => window.__mock.emit("job-progress", { ...window.__mock.state.jobs[999], status: "processing", progress: 45 }));
  await page.locator('[data-job-id="job-999"]').getByText("45%", { exact: true }).waitFor();
});

test("the keyboard walks the long queue row after row past the drawn ones, and a focused row stays while it scrolls away", async () => {
  const page = await longQueue();
  const drawnAtFirst = (await drawn(page)).length;
  assert.ok(drawnAtFirst < 60, `${drawnAtFirst} rows drawn`);
  await page.locator('[data-job-id="job-0"]').focus();
  const seen = ["job-0"];
  for (let i = 0; i < 6 * (drawnAtFirst + 5) && seen.length < drawnAtFirst + 5; i++) {
    await page.keyboard.press("Tab");
    const id = await focusedRow(page);
    assert.ok(id !== null, "the focus stays in the queue");
    if (id !== seen.at(-1)) seen.push(id);
  }
  assert.deepEqual(
    seen,
    seen.map((_, i) => `job-${i}`),
  );
  // Back from a row's own box: the last control of the row before it.
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focusedRow(page), seen.at(-2));

  await list(page).evaluate((el) => (el.scrollTop = 0));
  const row = page.locator('[data-job-id="job-3"]');
  await row.focus();
  await list(page).evaluate((el) => (el.scrollTop = el.scrollHeight));
  await page.locator('[data-job-id="job-999"]').waitFor();
  assert.equal(await focusedRow(page), "job-3");
  await page.keyboard.press("Enter");
  await list(page).evaluate((el) => (el.scrollTop = 0));
  await row.getByText("Per-title boost offset").waitFor();
});

test("a selected row's panel pushes the rows below it down", async () => {
  const page = await longQueue();
  await list(page).evaluate((el) => (el.scrollTop = 40 * 116));
  const row = page.locator('[data-job-id="job-41"]');
  await row.click({ position: { x: 12, y: 12 } });
  await row.getByText("Per-title boost offset").waitFor();
  // The list moves the rows below once it has measured the open panel.
  const opened = (rows) => {
    const at = rows.findIndex((r) => r.id === "job-41");
    return at >= 0 && rows[at].bottom - rows[at].top > 250 && rows.every((r, i) => i === 0 || r.top >= rows[i - 1].bottom);
  };
  const rows = await until(() => drawn(page), opened, "the rows laid out around the open panel");
  assert.ok(rows.length < 60, `${rows.length} rows drawn`);
  const at = rows.findIndex((r) => r.id === "job-41");
  assert.ok(rows[at].bottom - rows[at].top > 250, "the panel is open");
  for (let i = 1; i < rows.length; i++) assert.ok(rows[i].top >= rows[i - 1].bottom, `${rows[i].id} starts below ${rows[i - 1].id}`);
});
