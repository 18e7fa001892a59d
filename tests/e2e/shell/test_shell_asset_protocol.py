"""Preview clips through the asset protocol: byte ranges for media elements, 403 for every path
outside the local data folder's "previews"."""

import os

import pytest

from media import make_audio_clip, make_video_clip


@pytest.fixture(scope="module")
def clips(display):
    from conftest import new_program
    prog = new_program(display)
    previews = prog.data_dir / "previews"
    audio = make_audio_clip(previews / "abc" / "clip-processed.m4a")
    video = make_video_clip(previews / "clip-original.mkv")
    (prog.data_dir / "secret.txt").write_text("not for the page")
    os.symlink(prog.data_dir / "secret.txt", previews / "link-out.txt")
    os.symlink("/etc/hostname", previews / "link-etc")
    (previews / "inside.txt").write_text("inside")
    os.symlink(previews / "inside.txt", previews / "link-in.txt")
    prog.start()
    yield prog, audio, video
    prog.stop()


def fetch(prog, url, headers=None):
    return prog.driver.execute_async_script("""
        const [url, headers, done] = arguments;
        fetch(url, {headers: headers || {}}).then(async (r) => {
          const body = new Uint8Array(await r.arrayBuffer());
          done({status: r.status, length: body.length,
                range: r.headers.get('content-range'), accept: r.headers.get('accept-ranges'),
                type: r.headers.get('content-type')});
        }, (e) => done({error: String(e)}));
    """, url, headers)


def request(prog, url, method="GET", headers=None):
    return prog.driver.execute_async_script("""
        const [url, method, headers, done] = arguments;
        fetch(url, {method, headers: headers || {}}).then(async (r) => {
          const body = new Uint8Array(await r.arrayBuffer());
          done({status: r.status, length: body.length, allow: r.headers.get('allow'),
                contentLength: r.headers.get('content-length'),
                range: r.headers.get('content-range')});
        }, (e) => done({error: String(e)}));
    """, url, method, headers)


def src(path):
    from urllib.parse import quote
    return "asset://localhost/" + quote(str(path), safe="")


def test_range_request_answers_206(clips):
    prog, audio, _ = clips
    size = audio.stat().st_size
    part = fetch(prog, src(audio), {"Range": "bytes=0-99"})
    assert part["status"] == 206 and part["length"] == 100
    assert part["range"] == f"bytes 0-99/{size}"
    assert part["accept"] == "bytes"
    assert part["type"] == "audio/mp4"
    tail = fetch(prog, src(audio), {"Range": "bytes=-10"})
    assert tail["status"] == 206 and tail["range"] == f"bytes {size - 10}-{size - 1}/{size}"
    whole = fetch(prog, src(audio))
    assert whole["status"] == 200 and whole["length"] == size
    beyond = fetch(prog, src(audio), {"Range": f"bytes={size + 5}-"})
    assert beyond["status"] == 416


def test_a_plain_file_of_the_scope_is_served(clips):
    prog, _, _ = clips
    assert fetch(prog, src(prog.data_dir / "previews" / "inside.txt"))["status"] == 200


# A link is refused even when it leads inside: it could be swapped for another between a check
# and the open.
@pytest.mark.parametrize("escape", [
    "dotdot", "encoded-dots", "encoded-slash-dots", "link-out", "link-etc", "link-in",
    "elsewhere", "missing", "folder", "query"])
def test_everything_else_is_403_with_an_empty_body(clips, escape):
    prog, _, _ = clips
    previews = prog.data_dir / "previews"
    url = {
        "dotdot": src(previews) + "%2F..%2Fsecret.txt",
        "encoded-dots": src(previews) + "%2F%2E%2E%2Fsecret.txt",
        "encoded-slash-dots": "asset://localhost/" + src(previews)[18:] + "%2Fabc%2F%2e%2e%2F%2e%2e%2Fsecret.txt",
        "link-out": src(previews / "link-out.txt"),
        "link-etc": src(previews / "link-etc"),
        "link-in": src(previews / "link-in.txt"),
        "elsewhere": src("/etc/hostname"),
        "missing": src(previews / "none.m4a"),
        "folder": src(previews / "abc"),
        "query": src(previews / "inside.txt") + "?x=1",
    }[escape]
    answer = fetch(prog, url)
    assert answer["status"] == 403 and answer["length"] == 0, answer


