"""scripts/include-graph.py --check on a checkout made for each case: the folders of the base and
of the shell are layers of their own, an include up from one of them fails the check, and so does
a file left directly in src/, src/base/ or shell/."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

SCRIPT = (
    Path(os.environ.get("QDRC_SOURCE_DIR", Path(__file__).resolve().parents[3]))
    / "scripts"
    / "include-graph.py"
)

# A small tree in which every arrow runs down: each file includes the one of the row below.
TREE = {
    "src/base/errors/error.hpp": [],
    "src/base/text/text.hpp": [],
    "src/base/async/runtime.hpp": [],
    "src/base/files/unique_fd.hpp": ["base/errors/error.hpp"],
    "src/base/json/json.hpp": ["base/errors/error.hpp", "base/text/text.hpp"],
    "src/base/program/version.hpp": ["base/text/text.hpp", "base/errors/error.hpp"],
    "src/ffmpeg/runner.hpp": ["base/program/version.hpp", "base/async/runtime.hpp"],
    "shell/transport/bridge.hpp": ["base/json/json.hpp"],
    "shell/window/window.hpp": ["shell/transport/bridge.hpp"],
    "shell/process/application.hpp": ["shell/window/window.hpp"],
}

CASES = [
    # (name, extra includes by file, extra files, what the check says or None when it passes)
    ("every arrow runs down", {}, [], None),
    (
        "errors include files",
        {"src/base/errors/error.hpp": ["base/files/unique_fd.hpp"]},
        [],
        "base/errors -> base/files runs up a layer: src/base/errors/error.hpp",
    ),
    (
        "text includes the program's version",
        {"src/base/text/text.hpp": ["base/program/version.hpp"]},
        [],
        "base/text -> base/program runs up a layer: src/base/text/text.hpp",
    ),
    (
        "the base includes the runner",
        {"src/base/program/version.hpp": ["ffmpeg/runner.hpp"]},
        [],
        "base/program -> ffmpeg runs up a layer: src/base/program/version.hpp",
    ),
    (
        "the transport includes the window",
        {"shell/transport/bridge.hpp": ["shell/window/window.hpp"]},
        [],
        "shell/transport -> shell/window runs up a layer: shell/transport/bridge.hpp",
    ),
    (
        "the window includes the application",
        {"shell/window/window.hpp": ["shell/process/application.hpp"]},
        [],
        "shell/window -> shell/process runs up a layer: shell/window/window.hpp",
    ),
    ("a loose file in src/", {}, ["src/loose.hpp"], "src/ holds files of no folder"),
    ("a loose file in src/base/", {}, ["src/base/loose.cpp"], "src/base/ holds files of no folder"),
    ("a loose file in shell/", {}, ["shell/loose.cpp"], "shell/ holds files of no folder"),
    (
        "a base folder no layer lists",
        {},
        ["src/base/strings/strings.hpp"],
        "base/strings: no layer lists this module",
    ),
]


@pytest.mark.parametrize("name,extra,files,said", CASES, ids=[c[0] for c in CASES])
def test_check(tmp_path, name, extra, files, said):
    (tmp_path / "scripts").mkdir()
    shutil.copy(SCRIPT, tmp_path / "scripts" / "include-graph.py")
    for path, includes in TREE.items():
        target = tmp_path / path
        target.parent.mkdir(parents=True, exist_ok=True)
        lines = [f"#include \"{header}\"\n" for header in includes + extra.get(path, [])]
        target.write_text("#pragma once\n" + "".join(lines))
    for path in files:
        target = tmp_path / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text("#pragma once\n")
    run = subprocess.run(
        ["/usr/bin/python3", str(tmp_path / "scripts" / "include-graph.py"), "--check"],
        capture_output=True,
        text=True,
    )
    if said is None:
        assert run.returncode == 0, run.stderr
        assert "none runs up a layer" in run.stdout
    else:
        assert run.returncode == 1, run.stdout
        assert said in run.stderr
