"""The shell plugin's execute through the real bridge: the sidecars run only with the argument
lists the program itself has a use for; every list that would write, read back or connect is
refused before any process starts."""

import glob
import json
import os
import socket
from pathlib import Path

import pytest

from conftest import RAW_CALL, wait_for
from media import make_wav
from stalling_share import stalling_share  # noqa: F401  (a fixture)

FFMPEG = "binaries/ffmpeg"
FFPROBE = "binaries/ffprobe"
PROBE = ["-v", "quiet", "-print_format", "json", "-show_format", "-show_streams"]

# {t}: a folder of the test's own, {wav}: a real WAV file, {secret}: a 0600 file of the user,
# {port}: a TCP listener of the test, {uport}: a UDP socket of the test, {pid}: the test's pid.
HOSTILE = [
    (FFMPEG, ["-i", "{wav}", "-progress", "{t}/progress.txt", "-f", "null", "-"]),
    (FFMPEG, ["-dump_attachment:t", "{t}/attachment.bin", "-i", "{wav}"]),
    (FFMPEG, ["-report", "-i", "{wav}", "-f", "null", "-"]),
    (FFPROBE, ["-report", "-version"]),
    (FFMPEG, ["-version", "-report"]),
    (FFMPEG, ["-i", "tcp://127.0.0.1:{port}", "-f", "null", "-"]),
    (FFMPEG, ["-i", "http:/127.0.0.1:{port}/x.wav", "-f", "null", "-"]),
    (FFMPEG, ["-i", "gopher://127.0.0.1:{port}/x", "-f", "null", "-"]),
    (FFMPEG, ["-i", "ftp://127.0.0.1:{port}/x.wav", "-f", "null", "-"]),
    (FFMPEG, ["-i", "async:cache:http:/127.0.0.1:{port}/x.wav", "-f", "null", "-"]),
    (FFMPEG, ["-i", "cache:tcp://127.0.0.1:{port}", "-f", "null", "-"]),
    (FFMPEG, ["-i", "rtsp://127.0.0.1:{port}/x", "-f", "null", "-"]),
    (FFMPEG, ["-i", "mmsh://127.0.0.1:{port}/x", "-f", "null", "-"]),
    (FFMPEG, ["-filter_complex_script", "{t}/graph.txt", "-f", "null", "-"]),
    (FFMPEG, ["-i", "{wav}", "-filter_script:a", "{t}/graph.txt", "-f", "null", "-"]),
    (FFMPEG, ["-i", "{t}/list.m3u8", "-f", "null", "-"]),
    (FFMPEG, ["-protocol_whitelist", "file,http,tcp", "-i", "{t}/list.m3u8", "-f", "null", "-"]),
    (FFMPEG, ["-f", "concat", "-safe", "0", "-i", "{t}/concat.txt", "-f", "data", "-"]),
    (FFMPEG, ["-i", "pipe:0", "-f", "null", "-"]),
    (FFMPEG, ["-f", "data", "-i", "{secret}", "-map", "0", "-c", "copy", "-f", "data", "-"]),
    (FFMPEG, ["-i", "subfile:,start,0,end,0,:{secret}", "-f", "data", "-"]),
    (FFMPEG, ["-i", "concat:{secret}|{secret}", "-f", "data", "-"]),
    (FFMPEG, ["-f", "data", "-i", "/proc/{pid}/environ", "-c", "copy", "-f", "data", "-"]),
    (FFMPEG, ["-i", "file:{secret}", "-f", "data", "-"]),
    (FFMPEG, ["-i", "crypto:{secret}", "-f", "data", "-"]),
    (FFMPEG, ["-i", "data:text/plain;base64,SGVsbG8=", "-f", "data", "{t}/written.bin"]),
    (FFMPEG, ["-i", "{wav}", "-y", "{t}/out.wav"]),
    (FFMPEG, ["-i", "{wav}", "{t}/out2.wav"]),
    (FFMPEG, ["-i", "{wav}", "-f", "wav", "file:{t}/out3.wav"]),
    (FFMPEG, ["-i", "{wav}", "-f", "tee", "[f=wav]{t}/tee.wav"]),
    (FFMPEG, ["-i", "{wav}", "-f", "segment", "{t}/segment%03d.wav"]),
    (FFMPEG, ["-i", "{wav}", "-f", "hls", "{t}/out.m3u8"]),
    (FFMPEG, ["-i", "{wav}", "-f", "ffmetadata", "{t}/meta.txt"]),
    (FFMPEG, ["-i", "{wav}", "-f", "md5", "md5:{t}/md5.txt"]),
    (FFMPEG, ["-i", "{wav}", "-attach", "{secret}", "-metadata:s:t", "mimetype=text/plain",
              "{t}/attached.mkv"]),
    (FFMPEG, ["-i", "{secret}", "-f", "mpegts", "tcp://127.0.0.1:{port}"]),
    (FFMPEG, ["-f", "data", "-i", "{secret}", "-f", "data", "tls://127.0.0.1:{port}"]),
    (FFMPEG, ["-i", "{wav}", "-f", "mpegts", "udp://127.0.0.1:{uport}"]),
    (FFMPEG, ["-i", "{wav}", "-f", "rtp", "-sdp_file", "{t}/x.sdp", "rtp://127.0.0.1:{uport}"]),
    (FFMPEG, ["-f", "lavfi", "-i", "anullsrc", "-t", "1", "{t}/lavfi.wav"]),
    (FFMPEG, ["-i", "{wav}", "-filter_complex", "amovie=tcp\\\\://127.0.0.1\\\\:{port}",
              "-f", "null", "-"]),
    (FFMPEG, ["-i", "http://127.0.0.1:{port}/x.wav", "-f", "null", "-"]),
    (FFPROBE, ["-f", "data", "-show_packets", "-show_data", "{secret}"]),
    (FFPROBE, ["-show_format", "-i", "tcp://127.0.0.1:{port}"]),
    (FFPROBE, [*PROBE, "/proc/{pid}/environ"]),
    (FFPROBE, [*PROBE, "pipe:0"]),
    (FFPROBE, [*PROBE, "{t}"]),
    (FFPROBE, [*PROBE, "relative.wav"]),
    # Names that mean the tool's own descriptors in its process (its standard error is a file
    # here, as the desktop's log or "2>log" makes it): a probe of them waits for itself.
    (FFPROBE, [*PROBE, "/dev/stderr"]),
    (FFPROBE, [*PROBE, "/dev/fd/2"]),
    (FFPROBE, [*PROBE, "/proc/self/fd/2"]),
    (FFPROBE, [*PROBE, "/proc/thread-self/fd/2"]),
    (FFPROBE, [*PROBE, "{t}/stderr-link"]),
    (FFPROBE, [*PROBE, "{t}/fds/2"]),
    (FFPROBE, [*PROBE, "{t}/fifo"]),
    (FFPROBE, [*PROBE, "{t}/wav-link"]),
]


