import { test } from "node:test";
import assert from "node:assert/strict";
import { calls, settled, shotPath, useBrowser, waitCalls } from "./util.mjs";

const b = useBrowser();

const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("quillbrook-drc-settings")));

async function openSheet(page) {
  await page.getByRole("button", { name: "Settings" }).click();
  const sheet = page.getByRole("dialog", { name: "Settings" });
  await sheet.waitFor();
  return sheet;
}

test("versions, the video switch and the output folder set, copied and cleared", async () => {
  const { page, errors } = await b.fresh({
    setup: () => {
      window.__mock.state.overrides["plugin:app|version"] = () => "1.1.0";
      window.__mock.state.overrides.get_ffmpeg_version = () => "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers";
    },
  });
  const sheet = await openSheet(page);
  await sheet.getByText("v1.1.0").waitFor();
  await sheet.getByText("FFmpeg sidecar: ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers").waitFor();
  await sheet.getByText("Publisher: Brackenmoor, LLC").waitFor();
  await sheet.getByText("Updates are checked automatically on launch.").waitFor();

  const video = sheet.getByRole("switch", { name: "Show video in previews" });
  assert.equal(await video.getAttribute("aria-checked"), "false");
  await video.click();
  assert.equal(await video.getAttribute("aria-checked"), "true");
  assert.equal((await stored(page)).videoPreview, true);

  const folder = sheet.getByRole("textbox", { name: "Output folder" });
  assert.equal(await folder.getAttribute("placeholder"), "Same folder as source");
  assert.equal(await sheet.getByRole("button", { name: "Copy output folder path" }).count(), 0);
  assert.equal(await sheet.getByRole("button", { name: "Clear output folder" }).count(), 0);

  // A cancelled picker changes nothing.
  await page.evaluate(() => (window.__mock.state.dialogAnswer = null));
  await sheet.getByRole("button", { name: "Choose output folder" }).click();
  const [pick] = await waitCalls(page, "plugin:dialog|open", 1);
  assert.deepEqual(pick, { options: { directory: true, multiple: false } });
  assert.equal(await folder.inputValue(), "");
  assert.equal((await stored(page)).outputDir, undefined);

  await page.evaluate(() => (window.__mock.state.dialogAnswer = "/srv/exports/drc"));
  await sheet.getByRole("button", { name: "Choose output folder" }).click();
  await sheet.getByRole("button", { name: "Clear output folder" }).waitFor();
  assert.equal(await folder.inputValue(), "/srv/exports/drc");
  assert.equal((await stored(page)).outputDir, "/srv/exports/drc");
  // The next choice starts in the folder chosen.
  await page.evaluate(() => (window.__mock.state.dialogAnswer = null));
  await sheet.getByRole("button", { name: "Choose output folder" }).click();
  assert.deepEqual((await waitCalls(page, "plugin:dialog|open", 3))[2], { options: { directory: true, multiple: false, defaultPath: "/srv/exports/drc" } });
  await sheet.getByRole("button", { name: "Copy output folder path" }).click();
  await page.waitForFunction(async () => (await navigator.clipboard.readText()) === "/srv/exports/drc");

  await sheet.getByRole("button", { name: "Clear output folder" }).click();
  assert.equal(await folder.inputValue(), "");
  assert.equal("outputDir" in (await stored(page)), false);

  // Reopening shows the last known versions at once and asks again.
  await sheet.getByRole("button", { name: "Close settings" }).click();
  await sheet.waitFor({ state: "detached" });
  await page.evaluate(() => (window.__mock.state.overrides.get_ffmpeg_version = () => window.__mock.rejectWith("FFmpeg error: spawn failed")));
  const again = await openSheet(page);
  await again.getByText("v1.1.0").waitFor();
  await again.getByText("FFmpeg sidecar: unavailable").waitFor();
  assert.equal((await calls(page, "plugin:app|version")).length, 2);
  assert.deepEqual(errors, []);
});

test("a failing version request reads unknown", async () => {
  const { page } = await b.fresh({
    setup: () => {
      window.__mock.state.overrides["plugin:app|version"] = () => window.__mock.rejectWith("Command plugin:app|version not allowed by ACL");
    },
  });
  const sheet = await openSheet(page);
  await sheet.getByText("Quillbrook DRC vunknown", { exact: true }).waitFor();
});

