"""scripts/code-size.sh on a checkout made for each case: a function over 80 lines fails the
report unless a comment right above it says why it stays whole, in C++ and in TypeScript."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

SCRIPT = Path(os.environ.get("QDRC_SOURCE_DIR", Path(__file__).resolve().parents[3])) / "scripts" / "code-size.sh"


def body(lines: int) -> str:
    """The statements of a function `lines` long with its first and last line."""
    return "".join("  total += 1;\n" for _ in range(lines - 2))


def ts_function(lines: int) -> str:
    return f"export function Counted(): number {{\n  let total = 0;\n{body(lines - 2)}  return total;\n}}\n"


def ts_memo_component(lines: int) -> str:
    return (
        'import { memo } from "react";\n'
        f"export const Counted = memo(function Counted() {{\n  let total = 0;\n{body(lines - 2)}  return null;\n}});\n"
    )


def ts_arrow(lines: int) -> str:
    return f"export const counted = (): number => {{\n  let total = 0;\n{body(lines - 2)}  return total;\n}};\n"


def cpp_function(lines: int) -> str:
    return f"int counted() {{\n  int total = 0;\n{body(lines - 2)}  return total;\n}}\n"


CASES = [
    # (name, file, text, exit code, what the listing says)
    ("ts function of 81 lines", "web/src/counted.ts", ts_function(81), 1, 'TypeScript, no "long:" reason above it'),
    ("ts function of 80 lines", "web/src/counted.ts", ts_function(80), 0, "(none)"),
    ("ts arrow of 81 lines", "web/src/counted.ts", ts_arrow(81), 1, 'TypeScript, no "long:" reason above it'),
    ("memo component of 81 lines", "web/src/Counted.tsx", ts_memo_component(81), 1, 'TypeScript, no "long:" reason above it'),
    (
        "ts function with a line comment",
        "web/src/counted.ts",
        "// Counts.\n// long: one step per line, as the format lists them.\n" + ts_function(81),
        0,
        "TypeScript, long: one step per line, as the format lists them.",
    ),
    (
        "memo component with a doc comment",
        "web/src/Counted.tsx",
        ts_memo_component(81).replace(
            "export const", "/**\n * Counts.\n * long: a table of the rows, one per line.\n */\nexport const"
        ),
        0,
        "TypeScript, long: a table of the rows, one per line.",
    ),
    (
        "ts comment that is not right above",
        "web/src/counted.ts",
        "// long: not about this one.\nconst other = 1;\n" + ts_function(81),
        1,
        'TypeScript, no "long:" reason above it',
    ),
    ("c++ function of 81 lines", "src/counted.cpp", cpp_function(81), 1, 'C++, no "long:" reason above it'),
    ("c++ function with a reason", "src/counted.cpp", "// long: a table.\n" + cpp_function(81), 0, "C++, long: a table."),
]


@pytest.mark.parametrize("name,path,text,code,said", CASES, ids=[c[0] for c in CASES])
def test_long_functions_need_a_reason(tmp_path: Path, name: str, path: str, text: str, code: int, said: str):
    (tmp_path / "scripts").mkdir()
    shutil.copy(SCRIPT, tmp_path / "scripts" / "code-size.sh")
    source = tmp_path / path
    source.parent.mkdir(parents=True)
    source.write_text(text)
    subprocess.run(["git", "init", "-q"], cwd=tmp_path, check=True)
    subprocess.run(["git", "add", path], cwd=tmp_path, check=True)

    run = subprocess.run(
        ["bash", "scripts/code-size.sh", path.split("/")[0]], cwd=tmp_path, capture_output=True, text=True
    )

    assert run.returncode == code, run.stdout + run.stderr
    assert said in run.stdout
    if code == 1:
        assert 'no "long:" comment above them' in run.stderr
