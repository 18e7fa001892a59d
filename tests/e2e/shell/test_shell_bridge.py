"""The page's calls through the real bridge: application commands, events and the permission
table's refusals and passes."""

import json
import os
import time

import pytest
from selenium.common.exceptions import WebDriverException

import conftest
from media import make_wav


def test_page_is_the_embedded_start_page(running):
    assert running.driver.title == "Quillbrook DRC"
    assert running.driver.current_url == "app://localhost/index.html"


def test_window_opens_at_its_inner_size(running):
    size = running.driver.execute_script("return [window.innerWidth, window.innerHeight]")
    assert size == [1100, 780]


def test_application_command_round_trip(running):
    assert running.invoke("list_jobs") == ("ok", [])
    assert running.invoke("pause_queue", {"unused": 1}) == ("ok", None)


@pytest.mark.parametrize("name", ["List_jobs", "list_jobs ", "list-jobs", "no_such_command"])
def test_unknown_application_command_is_not_found(running, name):
    assert running.invoke(name) == ("err", f"Command {name} not found")


def test_rejected_command_carries_the_exact_text(running):
    assert running.invoke("cancel_job") == (
        "err", "invalid args `jobId` for command `cancel_job`: "
               "command cancel_job missing required key jobId")
    assert running.invoke("update_job_preset", {"jobId": "nope", "preset": "loud"}) == (
        "err", "Job error: Unknown preset: loud")


@pytest.mark.parametrize("name", [
    "plugin:process|exit",
    "plugin:shell|spawn",
    "plugin:shell|open",
    "plugin:window|set_title",
    "plugin:window|close",
    "plugin:dialog|confirm",
    "plugin:nosuch|thing",
])
def test_permission_table_refuses(running, name):
    assert running.invoke(name, {"code": 3}) == ("err", f"Command {name} not allowed by ACL")


def test_granted_commands_pass(running):
    assert running.invoke("plugin:app|version") == ("ok", "1.1.0")
    assert running.invoke("plugin:app|name") == ("ok", "Quillbrook DRC")
    assert running.invoke("plugin:app|identifier") == ("ok", "com.brackenmoor.quillbrookdrc")
    # Granted, so the updater itself answers: an update that was never offered is refused.
    kind, text = running.invoke("plugin:updater|install", {"rid": 987654})
    assert kind == "err" and "not allowed by ACL" not in text
    assert running.invoke("plugin:window|title") == ("ok", "Quillbrook DRC")
    assert running.invoke("plugin:menu|new") == (
        "err", "The shell does not provide plugin:menu|new")
    assert running.invoke("plugin:path|join", {"paths": ["/a", "b", "../c"]}) == ("ok", "/a/c")


def is_size(value):
    return (isinstance(value, dict) and set(value) == {"width", "height"}
            and all(isinstance(n, int) and n > 0 for n in value.values()))


def is_point(value):
    return (isinstance(value, dict) and set(value) == {"x", "y"}
            and all(isinstance(n, int) for n in value.values()))


def is_monitor(value):
    return (isinstance(value, dict) and set(value) == {"name", "size", "position", "scaleFactor"}
            and is_size(value["size"]) and is_point(value["position"])
            and value["scaleFactor"] == 1)


# The window's and the web view's queries against what the window "main" is: its settings
# (1100 x 780, resizable, decorated, closable), shown, neither minimised nor maximised nor full
# screen, at scale 1 under Xvfb, and the web view filling it.
VIEW_QUERIES = [
    ("window|title", lambda v: v == "Quillbrook DRC"),
    ("window|get_all_windows", lambda v: v == ["main"]),
    ("window|scale_factor", lambda v: v == 1),
    ("window|inner_size", lambda v: v == {"width": 1100, "height": 780}),
    ("window|outer_size", lambda v: is_size(v) and v["width"] >= 1100 and v["height"] >= 780),
    ("window|inner_position", is_point),
    ("window|outer_position", is_point),
    ("window|is_maximized", lambda v: v is False),
    ("window|is_minimized", lambda v: v is False),
    ("window|is_fullscreen", lambda v: v is False),
    ("window|is_focused", lambda v: isinstance(v, bool)),
    ("window|is_decorated", lambda v: v is True),
    ("window|is_resizable", lambda v: v is True),
    ("window|is_maximizable", lambda v: v is True),
    ("window|is_minimizable", lambda v: v is True),
    ("window|is_closable", lambda v: v is True),
    ("window|is_visible", lambda v: v is True),
    ("window|is_enabled", lambda v: v is True),
    ("window|is_always_on_top", lambda v: v is False),
    ("window|theme", lambda v: v in ("dark", "light")),
    ("window|current_monitor", is_monitor),
    ("window|primary_monitor", lambda v: v is None or is_monitor(v)),
    ("window|available_monitors", lambda v: isinstance(v, list) and len(v) >= 1
        and all(is_monitor(m) for m in v)),
    ("window|cursor_position", is_point),
    ("webview|get_all_webviews", lambda v: v == [{"label": "main", "windowLabel": "main"}]),
    ("webview|webview_size", lambda v: v == {"width": 1100, "height": 780}),
    ("webview|webview_position", lambda v: v == {"x": 0, "y": 0}),
]


