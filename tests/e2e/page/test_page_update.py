"""One program update as a person makes it, through the real window.

The test installs the program with the real install rules (`cmake --install`), in the build's
1.1.0 test variant: the same objects as the program, but asking the feed of a loopback HTTPS
server that this test starts, trusting only the test CA made here and the signing key in
update/. It packs and signs the 1.2.0 variant with scripts/make-release.sh, serves it, and
then, in the window: the banner offers 1.2.0, "Update now" downloads it with progress, the
program installs it and restarts through "plugin:process|restart", and the restarted program
reports 1.2.0.

Reconnecting after the restart: the restart is an exec, so the process (and its id) stays and
only its image changes, and WebKitWebDriver's connection to the old image ends with it. So the
test, not the driver, launches the program, with WEBKIT_INSPECTOR_SERVER naming a loopback
port. The exec'd program inherits that environment and opens its inspector server on the same
port, and a new WebKitWebDriver in its "--target" mode attaches a new session to it, exactly as
the first one attached to the old image.
"""

import fcntl
import filecmp
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

from conftest import button_named, job_row, make_film, row_status, shell_harness, wait_for

HERE = Path(__file__).resolve().parent
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
ENV_NAMES = ("QDRC_BUILD_DIR", "QDRC_UPDATE_OLD_PROGRAM", "QDRC_UPDATE_NEW_PROGRAM",
             "QDRC_UPDATE_PORT", "QDRC_UPDATE_CA_DIR", "QDRC_MAKE_TEST_CA", "QDRC_UPDATE_SERVER",
             "QDRC_MAKE_RELEASE", "QDRC_CMAKE")
NEW_VERSION = "1.2.0"
PACE_SECONDS = 4.0  # the download lasts about this long, so that its progress can be seen
SCRIPT_SECONDS = 120  # the longest a script of the test may wait in the page
# No call to the driver waits for ever: one that is not answered fails the test, with its
# place, instead of holding the whole file until CTest ends it.
RemoteConnection.set_timeout(SCRIPT_SECONDS + 30)


def setting(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (the test runs from CTest in a build with automation)")
    return value


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(*args, **kwargs):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{args}: {done.stdout}\n{done.stderr}"
    return done


def install(prefix: Path, program: Path):
    """The real install rules into `prefix`, with `program` as the installed executable."""
    run(setting("QDRC_CMAKE"), "--install", setting("QDRC_BUILD_DIR"), "--prefix", prefix)
    target = prefix / "lib/quillbrook-drc/quillbrook-drc"
    # Debug information only makes the package slow to pack; the symbols stay.
    run("objcopy", "--strip-debug", program, target)
    return target


def make_release(staging: Path, feed_root: Path, port: int):
    """Packs, signs and announces `staging` as 1.2.0, as a release is made."""
    out = feed_root / "quillbrook-drc"
    env = dict(os.environ, SOURCE_DATE_EPOCH="1765843200")
    run("bash", setting("QDRC_MAKE_RELEASE"), "--version", NEW_VERSION,
        "--key", HERE / "update/signing.key",
        "--base-url", f"https://127.0.0.1:{port}/paced/quillbrook-drc",
        "--notes", "Steadier dialogue lift", "--staging", staging, "--skip-build",
        "--out", out, env=env)
    # The program trusts the key of update/; the script signs with its secret half.
    assert (out / "release.pub").read_text() == (HERE / "update/signing.pub").read_text()
    return json.loads((out / "latest.json").read_text())


class FeedServer:
    def __init__(self, root: Path, ca_dir: Path, port: int):
        self.log = root.parent / "server.log"
        # A package fetched through /gated/ stops half-way until this file exists.
        self.gate = root.parent / "gate"
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", setting("QDRC_UPDATE_SERVER"), "--cert", ca_dir / "server.pem",
             "--key", ca_dir / "server.key", "--root", root, "--port", str(port),
             "--pace", str(PACE_SECONDS), "--gate", root.parent / "gate", "--lifetime", "300"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(self.log, "wb"))
        line = self.proc.stdout.readline().decode()
        assert line.startswith("PORT "), (
            f"the feed server did not start on port {port}: {self.log.read_text()}")

    def stop(self):
        self.proc.stdin.close()  # it ends when its standard input closes
        self.proc.wait(timeout=10)


