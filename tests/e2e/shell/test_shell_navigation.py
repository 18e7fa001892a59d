"""The window keeps the page: script and links cannot take the top frame to about:blank."""

import time

import pytest

MARK = "window.__stillThePage = true;"


def left_the_page(running, wait=3.0):
    """Whether the document the test marked was replaced within `wait` seconds."""
    deadline = time.time() + wait
    while time.time() < deadline:
        try:
            still = running.driver.execute_script(
                "return window.__stillThePage === true && location.href")
        except Exception:
            still = None
        if not still or not still.startswith("app://localhost/"):
            return True
        time.sleep(0.1)
    return False


@pytest.mark.parametrize("how", [
    "location.href = 'about:blank';",
    "location.replace('about:blank');",
    "location.assign('about:blank?x');",
    "window.top.location = 'about:blank#y';",
    """const a = document.createElement('a'); a.href = 'about:blank';
       document.body.appendChild(a); a.click(); a.remove();""",
    """const a = document.createElement('a'); a.href = 'about:blank'; a.target = '_top';
       document.body.appendChild(a); a.click(); a.remove();""",
    """const f = document.createElement('form'); f.action = 'about:blank'; f.method = 'get';
       document.body.appendChild(f); f.submit();""",
])
def test_top_frame_stays_on_the_page(running, how):
    running.driver.execute_script(MARK + how)
    assert not left_the_page(running), running.driver.current_url
    # The bridge still answers the page it kept.
    assert running.invoke("plugin:app|version") == ("ok", "1.1.0")
