"""Answers that come late or carry hostile JSON, in the real program.

The program here is the 1.1.0 test program, which asks its update feed of a loopback HTTPS
server on a fixed port and trusts only the test CA made in the build folder. The test itself
plays that server: it serves a hostile feed, or holds every connection open without a word (an
update check then waits for its connection limit, as it would against a black-holed host).
"""

import http.server
import os
import shutil
import socket
import ssl
import subprocess
import threading
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

import conftest
from media import make_wav

FEED_PATH = "/quillbrook-drc/latest.json"
CHECKED_AT_LAUNCH = "Updates are checked automatically on launch."


def setting(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (the test runs from CTest in a build with automation)")
    return value


wait_for = conftest.wait_for


class FeedServer:
    """Serves `body` as the update feed over HTTPS on the program's port, counting requests."""

    def __init__(self, port, ca_dir, body: bytes):
        self.requests = 0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *_):
                pass

            def do_GET(self):
                found = self.path == FEED_PATH
                if found:
                    outer.requests += 1
                payload = body if found else b"not found"
                self.send_response(200 if found else 404)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ca_dir / "server.pem", ca_dir / "server.key")
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class SilentServer:
    """Accepts every connection on the port and never answers, not even the TLS greeting."""

    def __init__(self, port):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(64)
        self.held = []
        self.stopped = False
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    @property
    def connections(self):
        return len(self.held)

    def accept(self):
        while not self.stopped:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)

    def stop(self):
        self.stopped = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        except OSError:
            pass
        self.thread.join(timeout=10)
        self.sock.close()
        for conn in self.held:
            conn.close()


@pytest.fixture
def ca_dir():
    path = Path(setting("QDRC_UPDATE_CA_DIR"))
    subprocess.run(["sh", setting("QDRC_MAKE_TEST_CA"), str(path)], check=True)
    return path


@pytest.fixture
def update_program(display, monkeypatch):
    """The 1.1.0 test program (asks the loopback feed), not started yet."""
    monkeypatch.setattr(conftest, "PROGRAM", Path(setting("QDRC_UPDATE_PROGRAM")))
    prog = conftest.new_program(display)
    yield prog
    prog.stop()
    shutil.rmtree(prog.workdir, ignore_errors=True)


def button_named(driver, name):
    for el in driver.find_elements(By.CSS_SELECTOR, "button"):
        label = el.get_attribute("aria-label") or el.text.strip()
        if label == name and el.is_displayed():
            return el
    return None


def check_for_updates(driver):
    """Clicks "Check for updates" in the open settings sheet once it can be clicked (React may
    redraw the sheet meanwhile)."""
    def click():
        button = button_named(driver, "Check for updates")
        if button is None or not button.is_enabled():
            return False
        button.click()
        return True
    wait_for(click, what="the check button")


def settings_status(driver):
    """The settings sheet's update status line, or None while the sheet is closed."""
    return driver.execute_script("""
        const p = [...document.querySelectorAll("p[role=status]")]
          .find((el) => el.parentElement.textContent.includes("Check for updates"));
        return p ? p.textContent.trim() : null;
    """)


def update_banner_shown(driver):
    return driver.execute_script("""
        return [...document.querySelectorAll("div[role=status]")]
          .some((el) => el.className.includes("border-accent/30"));
    """)


def call(prog, cmd, args=None):
    """prog.invoke, but a program that died says so instead of a driver error."""
    try:
        return prog.invoke(cmd, args)
    except Exception:
        ended = prog.ended()
        if ended:
            raise AssertionError(ended) from None
        raise


def alive(prog):
    assert prog.ended() is None, prog.ended()
    assert call(prog, "plugin:app|version") == ("ok", "1.1.0")


def nested_feed():
    """A good offer of 1.2.0 with one more field nested 25,000 levels deep (about 50 KB)."""
    depth = 25000
    return ('{"version":"1.2.0","notes":"Steadier dialogue lift","pub_date":"2026-12-01T10:00:00Z",'
            '"platforms":{"linux-x86_64":{"url":"https://127.0.0.1/p.tar.gz","signature":"c2ln"},'
            '"linux-aarch64":{"url":"https://127.0.0.1/p.tar.gz","signature":"c2ln"}},'
            '"extra":' + "[" * depth + "]" * depth + "}").encode()


