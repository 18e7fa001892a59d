import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { startBrowser, openPage } from "./harness.mjs";

export { settled } from "./harness.mjs";

let shots;
/**
 * Where a test's screenshot `name` goes: a folder of its own for each run of a test file, made on
 * first use and left for a person to look at.
 */
export function shotPath(name) {
  shots ??= mkdtempSync(join(tmpdir(), "qdrc-e2e-shots-"));
  return join(shots, name);
}

/** One browser per test file; `fresh()` gives a new page on a new origin. */
export function useBrowser() {
  const ctx = { browser: null, open: [] };
  before(async () => {
    ctx.browser = await startBrowser();
  });
  after(async () => {
    for (const p of ctx.open) await p.close().catch(() => {});
    await ctx.browser?.close();
  });
  return {
    async fresh(options) {
      const p = await openPage(ctx.browser, options);
      ctx.open.push(p);
      return p;
    },
  };
}

export const dropOnWindow = (page, paths) =>
  page.evaluate((paths) => window.__mock.emit("drag-drop", { paths, position: { x: 10, y: 10 } }), paths);

export const calls = (page, cmd) => page.evaluate((cmd) => window.__mock.calls(cmd), cmd);

export const row = (page, name) => page.locator("[data-job-id]").filter({ has: page.getByText(name, { exact: true }).first() });

export async function addFiles(page, paths) {
  await dropOnWindow(page, paths);
  await page.getByRole("heading", { name: `Queue (${paths.length})` }).waitFor();
}

/**
 * Reads `probe()` (which may be async) again and again until `holds` is true of what it gave, and
 * returns that; after `timeout` ms fails naming `what` and the last value read. For states that
 * settle some time after the step that causes them (a scroll, a layout), where a fixed pause
 * would depend on the machine's speed.
 */
export async function until(probe, holds, what, timeout = 120_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const seen = await probe();
    if (holds(seen)) return seen;
    if (Date.now() > deadline) throw new Error(`${what}: not so after ${timeout / 1000} s; last seen: ${JSON.stringify(seen)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export async function waitCalls(page, cmd, count) {
  await page.waitForFunction(([cmd, count]) => window.__mock.calls(cmd).length >= count, [cmd, count]);
  return calls(page, cmd);
}
