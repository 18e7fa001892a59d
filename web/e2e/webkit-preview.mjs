// The preview player in WebKitGTK, the engine of the real window: WebKitWebDriver with WebKit's
// MiniBrowser under Xvfb, against the mock shell. Clips made by FFmpeg the way the program makes
// them (AAC in M4A, 30 s) are fetched, decoded (peaks in a worker), drawn, played and seeked.
// Usage: node e2e/webkit-preview.mjs [screenshot.png]       (npm run build first)
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import assert from "node:assert/strict";
import { serve } from "./harness.mjs";
import { assetMapping, clipServer, sendFile } from "./media.mjs";
import { openWebKit } from "./webkit.mjs";

const clips = await clipServer(); // only its folder: the clips are served from the page's origin here
const m4a = (name, volume) => {
  const out = join(clips.dir, name);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=330:d=30:r=48000", "-af", `volume=${volume},pan=stereo|c0=c0|c1=c0`, "-c:a", "aac", "-b:a", "192k", out]);
  return out;
};
const original = m4a("preview_quiet_orig.m4a", 0.3);
const processed = m4a("preview_quiet_proc.m4a", 0.8);

let base;
const { server, url } = await serve({
  injectMock: true,
  headScripts: ["/__asset-map.js"],
  route(path, req, res) {
    if (path === "/__asset-map.js") {
      res.writeHead(200, { "content-type": "text/javascript" }).end(assetMapping(base + "__clips/"));
      return true;
    }
    if (!path.startsWith("/__clips/")) return false;
    const file = resolve(path.slice("/__clips/".length));
    if (!file.startsWith(clips.dir + "/") || !existsSync(file)) res.writeHead(404).end();
    else sendFile(req, res, file, "audio/mp4");
    return true;
  },
});
base = url;

let browser;
try {
  browser = await openWebKit(base, { displayBase: 110, portBase: 5000 });
  const { run, press } = browser;
  const waitFor = (script, what) =>
    browser.waitFor(script, what, { detail: "return document.querySelector('[role=dialog]')?.innerText ?? ''" });
  const click = (text) => press(`[role=dialog] button[data-track="${text.toLowerCase()}"]`);
  const audio = (track) => run(`const a = document.querySelector('audio[data-track="${track}"]'); return { t: a.currentTime, paused: a.paused, error: a.error && a.error.code }`);

  await waitFor("return !!window.__mock && window.__mock.commands().includes('plugin:event|listen')", "the page to subscribe");
  await run(
    `window.__mock.state.overrides.generate_previews_command = () => ({ clips: [{ segment_kind: "quiet", original_path: ${JSON.stringify(original)}, processed_path: ${JSON.stringify(processed)}, start_secs: 61, original_loudness: { integrated_lufs: -30, short_term_lufs: -29, gain_reduction_db: 0 }, processed_loudness: { integrated_lufs: -23, short_term_lufs: -22.5, gain_reduction_db: -3 } }], cached: false, analysis: null })`,
  );
  await run("window.__mock.emit('drag-drop', {paths: ['/films/a.mkv']})");
  await waitFor("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Preview')", "the Preview button");
  await run(`
    const t0 = performance.now();
    new MutationObserver((_, o) => {
      if (document.querySelector("canvas[data-drawn=true]")) { window.__drawnAfter = performance.now() - t0; o.disconnect(); }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-drawn"] });
    [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Preview').click();`);
  await waitFor("return document.querySelector('canvas')?.dataset.drawn === 'true'", "both waveforms drawn");
  console.log(`  dialog open → both waveforms drawn (30 s AAC pair): ${(await run("return window.__drawnAfter")).toFixed(0)} ms`);
  const worker = await run("return performance.getEntriesByType('resource').some((e) => e.name.includes('peaks.worker'))");
  console.log(`  peaks in a worker: ${worker}`);

  await click("Original");
  await waitFor("return document.querySelector('audio[data-track=\"original\"]').currentTime > 0.5", "the original to play");
  await click("Processed");
  const [o, p] = await run(
    "return ['original', 'processed'].map((k) => { const a = document.querySelector(`audio[data-track=${k}]`); return { t: a.currentTime, paused: a.paused }; })",
  );
  assert.equal(o.paused, true);
  assert.equal(p.paused, false);
  // The processed clip went on from where the original stopped (it has played on a little since
  // the click; the browser tests check the moment itself).
  assert.ok(p.t >= o.t - 0.05 && p.t < o.t + 1.5, JSON.stringify({ o, p }));
  // The position is taken as the track starts its seek: a look a round trip later would also
  // count what a busy machine let it play meanwhile.
  await run("const a = document.querySelector('audio[data-track=\"processed\"]'); a.addEventListener('seeking', () => (window.__seekAt = a.currentTime), { once: true })");
  await press("canvas"); // the middle of the waveform: 15 s of 30
  await waitFor("const a = document.querySelector('audio[data-track=\"processed\"]'); return window.__seekAt !== undefined && a.currentTime > window.__seekAt && !a.paused", "the seek to land and play on");
  const seekAt = await run("return window.__seekAt");
  assert.ok(Math.abs(seekAt - 15) < 0.2, `the seek landed at ${seekAt} s`);
  const pressed = await run("return [...document.querySelectorAll('[role=dialog] button[data-track]')].map((b) => b.getAttribute('aria-pressed'))");
  console.log("  pressed:", JSON.stringify(pressed), JSON.stringify(await audio("processed")));
  // The picture once the buttons' transitions have ended.
  await waitFor(
    "return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity)",
    "the transitions to end",
  );
  await browser.screenshot(process.argv[2]);
  console.log("ok - the preview player runs in WebKitGTK: decode, draw, play, switch, seek");
} finally {
  await browser?.close();
  server.close();
  clips.close();
}