test("export copies the record; import replaces it, and invalid JSON shows the parser's message", async () => {
  const { page } = await b.fresh();
  const sheet = await openSheet(page);
  await sheet.getByRole("button", { name: "Copy JSON" }).click();
  await sheet.getByRole("button", { name: "Copied!" }).waitFor();
  const exported = await page.evaluate(() => navigator.clipboard.readText());
  assert.deepEqual(JSON.parse(exported), await stored(page));
  assert.match(exported, /^\{\n  "preset": "balanced",/);
  await sheet.getByRole("button", { name: "Copy JSON" }).waitFor();

  await sheet.getByRole("button", { name: "Import JSON" }).click();
  const box = sheet.getByRole("textbox", { name: "Paste exported settings" });
  assert.equal(await box.getAttribute("placeholder"), '{"preset":"balanced",...}');
  const apply = sheet.getByRole("button", { name: "Apply" });
  assert.equal(await apply.isDisabled(), true);
  await box.fill("   \n  ");
  assert.equal(await apply.isDisabled(), true);

  const before = await page.evaluate(() => localStorage.getItem("quillbrook-drc-settings"));
  await box.fill('{"preset": "strong",');
  await apply.click();
  const alert = sheet.getByRole("alert");
  await alert.waitFor();
  // The parser's own wording, whatever the engine says.
  const expected = await page.evaluate(() => {
    try {
      JSON.parse('{"preset": "strong",');
    } catch (e) {
      return e.message;
    }
  });
  assert.equal(await alert.innerText(), expected);
  assert.equal(await page.evaluate(() => localStorage.getItem("quillbrook-drc-settings")), before);
  assert.equal(await box.inputValue(), '{"preset": "strong",');

  // Only some keys: the rest take their defaults, and the sheet shows the result at once.
  await box.fill('{"nightMode": true, "videoPreview": true, "outputDir": "/mnt/out"}');
  await apply.click();
  await box.waitFor({ state: "detached" });
  assert.deepEqual(await stored(page), {
    preset: "balanced",
    videoPreview: true,
    dialogueBoost: 50,
    listeningMode: "surround",
    includeLoudnormPreview: true,
    dialogueEnhance: false,
    surroundDialogueMode: false,
    nightMode: true,
    outputDir: "/mnt/out",
  });
  assert.equal(await sheet.getByRole("switch", { name: "Show video in previews" }).getAttribute("aria-checked"), "true");
  assert.equal(await sheet.getByRole("textbox", { name: "Output folder" }).inputValue(), "/mnt/out");

  // An open import box with its text survives closing the sheet; Cancel empties it.
  await sheet.getByRole("button", { name: "Import JSON" }).click();
  await sheet.getByRole("textbox", { name: "Paste exported settings" }).fill("{}");
  await page.keyboard.press("Escape");
  await sheet.waitFor({ state: "detached" });
  // The sidebar follows the import too.
  assert.equal(await page.getByRole("switch", { name: "Night mode" }).getAttribute("aria-checked"), "true");
  const again = await openSheet(page);
  assert.equal(await again.getByRole("textbox", { name: "Paste exported settings" }).inputValue(), "{}");
  await again.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await again.getByRole("textbox", { name: "Paste exported settings" }).count(), 0);
});

test("an import larger than local storage can hold is refused and the saved record stays", async () => {
  const { page } = await b.fresh();
  // Chromium lays the box's 6 MB of text out again at every step (about 5 s each on an idle
  // machine, several times that on a busy one): the steps get room beyond the usual 30 s.
  page.setDefaultTimeout(180_000);
  await page.getByRole("button", { name: /^Strong/ }).click();
  await page.waitForFunction(() => JSON.parse(localStorage.getItem("quillbrook-drc-settings")).preset === "strong");
  const before = await page.evaluate(() => localStorage.getItem("quillbrook-drc-settings"));
  const sheet = await openSheet(page);
  await sheet.getByRole("button", { name: "Import JSON" }).click();
  const big = JSON.stringify({ preset: "gentle", nightMode: true, notes: "x".repeat(6 * 1024 * 1024) });
  await sheet.getByRole("textbox", { name: "Paste exported settings" }).fill(big);
  await sheet.getByRole("button", { name: "Apply" }).click();
  await sheet.getByText(/^These settings were not imported: the settings are larger than local storage can hold \(.+\)\.$/).waitFor();
  for (const viewport of [
    { width: 1100, height: 780 },
    { width: 900, height: 600 },
  ]) {
    await page.setViewportSize(viewport);
    await page.screenshot({ path: shotPath(`import-refused-${viewport.width}x${viewport.height}.png`) });
  }
  assert.equal(await page.evaluate(() => localStorage.getItem("quillbrook-drc-settings")), before);
  await sheet.getByRole("button", { name: "Cancel" }).click();
  await page.keyboard.press("Escape");
  // The controls still show the saved record.
  assert.equal(await page.getByRole("switch", { name: "Night mode" }).getAttribute("aria-checked"), "false");
  assert.equal(await page.getByRole("button", { name: /^Strong/ }).getAttribute("aria-pressed"), "true");
  assert.equal(await page.getByRole("alert").filter({ hasText: "Settings not saved" }).count(), 0);
});

