"""Closing the window while jobs run: the stopped encode's partial file goes, and a tool that
cannot end (stuck on a network share that stopped answering) does not keep the program alive.
The signals a desktop sends (log-out, shutdown, `kill`, Ctrl-C) end the program the same way."""

import os
import signal
import threading
import time

import pytest

from conftest import PROGRAM

from media import make_wav
from stalling_share import stalling_share  # noqa: F401  (a fixture)


def partial_files(folder):
    return sorted(p.name for p in folder.iterdir() if ".part-" in p.name)


def start_one_job(program, source, output_dir=None):
    kind, jobs = program.invoke("enqueue_jobs", {
        "requests": [{"input_path": str(source), "preset": "balanced",
                      "output_dir": str(output_dir) if output_dir else None}]})
    assert kind == "ok", jobs
    assert program.invoke("start_queue", {"options": {"default_preset": "balanced"}}) == (
        "ok", None)
    return jobs[0]["job_id"]


def closed_within(program, timeout):
    """Closes the window; the exit code, or None when the program is still there after
    `timeout` seconds. The close is pressed aside, so a program slow to take it is timed too."""
    started = time.time()
    threading.Thread(target=program.press_close, daemon=True).start()
    while time.time() - started < timeout and not program.exit_file.exists():
        time.sleep(0.02)
    if not program.exit_file.exists():
        print(f"the program was still running {timeout} s after its window closed")
        return None
    print(f"the program ended {time.time() - started:.2f} s after its window closed")
    return program.close_window(timeout=5)


def test_closing_mid_encode_removes_the_partial_file(program, tmp_path):
    source = make_wav(tmp_path / "long film.wav", seconds=300, channels=2)
    program.start()
    start_one_job(program, source)
    deadline = time.time() + 300
    while time.time() < deadline and not partial_files(tmp_path):
        time.sleep(0.02)
    assert partial_files(tmp_path), "the encode did not start"
    assert closed_within(program, timeout=60) == 0
    assert partial_files(tmp_path) == []
    assert not (tmp_path / "long film.quillbrook-drc.wav").exists()


def program_pid(program):
    """The process id of `program`'s run: the program itself, not the driver's wrapper."""
    wanted = os.path.realpath(PROGRAM)
    marker = f"XDG_DATA_HOME={program.data_home}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{entry}/exe") != wanted:
                continue
            with open(f"/proc/{entry}/environ", "rb") as env:
                if marker in env.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    raise AssertionError("the program's process was not found")


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP],
                         ids=lambda s: s.name)
def test_an_exit_signal_mid_encode_removes_the_partial_file(program, tmp_path, sig):
    source = make_wav(tmp_path / "long film.wav", seconds=300, channels=2)
    program.start()
    start_one_job(program, source)
    deadline = time.time() + 300
    while time.time() < deadline and not partial_files(tmp_path):
        time.sleep(0.02)
    assert partial_files(tmp_path), "the encode did not start"
    started = time.time()
    os.kill(program_pid(program), sig)
    while time.time() - started < 60 and not program.exit_file.exists():
        time.sleep(0.02)
    assert program.exit_file.exists(), "the program did not end after the signal"
    print(f"the program ended {time.time() - started:.2f} s after {sig.name}")
    # The wrapper's shell reports 128 + the signal's number, whether the program left by
    # itself or the signal killed it; the partial file tells the two apart.
    assert int(program.exit_file.read_text().strip()) == 128 + sig
    assert partial_files(tmp_path) == []
    assert not (tmp_path / "long film.quillbrook-drc.wav").exists()
    program.stop()


def test_the_program_ends_while_a_tool_is_stuck_on_a_share(program, tmp_path, stalling_share):
    make_wav(stalling_share.backing / "film.wav", seconds=60, channels=2)
    output_dir = tmp_path / "out"
    output_dir.mkdir()
    # The loudness pass's reads are not answered: its ffmpeg waits in the kernel, and once
    # killed it cannot end until the share answers.
    stalling_share.hold("-filter_complex")
    program.start()
    start_one_job(program, stalling_share.mount / "film.wav", output_dir)
    assert stalling_share.wait_held("read"), "the tool never read from the share"
    # The window goes, and with it the program, although its tool is still there.
    assert closed_within(program, timeout=120) == 0
    assert partial_files(output_dir) == []
