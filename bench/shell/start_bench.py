"""Cold start of the program against the minimal window on the same stack.

Both are launched directly (no WebDriver) on one Xvfb, in alternating rounds, and timed from the
launch to the first capture of the X screen that shows the settled first screen
(screen_start.py). Prints every round, both medians and the ratio program/minimal.

Goal: the program's settled first screen within 1.3 x the minimal window's, on an idle machine.
"""

import os
import statistics
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e" / "shell"))

import conftest  # noqa: E402
import screen_start  # noqa: E402

GOAL = 1.3


def reduced_motion_config():
    """An XDG_CONFIG_HOME whose GTK settings turn animations off: WebKitGTK then reports
    prefers-reduced-motion, and the page's empty state appears at once instead of fading in
    over 0.2 s, which the minimal window's page does not do."""
    home = Path(tempfile.mkdtemp(prefix="qdrc-start-config-"))
    (home / "gtk-3.0").mkdir()
    (home / "gtk-3.0" / "settings.ini").write_text("[Settings]\ngtk-enable-animations=false\n")
    return home


def rounds_of(program, minimal, display, rounds, config_home, label):
    ours, theirs = [], []
    for i in range(rounds):
        order = [(program, ours), (minimal, theirs)]
        if i % 2:
            order.reverse()
        for exe, figures in order:
            t = screen_start.one_start(exe, display, config_home=config_home)
            if t is not None:
                figures.append(t)
        print(f"  {label} round {i + 1}: program {ours[-1] if ours else float('nan'):.0f} ms, "
              f"minimal {theirs[-1] if theirs else float('nan'):.0f} ms")
    if not ours or not theirs:
        print(f"{label}: a window never showed its page; no figures")
        return None
    a, b = statistics.median(ours), statistics.median(theirs)
    print(f"{label}: settled first screen: program median {a:.0f} ms (min {min(ours):.0f}), "
          f"minimal window median {b:.0f} ms (min {min(theirs):.0f}), ratio {a / b:.2f}")
    return a / b


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    program = Path(os.environ["QDRC_PROGRAM"])
    minimal = Path(os.environ["QDRC_MINIMAL_WINDOW"])
    with conftest.xvfb() as display:
        print(f"load average at start: {os.getloadavg()[0]:.2f}")
        # One start of each first: the disk cache holds both programs' libraries afterwards.
        screen_start.one_start(program, display)
        screen_start.one_start(minimal, display)
        designed = rounds_of(program, minimal, display, rounds, None, "as designed")
        still = rounds_of(program, minimal, display, rounds, reduced_motion_config(),
                          "reduced motion")
        for label, ratio in (("as designed (the empty state fades in over 0.2 s)", designed),
                             ("with reduced motion", still)):
            if ratio is not None:
                print(f"ratio program/minimal {label}: {ratio:.2f} (goal <= {GOAL}): "
                      f"{'met' if ratio <= GOAL else 'not met'}")
        print(f"load average at end: {os.getloadavg()[0]:.2f}")
        return 0


if __name__ == "__main__":
    sys.exit(main())
