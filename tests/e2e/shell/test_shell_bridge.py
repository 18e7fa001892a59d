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
