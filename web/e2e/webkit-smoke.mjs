// The built page in WebKitGTK (the engine of the real window), driven through WebKitWebDriver
// with WebKit's MiniBrowser under Xvfb, against the mock shell: the page loads, takes a drop,
// shows its rows and runs a job's progress. Usage: node e2e/webkit-smoke.mjs [screenshot.png]
import assert from "node:assert/strict";
import { serve } from "./harness.mjs";
import { openWebKit } from "./webkit.mjs";

const { server, url } = await serve({ injectMock: true });
let browser;
try {
  browser = await openWebKit(url, { displayBase: 90, portBase: 4400 });
  const { run, waitFor } = browser;
  await waitFor("return !!window.__mock && window.__mock.commands().includes('plugin:event|listen')", "the page to subscribe");
  await waitFor("return document.body.innerText.includes('No files queued')", "the empty state");
  await run("window.__mock.emit('drag-drop', {paths: ['/films/a.mkv', '/films/unreachable.mkv', '/films/b.mkv']})");
  await waitFor("return document.querySelectorAll('[data-job-id]').length === 2", "two rows");
  const text = await run("return document.body.innerText");
  assert.match(text, /2 files added/);
  assert.match(text, /2 added, 1 failed:\s*unreachable\.mkv — Path does not exist: \/films\/unreachable\.mkv/);
  await run("window.__mock.setJob({job_id: 'job-1', status: 'processing', progress: 44.5})");
  await waitFor("return document.querySelector('[data-job-id=\"job-1\"]').innerText.includes('45%')", "progress");
  // The theme's colours reach the page (colour mixing included).
  const colours = await run(
    "const b = getComputedStyle(document.body).backgroundColor; const t = getComputedStyle(document.querySelector('[role=tab][aria-selected=true]')).backgroundColor; return [b, t]",
  );
  assert.equal(colours[0], "rgb(10, 14, 20)");
  assert.notEqual(colours[1], "rgba(0, 0, 0, 0)");
  await browser.screenshot(process.argv[2]);
  console.log("ok - the page runs in WebKitGTK: drop, rows, progress, theme");
} finally {
  await browser?.close();
  server.close();
}
