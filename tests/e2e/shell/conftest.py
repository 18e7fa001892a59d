"""The real program under Xvfb, driven through WebKitWebDriver.

One Xvfb per test session on a free display (Xvfb -displayfd picks it). Each test starts the
program with its own XDG_DATA_HOME. WebKitWebDriver launches a small wrapper instead of the
program itself, so the test can read the program's exit code and standard error afterwards.
"""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

import x_windows

PROGRAM = Path(os.environ.get("QDRC_PROGRAM", ""))
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
DATA_FOLDER_NAME = "com.brackenmoor.quillbrookdrc"


@contextlib.contextmanager
def xvfb():
    """A new Xvfb on a free display, stopped on leaving; the benchmarks use it as well."""
    xvfb = shutil.which("Xvfb")
    assert xvfb, "Xvfb is required (scripts/install-deps.sh installs it)"
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(
        [xvfb, "-displayfd", str(write_end), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    assert number.strip(), "Xvfb did not report its display"
    yield ":" + number.decode().strip()
    proc.terminate()
    proc.wait(timeout=10)


@pytest.fixture(scope="session")
def display():
    with xvfb() as number:
        yield number


def wait_for(check, timeout=120, step=0.1, what="the condition"):
    """Polls check() until it returns something truthy; returns that."""
    deadline = time.time() + timeout
    last_error = None
    while time.time() < deadline:
        try:
            value = check()
            if value:
                return value
        except Exception as e:  # elements come and go while React redraws
            last_error = e
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what} (last error: {last_error})")


# One call over the page's raw transport, as page script: resolves with the reply's text,
# {"ok": value} or {"err": value}, which the program sends as the message of the post's
# rejection; a failure of the transport itself gives {"transport": its text}.
RAW_CALL = """
const rawCall = (cmd, args) => window.webkit.messageHandlers.qdrc
  .postMessage(JSON.stringify({cmd, args}))
  .then((raw) => raw, (e) => (e instanceof Error && /^\\{"(ok|err)":/.test(e.message))
    ? e.message : JSON.stringify({transport: String(e)}));
"""


class Program:
    """One run of the program in a WebDriver session."""

    def __init__(self, display, data_home, workdir):
        self.display = display
        self.data_home = Path(data_home)
        self.workdir = Path(workdir)
        self.keep = os.environ.get("QDRC_E2E_KEEP")
        self.exit_file = self.workdir / "exit-code"
        self.stderr_file = self.workdir / "stderr.txt"
        self.driver = None

    @property
    def data_dir(self):
        return self.data_home / DATA_FOLDER_NAME

    def wrapper(self):
        # The code is written beside and then renamed into place: the tests poll for the file,
        # and must never find it created but still empty.
        script = self.workdir / "launch.sh"
        script.write_text(
            "#!/bin/sh\n"
            f'"{PROGRAM}" "$@" 2>"{self.stderr_file}"\n'
            f'echo $? > "{self.exit_file}.part"\n'
            f'mv "{self.exit_file}.part" "{self.exit_file}"\n')
        script.chmod(0o755)
        return str(script)

    def start(self):
        if self.exit_file.exists():
            self.exit_file.unlink()
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.display
        env["XDG_DATA_HOME"] = str(self.data_home)
        env["GDK_BACKEND"] = "x11"
        # GTK and WebKit keep caches for the life of the process; leak reports of them say
        # nothing about this program.
        env["ASAN_OPTIONS"] = "detect_leaks=0:" + env.get("ASAN_OPTIONS", "").replace(
            "detect_leaks=1", "")
        env["NO_AT_BRIDGE"] = "1"
        options = Options()
        options.binary_location = self.wrapper()
        # No browser name: the driver would compare it with the name the program reports.
        options._caps.pop("browserName", None)
        options._caps.pop("platform", None)
        # The driver hands its own environment to the program it launches.
        self.service = Service(executable_path=DRIVER, env=env,
                               log_path=str(self.workdir / "driver.log"))
        self.service.start()
        self.driver = webdriver.Remote(command_executor=self.service.service_url,
                                       options=options)
        # Calls through the page (a preview is analysed and cut before it answers) get a limit
        # only a hang reaches, not one a busy machine's slow run can.
        self.driver.set_script_timeout(300)
        self.wait_ready()
        return self

    def wait_ready(self, timeout=120):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if self.driver.execute_script(
                        "return document.readyState === 'complete' && !!window.webkit"
                        " && !!window.webkit.messageHandlers.qdrc"):
                    return
            except Exception:
                pass
            time.sleep(0.05)
        raise AssertionError("the page did not load")

    def invoke(self, cmd, args=None):
        """A call over the raw transport: ("ok", value) or ("err", value)."""
        reply = self.driver.execute_async_script(
            RAW_CALL + "const [cmd, args, done] = arguments; rawCall(cmd, args).then(done);",
            cmd, args if args is not None else {})
        reply = json.loads(reply)
        if "ok" in reply:
            return "ok", reply["ok"]
        if "err" in reply:
            return "err", reply["err"]
        raise AssertionError(f"transport failure: {reply}")

    def ended(self):
        """None while the program runs; else its exit code and the end of its standard error.

        A wait on the page cannot tell a program that died from one that is slow: every call to
        the driver fails either way.
        """
        if not self.exit_file.exists():
            return None
        code = self.exit_file.read_text().strip()
        try:
            err = self.stderr_file.read_text(errors="replace")
        except OSError:
            err = ""
        return f"the program ended with exit code {code}; its standard error ends with:\n{err[-3000:]}"

    def screenshot(self, path):
        """The window as the X server shows it, saved as PNG at `path`."""
        window_screenshot(self.driver, self.display, path)

    def pid(self):
        """The program's process id while it runs, else None."""
        return x_windows.program_pid(PROGRAM, self.data_home)

    def press_close(self):
        """Presses the close button of the program's window (False when none is shown)."""
        pid = self.pid()
        return pid is not None and x_windows.close_main_window(self.display, pid)

    def close_window(self, timeout=20):
        """Closes the window as a user would; returns the program's exit code."""
        self.press_close()
        deadline = time.time() + timeout
        while time.time() < deadline and not self.exit_file.exists():
            time.sleep(0.05)
        try:
            self.driver.quit()
        except Exception:
            pass
        self.driver = None
        self.stop_service()
        assert self.exit_file.exists(), "the program did not end after its window closed"
        return int(self.exit_file.read_text().strip() or "-1")

    def stop_service(self):
        if getattr(self, "service", None) is not None:
            try:
                self.service.stop()
            except Exception:
                pass
            self.service = None

    def stop(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        # Script cannot close the window, and neither can the ended session: a program still
        # running is closed as a user closes it.
        if not self.exit_file.exists() and self.press_close():
            deadline = time.time() + 20
            while time.time() < deadline and not self.exit_file.exists():
                time.sleep(0.05)
        self.stop_service()


_shots_dir = None


def shot_path(name):
    """Where a test leaves the screenshot `name` for people to look at: QDRC_E2E_SHOTS when set,
    else a folder of this test process's own, so that runs side by side never write over each
    other's pictures."""
    global _shots_dir
    if _shots_dir is None:
        _shots_dir = Path(os.environ.get("QDRC_E2E_SHOTS") or tempfile.mkdtemp(prefix="qdrc-shots-"))
        _shots_dir.mkdir(parents=True, exist_ok=True)
    return _shots_dir / name


def capture_screen(display, path, rect=None):
    """Saves the X screen of `display` (or the part `rect` = (x, y, width, height)) as PNG."""
    import gi

    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    screen_display = Gdk.Display.open(display)
    try:
        root = screen_display.get_default_screen().get_root_window()
        x, y, width, height = rect or (0, 0, root.get_width(), root.get_height())
        x, y = max(0, x), max(0, y)
        width = min(width, root.get_width() - x)
        height = min(height, root.get_height() - y)
        Gdk.pixbuf_get_from_window(root, x, y, width, height).savev(str(path), "png", [], [])
    finally:
        screen_display.close()


def window_screenshot(driver, display, path):
    """The window of `driver`'s session as the X server shows it, saved as PNG at `path`.

    Taken from the screen rather than through WebKitWebDriver: without a GPU the web view paints
    on the CPU, and the driver's own screenshot then waits for a composited frame that never
    comes.
    """
    # Two animation frames: the page has drawn its current state.
    driver.execute_async_script(
        "const done = arguments[0];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
    rect = driver.get_window_rect()
    capture_screen(display, path, (rect["x"], rect["y"], rect["width"], rect["height"]))


def new_program(display):
    workdir = Path(tempfile.mkdtemp(prefix="qdrc-e2e-"))
    data_home = workdir / "data-home"
    data_home.mkdir()
    return Program(display, data_home, workdir)


@pytest.fixture
def program(display):
    """A program of its own (own XDG_DATA_HOME), not started yet."""
    prog = new_program(display)
    yield prog
    prog.stop()
    shutil.rmtree(prog.workdir, ignore_errors=True)


@pytest.fixture(scope="module")
def running(display):
    """One running program shared by the tests of a module that only read or add state."""
    prog = new_program(display).start()
    yield prog
    prog.stop()
    shutil.rmtree(prog.workdir, ignore_errors=True)