@pytest.mark.parametrize("command,expected", VIEW_QUERIES, ids=[c for c, _ in VIEW_QUERIES])
def test_window_and_webview_queries_answer_what_the_window_is(running, command, expected):
    kind, value = running.invoke(f"plugin:{command}")
    assert kind == "ok" and expected(value), (kind, value)


@pytest.mark.parametrize("command", ["window|activity_name", "window|scene_identifier",
                                     "window|monitor_from_point"])
def test_granted_window_commands_without_meaning_here_are_not_provided(running, command):
    assert running.invoke(f"plugin:{command}") == (
        "err", f"The shell does not provide plugin:{command}")


def test_maximise_toggle_answers(program):
    """On a program of its own: a window manager would maximise the window."""
    prog = program.start()
    assert prog.invoke("plugin:window|internal_toggle_maximize") == ("ok", None)
    assert prog.invoke("plugin:window|is_maximized")[0] == "ok"
    assert prog.close_window() == 0, prog.ended()


def test_execute_runs_declared_sidecars_only(running):
    kind, result = running.invoke("plugin:shell|execute", {
        "program": "binaries/ffprobe", "args": ["-version"], "options": {"sidecar": True}})
    assert kind == "ok"
    assert result["code"] == 0 and result["signal"] is None
    assert result["stdout"].startswith("ffprobe version")
    assert running.invoke("plugin:shell|execute", {
        "program": "binaries/sh", "args": ["-c", "id"], "options": {"sidecar": True}}) == (
        "err", "program not allowed on the configured shell scope: binaries/sh")


def test_opener_scopes(running):
    assert running.invoke("plugin:opener|open_url", {"url": "ftp://example.com/x"}) == (
        "err", "Not allowed to open url ftp://example.com/x")
    kind, text = running.invoke("plugin:opener|open_url", {"url": "https://example.com/"})
    assert kind == "ok" or not text.startswith("Not allowed")
    assert running.invoke("plugin:opener|open_path", {"path": "/etc/hostname"}) == (
        "err", "Not allowed to open path /etc/hostname")
    # reveal consults no scope: it either shows the folder or says why it could not.
    kind, text = running.invoke("plugin:opener|reveal_item_in_dir", {"paths": ["/etc/hostname"]})
    assert kind == "ok" or "not allowed" not in str(text).lower()


def test_open_path_admits_job_outputs(running, tmp_path):
    source = make_wav(tmp_path / "film.wav")
    kind, jobs = running.invoke("enqueue_jobs", {
        "requests": [{"input_path": str(source), "preset": "balanced", "output_dir": None}]})
    assert kind == "ok", jobs
    output = jobs[0]["output_path"]
    kind, text = running.invoke("plugin:opener|open_path", {"path": output})
    assert text == f"Failed to open {output}: the file does not exist"


EVENT_HOOK = """
window.__seen = [];
if (window.__hooked) return;
window.__hooked = true;
const ipc = window.__QDRC_IPC__ || (window.__QDRC_IPC__ = {dispatch() {}});
const original = ipc.dispatch.bind(ipc);
ipc.dispatch = (m) => { window.__seen.push(m); try { original(m); } catch (e) {} };
"""


def seen(running):
    return running.driver.execute_script("return window.__seen")


def wait_for(predicate, timeout=120):
    import time
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


