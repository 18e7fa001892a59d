"""Under umask 000 the data folder and every folder below it (the web view's storage and caches,
the preview clips) are still their owner's alone."""

import os
import stat

from media import make_wav


def folder_modes(root):
    modes = {}
    for folder, names, _ in os.walk(root, followlinks=False):
        modes[folder] = stat.S_IMODE(os.lstat(folder).st_mode)
    return modes


def test_folders_are_made_0700_whatever_the_umask(program, tmp_path):
    source = make_wav(tmp_path / "film.wav", seconds=40, channels=1)
    before = os.umask(0)
    try:
        program.start()
    finally:
        os.umask(before)
    program.driver.execute_script(
        "localStorage.setItem('quillbrook-drc-settings', JSON.stringify({preset: 'strong'}))")
    kind, result = program.invoke("generate_previews_command", {
        "request": {"path": str(source), "preset": "balanced"}})
    assert kind == "ok", result
    assert program.close_window() == 0

    modes = folder_modes(program.data_dir)
    for name in ("webview", "webview/data", "webview/cache", "previews"):
        assert str(program.data_dir / name) in modes, sorted(modes)
    open_to_others = {f: oct(m) for f, m in modes.items() if m != 0o700}
    assert not open_to_others
