"""The page's font stacks in the window name only families this system has, and end in the
generic family the page wrote."""

import subprocess

STACKS = ("--font-sans", "--font-display", "--default-font-family")
GENERIC = {"serif", "sans-serif", "monospace", "cursive", "fantasy"}


def families(stack):
    return [f.strip().strip('"\'') for f in stack.split(",") if f.strip()]


def test_font_stacks_keep_installed_families_and_their_generic(running):
    installed = set()
    for line in subprocess.run(["fc-list", ":", "family"], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        installed.update(name.strip() for name in line.split(","))
    stacks = running.driver.execute_script(
        "const s = getComputedStyle(document.documentElement);"
        "return arguments[0].map((p) => s.getPropertyValue(p));", list(STACKS))
    for name, stack in zip(STACKS, stacks):
        named = families(stack)
        assert named and named[-1] == "sans-serif", (name, stack)
        missing = [f for f in named if f not in GENERIC and f not in installed]
        assert missing == [], f"{name} still names {missing} ({stack})"
    # Text is still drawn in the page's fonts: the body and the display type follow the stacks.
    body, display = running.driver.execute_script(
        "return [getComputedStyle(document.body).fontFamily,"
        " getComputedStyle(document.querySelector('.text-display')).fontFamily];")
    assert families(body) == families(stacks[0]) and families(display) == families(stacks[1])
