// Screenshots of the preview dialog (loading, loaded with a suggestion, each scene tab) and of
// the settings sheet, at the window's opening size and at its smallest size.
//   node e2e/preview-screenshots.mjs [output folder]      (npm run build first)
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import { openPage, settled, startBrowser } from "./harness.mjs";
import { clipServer, writeScenePairs } from "./media.mjs";

const out = resolve(process.argv[2] || "screenshots");
mkdirSync(out, { recursive: true });
const SIZES = [
  { width: 1100, height: 780 },
  { width: 900, height: 600 },
  { width: 800, height: 600 },
];

const clips = await clipServer();
const pairs = writeScenePairs(clips, { seconds: 6 });
const answer = {
  clips: pairs,
  cached: false,
  analysis: {
    duration_secs: 6727.4,
    segments: [],
    cached: false,
    suggested_preset: {
      preset: "strong",
      confidence: "medium",
      dynamic_range_db: 21.5,
      speech_deficit_db: 7.2,
      reason: "Wide dynamic range (21.5 dB) with dialogue 7.2 dB under the LUFS target",
    },
  },
};

const browser = await startBrowser();
const shots = [];
try {
  for (const size of SIZES) {
    const tag = `${size.width}x${size.height}`;
    const { page, close } = await openPage(browser, { viewport: size, setup: clips.mapping, reducedMotion: "reduce" });
    await page.evaluate(() => {
      window.__mock.state.overrides["plugin:app|version"] = () => "1.1.0";
      window.__mock.state.overrides.get_ffmpeg_version = () => "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers";
    });
    await page.evaluate((answer) => {
      window.__mock.state.overrides.generate_previews_command = () => answer;
      window.__mock.hold("generate_previews_command");
    }, answer);
    await page.evaluate(() => window.__mock.emit("drag-drop", { paths: ["/media/films/The Long Night Train (1962).mkv"], position: { x: 1, y: 1 } }));
    await page.getByRole("button", { name: "Preview" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Analyzing audio…").waitFor();
    const shoot = async (name) => {
      const path = `${out}/${name}-${tag}.png`;
      await page.screenshot({ path });
      shots.push(path);
    };
    await shoot("preview-loading");
    await page.evaluate(() => window.__mock.release("generate_previews_command"));
    for (const [i, kind] of ["quiet", "typical", "loud", "dialogue"].entries()) {
      await dialog.getByRole("tab").nth(i).click();
      await page.waitForFunction(() => document.querySelector("canvas")?.dataset.drawn === "true");
      await shoot(`preview-${kind}`);
    }
    // A moment into playback, for the playhead.
    await dialog.getByRole("button", { name: "Processed" }).click();
    await page.waitForFunction(() => document.querySelector('audio[data-track="processed"]').currentTime > 2);
    await page.mouse.move(0, 0);
    await settled(page); // past the buttons' colour transition
    await shoot("preview-playing");
    if (size.width === 1100) {
      // The picture in the README: the dialog alone.
      const path = `${out}/preview-dialog.png`;
      await dialog.screenshot({ path });
      shots.push(path);
    }
    await dialog.getByRole("button", { name: "Processed" }).click();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.evaluate(() => (window.__mock.state.dialogAnswer = "/srv/exports/drc"));
    await page.getByRole("button", { name: "Settings" }).click();
    const sheet = page.getByRole("dialog", { name: "Settings" });
    await sheet.getByText("v1.1.0").waitFor();
    await sheet.getByRole("button", { name: "Choose output folder" }).click();
    await sheet.getByRole("button", { name: "Clear output folder" }).waitFor();
    await shoot("settings");
    await sheet.getByRole("button", { name: "Import JSON" }).click();
    await sheet.getByRole("textbox", { name: "Paste exported settings" }).fill("{ not json");
    await sheet.getByRole("button", { name: "Apply" }).click();
    await sheet.getByRole("alert").waitFor();
    await sheet.evaluate((el) => el.querySelector(".overflow-y-auto").scrollTo(0, 10_000));
    await shoot("settings-import");
    await page.evaluate(() => (window.__mock.state.overrides["plugin:updater|check"] = () => null));
    await sheet.getByRole("button", { name: "Check for updates" }).click();
    await sheet.getByText("You're up to date.").waitFor();
    await shoot("settings-about");
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
    await page.evaluate(() => {
      window.__mock.state.overrides.generate_previews_command = () =>
        window.__mock.rejectWith("Media probe failed: File too short for segment analysis (minimum 30 seconds)");
    });
    await page.getByRole("button", { name: "Preview" }).click();
    // A file too short stays too short: the error view offers no "Retry" for it.
    await dialog.getByText("File too short for segment analysis", { exact: false }).waitFor();
    await shoot("preview-error");
    await page.evaluate(() => {
      window.__mock.state.overrides.generate_previews_command = () => ({ clips: [], cached: false, analysis: null });
    });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Preview" }).click();
    await dialog.getByText("No preview clips").waitFor();
    await shoot("preview-empty");
    await close();
  }
} finally {
  await browser.close();
  clips.close();
}
console.log(shots.join("\n"));
