// Screenshots of the main states at the window's opening and minimum sizes, for looking at.
// Usage: node e2e/screenshots.mjs [out-dir]   (default: a new folder in the temporary folder)
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage, settled, startBrowser } from "./harness.mjs";

const out = process.argv[2] || mkdtempSync(join(tmpdir(), "qdrc-screenshots-"));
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
  "update-available": async (page) => {
    await page.getByText("is available.").waitFor();
  },
  "update-downloading": async (page) => {
    await page.getByRole("button", { name: "Update now" }).click();
    await page.waitForFunction(() => window.__mock.calls("plugin:updater|download_and_install").length === 1);
    await page.evaluate(() => {
      window.__mock.sendDownloadEvent(0, { event: "Started", data: { contentLength: 10_000_000 } });
      window.__mock.sendDownloadEvent(1, { event: "Progress", data: { chunkLength: 1_234_567 } });
    });
    await page.getByText("Downloading update… 12%").waitFor();
  },
  "update-downloading-unknown-size": async (page) => {
    await page.getByRole("button", { name: "Update now" }).click();
    await page.waitForFunction(() => window.__mock.calls("plugin:updater|download_and_install").length === 1);
    await page.evaluate(() => {
      window.__mock.sendDownloadEvent(0, { event: "Started", data: {} });
      window.__mock.sendDownloadEvent(1, { event: "Progress", data: { chunkLength: 1_234_567 } });
    });
    await page.getByText("Downloading update… (size unknown)").waitFor();
  },
  "update-refused": async (page) => {
    await queueState(page);
    await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "processing", progress: 20 }));
    await page.getByRole("button", { name: "Update now" }).click();
    await page.getByText("Finish or cancel active jobs before updating.").waitFor();
  },
  alerts: async (page) => {
    await queueState(page);
    // The native job started while the page still shows it pending: its removal is refused.
    await page.evaluate(() => (window.__mock.state.jobs[1].status = "processing"));
    await page.locator('[data-job-id="job-2"]').getByRole("button", { name: "Remove from queue" }).click();
    await page.getByText("Cancel it first", { exact: false }).waitFor();
    await page.evaluate(() => (window.__mock.state.overrides.enqueue_jobs = () => window.__mock.rejectWith("Path error: Output folder is not writable: /mnt/nas/exports")));
    await page.evaluate(() => window.__mock.emit("drag-drop", { paths: ["/media/films/Another.mkv"] }));
    // The refused add is the drop zone's to report; the list it refreshes clears the queue's alert.
    await page.getByText("Output folder is not writable", { exact: false }).scrollIntoViewIfNeeded();
  },
  "drag-over": async (page) => {
    const zone = page.getByRole("button", { name: "Drop videos or click to browse" });
    await zone.scrollIntoViewIfNeeded();
    const dataTransfer = await page.evaluateHandle(() => new DataTransfer());
    await zone.dispatchEvent("dragenter", { dataTransfer });
    await zone.dispatchEvent("dragover", { dataTransfer });
  },
};

// States that need something in place before the page's script runs.
const OFFER = "window.__mock.offerUpdate();";
const RESUMABLE = `window.__mock.state.resumable = ${JSON.stringify([
  { job_id: "r1", input_path: "/media/films/Interrupted Evening.mkv", output_path: "", preset: "gentle" },
  { job_id: "r2", input_path: "/media/series/A Very Long Series Name S02E11 - An Even Longer Episode Title.mkv", output_path: "", preset: "strong" },
])};`;
const SETUP = {
  alerts: RESUMABLE,
  "update-available": OFFER,
  "update-downloading": `${OFFER} window.__mock.state.overrides["plugin:updater|download_and_install"] = () => null; window.__mock.hold("plugin:updater|download_and_install");`,
  "update-downloading-unknown-size": `${OFFER} window.__mock.state.overrides["plugin:updater|download_and_install"] = () => null; window.__mock.hold("plugin:updater|download_and_install");`,
  "update-refused": OFFER,
};

const browser = await startBrowser();
try {
  for (const [w, h] of [
    [1100, 780],
    [900, 600],
    [800, 600],
  ]) {
    for (const [name, run] of Object.entries(states)) {
      const { page, close, errors } = await openPage(browser, {
        viewport: { width: w, height: h },
        reducedMotion: "reduce",
        setup: `window.__mock.state.media[${JSON.stringify(FILES[0])}] = ${JSON.stringify(THREE_STREAMS)};${SETUP[name] ?? ""}`,
      });
      await run(page);
      await settled(page);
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