class InstalledProgram:
    """The installed program, launched by the test, driven by WebKitWebDriver in target mode."""

    def __init__(self, display, prefix: Path, workdir: Path):
        self.display = display
        self.prefix = prefix
        self.workdir = workdir
        self.inspector_port = free_port()
        self.stderr_file = workdir / "stderr.txt"
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(DISPLAY=display, XDG_DATA_HOME=str(workdir / "data-home"), GDK_BACKEND="x11",
                   NO_AT_BRIDGE="1",
                   WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.inspector_port}",
                   ASAN_OPTIONS="detect_leaks=0:" + env.get("ASAN_OPTIONS", "").replace(
                       "detect_leaks=1", ""))
        (workdir / "data-home").mkdir()
        # A descriptor the program inherits without close-on-exec, as from a careless
        # launcher: a restart must not hand it (or any such descriptor) to the new image.
        self.inherited, write_end = os.pipe()
        self.proc = subprocess.Popen([prefix / "bin/quillbrook-drc"], env=env,
                                     stdout=subprocess.DEVNULL,
                                     stderr=open(self.stderr_file, "wb"),
                                     pass_fds=(write_end,), start_new_session=True)
        os.close(write_end)
        os.set_blocking(self.inherited, False)
        self.driver = None
        self.service = None
        self.sessions = 0

    def inherited_descriptor_closed(self):
        """True once no process holds the inherited pipe's write end (its reader sees EOF)."""
        try:
            return os.read(self.inherited, 1) == b""
        except BlockingIOError:
            return False

    def zombie_children(self):
        pid = self.proc.pid
        zombies = []
        for child in Path(f"/proc/{pid}/task/{pid}/children").read_text().split():
            try:
                stat = Path(f"/proc/{child}/stat").read_text()
            except OSError:
                continue  # reaped meanwhile
            if stat[stat.rindex(")") + 2] == "Z":
                zombies.append(stat[:stat.rindex(")") + 1])
        return zombies

    @property
    def image_inode(self):
        """The inode of the executable the process runs now (changes with an exec)."""
        return os.stat(f"/proc/{self.proc.pid}/exe").st_ino

    def attach(self, timeout=120):
        """A new WebDriver session on whatever image the process runs now. The session on an
        image the process has left is dropped, not quit: nothing is left to answer it."""
        self.detach(quit_session=False)
        self.sessions += 1
        self.service = Service(executable_path=DRIVER, port=free_port(),
                               service_args=[f"--target=127.0.0.1:{self.inspector_port}"],
                               log_path=str(self.workdir / f"driver-{self.sessions}.log"))
        self.service.start()
        options = Options()
        # No browser name or binary: the driver attaches to what runs at the target.
        options._caps.pop("browserName", None)
        options._caps.pop("platform", None)
        deadline = time.time() + timeout
        while True:
            assert self.proc.poll() is None, f"the program ended: {self.stderr()}"
            try:
                self.driver = webdriver.Remote(command_executor=self.service.service_url,
                                               options=options)
                break
            except Exception:
                # The inspector server of a starting program is not listening yet.
                if time.time() > deadline:
                    raise
                time.sleep(0.2)
        self.driver.set_script_timeout(SCRIPT_SECONDS)
        wait_for(lambda: self.driver.execute_script(
            "return document.readyState === 'complete' && !!window.webkit"
            " && !!window.webkit.messageHandlers.qdrc"), what="the page")
        return self.driver

    def detach(self, quit_session=True):
        if self.driver is not None and quit_session:
            try:
                self.driver.quit()
            except Exception:
                pass  # the session's image is gone
        self.driver = None
        if self.service is not None:
            self.service.stop()
            self.service = None

    def invoke(self, cmd, args=None):
        reply = json.loads(self.driver.execute_async_script(
            shell_harness.RAW_CALL
            + "const [cmd, args, done] = arguments; rawCall(cmd, args).then(done);",
            cmd, args or {}))
        assert "ok" in reply, reply
        return reply["ok"]

    def stderr(self):
        return self.stderr_file.read_text(errors="replace")[-3000:]

    def close_window(self, timeout=30):
        shell_harness.x_windows.close_main_window(self.display, self.proc.pid)
        code = self.proc.wait(timeout=timeout)
        self.detach()
        return code

    def kill(self):
        self.detach()
        os.close(self.inherited)
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)  # the group this test started
            self.proc.wait(timeout=10)