@pytest.fixture(scope="module")
def stage(running, tmp_path_factory):
    t = tmp_path_factory.mktemp("execute")
    wav = make_wav(t / "tone.wav", seconds=1)
    secret = t / "secret.txt"
    secret.write_text("only for the user\n")
    secret.chmod(0o600)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.setblocking(False)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    udp.setblocking(False)
    port, uport = listener.getsockname()[1], udp.getsockname()[1]
    (t / "graph.txt").write_text(f"amovie=tcp\\\\://127.0.0.1\\\\:{port}[out]\n")
    (t / "list.m3u8").write_text(
        f"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://127.0.0.1:{port}/a.ts\n"
        "#EXT-X-ENDLIST\n")
    (t / "concat.txt").write_text(f"file '{secret}'\n")
    (t / "stderr-link").symlink_to("/dev/stderr")
    (t / "fds").symlink_to("/dev/fd")
    (t / "wav-link").symlink_to(wav)
    os.mkfifo(t / "fifo")
    values = {"t": str(t), "wav": str(wav), "secret": str(secret), "port": port, "uport": uport,
              "pid": os.getpid()}
    yield running, t, values, listener, udp
    listener.close()
    udp.close()


def test_every_hostile_list_is_refused_before_anything_runs(stage):
    running, t, values, listener, udp = stage
    before = set(os.listdir(t))
    reports_before = set(glob.glob("ff*-*.log"))
    answers = []
    for program, args in HOSTILE:
        filled = [a.format(**values) for a in args]
        answers.append((program, filled, running.invoke(
            "plugin:shell|execute",
            {"program": program, "args": filled, "options": {"sidecar": True}})))
    wrong = [(p, a, answer) for p, a, answer in answers
             if answer[0] != "err"
             or not answer[1].startswith(f"arguments not allowed on the configured shell scope "
                                         f"for {p}: ")]
    assert wrong == []
    # Every call has been answered, so whatever a run would have done is done by now.
    assert set(os.listdir(t)) == before
    assert set(glob.glob("ff*-*.log")) == reports_before
    with pytest.raises(BlockingIOError):
        listener.accept()
    with pytest.raises(BlockingIOError):
        udp.recv(1)


def test_the_refusal_says_what_is_admitted(stage):
    running, _, values, _, _ = stage
    kind, text = running.invoke("plugin:shell|execute", {
        "program": FFPROBE, "args": ["-i", "tcp://127.0.0.1:9"], "options": {"sidecar": True}})
    assert kind == "err"
    assert "-version" in text and " ".join(PROBE) in text
    kind, text = running.invoke("plugin:shell|execute", {
        "program": FFPROBE, "args": [*PROBE, f"/proc/{values['pid']}/environ"],
        "options": {"sidecar": True}})
    assert kind == "err" and text.endswith(f": /proc/{values['pid']}/environ")


