"""Adding 1,000 files: the console against a plain window.

One small film is generated and linked 1,000 times (hard links, so every path is its own file).
The same calls are then timed twice:

- through qdrc-ipc-console, one call in flight at a time, as the page makes them: one
  `validate_path_command` per path, one `enqueue_jobs` with the accepted paths, then the
  refresh (`list_jobs` and `list_resumable_jobs`);
- in the real program launched directly on Xvfb (no WebDriver session, as a person starts it):
  the 1,000 files dropped on the window by a real X drag, timed from the drop until the first
  row has asked for its media line (the program's first ffprobe child), which happens once the
  intake has queued the files and the list has drawn its rows.

Prints both times, per path, and the ratio window/console.

Goal: the window within 2 x the console's time for the same calls.

    QDRC_PROGRAM=... QDRC_CONSOLE=... QDRC_DRAG_SOURCE=... python3 bench/shell/intake_bench.py [files]
"""

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e" / "shell"))

import conftest  # noqa: E402
import screen_start  # noqa: E402
from media import ffmpeg  # noqa: E402

GOAL = 2.0
# Without a window manager the window stands at the screen's corner; this is inside its queue.
DROP_AT = (700, 420)


def make_links(folder, count):
    film = folder / "film.mkv"
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=2",
           "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-shortest", str(film))
    links = []
    for i in range(count):
        link = folder / f"film-{i:04d}.mkv"
        os.link(film, link)
        links.append(link)
    return links


class Console:
    def __init__(self, program, data_home):
        env = dict(os.environ, XDG_DATA_HOME=str(data_home))
        self.proc = subprocess.Popen([str(program)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        self.next_id = 0

    def call(self, cmd, args=None):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        while True:
            line = json.loads(self.proc.stdout.readline())
            if line.get("id") == self.next_id:
                if "err" in line:
                    raise RuntimeError(f"{cmd}: {line['err']}")
                return line["ok"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def enqueue_request(path):
    return {"input_path": path, "preset": "balanced", "output_dir": None, "dialogue_boost": 50,
            "listening_mode": "surround", "boost_offset": 0, "audio_stream_index": None}


def console_seconds(program, paths):
    console = Console(program, tempfile.mkdtemp(prefix="qdrc-intake-console-"))
    try:
        console.call("pause_queue")  # the console's start, out of the figure
        start = time.monotonic()
        accepted = [p for p in paths if console.call("validate_path_command", {"path": p})["reachable"]]
        console.call("enqueue_jobs", {"requests": [enqueue_request(p) for p in accepted]})
        console.call("list_jobs")
        console.call("list_resumable_jobs")
        return time.monotonic() - start
    finally:
        console.close()


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except OSError:
            continue
    return found


def runs_ffprobe(pid):
    for child in children(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().strip() == "ffprobe":
                    return True
        except OSError:
            continue
    return False


def wait_settled(display, timeout=30):
    """Until the screen shows a page that stays the same for a second."""
    from gi.repository import Gdk
    root = Gdk.Display.open(display).get_default_screen().get_root_window()
    blank = screen_start._thumb(root, 1100, 780)
    deadline = time.monotonic() + timeout
    last = blank
    still_since = None
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = screen_start._thumb(root, 1100, 780)
        if not screen_start._matches(now, blank) and screen_start._matches(now, last):
            still_since = still_since or time.monotonic()
            if time.monotonic() - still_since >= 1.0:
                return
        else:
            still_since = None
        last = now
    raise RuntimeError("the window never showed a settled page")


def window_seconds(program, drag_source, display, uri_file, timeout=600):
    home = tempfile.mkdtemp(prefix="qdrc-intake-window-")
    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=home, GDK_BACKEND="x11",
               NO_AT_BRIDGE="1")
    env.pop("WAYLAND_DISPLAY", None)
    proc = subprocess.Popen([str(program)], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        wait_settled(display)
        drag = subprocess.Popen([str(drag_source), "@" + str(uri_file), str(DROP_AT[0]),
                                 str(DROP_AT[1])], env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        if drag.stdout.readline().strip() != "over":
            raise RuntimeError("the drag never reached the window")
        drag.stdin.write("drop\n")
        drag.stdin.flush()
        dropped = time.monotonic()
        deadline = dropped + timeout
        while not runs_ffprobe(proc.pid):
            if time.monotonic() > deadline:
                raise RuntimeError("no row asked for its media line")
            if proc.poll() is not None:
                raise RuntimeError(f"the program ended with {proc.returncode}")
            time.sleep(0.002)
        ended = time.monotonic()
        drag.wait(timeout=30)
        return ended - dropped
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    program = Path(os.environ["QDRC_PROGRAM"])
    console = Path(os.environ["QDRC_CONSOLE"])
    drag_source = Path(os.environ["QDRC_DRAG_SOURCE"])
    folder = Path(tempfile.mkdtemp(prefix="qdrc-intake-films-"))
    links = make_links(folder, count)
    uri_file = folder / "uris.txt"
    uri_file.write_text("".join(link.as_uri() + "\n" for link in links))
    print(f"load average at start: {os.getloadavg()[0]:.2f}")
    c = console_seconds(console, [str(link) for link in links])
    print(f"console: {count:,} checks, one enqueue, one refresh: {c:.2f} s "
          f"({c * 1000 / count:.2f} ms a path)")
    with conftest.xvfb() as display:
        w = window_seconds(program, drag_source, display, uri_file)
    print(f"window: drop of {count:,} files to the first row's probe: {w:.2f} s "
          f"({w * 1000 / count:.2f} ms a path)")
    ratio = w / c
    print(f"ratio window/console: {ratio:.2f} (goal <= {GOAL}): {'met' if ratio <= GOAL else 'not met'}")
    print(f"load average at end: {os.getloadavg()[0]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
