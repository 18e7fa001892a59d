"""One program per data folder: a second start hands over to the running one and ends with 0;
the first keeps running and what it stores afterwards is what the next start finds."""

import json
import os
import signal
import subprocess
import time

from conftest import PROGRAM

SETTINGS = "quillbrook-drc-settings"


def store(program, preset):
    program.driver.execute_script(
        f"localStorage.setItem('{SETTINGS}', JSON.stringify({{preset: '{preset}'}}))")


def stored_preset(program):
    return json.loads(program.driver.execute_script(
        f"return localStorage.getItem('{SETTINGS}')"))["preset"]


def second_start(program):
    env = dict(os.environ)
    env.pop("WAYLAND_DISPLAY", None)
    env.update(DISPLAY=program.display, XDG_DATA_HOME=str(program.data_home),
               GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    env["ASAN_OPTIONS"] = "detect_leaks=0:" + env.get("ASAN_OPTIONS", "").replace(
        "detect_leaks=1", "")
    # A second program that opened its own window would never end by itself.
    return subprocess.run([str(PROGRAM)], env=env, capture_output=True, text=True, timeout=90)


def test_second_start_brings_the_first_forward_and_its_settings_survive(program):
    program.start()
    store(program, "strong")
    done = second_start(program)
    assert done.returncode == 0, done.stderr
    assert "Quillbrook DRC is already running with the data folder" in done.stderr
    assert "its window was brought to the front" in done.stderr
    assert program.ended() is None
    # The first is still there, still answering, and what it stores now is kept.
    assert program.invoke("plugin:app|version") == ("ok", "1.1.0")
    store(program, "gentle")
    assert program.close_window() == 0
    program.start()
    assert stored_preset(program) == "gentle"
    assert program.close_window() == 0


def test_second_start_that_cannot_reach_the_first_says_it_runs(program):
    program.start()
    (program.data_dir / "instance.socket").unlink()
    done = second_start(program)
    assert done.returncode == 0, done.stderr
    assert "already running" in done.stderr and "could not be reached" in done.stderr
    assert program.invoke("plugin:app|version") == ("ok", "1.1.0")
    assert program.close_window() == 0


def test_later_starts_end_while_the_first_does_not_answer(program):
    program.start()
    pid = program.pid()
    assert pid is not None
    # Stopped, the first program accepts no connection: its socket's backlog fills with the
    # first few starts, and the others find no room.
    os.kill(pid, signal.SIGSTOP)
    try:
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(DISPLAY=program.display, XDG_DATA_HOME=str(program.data_home),
                   GDK_BACKEND="x11", NO_AT_BRIDGE="1")
        env["ASAN_OPTIONS"] = "detect_leaks=0:" + env.get("ASAN_OPTIONS", "").replace(
            "detect_leaks=1", "")
        starts = [subprocess.Popen([str(PROGRAM)], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True) for _ in range(10)]
        ended = []
        deadline = time.time() + 120  # each ends after 10 s of waiting for an answer
        for start in starts:
            try:
                ended.append((start.wait(timeout=max(1, deadline - time.time())),
                              start.stderr.read()))
            except subprocess.TimeoutExpired:
                ended.append(("still waiting", ""))
        for start in starts:
            if start.poll() is None:
                start.kill()
                start.wait()
    finally:
        os.kill(pid, signal.SIGCONT)
    assert [code for code, _ in ended] == [0] * len(starts), ended
    assert all("already running" in err and "could not be reached" in err for _, err in ended), ended
    assert program.invoke("plugin:app|version") == ("ok", "1.1.0")
    assert program.close_window() == 0
