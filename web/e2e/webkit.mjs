// WebKitGTK, the engine of the real window, for the page's checks: WebKit's MiniBrowser driven
// through WebKitWebDriver under a private Xvfb display.
import { spawn } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

/** Polls `check` (async) every 100 ms until it is true; after `timeout` ms throws `what`. */
async function poll(check, what, timeout) {
  const deadline = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out after ${timeout / 1000} s waiting for ${what}`);
    await sleep(100);
  }
}

/**
 * Starts Xvfb and WebKitWebDriver and opens `url` in a 1100 × 780 window. The display and the
 * driver's port are offset by the process id from `displayBase` and `portBase`, so that checks
 * running side by side do not meet. `close()` ends the session and the two processes.
 */
export async function openWebKit(url, { displayBase, portBase }) {
  const display = `:${displayBase + (process.pid % 9)}`;
  const port = portBase + (process.pid % 500);
  const children = [];
  const start = (cmd, args, env = {}) => {
    const c = spawn(cmd, args, { stdio: "ignore", env: { ...process.env, ...env } });
    children.push(c);
    return c;
  };
  const wd = async (method, path, body) => {
    const r = await fetch(`http://127.0.0.1:${port}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (json.value && json.value.error) throw new Error(`${path}: ${json.value.error}: ${json.value.message}`);
    return json.value;
  };

  let session;
  const close = async () => {
    if (session) await wd("DELETE", `/session/${session}`).catch(() => {});
    for (const c of children.reverse()) c.kill();
  };
  try {
    // Each waits until the other is ready: its socket, its answer; not for a fixed time.
    start("Xvfb", [display, "-screen", "0", "1280x900x24", "-nolisten", "tcp"]);
    await poll(async () => existsSync(`/tmp/.X11-unix/X${display.slice(1)}`), `Xvfb on ${display}`, 60_000);
    start("WebKitWebDriver", [`--port=${port}`], { DISPLAY: display });
    const answers = () => wd("GET", "/status").then(() => true, () => false);
    await poll(answers, `WebKitWebDriver on port ${port}`, 60_000);
    session = (
      await wd("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } },
      })
    ).sessionId;
    const s = `/session/${session}`;
    await wd("POST", `${s}/window/rect`, { width: 1100, height: 780 });
    await wd("POST", `${s}/url`, { url });

    const run = (script, args = []) => wd("POST", `${s}/execute/sync`, { script, args });
    return {
      wd,
      run,
      /**
       * Polls `script` every 100 ms until it is true, for up to two minutes (more than any state
       * takes to come on a busy machine); `detail` is a script whose answer the error carries.
       */
      async waitFor(script, what, { timeout = 120_000, detail } = {}) {
        const deadline = Date.now() + timeout;
        while (!(await run(script))) {
          if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${detail ? `: ${await run(detail)}` : ""}`);
          await sleep(100);
        }
      },
      /** A real pointer click through the driver (a start of playback needs a user's gesture). */
      async press(css) {
        const el = await wd("POST", `${s}/element`, { using: "css selector", value: css });
        await wd("POST", `${s}/element/${Object.values(el)[0]}/click`, {});
      },
      /** A screenshot of the window, written to `file` when one is given. */
      async screenshot(file) {
        const png = await wd("GET", `${s}/screenshot`);
        if (file) writeFileSync(file, Buffer.from(png, "base64"));
      },
      close,
    };
  } catch (e) {
    await close();
    throw e;
  }
}
