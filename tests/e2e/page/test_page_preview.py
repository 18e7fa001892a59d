"""The preview dialog of a queued file: clips are made, both waveforms drawn, and played."""

import shutil

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from conftest import (button_named, drop_files, job_row, make_film, media, row_status,
                      shell_harness, shot_path, wait_for)

# Two chapters, the second running far past the film's end, as films often carry them.
CHAPTERS = (";FFMETADATA1\ntitle=Scene\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=16000\ntitle=One\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=16000\nEND=100000\ntitle=Two\n")


@pytest.fixture(scope="module")
def preview(display):
    """One program with the preview dialog of a queued film open and its waveforms drawn.

    Making the clips takes most of the time, so the tests of this file share the dialog.
    """
    prog = shell_harness.new_program(display).start()
    try:
        yield prog, open_preview(prog)
    finally:
        prog.stop()
        shutil.rmtree(prog.workdir, ignore_errors=True)


def open_preview(prog):
    driver = prog.driver
    # Stereo: a tone on the left, pink noise on the right, so both waveforms have a shape. The
    # scene analysis refuses files under 30 seconds; tiny pictures keep this one cheap.
    plain = make_film(prog.workdir / "plain" / "scene.mkv", 32, audio=(
        "sine=frequency=300:duration=32[l];anoisesrc=color=pink:amplitude=0.3:duration=32[r];"
        "[l][r]amerge=inputs=2"))
    # With chapters and an attached file: the clips must not take either along.
    chapters = prog.workdir / "chapters.ffmeta"
    chapters.write_text(CHAPTERS)
    notes = prog.workdir / "notes.txt"
    notes.write_text("liner notes")
    film = prog.workdir / "films" / "scene.mkv"
    film.parent.mkdir(parents=True, exist_ok=True)
    media.ffmpeg("-i", str(plain), "-i", str(chapters), "-map", "0", "-map_chapters", "1",
                 "-c", "copy", "-attach", str(notes), "-metadata:s:t", "mimetype=text/plain",
                 str(film))
    drop_files(prog, [film])
    wait_for(lambda: row_status(driver, film.name) == "Pending", what="the row")
    row = job_row(driver, film.name)
    buttons = [b for b in row.find_elements(By.CSS_SELECTOR, "button") if b.text.strip() == "Preview"]
    assert buttons, row.text
    buttons[0].click()

    def drawn_or_ended():
        ended = prog.ended()
        if ended:
            return ended
        return [c for c in driver.find_elements(By.CSS_SELECTOR, "canvas[role=img]")
                if c.get_attribute("data-drawn") == "true"]

    try:
        found = wait_for(drawn_or_ended, timeout=300, what="the waveforms to be drawn")
    except AssertionError as e:
        dialogs = [d.get_attribute("textContent") for d in
                   driver.find_elements(By.CSS_SELECTOR, "[role=dialog]")]
        prog.screenshot(shot_path("qdrc-page-preview-failed.png"))
        raise AssertionError(f"{e}; the dialog says: {dialogs}") from None
    assert not isinstance(found, str), found
    return found[0]


def test_preview_makes_clips_and_draws_the_waveforms(preview):
    prog, canvas = preview
    driver = prog.driver
    assert canvas.get_attribute("aria-label") == "Audio waveform comparison"
    assert canvas.size["width"] > 100 and canvas.size["height"] > 50
    # Something was drawn: the pixels are not all of one colour.
    distinct = driver.execute_script(
        """
        const c = arguments[0];
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const seen = new Set();
        for (let i = 0; i < d.length && seen.size < 50; i += 4 * 97) seen.add(d[i] << 16 | d[i+1] << 8 | d[i+2]);
        return seen.size;
        """, canvas)
    assert distinct > 2
    clips = sorted(p.name for p in (prog.data_dir / "previews").rglob("*") if p.is_file())
    assert any("_orig." in n for n in clips) and any("_proc." in n for n in clips), clips
    assert not [n for n in clips if ".partial" in n], clips
    assert button_named(driver, "Original") and button_named(driver, "Processed")


def test_preview_plays_the_processed_clip(preview):
    prog, _ = preview
    driver = prog.driver
    button_named(driver, "Processed").click()
    wait_for(lambda: driver.execute_script(
        "const a = document.querySelector('audio[data-track=processed]');"
        "return a && !a.paused && a.currentTime > 0.2;"), what="playback to advance")


def test_a_click_at_60_percent_plays_from_12_seconds(preview):
    """The clips are 20 s long whatever the film's chapters claim, so 60 % of the waveform is 12 s."""
    prog, canvas = preview
    driver = prog.driver
    lengths = driver.execute_script(
        "return [...document.querySelectorAll('audio[data-track]')].map(a => a.duration);")
    width = canvas.size["width"]
    # Offsets count from the element's centre.
    ActionChains(driver).move_to_element_with_offset(canvas, int(width * 0.6) - width // 2, 0) \
        .click().perform()
    seeked = driver.execute_script(
        "return [...document.querySelectorAll('audio[data-track]')].map(a => a.currentTime);")
    assert all(11.7 <= t <= 12.5 for t in seeked), (seeked, lengths)
    state = "const a = document.querySelector('audio[data-track=processed]');" \
            "return [a.currentTime, a.paused];"
    if driver.execute_script(state)[1]:
        button_named(driver, "Processed").click()
    played = wait_for(lambda: (lambda s: s if not s[1] and s[0] > 12.3 else None)(
        driver.execute_script(state)), what="playback after the click")
    assert played[0] < 17.0, (played, lengths)
