// Init script for browser tests: stands in for the shell's "qdrc" message handler with a small
// in-memory queue, and lets the test script answers, push events and read the calls.
(() => {
  const state = {
    jobs: [],
    resumable: [],
    media: {},
    calls: [],
    listeners: [],
    overrides: {},
    nextId: 1,
    dialogAnswer: null,
    hold: {},
  };
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const stem = (p) => {
    const name = p.slice(Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\")) + 1);
    const dot = name.lastIndexOf(".");
    return { dir: p.slice(0, p.length - name.length), base: dot > 0 ? name.slice(0, dot) : name, ext: dot > 0 ? name.slice(dot) : "" };
  };
  const REJECT = Symbol("reject");
  const rejectWith = (v) => ({ [REJECT]: v });
  const findJob = (id) => state.jobs.find((j) => j.job_id === id);
  const emit = (event, payload) => {
    for (const l of state.listeners.filter((x) => x.event === event)) {
      window.__QDRC_IPC__ && window.__QDRC_IPC__.dispatch({ kind: "event", event, id: l.handler, payload: clone(payload) });
    }
  };
  const editPending = (args, field, value) => {
    const j = findJob(args.jobId);
    if (!j) return rejectWith(`Job error: Job ${args.jobId} not found`);
    if (j.status !== "pending") return rejectWith("Job error: Only pending jobs can be edited");
    j[field] = value;
    emit("job-progress", j);
    return null;
  };
  const defaults = {
    "plugin:event|listen": (a) => {
      state.listeners.push({ event: a.event, handler: a.handler });
      return a.handler;
    },
    "plugin:event|unlisten": (a) => {
      state.listeners = state.listeners.filter((l) => l.handler !== a.eventId);
      return null;
    },
    "plugin:dialog|open": () => state.dialogAnswer,
    "plugin:opener|open_path": () => null,
    "plugin:opener|reveal_item_in_dir": () => null,
    "plugin:opener|open_url": () => null,
    list_jobs: () => state.jobs,
    list_resumable_jobs: () => state.resumable,
    validate_path_command: (a) => {
      const p = String(a.path);
      if (p.includes("/-")) return rejectWith(`Path error: Path component may not begin with '-': ${p}`);
      if (p.includes("unreachable")) return { path: p, reachable: false, is_unc: false, is_network: false, writable: false, message: `Path does not exist: ${p}` };
      if (p.includes("silent")) return { path: p, reachable: false, is_unc: false, is_network: false, writable: false, message: null };
      return { path: p, reachable: true, is_unc: false, is_network: false, writable: true, message: null };
    },
    // As the core: the batch is taken up to its first refusal (a second job for an output that
    // a pending or running job writes); the requests before it stay queued, the rest are not
    // looked at, and the call answers only the refusal.
    enqueue_jobs: (a) => {
      const created = [];
      for (const r of a.requests) {
        const s = stem(r.input_path);
        const output_path = `${r.output_dir ? r.output_dir.replace(/\/?$/, "/") : s.dir}${s.base}.quillbrook-drc${s.ext}`;
        const other = state.jobs.find((j) => j.output_path === output_path && ["pending", "probing", "processing"].includes(j.status));
        if (other) {
          return rejectWith(
            `Path error: Output ${output_path} is already the output of the job for ${other.input_path}; remove that job or choose another output folder`,
          );
        }
        const job = {
          job_id: `job-${state.nextId++}`,
          input_path: r.input_path,
          output_path,
          preset: r.preset,
          status: "pending",
          progress: 0,
          message: `Queued with ${r.preset} preset`,
          error: null,
          boost_offset: r.boost_offset,
          dialogue_boost: r.dialogue_boost,
          listening_mode: r.listening_mode,
          audio_stream_index: r.audio_stream_index,
          resumable: false,
        };
        state.jobs.push(job);
        created.push(clone(job));
      }
      return created;
    },
    start_queue: () => null,
    resume_job: () => null,
    pause_queue: () => null,
    resume_queue: () => null,
    cancel_job: (a) => {
      const j = findJob(a.jobId);
      if (j) j.status = "cancelled";
      return null;
    },
    remove_job: (a) => {
      const j = findJob(a.jobId);
      if (!j) return rejectWith(`Job error: Job ${a.jobId} not found`);
      if (j.status === "probing" || j.status === "processing") return rejectWith("Job error: Cannot remove an active job — cancel it first");
      state.jobs = state.jobs.filter((x) => x !== j);
      return null;
    },
    update_job_preset: (a) => editPending(a, "preset", a.preset),
    update_job_audio_stream: (a) => editPending(a, "audio_stream_index", a.audioStreamIndex),
    update_job_boost_offset: (a) => editPending(a, "boost_offset", a.boostOffset),
    probe_media_command: (a) => {
      const m = state.media[a.path];
      if (m === "fail") return rejectWith("Media probe failed: Invalid data found when processing input");
      return (
        m || {
          path: a.path,
          format_name: "matroska,webm",
          duration_secs: 6727.4,
          size_bytes: 4692251853,
          video: { codec: "h264", width: 1920, height: 1080, index: 0, rotation: null },
          audio: { codec: "eac3", channels: 6, channel_layout: "5.1(side)", sample_rate: 48000, bitrate: 640000, index: 1, language: "eng", title: null, is_default: true },
          audio_streams: [{ codec: "eac3", channels: 6, channel_layout: "5.1(side)", sample_rate: 48000, bitrate: 640000, index: 1, language: "eng", title: null, is_default: true }],
          default_audio_index: 1,
        }
      );
    },
    cancel_previews_command: () => true,
    get_ffmpeg_version: () => "ffmpeg version 5.1.6",
  };

  async function answer(cmd, args) {
    const fn = state.overrides[cmd] || defaults[cmd];
    if (!fn) return { err: `Command ${cmd} not found` };
    if (state.hold[cmd]) await state.hold[cmd].promise;
    try {
      const value = await fn(args, state);
      if (value && typeof value === "object" && REJECT in value) return { err: value[REJECT] };
      return { ok: value === undefined ? null : clone(value) };
    } catch (e) {
      return { err: String(e && e.message ? e.message : e) };
    }
  }

  window.webkit = {
    messageHandlers: {
      qdrc: {
        postMessage(text) {
          const { cmd, args } = JSON.parse(text);
          state.calls.push({ cmd, args });
          return answer(cmd, args).then((r) => JSON.stringify(r));
        },
      },
    },
  };

  window.__mock = {
    state,
    emit,
    rejectWith,
    clone,
    calls: (cmd) => state.calls.filter((c) => !cmd || c.cmd === cmd).map((c) => clone(c.args)),
    commands: () => state.calls.map((c) => c.cmd),
    clearCalls: () => (state.calls.length = 0),
    setJob(patch) {
      const j = findJob(patch.job_id);
      Object.assign(j, patch);
      emit("job-progress", j);
    },
    hold(cmd) {
      let release;
      const promise = new Promise((r) => (release = r));
      state.hold[cmd] = { promise, release: () => { delete state.hold[cmd]; release(); } };
    },
    release: (cmd) => state.hold[cmd] && state.hold[cmd].release(),
    /** Makes the updater's check offer version 1.2.0 of the program. */
    offerUpdate() {
      state.overrides["plugin:updater|check"] = () => ({
        rid: 3,
        currentVersion: "1.1.0",
        version: "1.2.0",
        date: "2026-12-01T00:00:00Z",
        body: "Fixes",
        rawJson: {},
      });
    },
    /** Sends one message of the first download's channel. */
    sendDownloadEvent(index, message) {
      const args = state.calls.find((c) => c.cmd === "plugin:updater|download_and_install").args;
      const id = Number(String(args.onEvent).split(":")[1]);
      window.__QDRC_IPC__.dispatch({ kind: "channel", id, index, message });
    },
  };
})();