@pytest.fixture
def workdir():
    path = Path(tempfile.mkdtemp(prefix="qdrc-e2e-update-"))
    yield path
    if not os.environ.get("QDRC_E2E_KEEP"):
        shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def release(workdir):
    """The installed 1.1.0 program, and a served feed that offers 1.2.0."""
    port = int(setting("QDRC_UPDATE_PORT"))
    ca_dir = Path(setting("QDRC_UPDATE_CA_DIR"))
    run("sh", setting("QDRC_MAKE_TEST_CA"), ca_dir)

    prefix = workdir / "prefix"
    install(prefix, Path(setting("QDRC_UPDATE_OLD_PROGRAM")))
    staging = workdir / "staging"
    new_program = install(staging, Path(setting("QDRC_UPDATE_NEW_PROGRAM")))
    feed_root = workdir / "feed"
    feed = make_release(staging, feed_root, port)
    assert feed["version"] == NEW_VERSION

    server = FeedServer(feed_root, ca_dir, port)
    yield {"prefix": prefix, "new_program": new_program, "feed": feed,
           "feed_file": feed_root / "quillbrook-drc/latest.json", "gate": server.gate}
    server.stop()


@pytest.fixture
def program(display, release, workdir):
    prog = InstalledProgram(display, release["prefix"], workdir)
    yield prog
    prog.kill()


def banner(driver):
    """The update bar under the header, read in one step (React redraws it as the download
    goes): {"text", "buttons"} or None. The settings sheet's status line is another status."""
    return driver.execute_script("""
        const bar = [...document.querySelectorAll("div[role=status]")]
          .find((el) => el.className.includes("border-accent/30"));
        if (!bar) return null;
        return {text: bar.firstElementChild.innerText.trim(),
                buttons: [...bar.querySelectorAll("button")]
          .map((b) => b.getAttribute("aria-label") || b.textContent.trim())};
    """)


def screenshot(program, name):
    """The window as the X server shows it, after the page has drawn its current state."""
    shell_harness.window_screenshot(program.driver, program.display,
                                    shell_harness.shot_path(f"qdrc-page-update-{name}.png"))


def screenshots(program, name, sizes=((1100, 780), (900, 600))):
    """The window at both sizes of the page tests, for a person to look at."""
    driver = program.driver
    for width, height in sizes:
        driver.set_window_size(width, height)
        wait_for(lambda: driver.execute_script("return window.innerWidth") <= width, timeout=10,
                 what="the window to take its size")
        for _ in range(3):  # a few frames for the view to draw at its new size
            driver.execute_async_script(
                "const done = arguments[0];"
                "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));")
        screenshot(program, f"{name}-{width}x{height}")
    driver.set_window_size(*sizes[0])


def about_product_line(driver):
    for el in driver.find_elements(By.TAG_NAME, "p"):
        text = el.get_attribute("textContent").strip()
        if text.startswith("Quillbrook DRC v") and el.is_displayed():
            return text
    return None