def test_job_progress_event_reaches_the_page(running, tmp_path):
    running.driver.execute_script(EVENT_HOOK)
    assert running.invoke("plugin:event|listen", {
        "event": "job-progress", "target": {"kind": "Any"}, "handler": 9001}) == ("ok", 9001)
    source = make_wav(tmp_path / "film.wav")
    _, jobs = running.invoke("enqueue_jobs", {
        "requests": [{"input_path": str(source), "preset": "balanced", "output_dir": None}]})
    job_id = jobs[0]["job_id"]
    assert running.invoke("update_job_preset", {"jobId": job_id, "preset": "strong"}) == ("ok", None)
    events = wait_for(lambda: [m for m in seen(running) if m.get("id") == 9001])
    assert events, "no event reached the page"
    message = events[0]
    assert message["event"] == "job-progress" and message["id"] == 9001
    assert message["payload"]["job_id"] == job_id and message["payload"]["preset"] == "strong"

    # After unlisten nothing more arrives for that handler.
    assert running.invoke("plugin:event|unlisten", {"event": "job-progress", "eventId": 9001}) == (
        "ok", None)
    running.driver.execute_script("window.__seen.length = 0")
    running.invoke("update_job_preset", {"jobId": job_id, "preset": "gentle"})
    running.invoke("list_jobs")
    assert [m for m in seen(running) if m.get("id") == 9001] == []


def test_page_emitted_event_comes_back_in_order(running):
    running.driver.execute_script(EVENT_HOOK)
    running.invoke("plugin:event|listen", {"event": "ping", "target": {"kind": "Any"}, "handler": 5})
    for i in range(20):
        running.invoke("plugin:event|emit", {"event": "ping", "payload": {"n": i}})
    pings = lambda: [m for m in seen(running) if m.get("event") == "ping"]
    messages = wait_for(lambda: len(pings()) >= 20 and pings())
    assert [m["payload"]["n"] for m in messages] == list(range(20))
    assert running.invoke("plugin:event|listen", {"event": "bad name!", "handler": 1})[0] == "err"


STREAM = conftest.RAW_CALL + """
const [path, count, done] = arguments;
const calls = [];
for (let i = 0; i < count; i++) {
  calls.push(rawCall('probe_media_command', {path}));
  if (i % 5 === 0) calls.push(rawCall('list_jobs', {}));
}
Promise.all(calls).then((replies) => done(replies.map((r) => JSON.parse(r))));
"""


def test_a_long_stream_of_large_answers_leaves_the_window_alive(program, tmp_path):
    """A long queue's page asks for a job list of 1,000 jobs and for the rows' probes, again and
    again. Each answer is copied to the page; none may cost the program its life (answers made
    as script values of the shell's own crashed it at the first list)."""
    prog = program.start()
    source = make_wav(tmp_path / "film.wav", seconds=1)
    paths = []
    for i in range(1000):
        path = tmp_path / f"title {i:04d}.wav"
        os.link(source, path)
        paths.append(str(path))
    requests = [{"input_path": p, "preset": "balanced", "output_dir": None} for p in paths]
    prog.driver.set_script_timeout(120)
    try:
        kind, jobs = prog.invoke("enqueue_jobs", {"requests": requests})
        assert kind == "ok" and len(jobs) == 1000, jobs
        for _ in range(30):
            replies = prog.driver.execute_async_script(STREAM, paths[0], 40)
            assert len(replies) == 48
            for reply in replies:
                assert "ok" in reply, reply
                value = reply["ok"]
                assert len(value) == 1000 if isinstance(value, list) else value["path"] == paths[0]
            time.sleep(0.3)
    except WebDriverException as e:
        raise AssertionError(prog.ended() or str(e)) from e
    assert prog.close_window() == 0, prog.ended()


def test_a_name_that_is_not_utf8_is_answered_with_what_is_wrong_with_it(running, tmp_path):
    # The window hands the page such a name (dropped or chosen) with U+FFFD for its bad byte.
    (tmp_path / "caf\udcff.wav").write_bytes(b"RIFF")  # the byte 0xFF in its name
    kind, answer = running.invoke("validate_path_command",
                                  {"path": str(tmp_path / "caf\ufffd.wav")})
    assert kind == "ok" and answer["reachable"] is False, answer
    assert answer["message"] == (
        "Path not reachable: No such file or directory (a name shown with \ufffd held bytes "
        "that are not UTF-8 text, which this program cannot pass on: rename the file)")
