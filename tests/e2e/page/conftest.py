"""The page as a person uses it, in the real program: reuses the shell tests' harness."""

import importlib.util
import sys
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

_SHELL = Path(__file__).resolve().parent.parent / "shell"
sys.path.insert(0, str(_SHELL))
# Loaded under its own name: this file is "conftest" too.
_spec = importlib.util.spec_from_file_location("shell_harness", _SHELL / "conftest.py")
shell_harness = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(shell_harness)

display = shell_harness.display
program = shell_harness.program
shot_path = shell_harness.shot_path

import media  # noqa: E402  (the shell tests' media helpers)

__all__ = ["display", "program", "media", "make_film", "shot_path"]


def make_film(path: Path, seconds, audio=None, rate=10, audio_codec="aac"):
    """A small film: test picture and a tone (or any lavfi audio source), in Matroska. A long
    film is made quickly with a slow picture and FLAC sound."""
    path.parent.mkdir(parents=True, exist_ok=True)
    media.ffmpeg("-f", "lavfi", "-i", f"testsrc=size=160x90:rate={rate}:duration={seconds}",
                 "-f", "lavfi", "-i", audio or f"sine=frequency=440:duration={seconds}",
                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                 "-c:a", audio_codec, "-ac", "2", "-shortest", str(path))
    return path


wait_for = shell_harness.wait_for


def button_named(driver, name):
    """The visible button whose accessible name (aria-label or text) is `name`."""
    for el in driver.find_elements(By.CSS_SELECTOR, "button, [role=button]"):
        label = el.get_attribute("aria-label") or el.text.strip()
        if label == name and el.is_displayed():
            return el
    return None


def job_row(driver, file_name):
    """The queue row of a file: its accessible name is '<name>, <status>'."""
    for el in driver.find_elements(By.CSS_SELECTOR, "[data-job-id]"):
        label = el.get_attribute("aria-label") or ""
        if label.startswith(file_name + ", "):
            return el
    return None


def row_status(driver, file_name):
    row = job_row(driver, file_name)
    if row is None:
        return None
    return (row.get_attribute("aria-label") or "").split(", ", 1)[1]


def drop_files(prog, paths):
    """Delivers a window drop to the page.

    A real X drag and drop cannot be made under Xvfb (no source client), so the test emits the
    event the shell sends on a drop, through the page's own transport.
    """
    kind, value = prog.invoke("plugin:event|emit", {
        "event": "drag-drop",
        "payload": {"paths": [str(p) for p in paths], "position": {"x": 10, "y": 10}},
    })
    assert kind == "ok", value


@pytest.fixture
def started(program):
    return program.start()
