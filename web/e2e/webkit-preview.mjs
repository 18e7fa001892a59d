// The preview player in WebKitGTK, the engine of the real window: WebKitWebDriver with WebKit's
// MiniBrowser under Xvfb, against the mock shell. Clips made by FFmpeg the way the program makes
// them (AAC in M4A, 30 s) are fetched, decoded (peaks in a worker), drawn, played and seeked.
// Usage: node e2e/webkit-preview.mjs [screenshot.png]       (npm run build first)
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import assert from "node:assert/strict";
import { DIST } from "./harness.mjs";
import { assetMapping, clipServer } from "./media.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const MOCK = readFileSync(join(here, "mock-shell.js"), "utf8");
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const display = `:${110 + (process.pid % 9)}`;
const port = 5000 + (process.pid % 500);
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".m4a": "audio/mp4" };

const clips = await clipServer(); // only its folder: the clips are served from the page's origin here
const m4a = (name, volume) => {
  const out = join(clips.dir, name);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=330:d=30:r=48000", "-af", `volume=${volume},pan=stereo|c0=c0|c1=c0`, "-c:a", "aac", "-b:a", "192k", out]);
  return out;
};
const original = m4a("preview_quiet_orig.m4a", 0.3);
const processed = m4a("preview_quiet_proc.m4a", 0.8);

let base;
const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
  if (path === "/__mock-shell.js") return res.writeHead(200, { "content-type": "text/javascript" }).end(MOCK);
  if (path === "/__asset-map.js") return res.writeHead(200, { "content-type": "text/javascript" }).end(assetMapping(base + "__clips/"));
  if (path.startsWith("/__clips/")) {
    const file = resolve(path.slice("/__clips/".length));
    if (!file.startsWith(clips.dir + "/") || !existsSync(file)) return res.writeHead(404).end();
    const bytes = readFileSync(file);
    const size = statSync(file).size;
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || "");
    const type = { "content-type": "audio/mp4", "accept-ranges": "bytes" };
    if (!range) return res.writeHead(200, { ...type, "content-length": size }).end(bytes);
    const start = Number(range[1]);
    const end = range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
    return res.writeHead(206, { ...type, "content-range": `bytes ${start}-${end}/${size}`, "content-length": end - start + 1 }).end(bytes.subarray(start, end + 1));
  }
  let file = join(DIST, path);
  if (!file.startsWith(DIST) || !existsSync(file) || path === "/") file = join(DIST, "index.html");
  let body = readFileSync(file);
  if (file.endsWith("index.html")) body = body.toString().replace("<head>", '<head><script src="/__mock-shell.js"></script><script src="/__asset-map.js"></script>');
  res.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream" }).end(body);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
base = `http://127.0.0.1:${server.address().port}/`;

const children = [];
const start = (cmd, args, env = {}) => {
  const c = spawn(cmd, args, { stdio: "ignore", env: { ...process.env, ...env } });
  children.push(c);
  return c;
};
async function wd(method, path, body) {
  const r = await fetch(`http://127.0.0.1:${port}${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await r.json();
  if (json.value && json.value.error) throw new Error(`${path}: ${json.value.error}: ${json.value.message}`);
  return json.value;
}

let session;
try {
  start("Xvfb", [display, "-screen", "0", "1280x900x24", "-nolisten", "tcp"]);
  await sleep(500);
  start("WebKitWebDriver", [`--port=${port}`], { DISPLAY: display });
  for (let i = 0; i < 50; i++) {
    try {
      await wd("GET", "/status");
      break;
    } catch {
      await sleep(100);
    }
  }
  session = (
    await wd("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } },
    })
  ).sessionId;
  const s = `/session/${session}`;
  await wd("POST", `${s}/window/rect`, { width: 1100, height: 780 });
  await wd("POST", `${s}/url`, { url: base });
  const run = (script, args = []) => wd("POST", `${s}/execute/sync`, { script, args });
  const waitFor = async (script, what, tries = 200) => {
    for (let i = 0; i < tries; i++) {
      if (await run(script)) return;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}: ${await run("return document.querySelector('[role=dialog]')?.innerText ?? ''")}`);
  };
  // Real pointer input through the driver: a start of playback needs a user's gesture.
  const press = async (css) => {
    const el = await wd("POST", `${s}/element`, { using: "css selector", value: css });
    await wd("POST", `${s}/element/${Object.values(el)[0]}/click`, {});
  };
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
  await waitFor("return document.querySelector('audio[data-track=\"original\"]').currentTime > 0.5", "the original to play", 100);
  await click("Processed");
  const [o, p] = await run(
    "return ['original', 'processed'].map((k) => { const a = document.querySelector(`audio[data-track=${k}]`); return { t: a.currentTime, paused: a.paused }; })",
  );
  assert.equal(o.paused, true);
  assert.equal(p.paused, false);
  // The processed clip went on from where the original stopped (it has played on a little since
  // the click; the browser tests check the moment itself).
  assert.ok(p.t >= o.t - 0.05 && p.t < o.t + 1.5, JSON.stringify({ o, p }));
  await press("canvas"); // the middle of the waveform: 15 s of 30
  await waitFor("const a = document.querySelector('audio[data-track=\"processed\"]'); return a.currentTime >= 15 && a.currentTime < 16 && !a.paused", "the seek to land and play on", 50);
  const pressed = await run("return [...document.querySelectorAll('[role=dialog] button[data-track]')].map((b) => b.getAttribute('aria-pressed'))");
  console.log("  pressed:", JSON.stringify(pressed), JSON.stringify(await audio("processed")));
  await sleep(500);
  const png = await wd("GET", `${s}/screenshot`);
  if (process.argv[2]) writeFileSync(process.argv[2], Buffer.from(png, "base64"));
  console.log("ok - the preview player runs in WebKitGTK: decode, draw, play, switch, seek");
} finally {
  if (session) await wd("DELETE", `/session/${session}`).catch(() => {});
  for (const c of children.reverse()) c.kill();
  server.close();
  clips.close();
}
