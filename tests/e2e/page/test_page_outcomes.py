"""What the window tells the user after an action: a resumed job runs, a refused Open is shown,
the drop zone follows the window's drag, a skipped normalisation is named, and the start is
painted in the page's colour."""

import os
import subprocess
from pathlib import Path

import pytest

from selenium.webdriver.common.by import By

from conftest import (button_named, drop_files, job_row, make_film, row_status, shot_path,
                      wait_for)

OUTPUT_MARKER = ".quillbrook-drc."
PAGE_BACKGROUND = (0x0A, 0x0E, 0x14)
SIZES = ((1100, 780), (900, 600))


def output_of(path: Path):
    return path.with_name(path.stem + OUTPUT_MARKER + path.suffix.lstrip("."))


def row_button(driver, file_name, label):
    row = job_row(driver, file_name)
    if row is None:
        return None
    found = [b for b in row.find_elements(By.CSS_SELECTOR, "button")
             if b.get_attribute("aria-label") == label and b.is_displayed()]
    return found[0] if found else None


def resume_offer(driver, file_name):
    """The sidebar's "Resume <name>" button (its text is in a span that may be cut)."""
    for b in driver.find_elements(By.CSS_SELECTOR, "aside button"):
        if (b.get_attribute("textContent") or "").strip() == f"Resume {file_name}":
            return b
    return None


def screenshots(program, name):
    """The window at both sizes, for a person to look at."""
    driver = program.driver
    for width, height in SIZES:
        driver.set_window_size(width, height)
        wait_for(lambda: driver.execute_script("return window.innerWidth") <= width,
                 what="the window to take its size")
        # A few frames for the view to draw at its new size.
        for _ in range(3):
            driver.execute_async_script(
                "const done = arguments[0];"
                "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));")
        program.screenshot(shot_path(f"qdrc-window-{name}-{width}x{height}.png"))
    driver.set_window_size(*SIZES[0])


def png_pixel(path, x, y):
    """The RGB of one pixel of a picture file, read by ffmpeg."""
    run = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-vf", f"crop=1:1:{x}:{y}",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True)
    return tuple(run.stdout[:3])


def test_a_job_cancelled_during_its_encode_is_run_by_its_resume_and_a_refused_open_is_shown(started):
    driver = started.driver
    film = make_film(started.workdir / "films" / "long.mkv", 20)
    drop_files(started, [film])
    wait_for(lambda: row_status(driver, film.name) == "Pending", what="the row")
    wait_for(lambda: button_named(driver, "Process 1 file"), what="the start button").click()

    # "Resumable" appears once the loudness pass is stored: the encode runs from then on.
    wait_for(lambda: "Resumable" in job_row(driver, film.name).text
             and row_status(driver, film.name) == "Processing", step=0.05,
             what="the encode to begin")
    row_button(driver, film.name, "Cancel job").click()
    wait_for(lambda: row_status(driver, film.name) == "Cancelled", what="the cancel")
    resume = wait_for(lambda: resume_offer(driver, film.name),
                      what="the offer to resume")
    screenshots(started, "cancelled-resumable")
    resume.click()
    wait_for(lambda: row_status(driver, film.name) in ("Completed", "Failed"), timeout=120,
             what="the resumed job to finish")
    assert row_status(driver, film.name) == "Completed", job_row(driver, film.name).text
    assert output_of(film).is_file(), sorted(p.name for p in film.parent.iterdir())
    wait_for(lambda: resume_offer(driver, film.name) is None,
             what="the offer to go")

    # This desktop has no application for the file: the refusal stays in the row.
    row_button(driver, film.name, "Open file").click()
    alert = wait_for(lambda: [a for a in job_row(driver, film.name).find_elements(
        By.CSS_SELECTOR, "[role=alert]") if "Failed to open" in a.text],
        what="the refusal of Open")[0]
    assert str(output_of(film)) in alert.text, alert.text
    screenshots(started, "open-refused")


