import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./ipc";
import "./index.css";
import App from "./App";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