def test_a_feed_nested_too_deeply_is_refused_and_the_launch_check_stays_silent(
        update_program, ca_dir):
    server = FeedServer(int(setting("QDRC_UPDATE_PORT")), ca_dir, nested_feed())
    try:
        prog = update_program.start()
        driver = prog.driver
        wait_for(lambda: server.requests >= 1, what="the launch check to ask the feed")

        # The launch check failed, so the page says nothing of it: no banner, the settings
        # sheet reads as it does before any check.
        wait_for(lambda: button_named(driver, "Settings"), what="the gear button").click()
        wait_for(lambda: settings_status(driver) == CHECKED_AT_LAUNCH,
                 what="the launch check to end quietly")
        assert not update_banner_shown(driver)
        alive(prog)

        # Asked by the user, the same feed is refused with what is wrong with it.
        kind, text = call(prog, "plugin:updater|check")
        assert kind == "err", text
        assert text.startswith("The update feed is invalid: it is nested too deeply "
                               "(recursion limit exceeded at line 1 column "), text
        check_for_updates(driver)
        wait_for(lambda: (settings_status(driver) or "").startswith(
            "The update feed is invalid: it is nested too deeply"), what="the refusal")
        prog.screenshot(conftest.shot_path("qdrc-shell-nested-feed-refused.png"))
        assert server.requests >= 3
        alive(prog)
        assert prog.close_window() == 0, prog.ended()
    finally:
        server.stop()


BURST = conftest.RAW_CALL + """
const [calls] = arguments;
window.__answers = window.__answers || [];
for (const [cmd, args] of calls) rawCall(cmd, args).then((raw) => window.__answers.push(raw));
"""

ROUNDS = 4
MANUAL_CHECKS = 3


def reload_page(prog, round_number):
    """Reloads the page and waits for the new document (the old one carries a mark)."""
    prog.driver.execute_script(f"window.__round = {round_number}; location.reload();")
    wait_for(lambda: prog.driver.execute_script(
        "return window.__round === undefined && document.readyState === 'complete'"
        " && !!window.webkit && !!window.webkit.messageHandlers.qdrc"), what="the reloaded page")


def test_calls_answered_late_leave_the_window_alive(update_program, tmp_path):
    """The update server takes every connection and says nothing, so each update check ends
    only when its connection limit runs out.

    First as a person meets it: the launch check waits, then "Check for updates", again and
    again, each answered long after the page last spoke to the program. Then bursts: slow calls
    (update checks, previews and analyses of a real file) and quick ones, and the page reloaded
    while they are in flight (each load starts a launch check of its own), so their answers come
    to pages that are gone. The window lives on and ends cleanly."""
    silent = SilentServer(int(setting("QDRC_UPDATE_PORT")))
    try:
        film = make_wav(tmp_path / "film.wav", seconds=40)
        prog = update_program.start()
        driver = prog.driver

        wait_for(lambda: button_named(driver, "Settings"), what="the gear button").click()
        wait_for(lambda: settings_status(driver) == CHECKED_AT_LAUNCH, timeout=120,
                 what="the launch check to give up quietly")
        for check in range(1, MANUAL_CHECKS + 1):
            check_for_updates(driver)
            wait_for(lambda: silent.connections >= 1 + check,
                     what="the manual check to reach the server")
            wait_for(lambda: (settings_status(driver) or "").startswith(
                "The update server did not answer in time"), timeout=120,
                what="the manual check to give up")
            alive(prog)

        slow = [
            ["plugin:updater|check", {}],
            ["plugin:updater|check", {}],
            ["generate_previews_command", {"request": {"path": str(film), "preset": "balanced"}}],
            ["analyze_audio_command", {"path": str(film)}],
            ["probe_media_command", {"path": str(film)}],
        ]
        quick = [["list_jobs", {}], ["plugin:app|version", {}], ["no_such_command", {}]] * 4
        before = silent.connections
        for round_number in range(1, ROUNDS + 1):
            driver.execute_script(BURST, slow + quick)
            reload_page(prog, round_number)
            assert prog.ended() is None, prog.ended()
        wait_for(lambda: silent.connections >= before + ROUNDS * 3,
                 what="every update check to reach the server")

        # A check of this page, awaited: it ends when its connection limit runs out, and by
        # then every earlier check (all started before it) has been answered to a page gone.
        driver.set_script_timeout(180)
        kind, text = call(prog, "plugin:updater|check")
        assert kind == "err" and text.startswith("The update server did not answer in time"), text
        kind, analysis = call(prog, "analyze_audio_command", {"path": str(film)})
        assert kind == "ok", analysis
        kind, previews = call(prog, "generate_previews_command",
                              {"request": {"path": str(film), "preset": "balanced"}})
        assert kind == "ok", previews
        # The last late answers land on the main thread a moment later; more calls ride
        # behind them.
        for _ in range(20):
            alive(prog)
        assert prog.close_window(timeout=60) == 0, prog.ended()
        err = prog.stderr_file.read_text(errors="replace")
        assert "AddressSanitizer" not in err and "runtime error" not in err, err[-3000:]
    finally:
        silent.stop()