test("a change that cannot be saved is told in a danger alert, and the next one that fits clears it", async () => {
  const { page } = await b.fresh({ viewport: { width: 900, height: 600 } });
  await page.getByRole("button", { name: /^Gentle/ }).click();
  await page.waitForFunction(() => JSON.parse(localStorage.getItem("quillbrook-drc-settings")).preset === "gentle");
  // Another record fills the origin's storage to the brim.
  await page.evaluate(() => {
    let size = 1 << 22;
    let filler = "";
    while (size >= 1) {
      try {
        localStorage.setItem("filler", filler + "y".repeat(size));
        filler += "y".repeat(size);
      } catch {
        size >>= 1;
      }
    }
  });
  // A longer record than the one stored.
  await page.getByRole("button", { name: /^Balanced/ }).click();
  const alert = page.getByRole("alert").filter({ hasText: /^Settings not saved: the settings are larger than local storage can hold \(.+\)\. Changes last only until the window closes\.$/ });
  await alert.waitFor();
  assert.equal(await alert.evaluate((el) => el.getBoundingClientRect().bottom <= window.innerHeight), true);
  await page.screenshot({ path: shotPath("save-failed-900x600.png") });
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("quillbrook-drc-settings")).preset), "gentle");
  await page.evaluate(() => localStorage.removeItem("filler"));
  await page.getByRole("switch", { name: "Night mode" }).click();
  await alert.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("quillbrook-drc-settings")).nightMode), true);
});

test("the Updates link opens through the desktop, and its refusal is shown in About's status line", async () => {
  const { page } = await b.fresh();
  const sheet = await openSheet(page);
  const status = sheet.getByRole("status");
  await status.getByText("Updates are checked automatically on launch.").waitFor();
  await page.evaluate(() => (window.__mock.state.overrides["plugin:opener|open_url"] = () => window.__mock.rejectWith("Failed to open https://updates.brackenmoor.com/quillbrook-drc/: Operation not supported")));
  await sheet.getByRole("link", { name: "Updates" }).click();
  assert.deepEqual(await waitCalls(page, "plugin:opener|open_url", 1), [{ url: "https://updates.brackenmoor.com/quillbrook-drc/" }]);
  await status.getByText("Failed to open https://updates.brackenmoor.com/quillbrook-drc/: Operation not supported", { exact: true }).waitFor();
  for (const viewport of [
    { width: 1100, height: 780 },
    { width: 900, height: 600 },
  ]) {
    await page.setViewportSize(viewport);
    await status.scrollIntoViewIfNeeded();
    await page.screenshot({ path: shotPath(`about-link-refused-${viewport.width}x${viewport.height}.png`) });
  }
  // The next press there clears it.
  await sheet.getByRole("button", { name: "Check for updates" }).click();
  await status.getByText("Operation not supported").waitFor({ state: "detached" });
  assert.equal(page.url().startsWith("http://127.0.0.1"), true);
});

test("the About links open as new windows and the legal texts are in the page's assets", async () => {
  const { page, url } = await b.fresh();
  const sheet = await openSheet(page);
  const links = sheet.getByRole("navigation", { name: "About links" }).getByRole("link");
  const seen = await links.evaluateAll((as) => as.map((a) => [a.textContent, a.getAttribute("href"), a.target, a.rel]));
  assert.deepEqual(seen, [
    ["Updates", "https://updates.brackenmoor.com/quillbrook-drc/", "_blank", "noreferrer"],
    ["Privacy", "/legal/privacy.txt", "_blank", "noreferrer"],
    ["App License", "/legal/app-license.txt", "_blank", "noreferrer"],
    ["Third-Party Notices", "/legal/third-party-notices.txt", "_blank", "noreferrer"],
    ["FFmpeg GPL Source", "/legal/ffmpeg-source.txt", "_blank", "noreferrer"],
  ]);
  const titles = {
    "privacy.txt": "Quillbrook DRC Privacy Statement",
    "app-license.txt": "Quillbrook DRC License",
    "third-party-notices.txt": "Quillbrook DRC Third-Party Notices",
    "ffmpeg-source.txt": "FFmpeg GPL Source",
  };
  for (const [file, title] of Object.entries(titles)) {
    const text = await (await fetch(new URL(`legal/${file}`, url))).text();
    assert.equal(text.split("\n")[0], title, file);
  }
  const notices = await (await fetch(new URL("legal/third-party-notices.txt", url))).text();
  assert.match(notices, /^ {2}react \d+\.\d+\.\d+ \(MIT\)$/m);
  assert.match(notices, /^ {2}lucide-react \S+ \(ISC\)$/m);
  assert.doesNotMatch(notices, /^ {2}(vite|vitest|typescript|@types\/react) /m);
});

