// Preview benchmark: time from opening the preview dialog to both waveforms drawn for a pair of
// 30-second clips that already exist (goal: at most 300 ms), and the player's work per display
// frame while a track plays (goal: no frame over 16 ms). Prints figures; asserts nothing.
// Opens are timed twice: with clips the page has not seen yet (every round a new pair, so they
// are fetched and decoded) and reopening the same pair. The page's stage measures (fetch,
// decode, peaks, player start → drawn) are printed as medians of the slower clip of each round.
//   npm run build && node bench/preview-bench.mjs [rounds]
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage, startBrowser } from "../e2e/harness.mjs";
import { clipServer, SCENE } from "../e2e/media.mjs";

import { loadavg } from "node:os";
const ROUNDS = Number(process.argv[2] || 10);
const SECONDS = 30;

const clips = await clipServer();

/** The clip pair as the program makes it (AAC in M4A, 48 kHz stereo), and as WAV. */
function makePairs() {
  const pairs = {};
  const wav = (name, level) => clips.write(name, { seconds: SECONDS, rate: 48000, channels: 2, freq: 220, level: (t) => level(t, SECONDS) });
  pairs.wav = [wav("bench_orig.wav", SCENE.original), wav("bench_proc.wav", SCENE.processed)];
  try {
    const m4a = (name, volume) => {
      const out = join(clips.dir, name);
      execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `sine=f=220:d=${SECONDS}:r=48000`, "-af", `volume=${volume},pan=stereo|c0=c0|c1=c0`, "-c:a", "aac", "-b:a", "192k", out]);
      return out;
    };
    pairs.m4a = [m4a("bench_orig.m4a", 0.9), m4a("bench_proc.m4a", 0.5)];
  } catch {
    // No ffmpeg: WAV only.
  }
  return pairs;
}

/**
 * A copy of the clip with one byte changed where it alters no sound (the last data byte of a
 * WAV, the minor version of an MP4's file type), so that it is new to the page.
 */
function variant(path, n) {
  const bytes = readFileSync(path);
  const at = path.endsWith(".wav") ? bytes.length - 1 : 12;
  bytes[at] = (bytes[at] + n) & 255;
  const out = path.replace(/(\.\w+)$/, `_${n}$1`);
  writeFileSync(out, bytes);
  return out;
}

const FRAME_PROBE = `(() => {
  const raf = window.requestAnimationFrame.bind(window);
  window.__frameWork = [];
  window.__frameStamps = [];
  window.requestAnimationFrame = (cb) => raf((ts) => {
    const t0 = performance.now();
    cb(ts);
    window.__frameWork.push(performance.now() - t0);
    window.__frameStamps.push(ts);
  });
  window.__longTasks = [];
  try {
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration }); })
      .observe({ type: "longtask", buffered: true });
  } catch {}
})();`;

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, median: q(0.5), p90: q(0.9), p99: q(0.99), max: s[s.length - 1] };
};
const ms = (x) => `${x.toFixed(1)} ms`;

