import { test } from "node:test";
import assert from "node:assert/strict";
import { addFiles, row, settled, shotPath, useBrowser } from "./util.mjs";

const b = useBrowser();

// Every button without visible text must carry both an accessible name and a tooltip.
const iconOnlyButtons = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("button, [role=button]")]
      // Switches are named by their bound <label>.
      .filter((el) => el.textContent.trim() === "" && !(el.labels && el.labels.length > 0))
      .map((el) => ({ label: el.getAttribute("aria-label"), title: el.getAttribute("title") })),
  );

test("icon-only buttons have accessible names and tooltips in every state", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/a.mkv", "/films/b.mkv", "/films/c.mkv"]);
  await page.evaluate(() => {
    window.__mock.setJob({ job_id: "job-1", status: "completed", progress: 100 });
    window.__mock.setJob({ job_id: "job-2", status: "processing", progress: 40 });
  });
  await row(page, "b.mkv").getByRole("button", { name: "Cancel job" }).waitFor();
  const buttons = await iconOnlyButtons(page);
  const labels = buttons.map((x) => x.label).sort();
  assert.deepEqual(labels, ["Cancel job", "Copy full path", "Copy full path", "Copy full path", "Pause queue", "Remove from queue", "Remove from queue", "Settings", "Show in folder"]);
  for (const x of buttons) assert.ok(x.title, `${x.label} has a tooltip`);
  assert.equal(await page.getByRole("button", { name: "Cancel job" }).getAttribute("title"), "Cancel");
});

test("keyboard: Tab reaches controls with a visible focus ring, Enter selects a row, Space flips a switch", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/a.mkv", "/films/b.mkv"]);
  await page.keyboard.press("Tab");
  const first = await page.evaluate(() => document.activeElement.getAttribute("aria-label"));
  assert.equal(first, "Settings");
  // A keyboard-focused control shows a ring or the 2px accent outline.
  const focusStyle = await page.evaluate(() => {
    const s = getComputedStyle(document.activeElement);
    return { shadow: s.boxShadow, outline: `${s.outlineStyle} ${s.outlineWidth}` };
  });
  assert.ok(focusStyle.shadow !== "none" || focusStyle.outline === "solid 2px", JSON.stringify(focusStyle));

  // Tab on to the night-mode switch and flip it with Space.
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press("Tab");
    if ((await page.evaluate(() => document.activeElement.id)) === "night-mode") break;
  }
  await page.keyboard.press(" ");
  assert.equal(await page.getByRole("switch", { name: "Night mode" }).getAttribute("aria-checked"), "true");

  // The row of a.mkv (job-1) is not selected; focus it and press Enter.
  const a = row(page, "a.mkv");
  assert.equal(await a.getAttribute("aria-pressed"), "false");
  await a.focus();
  const outline = await a.evaluate((el) => getComputedStyle(el).outlineStyle);
  assert.equal(outline, "solid");
  await page.keyboard.press("Enter");
  assert.equal(await a.getAttribute("aria-pressed"), "true");
  assert.equal(await row(page, "b.mkv").getAttribute("aria-pressed"), "false");
  await a.getByText("Per-title preset").waitFor();
  // A pointer click on a button leaves no outline.
  await page.getByRole("tab", { name: "Pending" }).click();
  const clicked = await page.getByRole("tab", { name: "Pending" }).evaluate((el) => getComputedStyle(el).outlineStyle);
  assert.equal(clicked, "none");
});

test("the filter tabs form a named tab list with the active one selected and pressed", async () => {
  const { page } = await b.fresh();
  const list = page.getByRole("tablist", { name: "Queue filter" });
  assert.deepEqual(await list.getByRole("tab").allTextContents(), ["All", "Pending", "Finished"]);
  await list.getByRole("tab", { name: "Finished" }).click();
  assert.equal(await list.getByRole("tab", { name: "Finished" }).getAttribute("aria-selected"), "true");
  assert.equal(await list.getByRole("tab", { name: "Finished" }).getAttribute("aria-pressed"), "true");
  assert.equal(await list.getByRole("tab", { name: "All" }).getAttribute("aria-selected"), "false");
  await page.getByText("No finished jobs yet", { exact: true }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Browse files" }).count(), 0);
});

test("with reduced motion the empty state and progress shine do not animate", async () => {
  const { page } = await b.fresh({ reducedMotion: "reduce" });
  const fade = await page.locator(".animate-fade-in").first().evaluate((el) => getComputedStyle(el).animationName);
  assert.equal(fade, "none");
  await addFiles(page, ["/films/a.mkv"]);
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 40 }));
  const shine = await page.locator(".progress-shimmer").evaluate((el) => getComputedStyle(el, "::after").animationName);
  assert.equal(shine, "none");
});

