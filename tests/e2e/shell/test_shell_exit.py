"""Closing the window while jobs run: the stopped encode's partial file goes, and a tool that
cannot end (stuck on a network share that stopped answering) does not keep the program alive."""

import threading
import time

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
    `timeout` seconds. The driver's close can itself wait for the program, so it runs aside."""
    started = time.time()
    threading.Thread(target=program.driver.close, daemon=True).start()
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
