"""Cold start as a user sees it: the program launched directly (no WebDriver session), the
screen read back until the window shows the page as it finally stands.

The screen of the X server is captured over and over from the launch on, each capture shrunk to
a small thumbnail. After the page has settled, the start time is the first capture that already
matches the settled thumbnail: the moment the user sees the finished first screen.
"""

import os
import subprocess
import tempfile
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GdkPixbuf  # noqa: E402

THUMB = (110, 78)
# Per channel, out of 255: anti-aliasing may settle a frame later than the layout.
TOLERANCE = 24
# Share of thumbnail pixels that must match the settled frame.
MATCH = 0.98


def _thumb(root, width, height):
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
    small = shot.scale_simple(THUMB[0], THUMB[1], GdkPixbuf.InterpType.BILINEAR)
    data, stride, step = small.get_pixels(), small.get_rowstride(), small.get_n_channels()
    return [tuple(data[y * stride + x * step:y * stride + x * step + 3])
            for y in range(THUMB[1]) for x in range(THUMB[0])]


def _matches(a, b):
    same = sum(1 for p, q in zip(a, b) if all(abs(u - v) <= TOLERANCE for u, v in zip(p, q)))
    return same >= MATCH * len(a)


def one_start(program, display, settle_s=4.0, config_home=None):
    """Milliseconds from the launch to the first capture that shows the settled page.

    `config_home`, when given, is the XDG_CONFIG_HOME of the launched program (for example one
    whose GTK settings turn animations off, which the page sees as a wish for reduced motion).
    """
    screen = Gdk.Display.open(display).get_default_screen()
    root = screen.get_root_window()
    width, height = 1100, 780
    blank = _thumb(root, width, height)
    home = tempfile.mkdtemp(prefix="qdrc-start-")
    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=home, GDK_BACKEND="x11",
               NO_AT_BRIDGE="1")
    env.pop("WAYLAND_DISPLAY", None)
    if config_home is not None:
        env["XDG_CONFIG_HOME"] = str(config_home)
    frames = []
    launched = time.monotonic()
    proc = subprocess.Popen([str(program)], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        while time.monotonic() - launched < settle_s:
            frames.append((time.monotonic(), _thumb(root, width, height)))
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    settled = frames[-1][1]
    if _matches(settled, blank):
        return None  # the window never showed anything
    for stamp, thumb in frames:
        if _matches(thumb, settled):
            return (stamp - launched) * 1000
    return None
