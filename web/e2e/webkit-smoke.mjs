// The built page in WebKitGTK (the engine of the real window), driven through WebKitWebDriver
// with WebKit's MiniBrowser under Xvfb, against the mock shell: the page loads, takes a drop,
// shows its rows and runs a job's progress. Usage: node e2e/webkit-smoke.mjs [screenshot.png]
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import assert from "node:assert/strict";
import { serve } from "./harness.mjs";

const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const display = `:${90 + (process.pid % 9)}`;
const port = 4400 + (process.pid % 500);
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

const { server, url } = await serve({ injectMock: true });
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
  await wd("POST", `${s}/url`, { url });
  const run = (script, args = []) => wd("POST", `${s}/execute/sync`, { script, args });
  const waitFor = async (script, what) => {
    for (let i = 0; i < 100; i++) {
      if (await run(script)) return;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}`);
  };
  await waitFor("return !!window.__mock && window.__mock.commands().includes('plugin:event|listen')", "the page to subscribe");
  await waitFor("return document.body.innerText.includes('No files queued')", "the empty state");
  await run("window.__mock.emit('drag-drop', {paths: ['/films/a.mkv', '/films/unreachable.mkv', '/films/b.mkv']})");
  await waitFor("return document.querySelectorAll('[data-job-id]').length === 2", "two rows");
  const text = await run("return document.body.innerText");
  assert.match(text, /2 files added/);
  assert.match(text, /2 added, 1 failed: Path does not exist: \/films\/unreachable\.mkv/);
  await run("window.__mock.setJob({job_id: 'job-1', status: 'processing', progress: 44.5})");
  await waitFor("return document.querySelector('[data-job-id=\"job-1\"]').innerText.includes('45%')", "progress");
  // The theme's colours reach the page (colour mixing included).
  const colours = await run(
    "const b = getComputedStyle(document.body).backgroundColor; const t = getComputedStyle(document.querySelector('[role=tab][aria-selected=true]')).backgroundColor; return [b, t]",
  );
  assert.equal(colours[0], "rgb(10, 14, 20)");
  assert.notEqual(colours[1], "rgba(0, 0, 0, 0)");
  const png = await wd("GET", `${s}/screenshot`);
  if (process.argv[2]) writeFileSync(process.argv[2], Buffer.from(png, "base64"));
  console.log("ok - the page runs in WebKitGTK: drop, rows, progress, theme");
} finally {
  if (session) await wd("DELETE", `/session/${session}`).catch(() => {});
  for (const c of children.reverse()) c.kill();
  server.close();
}
