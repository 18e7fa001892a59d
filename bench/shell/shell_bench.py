"""Figures of the real window under Xvfb, driven through WebKitWebDriver.

- cold start: from the launch of the program to the page's first contentful paint
  (the driver's session set-up is included in neither end; the start's goal is a ratio to the
  minimal window on the same machine, printed by start_bench.py), and, without
  WebDriver, from the launch to the screen showing the settled first page (screen_start.py);
- invoke round trips through the real bridge, timed in batches (the page's clock has 1 ms
  steps): plugin:app|version (the bridge alone) and list_jobs with 10 and with 1,000 jobs
  (goal: bridge overhead <= 1 ms over the command);
- event delivery rate: events emitted in a burst and delivered to the page per second.
"""

import os
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e" / "shell"))

import conftest  # noqa: E402
import screen_start  # noqa: E402
from media import make_wav  # noqa: E402


def timed_wrapper(program):
    script = program.workdir / "launch.sh"
    script.write_text(
        "#!/bin/sh\n"
        f'date +%s.%N > "{program.workdir}/launched"\n'
        f'"{conftest.PROGRAM}" "$@" 2>"{program.stderr_file}"\n'
        f'echo $? > "{program.exit_file}"\n')
    script.chmod(0o755)
    return str(script)


def cold_start(display, runs=5):
    figures = []
    for _ in range(runs):
        program = conftest.new_program(display)
        program.wrapper = lambda p=program: timed_wrapper(p)
        program.start()
        # An optimised page can be ready before it has painted: wait for the paint entry.
        origin, paint = program.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const found = () => performance.getEntriesByType('paint')
                .find((p) => p.name === 'first-contentful-paint');
            const answer = (e) => done([performance.timeOrigin, performance.timeOrigin + e.startTime]);
            if (found()) { answer(found()); return; }
            const observer = new PerformanceObserver(() => {
              if (found()) { observer.disconnect(); answer(found()); }
            });
            observer.observe({type: 'paint', buffered: true});
            setTimeout(() => { observer.disconnect(); done([performance.timeOrigin, null]); }, 10000);
        """)
        launched = float((program.workdir / "launched").read_text()) * 1000
        if paint is not None:
            figures.append(paint - launched)
            print(f"  start: launch to navigation {origin - launched:.0f} ms, "
                  f"navigation to first paint {paint - origin:.0f} ms")
        program.close_window()
    return figures


# The page's clock has 1 ms steps, so single calls cannot be timed: each batch of calls, one in
# flight at a time, is timed as a whole and gives one figure per call.
RTT = """
const [cmd, args, batches, size, done] = arguments;
const h = window.webkit.messageHandlers.qdrc;
const text = JSON.stringify({cmd, args});
const figures = [];
(async () => {
  for (let b = 0; b < batches; b++) {
    const t = performance.now();
    // Every answer arrives as the rejection's message.
    for (let i = 0; i < size; i++) await h.postMessage(text).catch(() => null);
    figures.push((performance.now() - t) / size);
  }
  done(figures);
})();
"""


def round_trips(program, cmd, calls):
    """Median and minimum per-call time over batches of about 50 calls."""
    size = 50 if calls >= 100 else max(1, calls // 2)
    figures = program.driver.execute_async_script(RTT, cmd, {}, max(2, calls // size), size)
    return statistics.median(figures), min(figures)


def event_rate(program, count=5000):
    return program.driver.execute_async_script("""
        const [count, done] = arguments;
        const h = window.webkit.messageHandlers.qdrc;
        const ipc = window.__QDRC_IPC__ || (window.__QDRC_IPC__ = {dispatch() {}});
        const original = ipc.dispatch.bind(ipc);
        let seen = 0, t0 = 0;
        ipc.dispatch = (m) => {
          if (m.event === 'bench') { if (++seen === count) done(count / ((performance.now() - t0) / 1000)); }
          else original(m);
        };
        (async () => {
          await h.postMessage(JSON.stringify({cmd: 'plugin:event|listen',
                                              args: {event: 'bench', target: {kind: 'Any'}, handler: 424242}}))
            .catch(() => null);
          t0 = performance.now();
          for (let i = 0; i < count; i++) {
            h.postMessage(JSON.stringify({cmd: 'plugin:event|emit',
                                          args: {event: 'bench', payload: {job_id: 'x', progress: i}}}))
              .catch(() => null);
          }
        })();
    """, count)


def main():
    with conftest.xvfb() as display:
        starts = cold_start(display)
        print(f"cold start to first paint: median {statistics.median(starts):.0f} ms, "
              f"min {min(starts):.0f} ms over {len(starts)} runs")
        seen = [t for t in (screen_start.one_start(conftest.PROGRAM, display) for _ in range(5))
                if t is not None]
        if seen:
            print(f"cold start to the settled first screen, no WebDriver: median "
                  f"{statistics.median(seen):.0f} ms, min {min(seen):.0f} ms over {len(seen)} runs")

        program = conftest.new_program(display).start()
        source = make_wav(program.workdir / "film.wav", seconds=1)
        base, fastest = round_trips(program, "plugin:app|version", 1000)
        print(f"bridge round trip (plugin:app|version): median {base:.3f} ms per call, "
              f"best batch {fastest:.3f} ms")
        added = 0
        for total in (10, 1000):
            # A file per job (hard links to one): two jobs may not write the same output.
            requests = []
            for i in range(added, total):
                path = source.with_name(f"film {i:04d}.wav")
                os.link(source, path)
                requests.append({"input_path": str(path), "preset": "balanced", "output_dir": None})
            kind, value = program.invoke("enqueue_jobs", {"requests": requests})
            assert kind == "ok", value
            added = total
            median, fastest = round_trips(program, "list_jobs", 500 if total == 10 else 100)
            print(f"list_jobs with {total} jobs: median {median:.3f} ms per call, "
                  f"best batch {fastest:.3f} ms")
        rate = event_rate(program)
        print(f"event delivery: {rate:,.0f} events/s delivered to the page")
        program.close_window()


if __name__ == "__main__":
    main()
