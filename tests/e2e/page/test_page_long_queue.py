"""A long queue in the real program: few ffprobe at once, few rows drawn, every row reachable."""

import os
import threading
import time
from pathlib import Path

from conftest import make_film, shot_path, wait_for

JOBS = 300


def ffprobe_children(root):
    """The ffprobe processes under the process `root`, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    count = 0
    for pid in parents:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != "ffprobe":
                    continue
        except OSError:
            continue
        up = parents.get(pid)
        while up not in (None, 0, 1, root):
            up = parents.get(up)
        count += up == root
    return count


def program_pid(prog):
    target = os.path.realpath(os.environ["QDRC_PROGRAM"])
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.path.realpath(f"/proc/{entry}/exe") != target:
                    continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if str(prog.data_home).encode() in f.read():
                        return int(entry)
            except OSError:
                continue
    raise AssertionError("the program's process was not found")


def drawn_rows(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('[data-job-id]')].map((el) => el.getAttribute('aria-label'));")


def test_a_long_queue_probes_a_few_files_at_a_time_and_draws_the_rows_in_view(started):
    driver = started.driver
    source = make_film(started.workdir / "films" / "source.mkv", 1)
    paths = []
    for i in range(JOBS):
        path = source.with_name(f"title {i:03d}.mkv")
        os.link(source, path)
        paths.append(str(path))
    root = program_pid(started)
    kind, value = started.invoke("enqueue_jobs", {
        "requests": [{"input_path": p, "preset": "balanced", "output_dir": None} for p in paths]})
    assert kind == "ok", value

    most = [0]
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            most[0] = max(most[0], ffprobe_children(root))
            time.sleep(0.01)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    try:
        # As after a restart with a full queue: the page lists the jobs on its start.
        driver.refresh()
        started.wait_ready()
        wait_for(lambda: f"Queue ({JOBS})" in driver.execute_script(
            "return document.body.textContent"), what="the queue's heading")
        first = wait_for(lambda: drawn_rows(driver), what="the first rows")
        assert 5 <= len(first) < 60, len(first)
        assert first == [f"title {i:03d}.mkv, Pending" for i in range(len(first))]
        wait_for(lambda: "0:01 ·" in driver.execute_script(
            "return document.querySelector('[data-job-id]').textContent"),
            what="the first row's media line")

        driver.execute_script(
            "const l = document.querySelector('[aria-label=\"Queue\"] .overflow-y-auto');"
            "l.scrollTop = l.scrollHeight;")
        wait_for(lambda: (drawn_rows(driver) or [""])[-1] == f"title {JOBS - 1:03d}.mkv, Pending",
                 what="the last row")
        assert len(drawn_rows(driver)) < 60
        wait_for(lambda: "0:01 ·" in driver.execute_script(
            "const rows = document.querySelectorAll('[data-job-id]');"
            "return rows[rows.length - 1].textContent"), timeout=120,
            what="the last row's media line")
        started.screenshot(shot_path("qdrc-page-long-queue-end.png"))
    finally:
        stop.set()
        sampler.join()
    # About one probe per core ran at a time, not one per row.
    assert 1 <= most[0] <= max(2, os.cpu_count()), most[0]
