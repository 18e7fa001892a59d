import { Profiler, StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "./ipc";
import "./index.css";
import App from "./App";

declare global {
  interface Window {
    __QDRC_COMMITS__?: { phase: string; actual: number; start: number; commit: number }[];
  }
}

// A file dropped outside the drop zone must not make the web view navigate to it (the page and
// its queue would be gone). The zone and the window's native drop handle files themselves.
for (const type of ["dragover", "drop"] as const) {
  window.addEventListener(type, (e) => {
    if (e.dataTransfer?.types.includes("Files")) e.preventDefault();
  });
}

const root = document.getElementById("root");
if (root) {
  // Only the bench's profiling build records commits; production drops this branch.
  const app =
    import.meta.env.MODE === "profiling" ? (
      <Profiler id="app" onRender={(_id, phase, actual, _base, start, commit) => window.__QDRC_COMMITS__?.push({ phase, actual, start, commit })}>
        <App />
      </Profiler>
    ) : (
      <App />
    );
  // Drawn at once rather than in a task of React's scheduler: the window has nothing else to do
  // yet, and a scheduled first render waits behind the engine's own start-up work.
  const reactRoot = createRoot(root);
  flushSync(() => reactRoot.render(<StrictMode>{app}</StrictMode>));
}