def test_the_program_own_probe_runs_and_answers(stage):
    running, _, values, _, _ = stage
    kind, result = running.invoke("plugin:shell|execute", {
        "program": FFPROBE, "args": [*PROBE, values["wav"]], "options": {"sidecar": True}})
    assert kind == "ok", result
    assert result["code"] == 0 and result["signal"] is None, result
    probed = json.loads(result["stdout"])
    assert probed["format"]["format_name"] == "wav"
    assert probed["streams"][0]["codec_type"] == "audio"
    assert Path(probed["format"]["filename"]) == Path(values["wav"])


def test_a_probe_of_what_is_no_media_answers_the_tool_exit_code(stage):
    running, t, _, _, _ = stage
    noise = t / "noise.wav"
    noise.write_bytes(b"not a sound file\n" * 64)
    kind, result = running.invoke("plugin:shell|execute", {
        "program": FFPROBE, "args": [*PROBE, str(noise)], "options": {"sidecar": True}})
    # A run that ended with an exit code is an answer, not a refusal; "-v quiet" says nothing.
    assert kind == "ok", result
    assert result == {"code": 1, "signal": None, "stdout": "", "stderr": ""}


def test_probes_that_would_wait_for_themselves_leave_every_run_place_free(stage):
    running, _, values, _, _ = stage
    # More of them than there are run places: each is refused at once, none holds a place.
    for _ in range(3):
        for name in ("/dev/stderr", "/proc/self/fd/2", "/dev/fd/1"):
            kind, text = running.invoke("plugin:shell|execute", {
                "program": FFPROBE, "args": [*PROBE, name], "options": {"sidecar": True}})
            assert kind == "err" and text.endswith(": " + name), text
    kind, result = running.invoke("plugin:shell|execute", {
        "program": FFPROBE, "args": [*PROBE, values["wav"]], "options": {"sidecar": True}})
    assert kind == "ok" and result["code"] == 0, result


START_PROBES = """
const [program, args, count] = arguments;
window.__probes = [];
for (let i = 0; i < count; i++) {
  window.__probes.push(null);
  rawCall('plugin:shell|execute', {program, args, options: {sidecar: true}})
    .then((raw) => { window.__probes[i] = JSON.parse(raw); });
}
"""


def test_a_probe_that_does_not_end_is_stopped_and_gives_its_place_back(program, stalling_share):
    """A file on a share that stopped answering (as a name flipped to a FIFO after the check
    would): every run place is taken, and each is handed back at the time limit."""
    make_wav(stalling_share.backing / "film.wav", seconds=1)
    stalling_share.hold("-show_streams")
    program.start()
    driver = program.driver
    held = str(stalling_share.mount / "film.wav")
    driver.execute_script(RAW_CALL + START_PROBES, FFPROBE, [*PROBE, held], 4)
    assert stalling_share.wait_held("read"), "the probes never read from the share"
    kind, text = program.invoke("plugin:shell|execute", {
        "program": FFPROBE, "args": ["-version"], "options": {"sidecar": True}})
    assert kind == "err" and text.startswith("too many runs of the shell plugin at once"), text
    # The query time limit (a minute) ends each run; nothing else answers the share.
    answers = wait_for(lambda: (lambda p: p if p and all(p) else None)(
        driver.execute_script("return window.__probes")), timeout=240, what="the probes' ends")
    assert answers == [{"err": "ffprobe did not finish within 60 seconds and was stopped"}] * 4
    kind, result = program.invoke("plugin:shell|execute", {
        "program": FFPROBE, "args": ["-version"], "options": {"sidecar": True}})
    assert kind == "ok" and result["code"] == 0, result
    stalling_share.release()
    assert program.close_window() == 0


def test_a_name_flipped_to_a_fifo_after_the_check_never_reaches_the_probe(stage, tmp_path):
    """The name is a WAV at the check and, a moment later, a FIFO: the probe reads the file that
    was checked, so no run waits on the FIFO to its time limit."""
    import threading

    running, _, values, _, _ = stage
    target = tmp_path / "flip.wav"
    wav_copy, fifo = tmp_path / "flip-wav", tmp_path / "flip-fifo"
    stop = threading.Event()

    def flip():
        while not stop.is_set():
            os.link(values["wav"], wav_copy)
            os.rename(wav_copy, target)
            os.mkfifo(fifo)
            os.rename(fifo, target)

    flipper = threading.Thread(target=flip)
    flipper.start()
    try:
        answers = []
        for _ in range(20):
            running.driver.execute_script(
                RAW_CALL + START_PROBES, FFPROBE, [*PROBE, str(target)], 4)
            answers += wait_for(lambda: (lambda p: p if p and all(p) else None)(
                running.driver.execute_script("return window.__probes")), timeout=240,
                what="the probes' answers")
    finally:
        stop.set()
        flipper.join()
    refused = f"arguments not allowed on the configured shell scope for {FFPROBE}: "
    probed = [a["ok"] for a in answers if "ok" in a]
    others = [a for a in answers if "ok" not in a and not a["err"].startswith(refused)]
    assert others == [], others
    assert probed and all(a["code"] == 0 and json.loads(a["stdout"])["format"]["filename"]
                          == str(target) for a in probed), probed
