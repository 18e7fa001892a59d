"""The window keeps the page: script and links cannot take the top frame to another document,
nor close the window, nor open more than one viewer of a text."""

import time

import pytest

import conftest
from conftest import wait_for
import x_windows

MARK = "window.__stillThePage = true;"


def left_the_page(running, wait=3.0):
    """Whether the document the test marked was replaced within `wait` seconds."""
    deadline = time.time() + wait
    while time.time() < deadline:
        try:
            still = running.driver.execute_script(
                "return window.__stillThePage === true && location.href")
        except Exception:
            still = None
        if not still or not still.startswith("app://localhost/"):
            return True
        time.sleep(0.1)
    return False


@pytest.mark.parametrize("how", [
    "location.href = 'about:blank';",
    # The program's own files are no documents of the window either.
    "location.href = 'app://localhost/legal/privacy.txt';",
    "location.assign('/legal/third-party-notices.txt#top');",
    "location.href = 'app://localhost/quillbrook-drc-mark.svg';",
    "location.href = document.querySelector('link[rel=stylesheet]').href;",
    "location.href = document.querySelector('script[src]').src + '?x';",
    "location.href = 'app://localhost/index.html.txt';",
    "location.href = 'app://localhost/';",
    """const a = document.createElement('a'); a.href = '/legal/privacy.txt';
       document.body.appendChild(a); a.click(); a.remove();""",
    "location.replace('about:blank');",
    "location.assign('about:blank?x');",
    "window.top.location = 'about:blank#y';",
    """const a = document.createElement('a'); a.href = 'about:blank';
       document.body.appendChild(a); a.click(); a.remove();""",
    """const a = document.createElement('a'); a.href = 'about:blank'; a.target = '_top';
       document.body.appendChild(a); a.click(); a.remove();""",
    """const f = document.createElement('form'); f.action = 'about:blank'; f.method = 'get';
       document.body.appendChild(f); f.submit();""",
])
def test_top_frame_stays_on_the_page(running, how):
    running.driver.execute_script(MARK + how)
    assert not left_the_page(running), running.driver.current_url
    # The bridge still answers the page it kept.
    assert running.invoke("plugin:app|version") == ("ok", "1.1.0")


def test_the_start_page_with_a_query_or_a_fragment_is_admitted(running):
    running.driver.execute_script(MARK + "location.href = '/index.html?again#/queue';")
    wait_for(lambda: running.driver.execute_script(
        "return window.__stillThePage !== true && document.readyState === 'complete'"
        " && location.href"), what="the start page loaded again")
    assert running.driver.current_url == "app://localhost/index.html?again#/queue"
    running.wait_ready()
    assert running.invoke("plugin:app|version") == ("ok", "1.1.0")


def test_script_cannot_close_the_window_but_its_close_button_can(program):
    program.start()
    program.driver.execute_script("window.close();")
    # The close request leaves the page before this call, so once it is answered the request has
    # been refused: the program still runs and answers.
    assert program.invoke("plugin:app|version") == ("ok", "1.1.0"), program.ended()
    program.driver.execute_script("window.top.close(); self.close();")
    assert program.invoke("plugin:app|version") == ("ok", "1.1.0"), program.ended()
    assert program.ended() is None
    assert program.close_window() == 0


LEGAL_BURST = """
const [href, count] = arguments;
const button = document.createElement('button');
button.id = 'legal-burst';
button.textContent = 'Open legal texts';
button.style.cssText = 'position:fixed;left:20px;top:20px;z-index:99999;padding:20px';
button.onclick = () => {
  for (let i = 0; i < count; i++) {
    const a = document.createElement('a');
    a.href = href; a.target = '_blank';
    document.body.appendChild(a); a.click(); a.remove();
  }
};
document.body.appendChild(button);
"""


def viewers(program, title):
    return [w for w, name in x_windows.windows_of(program.display, program.pid()).items()
            if name == title]


def burst(program, href, count):
    """One real click on a button whose handler clicks `count` links to `href`."""
    driver = program.driver
    driver.execute_script(LEGAL_BURST, href, count)
    driver.find_element("id", "legal-burst").click()
    driver.execute_script("document.getElementById('legal-burst').remove();")
    # Each link's request reaches the window before this call does.
    assert program.invoke("plugin:app|version") == ("ok", "1.1.0")


def test_one_click_opens_one_viewer_per_text(program):
    program.start()
    privacy = "Quillbrook DRC Privacy Statement"
    burst(program, "/legal/privacy.txt", 20)
    wait_for(lambda: viewers(program, privacy), what="the privacy viewer")
    assert program.invoke("plugin:app|version") == ("ok", "1.1.0")
    assert len(viewers(program, privacy)) == 1
    # Asked again, the open viewer is raised; another text gets a viewer of its own.
    burst(program, "/legal/privacy.txt#again", 5)
    burst(program, "/legal/app-license.txt", 5)
    wait_for(lambda: viewers(program, "Quillbrook DRC License"), what="the second text's viewer")
    assert program.invoke("plugin:app|version") == ("ok", "1.1.0")
    shown = sorted(x_windows.windows_of(program.display, program.pid()).values())
    assert shown == ["Quillbrook DRC", "Quillbrook DRC License", privacy], shown
    # Closed, a viewer opens again at the next click.
    x_windows.press_close(program.display, viewers(program, privacy)[0])
    wait_for(lambda: not viewers(program, privacy), what="the viewer closed")
    burst(program, "/legal/privacy.txt", 3)
    wait_for(lambda: viewers(program, privacy), what="the viewer again")
    assert program.invoke("plugin:app|version") == ("ok", "1.1.0")
    assert len(viewers(program, privacy)) == 1
    assert program.close_window() == 0