const load = () => loadavg().map((x) => x.toFixed(1)).join(", ");
console.log(`load average at start: ${load()}`);
const browser = await startBrowser();
try {
  const pairs = makePairs();
  for (const [format, [original, processed]] of Object.entries(pairs)) {
    const { page, close } = await openPage(browser, { setup: clips.mapping + FRAME_PROBE });
    const answerWith = (original, processed) =>
      page.evaluate(
        ({ original, processed }) => {
          window.__mock.state.overrides.generate_previews_command = () => ({
            clips: [{ segment_kind: "quiet", original_path: original, processed_path: processed, start_secs: 60, original_loudness: null, processed_loudness: null }],
            cached: true,
            analysis: null,
          });
        },
        { original, processed },
      );
    await answerWith(original, processed);
    await page.evaluate(() => window.__mock.emit("drag-drop", { paths: ["/media/bench.mkv"], position: { x: 1, y: 1 } }));
    await page.getByRole("button", { name: "Preview" }).waitFor();

    /** One open: click → both waveforms drawn, the longest task meanwhile and the stage measures. */
    const openOnce = () =>
      page.evaluate(
        () =>
          new Promise((resolve, reject) => {
            performance.clearMeasures();
            const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Preview");
            const t0 = performance.now();
            const seen = () => {
              const canvas = document.querySelector("canvas[data-drawn=true]");
              const failed = document.querySelector("[role=dialog] [role=alert]");
              if (failed) reject(new Error(failed.textContent));
              if (!canvas) return false;
              const t1 = performance.now();
              const blocks = window.__longTasks.filter((e) => e.start >= t0 && e.start <= t1).map((e) => e.duration);
              // The player's own measure ends in the same task as the drawing that was seen.
              setTimeout(() => {
                const stages = {};
                for (const m of performance.getEntriesByType("measure")) {
                  if (!m.name.startsWith("preview ")) continue;
                  const name = m.name.slice("preview ".length);
                  stages[name] = Math.max(stages[name] ?? 0, m.duration);
                  if (name === "waveforms") stages["player start"] = m.startTime - t0;
                }
                resolve({ open: t1 - t0, longTask: Math.max(0, ...blocks), stages });
              });
              return true;
            };
            const observer = new MutationObserver(() => seen() && observer.disconnect());
            observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-drawn"] });
            button.click();
          }),
      );
    const closeDialog = async () => {
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
    };
    const report = (label, results) => {
      const o = stats(results.map((r) => r.open));
      console.log(`  ${label}: median ${ms(o.median)}, p90 ${ms(o.p90)}, max ${ms(o.max)} (goal ≤ 300 ms); longest main-thread task ${ms(Math.max(...results.map((r) => r.longTask)))}`);
      const names = ["player start", "fetch", "decode", "peaks", "waveforms"];
      const parts = names
        .filter((n) => results.some((r) => n in r.stages))
        .map((n) => `${n} ${ms(stats(results.filter((r) => n in r.stages).map((r) => r.stages[n])).median)}`);
      console.log(`    stages (median, slower clip): ${parts.join(", ")}`);
    };

    // The first open also compiles the page's code and warms the decoder: not counted.
    const first = await openOnce();
    await closeDialog();
    const reopen = [];
    for (let round = 0; round < ROUNDS; round++) {
      reopen.push(await openOnce());
      await closeDialog();
    }
    const cold = [];
    for (let round = 0; round < ROUNDS; round++) {
      await answerWith(variant(original, round + 1), variant(processed, round + 1));
      cold.push(await openOnce());
      // The dialog of the last round stays open for the playing test below.
      if (round < ROUNDS - 1) await closeDialog();
    }
    console.log(`${format}, ${SECONDS} s stereo 48 kHz pair, ${ROUNDS} opens each (first open ${ms(first.open)} not counted), load average ${load()}:`);
    report("open → both waveforms drawn, clips new to the page", cold);
    report("open → both waveforms drawn, same clips again", reopen);
    // How fast this browser runs right now: copying one decoded 30-second stereo clip's samples
    // takes a few milliseconds on an idle machine.
    const copy = await page.evaluate((samples) => {
      const a = new Float32Array(samples);
      const t = performance.now();
      for (let i = 0; i < 5; i++) a.slice();
      return (performance.now() - t) / 5;
    }, SECONDS * 48000 * 2);
    console.log(`  speed check: copying one clip's samples took ${ms(copy)}`);
    console.log(`  (tasks under 50 ms are not reported by the browser)`);

    // Frame work while playing: the playhead's callback, which also redraws the canvas.
    await page.evaluate(() => {
      window.__frameWork.length = 0;
      window.__frameStamps.length = 0;
    });
    await page.getByRole("button", { name: "Processed" }).click();
    await page.waitForTimeout(3000);
    await page.getByRole("button", { name: "Processed" }).click();
    const { work, stamps } = await page.evaluate(() => ({ work: window.__frameWork, stamps: window.__frameStamps }));
    const w = stats(work);
    const gaps = stamps.slice(1).map((t, i) => t - stamps[i]);
    const g = stats(gaps);
    console.log(`  playing 3 s: ${w.n} frames; work per frame median ${ms(w.median)}, p99 ${ms(w.p99)}, max ${ms(w.max)}; frames over 16 ms: ${work.filter((x) => x > 16).length} (goal 0)`);
    console.log(`  frame intervals: median ${ms(g.median)}, p99 ${ms(g.p99)}, max ${ms(g.max)}`);
    await close();
  }
} finally {
  await browser.close();
  clips.close();
  console.log(`load average at end: ${load()}`);
}