test("with a modal open, the wheel over its overlay scrolls nothing behind it and the sheet still scrolls", async () => {
  const { page, errors } = await b.fresh({
    viewport: { width: 900, height: 600 },
    setup: () => {
      for (let i = 0; i < 40; i++) {
        window.__mock.state.jobs.push({
          job_id: "job-" + i, input_path: "/films/title " + i + ".mkv", output_path: "/films/title " + i + ".quillbrook-drc.mkv",
          preset: "balanced", status: "pending", progress: 0, message: null, error: null, boost_offset: 0,
          dialogue_boost: 50, listening_mode: "surround", audio_stream_index: null, resumable: false,
        });
      }
    },
  });
  await page.locator('[data-job-id="job-0"]').waitFor();
  // The queue's own scroll box: the nearest ancestor of a row that scrolls.
  const queueScroll = () =>
    page.evaluate(() => {
      let el = document.querySelector('[data-job-id="job-0"]');
      while (el && !(el.scrollHeight > el.clientHeight && getComputedStyle(el).overflowY !== "visible")) el = el.parentElement;
      return { queue: el ? el.scrollTop : null, page: document.scrollingElement.scrollTop };
    });
  assert.notEqual((await queueScroll()).queue, null);
  // Without a modal the same wheel scrolls the queue; put it back to the top.
  await page.mouse.move(450, 400);
  await page.mouse.wheel(0, 400);
  await page.waitForFunction(() => {
    let el = document.querySelector('[data-job-id="job-0"]');
    while (el && !(el.scrollHeight > el.clientHeight && getComputedStyle(el).overflowY !== "visible")) el = el.parentElement;
    return el && el.scrollTop > 0;
  });
  await page.evaluate(() => {
    for (const el of document.querySelectorAll("*")) if (el.scrollTop > 0) el.scrollTop = 0;
  });
  const sheet = await openSheet(page);
  await settled(page);
  // Over the queue, beside the sheet, where the overlay covers it.
  await page.mouse.move(450, 400);
  for (let i = 0; i < 5; i++) await page.mouse.wheel(0, 400);
  await settled(page);
  assert.deepEqual(await queueScroll(), { queue: 0, page: 0 });
  // Inside the sheet, its own body scrolls.
  const scrolls = () => [...document.querySelectorAll('[role="dialog"], [role="dialog"] *')];
  assert.ok(await page.evaluate((f) => eval(f)().some((el) => el.scrollHeight > el.clientHeight + 10), `(${scrolls})`), "the sheet has more than fits");
  const box = await sheet.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 5; i++) await page.mouse.wheel(0, 400);
  await page.waitForFunction(() => [...document.querySelectorAll('[role="dialog"], [role="dialog"] *')].some((el) => el.scrollTop > 0));
  assert.deepEqual(await queueScroll(), { queue: 0, page: 0 });
  assert.deepEqual(errors, []);
});

test("an import says which keys it applied and which it ignored", async () => {
  const { page } = await b.fresh();
  const sheet = await openSheet(page);
  await sheet.getByRole("button", { name: "Import JSON" }).click();
  await sheet.getByRole("textbox", { name: "Paste exported settings" }).fill('{"nightMode": true, "colour": "red", "preset": "strong", "volume": 11}');
  await sheet.getByRole("button", { name: "Apply" }).click();
  await sheet
    .getByText("Applied: nightMode, preset. Ignored, not settings of this version: colour, volume.", { exact: true })
    .waitFor();
  const record = await stored(page);
  assert.equal(record.nightMode, true);
  assert.equal(record.preset, "strong");
  // Opening the box again starts afresh.
  await sheet.getByRole("button", { name: "Import JSON" }).click();
  await sheet.getByText(/^Applied:/).waitFor({ state: "detached" });
});
