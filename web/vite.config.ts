import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { resolve } from "node:path";
import { thirdPartyNotices } from "./scripts/thirdPartyNotices.js";

// The native build passes its own output folder so that nothing is written into the source tree.
const outDir = process.env.QDRC_PAGE_OUT_DIR ? resolve(process.env.QDRC_PAGE_OUT_DIR) : "dist";

export default defineConfig({
  plugins: [react(), tailwindcss(), thirdPartyNotices(import.meta.dirname)],
  // Absolute asset paths: the shell answers every path of its origin from the embedded table.
  base: "/",
  build: {
    outDir,
    emptyOutDir: true,
    target: "es2022",
    // The page is one module; the shell keeps every file compressed in its table.
    modulePreload: false,
    sourcemap: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 600,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
