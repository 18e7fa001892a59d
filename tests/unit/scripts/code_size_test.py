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


def report(checkout: Path, path: str, text: str) -> subprocess.CompletedProcess:
    """Runs the report on a checkout of the scripts and the one source `text` at `path`; the
    page's packages and Node.js are the source tree's, as the report reads TypeScript with them."""
    (checkout / "scripts").mkdir()
    for script in ("code-size.sh", "ts-functions.mjs", "select-node.sh"):
        shutil.copy(SCRIPT.parent / script, checkout / "scripts" / script)
    source = checkout / path
    source.parent.mkdir(parents=True)
    source.write_text(text)
    (checkout / "web").mkdir(exist_ok=True)
    (checkout / "web" / "node_modules").symlink_to(SCRIPT.parents[1] / "web" / "node_modules")
    subprocess.run(["git", "init", "-q"], cwd=checkout, check=True)
    subprocess.run(["git", "add", path], cwd=checkout, check=True)
    env = dict(os.environ, QDRC_NODE_TOOLS_DIR=str(SCRIPT.parents[1] / "web" / ".tools"))
    return subprocess.run(
        ["bash", "scripts/code-size.sh", path.split("/")[0]], cwd=checkout, capture_output=True, text=True, env=env
    )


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
    run = report(tmp_path, path, text)

    assert run.returncode == code, run.stdout + run.stderr
    assert said in run.stdout
    if code == 1:
        assert 'no "long:" comment above them' in run.stderr


def tsx_component(lines: int) -> str:
    """A component of `lines` lines whose body has what a bracket matcher misreads: closing and
    self-closing JSX tags followed by brackets, JSX text with quotes and slashes, regular
    expressions with brackets and slashes in them, division, template literals with
    substitutions, and comments with brackets."""
    head = [
        "export const Listed = memo(function Listed({ items }: { items: string[] }) {",
        "  const brackets = /[}{)(]+\\/\\{/g; // a regular expression: } ) ]",
        "  const slashes = items.join(' ').replace(/\\//g, ' / ');",
        "  const half = (items.length + 1) / 2 / 1;",
        "  const ratio = half / (items.length || 1);",
        "  const label = `${items.map((item) => `{${item}}`).join('/')} of ${`${half}`}`;",
        "  /* a block comment with { ( [ */",
        "  return (",
        "    <div className=\"list\" data-ratio={ratio}>",
        "      <img src=\"a/b\" alt=\"}\" />",
        "      <p>Don't read this / as a slash, nor { as a bracket.</p>",
        "      {items.length > 0 ? <b>{items.length}</b> : null}",
        "      <ul>",
        "        {items.map((item) => (",
        "          <li key={item} title={`${item}/`}>{item.replace(brackets, '')}</li>",
        "        ))}",
        "      </ul>",
        "      <br />{slashes.length > 0 ? <em>{slashes}</em> : null}",
    ]
    tail = ["      <p>{label}</p>", "    </div>", "  );", "});"]
    filler = ["      <i>{half}</i>"] * (lines - len(head) - len(tail))
    return "\n".join(head + filler + tail) + "\n"


def tsx_module(lines: int) -> str:
    """The component of `lines` lines between a short function before it and one after it."""
    before = 'import { memo } from "react";\n\nexport function short(text: string): string {\n  return text.split(/\\//).join("}");\n}\n\n'
    after = "\nexport function after(n: number): number {\n  return n / 2;\n}\n"
    return before + tsx_component(lines) + after


def test_tsx_component_of_81_lines_is_listed_at_its_length(tmp_path: Path):
    run = report(tmp_path, "web/src/Listed.tsx", tsx_module(81))

    assert run.returncode == 1, run.stdout + run.stderr
    assert '     81  web/src/Listed.tsx:7  Listed  (TypeScript, no "long:" reason above it)' in run.stdout
    assert "short" not in run.stdout.split("Functions over 80 lines:")[1]
    assert "after" not in run.stdout.split("Functions over 80 lines:")[1]


def test_tsx_component_of_80_lines_is_not_listed(tmp_path: Path):
    run = report(tmp_path, "web/src/Listed.tsx", tsx_module(80))

    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.split("Functions over 80 lines:")[1].strip() == "(none)"


def test_function_after_a_tsx_component_is_measured(tmp_path: Path):
    # The component's JSX does not hide where it ends: the function after it is measured from
    # its own first line to its own last.
    text = tsx_module(40) + "\n" + ts_function(81)
    run = report(tmp_path, "web/src/Listed.tsx", text)

    start = text.splitlines().index("export function Counted(): number {") + 1
    assert run.returncode == 1, run.stdout + run.stderr
    listing = run.stdout.split("Functions over 80 lines:")[1]
    assert f"     81  web/src/Listed.tsx:{start}  Counted  (" in listing
    assert "Listed  (" not in listing


MEMBER_CASES = [
    # (name, text, the name listed or None when nothing is)
    ("object literal method", f"export const api = {{\n  counted(): number {{\n    let total = 0;\n{body(79)}    return total;\n  }},\n}};\n", "counted"),
    ("class method", f"export class Counter {{\n  counted(): number {{\n    let total = 0;\n{body(79)}    return total;\n  }}\n}}\n", "counted"),
    (
        "hook wrapped in useCallback",
        f'import {{ useCallback }} from "react";\nexport function useCounted() {{\n  const counted = useCallback(() => {{\n    let total = 0;\n{body(79)}    return total;\n  }}, []);\n  return counted;\n}}\n',
        "counted",
    ),
    ("anonymous callback at file scope", f"[1, 2].forEach(() => {{\n  let total = 0;\n{body(79)}  return total;\n}});\n", None),
]


@pytest.mark.parametrize("name,text,listed", MEMBER_CASES, ids=[c[0] for c in MEMBER_CASES])
def test_named_functions_are_measured_wherever_they_are(tmp_path: Path, name: str, text: str, listed: str | None):
    run = report(tmp_path, "web/src/members.ts", text)

    listing = run.stdout.split("Functions over 80 lines:")[1]
    if listed is None:
        assert run.returncode == 0, run.stdout + run.stderr
        assert listing.strip() == "(none)"
    else:
        assert run.returncode == 1, run.stdout + run.stderr
        assert f"  {listed}  (TypeScript" in listing
