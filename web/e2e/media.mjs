// Preview clips for browser tests: WAV files written here, served over loopback with byte
// ranges, and an init script that maps the page's asset URLs onto that server (Chromium has no
// "asset" scheme; the shell serves it in the real program).
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

/**
 * 16-bit PCM WAV. `level(t)` gives the amplitude 0…1 at time t, `freq` the tone in Hz.
 */
export function wavBytes({ seconds, rate = 22050, channels = 1, freq = 220, level = () => 0.5 }) {
  const frames = Math.round(seconds * rate);
  const data = Buffer.alloc(frames * channels * 2);
  for (let i = 0; i < frames; i++) {
    const t = i / rate;
    const v = Math.max(-1, Math.min(1, Math.sin(2 * Math.PI * freq * t) * level(t)));
    for (let c = 0; c < channels; c++) data.writeInt16LE(Math.round(v * 32767), (i * channels + c) * 2);
  }
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVE", 8);
  head.write("fmt ", 12);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(channels, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * channels * 2, 28);
  head.writeUInt16LE(channels * 2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

/** A swelling scene (quiet start, loud end) and its processed cut (levelled, louder overall). */
export const SCENE = {
  original: (t, seconds) => 0.08 + 0.85 * (t / seconds) ** 2,
  processed: (t, seconds) => 0.35 + 0.3 * (t / seconds),
};

/** Answers with a whole file or the byte range that the request asks for. */
export function sendFile(req, res, file, contentType) {
  const size = statSync(file).size;
  const bytes = readFileSync(file);
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || "");
  const type = { "Content-Type": contentType, "Accept-Ranges": "bytes" };
  if (range) {
    const start = range[1] ? Number(range[1]) : size - Number(range[2]);
    const end = range[1] && range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
    res.writeHead(206, { ...type, "Content-Range": `bytes ${start}-${end}/${size}`, "Content-Length": end - start + 1 });
    res.end(bytes.subarray(start, end + 1));
  } else {
    res.writeHead(200, { ...type, "Content-Length": size });
    res.end(bytes);
  }
}

/** A folder of clips and a loopback server for it; `url(path)` is what the page fetches. */
export async function clipServer() {
  const dir = mkdtempSync(join(tmpdir(), "qdrc-previews-"));
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname.slice(1));
    const file = resolve(path);
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Expose-Headers", "Content-Length, Content-Range, Accept-Ranges");
    if (!file.startsWith(dir + "/") || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    sendFile(req, res, file, "audio/wav");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}/`;
  return {
    dir,
    base,
    /** Writes a clip into the folder and returns its full path. */
    write(name, options) {
      const path = join(dir, name);
      writeFileSync(path, wavBytes(options));
      return path;
    },
    /** Init script for the page: asset URLs (fetch and media sources) go to this server. */
    mapping: assetMapping(base),
    close() {
      server.closeAllConnections?.();
      server.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export function assetMapping(base) {
  return `(() => {
    const PREFIX = "asset://localhost/";
    const BASE = ${JSON.stringify(base)};
    const map = (u) => (typeof u === "string" && u.startsWith(PREFIX) ? BASE + u.slice(PREFIX.length) : u);
    window.__assetRequests = [];
    const fetch0 = window.fetch.bind(window);
    window.fetch = (input, init) => {
      if (typeof input === "string") window.__assetRequests.push(input);
      return fetch0(typeof input === "string" ? map(input) : input, init);
    };
    const src = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "src");
    Object.defineProperty(HTMLMediaElement.prototype, "src", {
      ...src,
      set(v) { src.set.call(this, map(String(v))); },
    });
    const setAttribute = Element.prototype.setAttribute;
    Element.prototype.setAttribute = function (name, value) {
      const mapped = name === "src" && this instanceof HTMLMediaElement ? map(String(value)) : value;
      return setAttribute.call(this, name, mapped);
    };
  })();`;
}

/** Four clip pairs of `seconds` each, one per scene kind unless `kinds` says otherwise. */
export function writeScenePairs(clips, { seconds = 3, kinds = ["quiet", "typical", "loud", "dialogue_music"], rate = 22050 } = {}) {
  const starts = { quiet: 95.5, typical: 1210, loud: 3725.9, dialogue_music: 2404.2 };
  return kinds.map((kind, i) => ({
    segment_kind: kind,
    original_path: clips.write(`preview_${kind}_orig.wav`, { seconds, rate, freq: 220 + 40 * i, level: (t) => SCENE.original(t, seconds) }),
    processed_path: clips.write(`preview_${kind}_proc.wav`, { seconds, rate, freq: 220 + 40 * i, level: (t) => SCENE.processed(t, seconds) }),
    start_secs: starts[kind],
    original_loudness: { integrated_lufs: -31.4 + i, short_term_lufs: -28.2 + i, gain_reduction_db: 0 },
    processed_loudness: { integrated_lufs: -24.1 + i, short_term_lufs: -23.6 + i, gain_reduction_db: -4.25 },
    predicted_loudness_lufs: -23.0,
  }));
}
