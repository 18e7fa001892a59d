// Per-event render time with 1,000 jobs, and the sizes of the built script and style sheet.
// Runs the production build in Debian's Chromium with the mock shell. Prints figures only.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const web = fileURLToPath(new URL("..", import.meta.url));
const work = mkdtempSync(join(tmpdir(), "qdrc-page-bench-"));
const build = (mode, outDir) =>
  execFileSync(process.execPath, [join(web, "node_modules/vite/bin/vite.js"), "build", "--mode", mode, "--logLevel", "error"], {
    cwd: web,
    env: { ...process.env, QDRC_PAGE_OUT_DIR: outDir },
    stdio: "inherit",
  });
// Sizes come from the production build; timings from a profiling build of the same sources,
// which lets React report when each commit's render started.
const productionDir = join(work, "production");
const profilingDir = join(work, "profiling");
build("production", productionDir);
build("profiling", profilingDir);
process.env.QDRC_PAGE_OUT_DIR = profilingDir;
const { openPage, startBrowser } = await import("../e2e/harness.mjs");

const JOBS = 1000;
const EVENTS = 300;

function sizes() {
  const assets = join(productionDir, "assets");
  const rows = [];
  for (const f of readdirSync(assets)) {
    const bytes = readFileSync(join(assets, f));
    const br = brotliCompressSync(bytes, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
    });
    rows.push({ file: `/assets/${f}`, bytes: bytes.length, brotli: br.length });
  }
  return rows;
}

const setup = `(() => {
  const statuses = ["pending", "pending", "pending", "completed", "failed", "cancelled"];
  for (let i = 0; i < ${JOBS}; i++) {
    window.__mock.state.jobs.push({
      job_id: "job-" + i, input_path: "/films/library/title " + i + ".mkv",
      output_path: "/films/library/title " + i + ".quillbrook-drc.mkv", preset: "balanced",
      status: statuses[i % statuses.length], progress: 0, message: null, error: null,
      boost_offset: 0, dialogue_boost: 50, listening_mode: "surround", audio_stream_index: null, resumable: false,
    });
  }
})();`;

const browser = await startBrowser();
try {
  const { page, errors, close } = await openPage(browser, { setup });
  // The list draws the rows in view and a screen around them; the heading counts them all.
  await page.waitForFunction((n) => document.body.textContent.includes(`Queue (${n})`) && document.querySelector("[data-job-id]"), JOBS);
  await page.waitForTimeout(500);
  // The queue runs one job at a time: progress events name the running job, and every 50th
  // event that job completes and the next one starts. Each event waits for the frame before it
  // to be drawn, so one event's time is not charged with the previous one's painting.
  const result = await page.evaluate(async (events) => {
    const times = [];
    const renders = [];
    const counts = [];
    const jobs = window.__mock.state.jobs.filter((j) => j.status === "pending");
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    let current = 0;
    for (let k = 0; k < events; k++) {
      const job = jobs[current];
      const finishing = k % 50 === 49;
      const record = finishing ? { ...job, status: "completed", progress: 100 } : { ...job, status: "processing", progress: (k % 50) * 2 + 0.5 };
      const el = document.querySelector(`[data-job-id="${job.job_id}"]`);
      const done = new Promise((resolve) => {
        const mo = new MutationObserver(() => {
          mo.disconnect();
          resolve(performance.now());
        });
        mo.observe(el, { subtree: true, childList: true, characterData: true, attributes: true });
      });
      await frame();
      window.__QDRC_COMMITS__ = [];
      window.__mock.emit("job-progress", record);
      const committed = await done;
      await frame();
      // A row follows its record on its own (one commit) and the root view takes the list in
      // another: the cost of an event is the row's render and commit up to its DOM change,
      // plus the render time of every later commit that the event caused.
      const commits = window.__QDRC_COMMITS__;
      times.push(committed - commits[0].start + commits.slice(1).reduce((t, c) => t + c.actual, 0));
      renders.push(commits.reduce((t, c) => t + c.actual, 0));
      counts.push(commits.length);
      if (finishing) current++;
    }
    const stats = (xs) => {
      xs.sort((a, b) => a - b);
      const q = (p) => xs[Math.min(xs.length - 1, Math.floor(p * xs.length))];
      return { median: q(0.5), p95: q(0.95), max: xs[xs.length - 1], mean: xs.reduce((a, b) => a + b, 0) / xs.length };
    };
    return { total: stats(times), render: stats(renders), commits: stats(counts), drawn: document.querySelectorAll("[data-job-id]").length };
  }, EVENTS);
  if (errors.length) console.log("page errors:", errors);
  await close();
  const line = (r) => `median ${r.median.toFixed(2)} ms, mean ${r.mean.toFixed(2)} ms, p95 ${r.p95.toFixed(2)} ms, max ${r.max.toFixed(2)} ms`;
  console.log(`one "job-progress" event with ${JOBS} jobs listed (${EVENTS} events, profiling build):`);
  const renderGoal = result.total.p95 <= 4 ? "met" : "not met";
  console.log(`  render + commit: ${line(result.total)} (goal <= 4 ms: ${renderGoal} at the 95th percentile)`);
  console.log(`  render only:     ${line(result.render)}`);
  console.log(`  commits per event: median ${result.commits.median}, max ${result.commits.max}`);
  console.log(`  rows drawn: ${result.drawn} of ${JOBS}`);
} finally {
  await browser.close();
}

console.log("built assets (bytes, brotli q11 lgwin22):");
const built = sizes();
for (const r of built) console.log(`  ${r.file}: ${r.bytes} decompressed, ${r.brotli} compressed`);
// Every script counts, the chunks loaded later included: splitting moves bytes, it does not
// make them go away.
const total = (suffix) =>
  built.filter((r) => r.file.endsWith(suffix)).reduce((t, r) => ({ bytes: t.bytes + r.bytes, brotli: t.brotli + r.brotli }), { bytes: 0, brotli: 0 });
const verdict = (t, goal) => `${t.bytes} / ${t.brotli} against ${goal.bytes} / ${goal.brotli}: ${t.bytes <= goal.bytes && t.brotli <= goal.brotli ? "met" : "not met"}`;
console.log(`  script, all files: ${verdict(total(".js"), { bytes: 352870, brotli: 101772 })}`);
console.log(`  style sheet: ${verdict(total(".css"), { bytes: 31373, brotli: 5759 })}`);
rmSync(work, { recursive: true, force: true });
