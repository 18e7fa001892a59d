"""A long queue in the real window under Xvfb, driven through WebKitWebDriver.

1,000 jobs on real files (hard links to one small film, so every row is its own path) are
queued through the bridge and the page is reloaded, as after a restart with a full queue. While
the page draws them it prints

- the most ffprobe processes of the program running at once, and the peak memory (RSS and PSS)
  of the program's whole process tree;
- the time until the last probe ended, and the time until every row has shown its media line:
  the list is scrolled a screen at a time and each screen waited for until all its rows show
  the line (the rows in view are the ones a person looks at first; without a GPU the window's
  own painting of each screen is much of this figure);
- the web process's memory (WebKitWebProcess, RSS and PSS) settled with the empty queue and
  with the 1,000 rows (goal: <= +50 MB), and again after the scroll through all of them. The
  rows drawn and dropped on the way are garbage the engine's generational collector leaves to
  its next full collection (their document nodes count little in its heap): run with
  JSC_useGenerationalGC=false, where every collection is a full one, to see what the page keeps.

    QDRC_PROGRAM=build/bench/bin/quillbrook-drc /usr/bin/python3 bench/shell/rows_bench.py [jobs]
"""

import os
import signal
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e" / "shell"))

import conftest  # noqa: E402
from media import ffmpeg  # noqa: E402


