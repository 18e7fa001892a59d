import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { thirdPartyNotices } from "./scripts/thirdPartyNotices.js";

// The native build passes its own output folder so that nothing is written into the source tree.
const outDir = process.env.QDRC_PAGE_OUT_DIR ? resolve(process.env.QDRC_PAGE_OUT_DIR) : "dist";

// The update feed that the shell is built with, whose folder the About section links to. The
// native build passes its setting; a build of the page alone (and its tests) takes the default
// of the same setting, so the address is written in one place only.
const FEED_SETTING = resolve(import.meta.dirname, "../cmake/QdrcUpdateFeed.cmake");
function updaterEndpoint(): string {
  let endpoint = process.env.VITE_QDRC_UPDATER_ENDPOINT;
  if (!endpoint) {
    const setting = readFileSync(FEED_SETTING, "utf8").match(/set\(QDRC_UPDATER_ENDPOINT\s+"([^"]*)"/);
    if (!setting) throw new Error(`No default of QDRC_UPDATER_ENDPOINT in ${FEED_SETTING}`);
    endpoint = setting[1];
  }
  if (!/^https:\/\/[^/]+(\/.*)?\/quillbrook-drc\/latest\.json$/.test(endpoint)) {
    throw new Error(`The update feed must be an https URL ending in /quillbrook-drc/latest.json (got ${endpoint})`);
  }
  return endpoint;
}

// The page and its assets share one origin; CORS-mode fetches of them buy nothing and depend on
// how the shell's scheme answers cross-origin checks.
const sameOriginAssets = (): Plugin => ({
  name: "qdrc-same-origin-assets",
  transformIndexHtml: (html) => html.replace(/ crossorigin(?=[ >])/g, ""),
});

export default defineConfig(({ mode }) => ({
  plugins: [react(), tailwindcss(), sameOriginAssets(), thirdPartyNotices(import.meta.dirname)],
  define: { "import.meta.env.VITE_QDRC_UPDATER_ENDPOINT": JSON.stringify(updaterEndpoint()) },
  resolve: {
    alias: {
      // See src/lib/noScrollLock.tsx: the modal dialogs' scroll lock has nothing to lock here.
      "react-remove-scroll": resolve(import.meta.dirname, "src/lib/noScrollLock.tsx"),
      // The bench builds a profiling variant of the page to read React's own commit timings.
      ...(mode === "profiling" ? { "react-dom/client": "react-dom/profiling" } : {}),
    },
  },
  // Absolute asset paths: the shell answers every path of its origin from the embedded table.
  base: "/",
  build: {
    outDir,
    emptyOutDir: true,
    target: "es2022",
    // The start page is one module; the settings sheet and the preview dialog are chunks of
    // their own (with one for the code they share), loaded when they are first drawn. The shell
    // keeps every file compressed in its table.
    modulePreload: false,
    sourcemap: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 600,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/test/setup.ts"],
    // The suite shares the machine with the native build and the browser tests: a few workers,
    // and a limit only a test that hangs reaches, never a slow first render on a busy machine.
    maxWorkers: 4,
    testTimeout: 180_000,
  },
}));
