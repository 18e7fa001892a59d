"""Cold start of the program against the minimal window on the same stack.

Both are launched directly (no WebDriver) on one Xvfb, in alternating rounds, and timed from the
launch to the first capture of the X screen that shows the settled first screen
(screen_start.py). Prints every round, both medians and the ratio program/minimal.

Goal: the program's settled first screen within 1.3 x the minimal window's, on an idle machine.
"""

import os
import statistics
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e" / "shell"))

import conftest  # noqa: E402
import screen_start  # noqa: E402

GOAL = 1.3


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    program = Path(os.environ["QDRC_PROGRAM"])
    minimal = Path(os.environ["QDRC_MINIMAL_WINDOW"])
    gen = conftest.display.__wrapped__()
    display = next(gen)
    try:
        print(f"load average at start: {os.getloadavg()[0]:.2f}")
        # One start of each first: the disk cache holds both programs' libraries afterwards.
        screen_start.one_start(program, display)
        screen_start.one_start(minimal, display)
        ours, theirs = [], []
        for i in range(rounds):
            order = [(program, ours), (minimal, theirs)]
            if i % 2:
                order.reverse()
            for exe, figures in order:
                t = screen_start.one_start(exe, display)
                if t is not None:
                    figures.append(t)
            print(f"  round {i + 1}: program {ours[-1] if ours else float('nan'):.0f} ms, "
                  f"minimal {theirs[-1] if theirs else float('nan'):.0f} ms")
        if not ours or not theirs:
            print("a window never showed its page; no figures")
            return 1
        a, b = statistics.median(ours), statistics.median(theirs)
        ratio = a / b
        print(f"settled first screen: program median {a:.0f} ms (min {min(ours):.0f}), "
              f"minimal window median {b:.0f} ms (min {min(theirs):.0f})")
        print(f"ratio program/minimal {ratio:.2f} (goal <= {GOAL}): "
              f"{'met' if ratio <= GOAL else 'not met'}")
        print(f"load average at end: {os.getloadavg()[0]:.2f}")
        return 0
    finally:
        try:
            next(gen)
        except StopIteration:
            pass


if __name__ == "__main__":
    sys.exit(main())
