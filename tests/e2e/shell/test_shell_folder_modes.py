"""Under umask 000 the data folder and every folder below it (the web view's storage and caches,
the preview clips) are still their owner's alone."""

import os
import stat
import time

from media import make_wav


def folder_modes(root):
    modes = {}
    for folder, names, _ in os.walk(root, followlinks=False):
        modes[folder] = stat.S_IMODE(os.lstat(folder).st_mode)
    return modes


def open_to_others(root):
    return {f: oct(m) for f, m in folder_modes(root).items() if m != 0o700}


def test_folders_are_made_0700_whatever_the_umask(program, tmp_path):
    source = make_wav(tmp_path / "film.wav", seconds=40, channels=1)
    before = os.umask(0)
    try:
        program.start()
    finally:
        os.umask(before)
    program.driver.execute_script(
        "localStorage.setItem('quillbrook-drc-settings', JSON.stringify({preset: 'strong'}))")
    # While the program runs too: WebKit makes the local storage's files when the page first
    # stores something.
    storage = program.data_dir / "webview" / "data" / "localstorage"
    deadline = time.time() + 60
    while time.time() < deadline and not list(storage.glob("*.localstorage")):
        time.sleep(0.05)
    assert list(storage.glob("*.localstorage")), "the page's local storage was not written"
    assert not open_to_others(program.data_dir)
    kind, result = program.invoke("generate_previews_command", {
        "request": {"path": str(source), "preset": "balanced"}})
    assert kind == "ok", result
    assert program.close_window() == 0

    modes = folder_modes(program.data_dir)
    for name in ("webview", "webview/data", "webview/cache", "previews"):
        assert str(program.data_dir / name) in modes, sorted(modes)
    assert not open_to_others(program.data_dir)