def test_the_banner_updates_and_restarts_into_the_new_version(program, release):
    installed = release["prefix"] / "lib/quillbrook-drc/quillbrook-drc"
    old_inode = installed.stat().st_ino
    assert program.image_inode == old_inode

    driver = program.attach()
    assert program.invoke("plugin:app|version") == "1.1.0"
    assert not program.inherited_descriptor_closed()

    # The start-up check offers the new version in the banner.
    offer = wait_for(lambda: banner(driver), what="the update banner")
    assert offer == {"text": f"Quillbrook DRC v{NEW_VERSION} is available.",
                     "buttons": ["Update now", "Dismiss update notification"]}, offer
    screenshot(program, "available")

    button_named(driver, "Update now").click()

    def progress_shown():
        state = banner(driver) or {"text": ""}
        if not state["text"].startswith("Downloading update… "):
            return None
        percent = int(state["text"].split("… ", 1)[1].split("%", 1)[0])
        return state if 0 < percent < 100 else None

    downloading = wait_for(progress_shown, timeout=PACE_SECONDS + 10, step=0.05,
                           what="download progress")
    screenshot(program, "downloading")
    # While downloading the banner offers no buttons.
    assert downloading["buttons"] == [], downloading

    # Installed: the install path names the new program; then the process execs it.
    wait_for(lambda: installed.stat().st_ino != old_inode, timeout=PACE_SECONDS + 30,
             what="the install")
    new_inode = installed.stat().st_ino
    assert filecmp.cmp(installed, release["new_program"], shallow=False)
    wait_for(lambda: program.image_inode == new_inode, what="the restart")
    assert program.proc.poll() is None, program.stderr()

    driver = program.attach()
    assert program.invoke("plugin:app|version") == NEW_VERSION
    # The new image carries nothing of the old: no descriptor and no unreaped web process.
    assert program.inherited_descriptor_closed()
    wait_for(lambda: not program.zombie_children(),
             what="the old image's children to be reaped")
    # The restarted program's own check finds nothing newer than itself.
    wait_for(lambda: button_named(driver, "Settings"), what="the gear button").click()
    wait_for(lambda: about_product_line(driver) == f"Quillbrook DRC v{NEW_VERSION}",
             what="the new version in About")
    wait_for(lambda: driver.find_elements(
        By.XPATH, "//*[normalize-space(text())=\"You're up to date.\"]"),
        what="the up-to-date line")
    screenshot(program, "restarted")
    assert banner(driver) is None

    # The new start removed the folder the old program ran from; the install is whole.
    lib = release["prefix"] / "lib"
    wait_for(lambda: sorted(p.name for p in lib.iterdir()) == ["quillbrook-drc"],
             what="the old program folder to be removed")
    for tool in ("ffmpeg", "ffprobe"):
        assert (lib / "quillbrook-drc" / tool).resolve() == Path(shutil.which(tool)).resolve()
    assert os.path.samefile(release["prefix"] / "bin/quillbrook-drc", installed)

    assert program.close_window() == 0, program.stderr()


def raw_call(program, cmd, args=None):
    """A call as the page's script makes it: ("ok", value) or ("err", text)."""
    reply = json.loads(program.driver.execute_async_script(
        shell_harness.RAW_CALL
        + "const [cmd, args, done] = arguments; rawCall(cmd, args).then(done);",
        cmd, args or {}))
    if "ok" in reply:
        return "ok", reply["ok"]
    assert "err" in reply, reply
    return "err", reply["err"]


