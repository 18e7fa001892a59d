"""What page script may ask of the shell is bounded: deep JSON is refused before anything copies
it, and asset ranges in flight, open dialogs, listeners per event and paths per reveal each have
a bound past which the call is refused with a text that says so."""

import json

import pytest

import conftest
from conftest import wait_for
import x_windows

# One message posted as the page's raw text, so that its nesting is what the test wrote.
RAW_TEXT = """
const [text, done] = arguments;
window.webkit.messageHandlers.qdrc.postMessage(text).then(
  (raw) => done(raw),
  (e) => done(e instanceof Error && /^\\{"(ok|err)":/.test(e.message)
    ? e.message : JSON.stringify({transport: String(e)})));
"""


def raw_text_call(prog, text):
    reply = json.loads(prog.driver.execute_async_script(RAW_TEXT, text))
    assert "transport" not in reply, (reply, prog.ended())
    return reply


def deep(levels):
    return "[" * levels + "]" * levels


@pytest.mark.parametrize("cmd,args", [
    ("plugin:event|emit", '{"event":"x","payload":%s}'),
    ("plugin:event|emit_to", '{"target":{"kind":"Any"},"event":"x","payload":%s}'),
    ("plugin:event|listen", '{"event":"x","handler":1,"target":%s}'),
    ("plugin:path|join", '{"paths":%s}'),
    ("plugin:dialog|message", '{"message":"x","options":%s}'),
    ("list_jobs", '{"extra":%s}'),
])
def test_deep_json_is_refused_and_the_program_lives(program, cmd, args):
    running = program.start()
    message = '{"cmd":"%s","args":%s}' % (cmd, args % deep(12000))
    reply = raw_text_call(running, message)
    assert "err" in reply and "recursion limit exceeded" in reply["err"], reply
    # Nesting within the bound still passes.
    if cmd == "plugin:event|emit":
        assert raw_text_call(running, '{"cmd":"%s","args":%s}' % (cmd, args % deep(100))) == {
            "ok": None}
    assert running.invoke("plugin:app|version") == ("ok", "1.1.0"), running.ended()


# Calls started together and not awaited: their replies gather in window.__replies.
START_CALLS = conftest.RAW_CALL + """
const [cmd, args, count] = arguments;
window.__replies = new Array(count).fill(null);
for (let i = 0; i < count; i++) {
  rawCall(cmd, args).then((raw) => { window.__replies[i] = JSON.parse(raw); });
}
"""


def replies(prog, count=None):
    got = prog.driver.execute_script("return window.__replies")
    return [r for r in got if r is not None]


def test_one_dialog_at_a_time_the_others_are_refused(program):
    prog = program.start()
    title = "One of many"
    prog.driver.execute_script(START_CALLS, "plugin:dialog|message",
                               {"message": "Shown once", "title": title}, 30)
    wait_for(lambda: len(replies(prog)) == 29, what="the refusals")
    assert replies(prog) == [{"err": "Another dialog is open: only one is shown at a time, so "
                                     "this one was not opened"}] * 29
    dialogs = lambda: [w for w, name in x_windows.windows_of(prog.display, prog.pid()).items()
                       if name == title]
    wait_for(dialogs, what="the dialog")
    assert len(dialogs()) == 1
    shots = conftest.os.environ.get("QDRC_E2E_SHOTS")
    if shots:
        conftest.capture_screen(prog.display, f"{shots}/one-dialog.png")
    # Answered, it makes room for the next one.
    x_windows.press_close(prog.display, dialogs()[0])
    wait_for(lambda: len(replies(prog)) == 30, what="the dialog's answer")
    assert {"ok": "Ok"} in replies(prog)
    prog.driver.execute_script(START_CALLS, "plugin:dialog|message",
                               {"message": "Again", "title": title}, 1)
    wait_for(dialogs, what="the next dialog")
    x_windows.press_close(prog.display, dialogs()[0])
    wait_for(lambda: replies(prog) == [{"ok": "Ok"}], what="the next dialog's answer")
    assert prog.close_window() == 0, prog.ended()


LISTEN_MANY = conftest.RAW_CALL + """
const [event, first, count, done] = arguments;
const calls = [];
for (let i = 0; i < count; i++) calls.push(rawCall('plugin:event|listen', {event, handler: first + i}));
Promise.all(calls).then((raws) => done(raws.map((r) => JSON.parse(r))));
"""


def test_listeners_per_event_are_bounded(running):
    answers = running.driver.execute_async_script(LISTEN_MANY, "bounded", 1, 1000)
    assert answers[:128] == [{"ok": i} for i in range(1, 129)]
    assert answers[128:] == [{"err": "Too many listeners of event bounded: at most 128 at "
                                     "once; unlisten one first"}] * 872
    # Another event has room of its own; one gone makes room for another.
    assert running.invoke("plugin:event|listen", {"event": "other", "handler": 5}) == ("ok", 5)
    assert running.invoke("plugin:event|unlisten", {"event": "bounded", "eventId": 1}) == (
        "ok", None)
    assert running.invoke("plugin:event|listen", {"event": "bounded", "handler": 5000}) == (
        "ok", 5000)


def test_reveal_takes_a_bounded_number_of_paths(running, tmp_path):
    path = tmp_path / "shown.txt"
    path.write_text("x")
    assert running.invoke("plugin:opener|reveal_item_in_dir", {"paths": [str(path)] * 20000}) == (
        "err", "reveal_item_in_dir takes at most 64 paths in one call (20000 given)")
    missing = str(tmp_path / "missing.txt")
    assert running.invoke("plugin:opener|reveal_item_in_dir",
                          {"paths": [str(path)] * 63 + [missing]}) == (
        "err", f"Failed to reveal {missing}: the path does not exist")


RANGES = """
const [url, count, done] = arguments;
const calls = [];
for (let i = 0; i < count; i++) {
  calls.push(fetch(url, {headers: {Range: 'bytes=' + (i * 4096) + '-'}}).then(async (r) => {
    const body = await r.arrayBuffer();
    return {status: r.status, length: body.byteLength,
            text: r.status === 503 ? new TextDecoder().decode(body) : null};
  }, (e) => ({error: String(e)})));
}
Promise.all(calls).then(done);
"""


def test_asset_ranges_in_flight_are_bounded(program):
    from urllib.parse import quote
    clip = program.data_dir / "previews" / "big.wav"
    clip.parent.mkdir(parents=True)
    with open(clip, "wb") as f:
        f.truncate(64 << 20)
    prog = program.start()
    url = "asset://localhost/" + quote(str(clip), safe="")
    answers = prog.driver.execute_async_script(RANGES, url, 400)
    assert all("error" not in a for a in answers), [a for a in answers if "error" in a][:3]
    served = [a for a in answers if a["status"] == 206]
    refused = [a for a in answers if a["status"] == 503]
    assert len(served) + len(refused) == 400
    assert served and all(a["length"] == 4 << 20 for a in served)
    assert refused, "every range was read into memory at once"
    assert {a["text"] for a in refused} == {
        "Too many asset ranges in flight: at most 128 MiB are sent at once; ask again when one "
        "has arrived"}
    # Once the others have arrived, a range is served again.
    assert prog.driver.execute_async_script(RANGES, url, 1)[0]["status"] == 206
    assert prog.close_window() == 0, prog.ended()