def children_of():
    """Parent id -> child ids, from /proc."""
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            tree.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    return tree


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def memory_kb(pid):
    """(RSS, PSS) in KiB of one process, or (0, 0) once it has gone."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def program_pid(program):
    """The program this benchmark's driver launched: the one running QDRC_PROGRAM in the tree of
    that driver (another copy may be running, a benchmark's that ended early, say)."""
    target = os.path.realpath(conftest.PROGRAM)
    for pid in tree_of(program.service.process.pid):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == target:
                return pid
        except OSError:
            continue
    raise AssertionError("the program's process was not found")


def tree_of(root):
    tree = children_of()
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(tree.get(pid, []))
    return found


def end_tree(root):
    """Ends the program at `root` and what it started, if it still runs."""
    try:
        if os.path.realpath(f"/proc/{root}/exe") != os.path.realpath(conftest.PROGRAM):
            return
    except OSError:
        return
    for pid in reversed(tree_of(root)):
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass


def web_process(root):
    for pid in tree_of(root):
        if comm(pid).startswith("WebKitWebProces"):
            return pid
    raise AssertionError("no web process under the program")


class Sampler(threading.Thread):
    """Samples the program's tree every 20 ms: ffprobe count and summed memory."""

    def __init__(self, root):
        super().__init__(daemon=True)
        self.root = root
        self.stop = threading.Event()
        self.most_probes = 0
        self.peak_rss = self.peak_pss = 0
        self.last_probe = None  # when an ffprobe was last seen running

    def run(self):
        while not self.stop.is_set():
            pids = tree_of(self.root)
            probes = sum(1 for p in pids if comm(p) == "ffprobe")
            rss = pss = 0
            for p in pids:
                r, s = memory_kb(p)
                rss += r
                pss += s
            self.most_probes = max(self.most_probes, probes)
            if probes:
                self.last_probe = time.time()
            self.peak_rss = max(self.peak_rss, rss)
            self.peak_pss = max(self.peak_pss, pss)
            time.sleep(0.02)


# Scrolls the queue a screen at a time; on each screen waits until every row in view shows its
# media line (or says the file could not be read). Answers the time from the call to the last.
EVERY_ROW_SHOWN = """
const [onlyFirst, done] = arguments;
const list = document.querySelector('[aria-label="Queue"] .overflow-y-auto');
const t0 = performance.now();
const shown = (row) => /\\d:\\d\\d ·/.test(row.textContent) || /Couldn't read/.test(row.textContent);
const seen = new Set();
const step = () => {
  const box = list.getBoundingClientRect();
  let waiting = 0;
  for (const row of list.querySelectorAll('[data-job-id]')) {
    const r = row.getBoundingClientRect();
    if (r.bottom < box.top || r.top > box.bottom) continue;
    if (shown(row)) seen.add(row.dataset.jobId); else waiting++;
  }
  if (waiting > 0) { setTimeout(step, 10); return; }
  if (onlyFirst || list.scrollTop + list.clientHeight >= list.scrollHeight - 1) {
    done([performance.now() - t0, seen.size]);
    return;
  }
  list.scrollTop += list.clientHeight;
  // The rows of the new screen are drawn in the frames after the scroll (a window busy drawing
  // a thousand rows may hold its frames back: then a pause stands in for them).
  let went = false;
  const go = () => { if (!went) { went = true; step(); } };
  requestAnimationFrame(() => requestAnimationFrame(go));
  setTimeout(go, 100);
};
step();
"""


def settled_web_memory(program, root, seconds=3):
    time.sleep(seconds)
    program.driver.execute_async_script(
        "const done = arguments[0];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
    time.sleep(1)
    return memory_kb(web_process(root))


def wait_rows(program, count, timeout=120):
    deadline = time.time() + timeout
    while time.time() < deadline:
        n = program.driver.execute_script(
            "const m = /Queue \\((\\d+)\\)/.exec(document.body.textContent); return m ? +m[1] : -1;")
        if n == count:
            return
        time.sleep(0.05)
    raise AssertionError(f"the page did not show {count} jobs")


def measure(program, root, jobs, load_before):
    program.driver.set_script_timeout(600)
    films = program.workdir / "films"
    films.mkdir()
    source = films / "source.mkv"
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=2", "-f", "lavfi",
           "-i", "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
           "-c:a", "aac", "-ac", "2", "-shortest", str(source))
    paths = []
    for i in range(jobs):
        path = films / f"title {i:04d}.mkv"
        os.link(source, path)
        paths.append(str(path))

    program.driver.refresh()
    program.wait_ready()
    wait_rows(program, 0)
    empty_rss, empty_pss = settled_web_memory(program, root)

    requests = [{"input_path": p, "preset": "balanced", "output_dir": None} for p in paths]
    kind, value = program.invoke("enqueue_jobs", {"requests": requests})
    assert kind == "ok", value
    sampler = Sampler(root)
    sampler.start()
    started = time.time()
    program.driver.refresh()
    program.wait_ready()
    wait_rows(program, jobs)
    listed = time.time() - started
    program.driver.execute_async_script(EVERY_ROW_SHOWN, True)
    first_screen = time.time() - started
    first_rss, first_pss = settled_web_memory(program, root)
    paused = time.time()
    took, seen = program.driver.execute_async_script(EVERY_ROW_SHOWN, False)
    # The settling pause before the scrolling is no time a person waits for.
    every_row = time.time() - started - (paused - started - first_screen)
    full_rss, full_pss = settled_web_memory(program, root)
    sampler.stop.set()
    sampler.join()

    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"{jobs} queued jobs on real files (load average {load_before} before, {load} after; "
          f"{os.cpu_count()} cores)")
    print(f"  most ffprobe at once: {sampler.most_probes}")
    print(f"  peak memory of the program's tree: RSS {sampler.peak_rss / 1024:.0f} MB, "
          f"PSS {sampler.peak_pss / 1024:.0f} MB")
    print(f"  rows listed {listed:.1f} s after the reload, the first screen's media lines "
          f"after {first_screen:.1f} s")
    if sampler.last_probe is not None:
        print(f"  the last ffprobe ended {sampler.last_probe - started:.1f} s after the reload "
              f"(every file known: a row drawn from then on shows its line at once)")
    print(f"  every row showed its media line: {every_row:.1f} s after the reload, scrolling "
          f"a screen at a time ({took / 1000:.1f} s of scrolling after a pause; {seen} rows seen)")
    print(f"  web process, empty queue: RSS {empty_rss / 1024:.0f} MB, PSS {empty_pss / 1024:.0f} MB")
    for what, rss, pss, note in (
            ("first screen settled", first_rss, first_pss, "goal <= +50 MB"),
            ("after scrolling through all", full_rss, full_pss,
             "with the rows drawn and dropped on the way, which wait for the engine's next "
             "full collection")):
        print(f"  web process, {jobs} rows, {what}: RSS {rss / 1024:.0f} MB (+{(rss - empty_rss) / 1024:.0f}), "
              f"PSS {pss / 1024:.0f} MB (+{(pss - empty_pss) / 1024:.0f}) ({note})")


def main():
    jobs = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    with open("/proc/loadavg") as f:
        load_before = " ".join(f.read().split()[:3])
    with conftest.xvfb() as display:
        program = conftest.new_program(display).start()
        root = program_pid(program)
        try:
            measure(program, root, jobs, load_before)
            program.close_window()
        finally:
            # A benchmark that failed leaves no program behind to be counted by the next one.
            program.stop()
            end_tree(root)


if __name__ == "__main__":
    main()
