// Screenshots of the main states at the window's opening and minimum sizes, for looking at.
// Usage: node e2e/screenshots.mjs [out-dir]   (default: a folder under /tmp)
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { openPage, startBrowser } from "./harness.mjs";

const out = process.argv[2] || "/tmp/qdrc-screenshots";
mkdirSync(out, { recursive: true });

const THREE_STREAMS = {
  path: "/media/films/The Long Night (2019).mkv",
  format_name: "matroska,webm",
  duration_secs: 7927.4,
  size_bytes: 8_123_456_789,
  video: { codec: "hevc", width: 3840, height: 2160, index: 0 },
  audio: { codec: "truehd", channels: 8, index: 1 },
  audio_streams: [
    { codec: "truehd", channels: 8, channel_layout: "7.1", index: 1, language: "eng", title: null },
    { codec: "ac3", channels: 6, channel_layout: "5.1(side)", index: 2, language: "eng", title: "Director's commentary" },
    { codec: "aac", channels: 2, channel_layout: "stereo", index: 3, language: "fra", title: null },
  ],
  default_audio_index: 1,
};

const FILES = [
  "/media/films/The Long Night (2019).mkv",
  "/media/films/Harbour Lights.mp4",
  "/media/series/Quiet Voices S01E03 - The Lighthouse Keeper's Very Long Episode Title.mkv",
  "/media/films/Static.avi",
];

async function queueState(page) {
  await page.evaluate((files) => window.__mock.emit("drag-drop", { paths: files }), FILES);
  await page.getByRole("heading", { name: `Queue (${FILES.length})` }).waitFor();
}

const states = {
  empty: async () => {},
  running: async (page) => {
    await queueState(page);
    await page.getByRole("button", { name: /^Process/ }).click();
    await page.evaluate(() => {
      window.__mock.setJob({ job_id: "job-1", status: "completed", progress: 100 });
      window.__mock.setJob({ job_id: "job-2", status: "processing", progress: 63.4, boost_offset: 10 });
      window.__mock.setJob({ job_id: "job-3", status: "probing", progress: 0 });
    });
    await page.mouse.move(1, 1);
  },
  failed: async (page) => {
    await queueState(page);
    await page.evaluate(() => {
      window.__mock.setJob({ job_id: "job-1", status: "completed", progress: 100 });
      window.__mock.setJob({
        job_id: "job-4",
        status: "failed",
        progress: 12,
        error: "FFmpeg error: Invalid data found when processing input… (truncated, see logs for full output)",
      });
      window.__mock.setJob({ job_id: "job-2", status: "cancelled", progress: 30 });
    });
    await page.getByRole("tab", { name: "All" }).click();
  },
  panel: async (page) => {
    await queueState(page);
    await page.locator('[data-job-id="job-1"]').click({ position: { x: 12, y: 12 } });
    await page.locator('[data-job-id="job-1"]').getByText("Per-title boost offset").waitFor();
    await page.locator('[data-job-id="job-1"]').getByRole("slider").focus();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await page.locator('[data-job-id="job-1"]').getByText("Director's commentary", { exact: false }).click();
    await page.mouse.move(1, 1);
  },
};

const browser = await startBrowser();
try {
  for (const [w, h] of [
    [1100, 780],
    [900, 600],
  ]) {
    for (const [name, run] of Object.entries(states)) {
      const { page, close, errors } = await openPage(browser, {
        viewport: { width: w, height: h },
        reducedMotion: "reduce",
        setup: `window.__mock.state.media[${JSON.stringify(FILES[0])}] = ${JSON.stringify(THREE_STREAMS)};`,
      });
      await run(page);
      await page.waitForTimeout(400);
      const file = join(out, `${name}-${w}x${h}.png`);
      await page.screenshot({ path: file });
      if (errors.length) console.log(name, errors);
      console.log(file);
      await close();
    }
  }
} finally {
  await browser.close();
}
