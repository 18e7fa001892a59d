"""The stalling FUSE share (tests/support/stalling_share.py) mounted for one test."""

import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

SERVER = Path(__file__).resolve().parents[2] / "support" / "stalling_share.py"


def _mounted(mount: Path) -> bool:
    target = str(mount)
    with open("/proc/self/mountinfo") as table:
        return any(line.split()[4] == target for line in table if len(line.split()) > 4)


class StallingShare:
    def __init__(self, root: Path):
        self.backing = root / "backing"
        self.mount = root / "share"
        self.control = root / "control"
        for folder in (self.backing, self.mount, self.control):
            folder.mkdir(parents=True)
        self.server = None

    def start(self):
        self.server = subprocess.Popen(
            ["/usr/bin/python3", str(SERVER), str(self.backing), str(self.mount),
             str(self.control)],
            stdout=subprocess.DEVNULL, stderr=open(self.control / "server.log", "w"))
        deadline = time.time() + 20
        while time.time() < deadline and self.server.poll() is None:
            if _mounted(self.mount):
                return True
            time.sleep(0.05)
        return False

    def hold(self, text=""):
        (self.control / "held").write_text("")
        (self.control / "hold").write_text(text)

    def wait_held(self, kind, timeout=120):
        deadline = time.time() + timeout
        while time.time() < deadline:
            held = (self.control / "held").read_text() if (self.control / "held").exists() else ""
            if kind in held:
                return True
            time.sleep(0.05)
        return False

    def release(self):
        try:
            (self.control / "hold").unlink()
        except FileNotFoundError:
            pass

    def stop(self):
        self.release()
        if self.server is not None:
            # Ending the server aborts whatever the kernel still waits for on this mount.
            self.server.kill()
            self.server.wait(timeout=30)
        subprocess.run(["umount", "-l", str(self.mount)], stderr=subprocess.DEVNULL)


@pytest.fixture
def stalling_share(tmp_path):
    if not os.path.exists("/dev/fuse"):
        pytest.skip("/dev/fuse is missing: the stalling share cannot be mounted here")
    try:
        import fusepy  # noqa: F401
    except ImportError:
        pytest.skip("python3-fusepy is not installed (scripts/install-deps.sh installs it)")
    share = StallingShare(tmp_path / "stall")
    if not share.start():
        share.stop()
        log = (share.control / "server.log").read_text(errors="replace")
        pytest.skip("the stalling share could not be mounted here: " + log[-500:])
    yield share
    share.stop()
    shutil.rmtree(share.backing, ignore_errors=True)
