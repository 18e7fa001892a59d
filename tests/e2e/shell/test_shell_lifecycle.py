"""Start and end of the program: local storage across restarts, exit code 0 on close with a job
running and its resume-state file kept."""

import json
import time

from media import make_wav


def test_local_storage_survives_a_restart(program):
    program.start()
    program.driver.execute_script(
        "localStorage.setItem('quillbrook-drc-settings', JSON.stringify({preset: 'strong'}))")
    assert program.close_window() == 0
    program.start()
    stored = program.driver.execute_script(
        "return localStorage.getItem('quillbrook-drc-settings')")
    # The page fills in its defaults around what it read back.
    assert json.loads(stored)["preset"] == "strong", stored
    assert program.close_window() == 0


def test_close_with_a_job_running_exits_0_and_keeps_its_resume_state(program, tmp_path):
    # Long enough that the encode is still running when the window closes.
    source = make_wav(tmp_path / "long film.wav", seconds=300, channels=2)
    program.start()
    kind, jobs = program.invoke("enqueue_jobs", {
        "requests": [{"input_path": str(source), "preset": "balanced", "output_dir": None}]})
    assert kind == "ok", jobs
    job_id = jobs[0]["job_id"]
    assert program.invoke("start_queue", {"options": {"default_preset": "balanced"}}) == (
        "ok", None)
    state_file = program.data_dir / "job-state" / f"{job_id}.json"
    deadline = time.time() + 300
    while time.time() < deadline and not state_file.exists():
        time.sleep(0.02)
    assert state_file.exists(), "the loudness pass did not finish"
    _, listed = program.invoke("list_jobs")
    assert listed[0]["status"] == "processing"
    started = time.time()
    assert program.close_window() == 0
    assert time.time() - started < 10
    assert state_file.exists()
    # The unfinished output is not left behind as if it were a result.
    assert not (tmp_path / "long film.quillbrook-drc.wav").exists()


def test_no_display_is_a_fatal_start_up_error(tmp_path):
    import os
    import subprocess
    from conftest import PROGRAM
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_DATA_HOME"] = str(tmp_path)
    done = subprocess.run([str(PROGRAM)], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 101
    assert "error while running the application: cannot open a display" in done.stderr
