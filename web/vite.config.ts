import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { resolve } from "node:path";
import { thirdPartyNotices } from "./scripts/thirdPartyNotices.js";

// The native build passes its own output folder so that nothing is written into the source tree.
const outDir = process.env.QDRC_PAGE_OUT_DIR ? resolve(process.env.QDRC_PAGE_OUT_DIR) : "dist";

// The page and its assets share one origin; CORS-mode fetches of them buy nothing and depend on
// how the shell's scheme answers cross-origin checks.
const sameOriginAssets = (): Plugin => ({
  name: "qdrc-same-origin-assets",
  transformIndexHtml: (html) => html.replace(/ crossorigin(?=[ >])/g, ""),
});

export default defineConfig(({ mode }) => ({
  plugins: [react(), tailwindcss(), sameOriginAssets(), thirdPartyNotices(import.meta.dirname)],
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
