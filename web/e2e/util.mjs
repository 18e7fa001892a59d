import { after, before } from "node:test";
import { startBrowser, openPage } from "./harness.mjs";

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

export async function waitCalls(page, cmd, count) {
  await page.waitForFunction(([cmd, count]) => window.__mock.calls(cmd).length >= count, [cmd, count]);
  return calls(page, cmd);
}
