"""The release opens no inspector: started with WebKit's inspector variables, it listens on no
port and its WebKit processes never see the variables. The program under test is linked like the
shipped one, with the release's build kind; the test build's own program is the control that
shows the check would see a port."""

import os
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

import pytest

from conftest import PROGRAM

RELEASE_PROGRAM = Path(os.environ.get("QDRC_RELEASE_PROGRAM", ""))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def children(pid):
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            status = (entry / "status").read_text()
        except OSError:
            continue
        fields = dict(line.split(":\t", 1) for line in status.splitlines() if ":\t" in line)
        if fields.get("PPid", "").strip() == str(pid):
            found.append((int(entry.name), fields.get("Name", "").strip()))
    return found


def listening_ports(pid):
    """The TCP ports on which the process holds a listening socket."""
    inodes = set()
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in Path(table).read_text().splitlines()[1:]:
            cols = line.split()
            if cols[3] == "0A" and cols[9] in inodes:  # 0A: LISTEN
                ports.add(int(cols[1].rsplit(":", 1)[1], 16))
    return ports


class Started:
    def __init__(self, program, display, env_extra, args):
        self.workdir = Path(tempfile.mkdtemp(prefix="qdrc-e2e-release-"))
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(DISPLAY=display, XDG_DATA_HOME=str(self.workdir), GDK_BACKEND="x11",
                   NO_AT_BRIDGE="1")
        env["ASAN_OPTIONS"] = "detect_leaks=0:" + env.get("ASAN_OPTIONS", "").replace(
            "detect_leaks=1", "")
        env.update(env_extra)
        self.stderr = open(self.workdir / "stderr.txt", "wb")
        self.proc = subprocess.Popen([str(program), *args], env=env, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr)

    def web_process(self, timeout=60):
        """The page's WebKit process: it is started after the web context, whose start opens
        any inspector server, so once it runs a port would be open."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            assert self.proc.poll() is None, (self.workdir / "stderr.txt").read_text()
            for pid, name in children(self.proc.pid):
                if name.startswith("WebKitWebProces"):
                    return pid
            time.sleep(0.05)
        raise AssertionError("the page's web process did not start")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.stderr.close()


def answers(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5) as reply:
            return reply.status
    except (urllib.error.URLError, ConnectionError, OSError):
        return None


@pytest.mark.parametrize("variables,args", [
    (["WEBKIT_INSPECTOR_HTTP_SERVER"], []),
    (["WEBKIT_INSPECTOR_SERVER"], []),
    (["WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_SERVER"], []),
    (["WEBKIT_INSPECTOR_SERVER"], ["--automation"]),
])
def test_release_opens_no_inspector_port(display, variables, args):
    assert RELEASE_PROGRAM.is_file(), "QDRC_RELEASE_PROGRAM names no program"
    ports = {name: free_port() for name in variables}
    run = Started(RELEASE_PROGRAM, display, {n: f"127.0.0.1:{p}" for n, p in ports.items()}, args)
    try:
        web = run.web_process()
        assert listening_ports(run.proc.pid) == set()
        for port in ports.values():
            assert answers(port) is None
        environ = Path(f"/proc/{web}/environ").read_bytes().split(b"\0")
        assert not [e for e in environ if e.startswith(b"WEBKIT_INSPECTOR")]
    finally:
        run.stop()


def test_test_build_opens_the_port_the_check_looks_for(display):
    port = free_port()
    run = Started(PROGRAM, display, {"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}"}, [])
    try:
        run.web_process()
        assert port in listening_ports(run.proc.pid)
        assert answers(port) == 200
    finally:
        run.stop()
