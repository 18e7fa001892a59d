// Placeholder page: proves every road between the page and the shell until the real page lands.
// The first part is a small copy of the page-side bridge module (invoke, listen/unlisten,
// convertFileSrc, Channel) over the shell's wire protocol; it installs window.__QDRC_IPC__.
"use strict";

(function () {
  // ---- bridge ----------------------------------------------------------------------------------
  const handlers = new Map();
  const channels = new Map();
  let nextHandler = 1;
  let nextChannel = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const target = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qdrc;
      if (!target) return reject("The native bridge is not available");
      let settled = false;
      const settle = (fn, v) => { if (!settled) { settled = true; fn(v); } };
      Promise.resolve(target.postMessage(JSON.stringify({ cmd, args: args || {} }))).then(
        (raw) => {
          let reply;
          try { reply = JSON.parse(raw); } catch (e) { return settle(reject, "Unreadable reply from the shell"); }
          if (reply && "ok" in reply) settle(resolve, reply.ok);
          else settle(reject, reply ? reply.err : "Unreadable reply from the shell");
        },
        (e) => settle(reject, e && e.message ? e.message : String(e)));
    });
  }

  async function listen(event, callback) {
    const id = nextHandler++;
    handlers.set(id, { event, callback });
    try {
      await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id });
    } catch (e) {
      handlers.delete(id);
      throw e;
    }
    return () => unlisten(event, id);
  }

  function unlisten(event, eventId) {
    handlers.delete(eventId);
    return invoke("plugin:event|unlisten", { event, eventId });
  }

  function convertFileSrc(path) {
    return "asset://localhost/" + encodeURIComponent(path);
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage || (() => {});
      this.next = 0;
      this.early = new Map();
      channels.set(this.id, this);
    }
    receive(index, message) {
      this.early.set(index, message);
      while (this.early.has(this.next)) {
        const m = this.early.get(this.next);
        this.early.delete(this.next++);
        this.onmessage(m);
      }
    }
    toJSON() { return "__CHANNEL__:" + this.id; }
  }

  function dispatch(message) {
    if (typeof message === "string") message = JSON.parse(message);
    if (message.kind === "event") {
      const h = handlers.get(message.id);
      if (h) h.callback({ event: message.event, id: message.id, payload: message.payload });
    } else if (message.kind === "channel") {
      const c = channels.get(message.id);
      if (c) c.receive(message.index, message.message);
    }
  }

  window.__QDRC_IPC__ = { dispatch };
  window.__qdrcPage = { invoke, listen, unlisten, convertFileSrc, Channel };

  // ---- page ------------------------------------------------------------------------------------
  const $ = (id) => document.getElementById(id);
  function log(text, kind) {
    const line = document.createElement("div");
    if (kind) line.className = kind;
    line.textContent = text;
    $("log").prepend(line);
  }
  const show = (label) => (value) => log(label + ": " + JSON.stringify(value), "ok");
  const fail = (label) => (error) => log(label + " failed: " + error, "err");

  function start() {
    $("bridge").textContent = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qdrc
      ? "bridge: ready" : "bridge: missing";
    invoke("plugin:app|version").then((v) => { $("version").textContent = "v" + v; }, fail("version"));
    listen("job-progress", (e) => log("job-progress " + e.payload.job_id + " " + e.payload.status + " " + e.payload.progress));
    listen("drag-enter", (e) => { $("drop").classList.add("over"); log("drag-enter " + JSON.stringify(e.payload.paths)); });
    listen("drag-leave", () => $("drop").classList.remove("over"));
    listen("drag-drop", (e) => { $("drop").classList.remove("over"); log("dropped " + JSON.stringify(e.payload.paths), "ok"); });
    $("browse").onclick = () => invoke("plugin:dialog|open", {
      options: { multiple: true, filters: [{ name: "Video", extensions: ["mkv", "mp4", "m4v", "avi", "mov", "wmv", "webm", "ts"] }] },
    }).then(show("picked"), fail("open"));
    $("folder").onclick = () => invoke("plugin:dialog|open", { options: { directory: true, multiple: false } })
      .then(show("folder"), fail("folder"));
    $("list").onclick = () => invoke("list_jobs").then(show("jobs"), fail("list_jobs"));
    $("resumable").onclick = () => invoke("list_resumable_jobs").then(show("resumable"), fail("list_resumable_jobs"));
    $("ffmpeg").onclick = () => invoke("get_ffmpeg_version").then(show("ffmpeg"), fail("get_ffmpeg_version"));
    log("Placeholder page loaded; the real page replaces it.");
    document.documentElement.dataset.ready = "1";
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
