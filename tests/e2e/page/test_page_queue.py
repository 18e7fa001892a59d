"""Dropping files, processing the queue and cancelling a job, as a person does it."""

import re
import subprocess
from pathlib import Path

from conftest import (button_named, drop_files, job_row, make_film, row_status, shot_path,
                      wait_for)

OUTPUT_MARKER = ".quillbrook-drc."


def output_of(path: Path):
    return path.with_name(path.stem + OUTPUT_MARKER + path.suffix.lstrip("."))


def integrated_loudness(path: Path):
    run = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", str(path), "-vn",
                          "-af", "ebur128", "-f", "null", "-"],
                         capture_output=True, text=True, check=True)
    summary = run.stderr[run.stderr.rfind("Summary:"):]
    match = re.search(r"I:\s+(-?[\d.]+) LUFS", summary)
    assert match, run.stderr[-2000:]
    return float(match.group(1))


def test_two_dropped_files_are_processed_to_the_target_loudness(started):
    driver = started.driver
    inputs = [make_film(started.workdir / "films" / name, 3) for name in ("first.mkv", "second.mkv")]

    drop_files(started, inputs)
    for path in inputs:
        wait_for(lambda: row_status(driver, path.name) == "Pending",
                 what=f"the row of {path.name}")

    wait_for(lambda: button_named(driver, "Process 2 files"), what="the start button").click()
    for path in inputs:
        wait_for(lambda: row_status(driver, path.name) in ("Completed", "Failed"),
                 what=f"{path.name} to finish")
        assert row_status(driver, path.name) == "Completed", job_row(driver, path.name).text

    started.screenshot(shot_path("qdrc-page-two-completed.png"))
    for path in inputs:
        out = output_of(path)
        assert out.is_file(), sorted(p.name for p in path.parent.iterdir())
        assert abs(integrated_loudness(out) - (-23.0)) <= 1.0


def test_a_job_cancelled_from_its_row_leaves_no_output(started):
    driver = started.driver
    film = make_film(started.workdir / "films" / "long.mkv", 20)

    drop_files(started, [film])
    wait_for(lambda: row_status(driver, film.name) == "Pending", what="the row")
    wait_for(lambda: button_named(driver, "Process 1 file"), what="the start button").click()
    wait_for(lambda: row_status(driver, film.name) in ("Analyzing…", "Processing"),
             step=0.05, what="the job to run")

    row = job_row(driver, film.name)
    cancel = [b for b in row.find_elements("css selector", "button")
              if b.get_attribute("aria-label") == "Cancel job"]
    assert cancel, row.text
    cancel[0].click()
    wait_for(lambda: row_status(driver, film.name) == "Cancelled",
             what="the job to be cancelled")

    # The runner may still be removing its temporary file when the row changes.
    def left():
        return sorted(p.name for p in film.parent.iterdir())

    try:
        wait_for(lambda: left() == [film.name], what="the temporary file to go")
    except AssertionError as e:
        raise AssertionError(f"{e}; the folder holds {left()}") from None


def test_a_job_that_completes_after_a_refresh_is_no_longer_offered_for_resumption(started):
    """The second job is removed while the first encodes (after its loudness pass, when the
    core holds its saved state), which reads the list of interrupted jobs; when the first
    completes, its state goes, and so must the offer."""
    driver = started.driver
    first = make_film(started.workdir / "films" / "first.mkv", 20)
    second = make_film(started.workdir / "films" / "second.mkv", 2)
    drop_files(started, [first, second])
    for path in (first, second):
        wait_for(lambda: row_status(driver, path.name) == "Pending", timeout=120,
                 what=f"the row of {path.name}")
    wait_for(lambda: button_named(driver, "Process 2 files"), what="the start button").click()

    def encoding_after_pass_1():
        bar = driver.find_elements("css selector", f'[aria-label="Progress of {first.name}"]')
        return bar and int(bar[0].get_attribute("aria-valuenow") or 0) > 45

    wait_for(encoding_after_pass_1, timeout=300, step=0.05, what="the first job's encode")
    row = job_row(driver, second.name)
    remove = [b for b in row.find_elements("css selector", "button")
              if b.get_attribute("aria-label") == "Remove from queue"]
    assert remove, row.text
    remove[0].click()
    wait_for(lambda: job_row(driver, second.name) is None, timeout=120, what="the removal")
    wait_for(lambda: row_status(driver, first.name) == "Completed", timeout=600,
             what="the first job to complete")
    wait_for(lambda: button_named(driver, f"Resume {first.name}") is None
             and "can be resumed" not in driver.find_element("css selector", "aside").text,
             timeout=120, what="the stale resume offer to go")
    started.screenshot(shot_path("qdrc-window-completed-no-offer-1100x780.png"))