def test_the_drop_zone_lights_up_from_the_windows_drag_events(started):
    driver = started.driver
    zone = wait_for(lambda: button_named(driver, "Drop videos or click to browse"), what="the zone")
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", zone)
    box = driver.execute_script(
        "const r = arguments[0].getBoundingClientRect();"
        "return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};", zone)

    def send(event, payload):
        kind, value = started.invoke("plugin:event|emit", {"event": event, "payload": payload})
        assert kind == "ok", value

    def lit():
        return zone.get_attribute("data-dragging") is not None

    send("drag-enter", {"paths": ["/nowhere/a.mkv"], "position": {"x": 900, "y": 300}})
    send("drag-over", {"position": box})
    wait_for(lit, what="the zone to light up")
    started.screenshot(shot_path("qdrc-window-drag-over-zone-1100x780.png"))
    send("drag-over", {"position": {"x": 900, "y": 300}})
    wait_for(lambda: not lit(), what="the zone to go dark off it")
    send("drag-over", {"position": box})
    wait_for(lit, what="the zone to light up again")
    send("drag-leave", None)
    wait_for(lambda: not lit(), what="the zone to go dark on leave")


DRAG_SOURCE = os.environ.get("QDRC_DRAG_SOURCE", "")


@pytest.mark.skipif(not DRAG_SOURCE, reason="the drag source helper is built with the tests")
def test_a_real_x_drag_lights_the_zone_only_over_it_and_its_drop_adds_the_file(started):
    driver = started.driver
    film = make_film(started.workdir / "films" / "dragged.mkv", 2)
    zone = wait_for(lambda: button_named(driver, "Drop videos or click to browse"), what="the zone")
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", zone)
    # Without a window manager the window stands at the screen's corner, its view filling it.
    rect = driver.get_window_rect()
    centre = driver.execute_script(
        "const r = arguments[0].getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", zone)
    x, y = rect["x"] + centre[0], rect["y"] + centre[1]

    def lit():
        return zone.get_attribute("data-dragging") is not None

    drag = subprocess.Popen([DRAG_SOURCE, film.as_uri(), str(x), str(y)],
                            # GTK's own caches are not this helper's leaks.
                            env={**os.environ, "DISPLAY": started.display,
                                 "ASAN_OPTIONS": "detect_leaks=0"},
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert drag.stdout.readline().strip() == "over"
        wait_for(lit, what="the zone to light up under a real drag")
        started.screenshot(shot_path("qdrc-window-real-drag-over-zone-1100x780.png"))
        drag.stdin.write("away\n")
        drag.stdin.flush()
        assert drag.stdout.readline().strip() == "away"
        wait_for(lambda: not lit(), what="the zone to go dark off it")
        drag.stdin.write("drop\n")
        drag.stdin.flush()
        assert drag.stdout.readline().strip() == "done"
        assert drag.wait(timeout=10) == 0
    finally:
        if drag.poll() is None:
            drag.kill()
            drag.wait()
    wait_for(lambda: row_status(driver, film.name) == "Pending",
             what="the dropped file's row")
    assert not lit()


def test_a_completed_job_whose_loudness_could_not_be_measured_says_so_in_one_line(started):
    driver = started.driver
    film = make_film(started.workdir / "films" / "silent.mkv", 2,
                     audio="anullsrc=r=48000:cl=stereo:d=2")
    drop_files(started, [film])
    wait_for(lambda: row_status(driver, film.name) == "Pending", what="the row")
    wait_for(lambda: button_named(driver, "Process 1 file"), what="the start button").click()
    wait_for(lambda: row_status(driver, film.name) in ("Completed", "Failed"),
             what="the job to finish")
    row = job_row(driver, film.name)
    notes = [p for p in row.find_elements(By.CSS_SELECTOR, "p.text-warning")]
    assert notes, row.text
    note = notes[0]
    shown = note.get_attribute("textContent")
    assert "ormalisation skipped" in shown, shown
    assert "\n" not in shown
    full = note.get_attribute("title")
    assert full.startswith(shown), (shown, full)
    height, line = driver.execute_script(
        "const s = getComputedStyle(arguments[0]);"
        "return [arguments[0].getBoundingClientRect().height, parseFloat(s.lineHeight)];", note)
    assert round(height / line) == 1, (height, line)
    screenshots(started, "normalisation-skipped")


def test_the_view_is_painted_in_the_pages_colour_where_the_page_draws_nothing(started):
    driver = started.driver
    # What the view shows before the page's first frame: the page made see-through.
    driver.execute_script(
        "for (const el of [document.documentElement, document.body])"
        "  el.style.setProperty('background', 'transparent', 'important');"
        "document.getElementById('root').style.display = 'none';")
    # Two frames later the view has drawn without the page.
    driver.execute_async_script(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")
    shot = started.workdir / "bare-view.png"
    started.screenshot(shot)
    for x, y in ((40, 40), (200, 400), (700, 300)):
        assert png_pixel(shot, x, y) == PAGE_BACKGROUND, (x, y)