CLICK_EACH = """
const hrefs = arguments[0];
const button = document.createElement('button');
button.id = 'legal-spellings';
button.textContent = 'Open legal texts';
button.style.cssText = 'position:fixed;left:20px;top:20px;z-index:99999;padding:20px';
button.onclick = () => {
  for (const href of hrefs) {
    const a = document.createElement('a');
    a.href = href; a.target = '_blank';
    document.body.appendChild(a); a.click(); a.remove();
  }
};
document.body.appendChild(button);
"""


def test_every_spelling_of_one_text_opens_one_viewer(program):
    program.start()
    privacy = "Quillbrook DRC Privacy Statement"
    name = "privacy.txt"
    # The name with one letter percent-escaped at a time, and the folder's too.
    hrefs = [f"/legal/{name[:i]}%{ord(name[i]):02X}{name[i + 1:]}" for i in range(len(name))]
    hrefs += [f"/{'legal'[:i]}%{ord('legal'[i]):02x}{'legal'[i + 1:]}/{name}" for i in range(5)]
    hrefs += ["/legal/privacy.txt", "/legal/%70%72%69%76%61%63%79.txt"]
    driver = program.driver
    driver.execute_script(CLICK_EACH, hrefs)
    driver.find_element("id", "legal-spellings").click()
    driver.execute_script("document.getElementById('legal-spellings').remove();")
    assert program.invoke("plugin:app|version") == ("ok", "1.1.0")
    wait_for(lambda: viewers(program, privacy), what="the privacy viewer")
    assert program.invoke("plugin:app|version") == ("ok", "1.1.0")
    shown = sorted(x_windows.windows_of(program.display, program.pid()).values())
    assert shown == ["Quillbrook DRC", privacy], shown
    assert program.close_window() == 0


def web_process_of(program):
    """The pid of the program's web process, or None."""
    import os
    parent = str(program.pid())
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if fields[1] == parent and comm.startswith("WebKitWebProces"):
            return int(entry)
    return None


def repaint(display):
    """Has the X server ask every top-level window to draw itself again (as when a window that
    covered it goes away), so that the screen shows what the window holds now, not the last
    frame it drew."""
    import ctypes
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XClearArea.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                               ctypes.c_uint, ctypes.c_uint, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    handle = x11.XOpenDisplay(display.encode())
    try:
        with x_windows._Display(display) as x:
            for window in x.top_levels():
                x11.XClearArea(handle, window, 0, 0, 0, 0, 1)
        x11.XSync(handle, 0)
    finally:
        x11.XCloseDisplay(handle)
    time.sleep(0.5)  # the program draws on its own time; the caller polls for what it shows


def colours_shown(display, rect, path):
    """How many colours the screen shows in `rect` once the windows have drawn themselves again
    (a blank window shows its one background colour)."""
    import gi

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf

    repaint(display)
    conftest.capture_screen(display, path, rect)
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(path))
    pixels, stride, step = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    seen = set()
    for y in range(0, pixbuf.get_height(), 4):
        row = pixels[y * stride:y * stride + pixbuf.get_width() * step]
        seen.update(bytes(row[x:x + 3]) for x in range(0, len(row), step * 4))
    return len(seen)


def test_a_crashed_page_comes_back_as_the_start_page_after_push_state(program, tmp_path):
    """WebDriver's session ends with the page's process, so the window is looked at on the
    screen: blank, it shows only its background colour; the start page shows its drawing."""
    import os
    import signal
    program.start()
    driver = program.driver
    driver.execute_script(MARK + "history.pushState({}, '', '/elsewhere/queue');")
    assert driver.execute_script("return location.pathname") == "/elsewhere/queue"
    rect = driver.get_window_rect()
    area = (rect["x"], rect["y"], rect["width"], rect["height"])
    assert colours_shown(program.display, area, tmp_path / "before.png") > 8
    gone = wait_for(lambda: web_process_of(program), what="the web process")
    os.kill(gone, signal.SIGKILL)
    wait_for(lambda: (web_process_of(program) or gone) != gone, what="a new web process")
    shot = tmp_path / "after.png"
    wait_for(lambda: colours_shown(program.display, area, shot) > 8, timeout=60,
             what="the start page drawn again")
    shots = os.environ.get("QDRC_E2E_SHOTS")
    if shots:
        conftest.capture_screen(program.display, f"{shots}/after-web-process-crash.png", area)
    assert program.ended() is None
    assert program.close_window() == 0
