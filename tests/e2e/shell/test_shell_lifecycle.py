"""Start and end of the program: local storage across restarts, exit code 0 on close with a job
running and its resume-state file kept."""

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
    assert stored == '{"preset":"strong"}'
    assert program.close_window() == 0


def test_close_with_a_job_running_exits_0_and_keeps_its_resume_state(program, tmp_path):
    # Long enough that the encode is still running when the window closes.
    source = make_wav(tmp_path / "long film.wav", seconds=900, channels=2)
    program.start()
    kind, jobs = program.invoke("enqueue_jobs", {
        "requests": [{"input_path": str(source), "preset": "balanced", "output_dir": None}]})
    assert kind == "ok", jobs
    job_id = jobs[0]["job_id"]
    assert program.invoke("start_queue", {"options": {"default_preset": "balanced"}}) == (
        "ok", None)
    state_file = program.data_dir / "job-state" / f"{job_id}.json"
    deadline = time.time() + 120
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