test("closing the settings sheet or the preview dialog gives focus back to the button that opened it", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/a.mkv", "/films/b.mkv"]);
  const focused = () => page.evaluate(() => document.activeElement.getAttribute("aria-label") || document.activeElement.textContent);

  await page.getByRole("button", { name: "Settings" }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("dialog", { name: "Settings" }).waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("dialog", { name: "Settings" }).waitFor({ state: "detached" });
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await focused(), "Settings");

  const preview = row(page, "a.mkv").getByRole("button", { name: "Preview" });
  await preview.focus();
  await page.keyboard.press("Enter");
  await page.getByRole("dialog").waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await preview.evaluate((el) => el === document.activeElement), true);
  // The keyboard user goes on from there: the next stop is the row's remove button.
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "Remove from queue");
});

test("focus moves to the nearest control when the pressed one goes: process, cancel, remove, a preview whose row changed", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/a.mkv", "/films/b.mkv", "/films/c.mkv"]);
  const focused = () => page.evaluate(() => document.activeElement.getAttribute("aria-label") || document.activeElement.textContent);
  const keyboardPress = async (locator) => {
    await locator.focus();
    await page.keyboard.press("Enter");
  };

  // "Process 3 files" turns into a disabled "Processing…": the pause button beside it takes over.
  await keyboardPress(page.getByRole("button", { name: "Process 3 files" }));
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 10 }));
  await page.getByRole("button", { name: "Pause queue" }).waitFor();
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await focused(), "Pause queue");

  // The row's "Cancel job" goes with the job's stop: the row itself has the focus.
  await keyboardPress(row(page, "a.mkv").getByRole("button", { name: "Cancel job" }));
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "cancelled", progress: 10 }));
  await row(page, "a.mkv").getByRole("button", { name: "Remove from queue" }).waitFor();
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await focused(), "a.mkv, Cancelled");

  // "Remove from queue": the next row, and for the last one the row before it.
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-2", status: "completed", progress: 100 }));
  await keyboardPress(row(page, "a.mkv").getByRole("button", { name: "Remove from queue" }));
  await page.getByRole("heading", { name: "Queue (2)" }).waitFor();
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await focused(), "b.mkv, Completed");
  await keyboardPress(row(page, "c.mkv").getByRole("button", { name: "Remove from queue" }));
  await page.getByRole("heading", { name: "Queue (1)" }).waitFor();
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await focused(), "b.mkv, Completed");
  await keyboardPress(row(page, "b.mkv").getByRole("button", { name: "Remove from queue" }));
  await page.getByRole("heading", { name: "Queue (0)" }).waitFor();
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await focused(), "Browse files");

  // A preview closed after its row's job started: the row, as its button is gone.
  await addFiles(page, ["/films/d.mkv"]);
  await keyboardPress(row(page, "d.mkv").getByRole("button", { name: "Preview" }));
  await page.getByRole("dialog").waitFor();
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-4", status: "processing", progress: 1 }));
  await row(page, "d.mkv").getByRole("button", { name: "Preview" }).waitFor({ state: "detached" });
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await focused(), "d.mkv, Processing");
  await page.screenshot({ path: shotPath("focus-after-preview-1100x780.png") });
});

// The contrast of a button's text against its own face, as drawn: every colour is read through
// a canvas (whatever CSS colour space it is given in) and laid over what lies behind it.
const labelContrast = (locator) =>
  locator.evaluate((el) => {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    const rgba = (css) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = css;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      return [r / 255, g / 255, b / 255, a / 255];
    };
    const over = ([r, g, b, a], under) => [r * a + under[0] * (1 - a), g * a + under[1] * (1 - a), b * a + under[2] * (1 - a)];
    const layers = [];
    for (let n = el.parentElement; n; n = n.parentElement) layers.push(rgba(getComputedStyle(n).backgroundColor));
    let backdrop = [0, 0, 0];
    for (const layer of layers.reverse()) backdrop = over(layer, backdrop);
    const style = getComputedStyle(el);
    const opacity = Number(style.opacity);
    const face = over(rgba(style.backgroundColor), backdrop);
    const text = over(rgba(style.color), face);
    const shown = (c) => over([...c, opacity], backdrop);
    const lum = (c) => {
      const [r, g, b] = c.map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [hi, lo] = [lum(shown(text)), lum(shown(face))].sort((a, b) => b - a);
    return (hi + 0.05) / (lo + 0.05);
  });

test("the label of the disabled Processing… button reads at 4.5:1 or more", async () => {
  const { page } = await b.fresh();
  await addFiles(page, ["/films/a.mkv", "/films/b.mkv"]);
  await page.getByRole("button", { name: "Process 2 files" }).click();
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 10 }));
  const busy = page.getByRole("button", { name: "Processing…" });
  await busy.waitFor();
  assert.equal(await busy.isDisabled(), true);
  // The button eases into its disabled colours: they are read once the transition has ended.
  await settled(page);
  const ratio = await labelContrast(busy);
  assert.ok(ratio >= 4.5, `contrast ${ratio.toFixed(2)}:1`);
});
