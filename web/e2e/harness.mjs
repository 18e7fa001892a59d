// Serves the built page on 127.0.0.1 and drives Debian's Chromium through playwright-core.
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import { tmpdir } from "node:os";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
export const DIST = resolve(process.env.QDRC_PAGE_OUT_DIR || join(here, "..", "dist"));
const MOCK = readFileSync(join(here, "mock-shell.js"), "utf8");
const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".txt": "text/plain",
};

/**
 * Serves the built page. With `injectMock`, index.html loads the mock shell before the page's
 * script (for browsers that cannot add init scripts, such as a WebDriver session), and then each
 * of `headScripts` (paths that `route` answers). `route` (decoded path, request, response) may
 * answer a request itself and return true.
 */
export function serve({ injectMock = false, headScripts = [], route } = {}) {
  if (!existsSync(join(DIST, "index.html"))) throw new Error(`No built page in ${DIST}: run npm run build`);
  const server = createServer((req, res) => {
    const raw = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (route && route(raw, req, res)) return;
    const path = normalize(raw).replace(/^(\.\.[/\\])+/, "");
    if (injectMock && path === "/__mock-shell.js") {
      res.writeHead(200, { "content-type": "text/javascript" });
      return res.end(MOCK);
    }
    let file = join(DIST, path);
    if (!file.startsWith(DIST) || !existsSync(file) || path === "/") file = join(DIST, "index.html");
    res.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream" });
    let body = readFileSync(file);
    if (injectMock && file.endsWith("index.html")) {
      const scripts = ["/__mock-shell.js", ...headScripts].map((src) => `<script src="${src}"></script>`).join("");
      body = body.toString().replace("<head>", `<head>${scripts}`);
    }
    res.end(body);
  });
  return new Promise((r) => server.listen(0, "127.0.0.1", () => r({ server, url: `http://127.0.0.1:${server.address().port}/` })));
}

const ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** One Chromium with a fresh profile (its own --user-data-dir) for a whole run. */
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "qdrc-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ARGS,
    viewport: { width: 1100, height: 780 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * A new page on a server of its own (a new origin, so local storage starts empty) with the mock
 * shell. `setup` runs in the page before the app's script.
 */
export async function openPage(browser, { viewport = { width: 1100, height: 780 }, setup, reducedMotion, mock = true } = {}) {
  const { server, url } = await serve();
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: url });
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  await page.emulateMedia({ reducedMotion: reducedMotion || "no-preference" });
  if (mock) await page.addInitScript(MOCK);
  if (setup) await page.addInitScript(setup);
  // Every wait polls for its state up to two minutes: more than a step takes on a busy machine,
  // and a state that never comes still fails, saying what was awaited.
  page.setDefaultTimeout(120_000);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  if (mock) await page.waitForFunction(() => window.__mock.commands().includes("plugin:event|listen"));
  return {
    page,
    url,
    errors,
    close: async () => {
      await page.close();
      server.closeAllConnections?.();
      server.close();
    },
  };
}

/**
 * Waits until no transition or finite animation runs on the page and two more frames are drawn:
 * what the steps before changed is on the screen, and a change they would wrongly cause (a
 * second call, a scroll, a redraw) has had its chance to show. In place of a fixed pause before
 * a check that something did not happen, or before a picture.
 */
export async function settled(page) {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity),
  );
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}