# WebKitGTK's media player hands only http(s) and blob URLs to its own loader, so the page
# fetches a clip through the asset protocol and plays it from a blob URL of the bytes.
@pytest.mark.parametrize("kind", ["audio", "video"])
def test_media_element_plays_and_seeks(clips, kind):
    prog, audio, video = clips
    path = audio if kind == "audio" else video
    result = prog.driver.execute_async_script("""
        const [kind, url, done] = arguments;
        const el = document.createElement(kind);
        el.muted = true;
        el.preload = 'auto';
        const fail = (why) => done({error: why + ' ' + (el.error ? el.error.code + ' ' + el.error.message : '')});
        el.onerror = () => fail('error');
        el.onloadedmetadata = () => {
          el.onplaying = () => {
            el.pause();
            el.onseeked = () => done({duration: el.duration, time: el.currentTime,
                                      width: el.videoWidth || 0});
            el.currentTime = 2.0;
          };
          el.play().catch((e) => fail('play ' + e));
        };
        setTimeout(() => fail('timeout'), 20000);
        fetch(url).then((r) => r.ok ? r.blob() : Promise.reject('status ' + r.status)).then((blob) => {
          el.src = URL.createObjectURL(blob);
          document.body.appendChild(el);
        }, (e) => fail('fetch ' + e));
    """, kind, src(path))
    assert "error" not in result, result
    assert 2.8 < result["duration"] < 3.3
    assert abs(result["time"] - 2.0) < 0.2
    if kind == "video":
        assert result["width"] == 320


def test_a_swapped_link_never_serves_an_outside_file(clips):
    """A name in the previews folder flips between a file and a link to an outside file while
    the page reads it; no read may return the outside file."""
    import threading
    prog, _, _ = clips
    previews = prog.data_dir / "previews"
    outside = prog.data_dir / "outside-secret.txt"
    outside.write_text("OUTSIDE")
    name = previews / "flip.txt"
    name.write_text("inside")
    stop = threading.Event()
    swaps = [0]

    def swapper():
        file_tmp, link_tmp = previews / "flip.file", previews / "flip.link"
        for _ in range(2_000_000):  # bounded; ends by itself should the page never finish
            if stop.is_set():
                break
            os.symlink(outside, link_tmp)
            os.replace(link_tmp, name)
            file_tmp.write_text("inside")
            os.replace(file_tmp, name)
            swaps[0] += 1

    thread = threading.Thread(target=swapper)
    thread.start()
    try:
        counts = prog.driver.execute_async_script("""
            const [url, done] = arguments;
            const counts = {inside: 0, outside: 0, refused: 0, other: 0};
            const one = (i) => fetch(url, i % 2 ? {headers: {Range: 'bytes=0-'}} : {}).then(
              async (r) => {
                if (r.status === 403) { counts.refused++; return; }
                const text = await r.text();
                if (text === 'inside') counts.inside++;
                else if (text.includes('OUTSIDE')) counts.outside++;
                else counts.other++;
              }, () => { counts.other++; });
            (async () => {
              for (let batch = 0; batch < 40; batch++) {
                await Promise.all(Array.from({length: 50}, (_, i) => one(i)));
              }
              done(counts);
            })();
        """, src(name))
    finally:
        stop.set()
        thread.join()
    assert swaps[0] > 0
    assert counts["outside"] == 0, counts
    assert counts["inside"] > 0, counts
    print("swapped-link reads:", counts, "swaps:", swaps[0])


@pytest.mark.parametrize("scheme", ["asset", "app"])
@pytest.mark.parametrize("method", ["GET", "HEAD", "POST", "PUT", "DELETE"])
def test_methods_of_both_schemes(clips, scheme, method):
    prog, audio, _ = clips
    url = src(audio) if scheme == "asset" else "app://localhost/index.html"
    full = request(prog, url)
    answer = request(prog, url, method)
    if method == "GET":
        assert answer["status"] == 200 and answer["length"] > 0, answer
    elif method == "HEAD":
        # The headers a GET gets, without the body.
        assert answer["status"] == 200 and answer["length"] == 0, answer
        assert answer["contentLength"] == full["contentLength"] == str(full["length"])
    else:
        assert answer["status"] == 405 and answer["length"] == 0, answer
        assert answer["allow"] == "GET, HEAD"


@pytest.mark.parametrize("headers,status,part", [
    ({"Range": "bytes=18446744073709551616-"}, 416, None),
    ({"Range": "bytes=0-99999999999999999999999"}, 206, "0-"),
    ({"Range": "Bytes=0-9"}, 206, "0-9"),
    ({"Range": "BYTES=0-9"}, 206, "0-9"),
    ({"Range": "bytes=0-9", "If-Range": '"no-such-tag"'}, 200, None),
    ({"Range": "bytes=0-9", "If-Range": "Wed, 21 Oct 2015 07:28:00 GMT"}, 200, None),
    ({"Range": "bytes=0-9,20-29"}, 200, None),
])
def test_range_details(clips, headers, status, part):
    prog, audio, _ = clips
    size = audio.stat().st_size
    answer = request(prog, src(audio), "GET", headers)
    assert answer["status"] == status, answer
    if status == 200:
        assert answer["length"] == size and answer["range"] is None
    elif status == 416:
        assert answer["length"] == 0 and answer["range"] == f"bytes */{size}"
    else:
        first, _, last = part.partition("-")
        last = last or str(size - 1)
        assert answer["range"] == f"bytes {first}-{last}/{size}"
        assert answer["length"] == int(last) - int(first) + 1