def test_no_job_is_lost_to_an_update(display, release, workdir):
    """A job started while the update downloads keeps running: the page holds "Process" while
    the update is under way, and the shell refuses the install (and the restart) while a job is
    being worked on, however the job was started."""
    # The package stops half-way until the test opens the gate, so that the job is surely being
    # worked on when the download ends.
    feed = json.loads(release["feed_file"].read_text())
    for entry in feed["platforms"].values():
        entry["url"] = entry["url"].replace("/paced/", "/gated/")
    release["feed_file"].write_text(json.dumps(feed))
    # Two hours of quiet: its job lasts minutes past the rest of the test, even on a fast
    # machine (a twenty-minute film could be done before the last look at its row).
    film = make_film(workdir / "media" / "long.mkv", 7200, audio="anullsrc=r=48000:cl=stereo",
                     rate=1, audio_codec="flac")

    program = InstalledProgram(display, release["prefix"], workdir)
    try:
        installed = release["prefix"] / "lib/quillbrook-drc/quillbrook-drc"
        old_inode = installed.stat().st_ino
        driver = program.attach()
        wait_for(lambda: banner(driver), timeout=30, what="the update banner")
        assert raw_call(program, "plugin:event|emit", {
            "event": "drag-drop",
            "payload": {"paths": [str(film)], "position": {"x": 10, "y": 10}}})[0] == "ok"
        process = wait_for(lambda: button_named(driver, "Process 1 file"), timeout=30,
                           what="the process button")
        assert process.is_enabled()

        button_named(driver, "Update now").click()
        wait_for(lambda: (banner(driver) or {"text": ""})["text"].startswith(
            "Downloading update… "), timeout=30, what="the download")
        # While the update is under way the queue cannot be started from the page.
        wait_for(lambda: not button_named(driver, "Process 1 file").is_enabled(), timeout=10,
                 what="the process button to be held")
        screenshots(program, "held-while-downloading")

        # Started anyway, as a script (or a press in the instant before the hold) can: the job
        # runs, and the install waits for nothing but refuses.
        assert raw_call(program, "start_queue", {"options": {"default_preset": "balanced"}}) == (
            "ok", None)
        wait_for(lambda: row_status(driver, film.name) == "Processing", timeout=60,
                 what="the job to be processed")
        release["gate"].write_text("")
        refusal = "Finish or cancel active jobs before updating."
        wait_for(lambda: (banner(driver) or {"text": ""})["text"] == refusal, timeout=60,
                 what="the install's refusal")
        # A restart asked for meanwhile is refused as well: it would end the job.
        assert raw_call(program, "plugin:process|restart") == (
            "err", "Finish or cancel active jobs before restarting.")
        screenshots(program, "refused-while-processing")
        assert installed.stat().st_ino == old_inode
        assert program.image_inode == old_inode
        assert program.proc.poll() is None, program.stderr()
        assert row_status(driver, film.name) == "Processing"
    finally:
        program.kill()


def test_a_lock_held_elsewhere_ends_in_a_refusal(display, release, workdir):
    """Someone else holds the lock on <prefix>/lib (it is readable by all, so anyone can take
    it): the update waits a while, then says so, instead of showing 0 % for ever."""
    lib = release["prefix"] / "lib"
    held = os.open(lib, os.O_RDONLY | os.O_DIRECTORY)
    program = InstalledProgram(display, release["prefix"], workdir)
    try:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        installed = release["prefix"] / "lib/quillbrook-drc/quillbrook-drc"
        old_inode = installed.stat().st_ino
        driver = program.attach()
        wait_for(lambda: banner(driver), timeout=30, what="the update banner")
        button_named(driver, "Update now").click()
        refusal = (f"Another copy of Quillbrook DRC is updating `{lib.resolve()}`; "
                   "try again once it has finished")
        wait_for(lambda: (banner(driver) or {"text": ""})["text"] == refusal, timeout=120,
                 what="the refusal of the held lock")
        screenshots(program, "lock-held-elsewhere")
        assert installed.stat().st_ino == old_inode
        assert program.image_inode == old_inode
        assert sorted(p.name for p in lib.iterdir()) == ["quillbrook-drc"]
        assert program.close_window() == 0, program.stderr()
    finally:
        os.close(held)
        program.kill()
