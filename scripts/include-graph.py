#!/usr/bin/env python3
"""The include graph of the C++ tree, folder by folder, and the check of the layer rule.

Every quoted #include of src/, shell/, app/, tools/ and bench/ is resolved the way the build's
include folders resolve it (the including file's folder, then src/, then the project root), and
each file is given to its module: the folder it sits in below src/, src/base/ or shell/ (the base
library's folders are modules of their own, "base/errors", "base/json", ...; so are the shell's,
"shell/transport", ...). An arrow A -> B says that some file of A includes a file of B.

    scripts/include-graph.py            the modules, their layers and arrows, as text
    scripts/include-graph.py --dot      the same as a Graphviz graph (dot -Tsvg > layers.svg)
    scripts/include-graph.py --check    only the check: exit 1 when an arrow runs up a layer

The layers are ARCHITECTURE.md's: a module may include its own layer and the layers below it,
never one above. A module that no layer lists is an error too, so a new folder is placed on
purpose; so is a file left loose in src/, src/base/ or shell/, which belong to no folder.
"""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# Bottom to top. One entry per layer; the modules of one layer do not include each other's
# headers in a circle (the check below reports circles between modules too).
LAYERS = [
    ["base/text", "base/errors", "base/async"],
    ["base/files", "base/json"],
    ["base/program"],
    ["ffmpeg", "media"],
    ["audio"],
    ["jobs", "preview"],
    ["commands"],
    ["shell/acl", "shell/assets", "shell/fonts", "shell/updater"],
    ["shell/context"],
    ["shell/transport"],
    ["shell/window"],
    ["shell/process"],
    ["shell/plugins"],
    ["app", "tools/embed-assets", "tools/ipc-console"],
    ["bench"],
]
# Tools that are not part of the program: the asset generator shares one header of the shell's
# asset table (the hash both sides must agree on), which is below it anyway.
TREES = ["src", "shell", "app", "tools", "bench"]
# The rooms whose files all sit in folders of their kind: a file directly in one is misplaced.
LOOSE = {"src": "src/", "base": "src/base/", "shell": "shell/"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def module_of(path):
    rel = os.path.relpath(path, ROOT)
    parts = rel.split(os.sep)
    if parts[0] == "src":
        if parts[1] == "base":
            return "base/" + parts[2] if len(parts) > 3 else "base"
        return "src" if len(parts) == 2 else parts[1]
    if parts[0] == "shell":
        return "shell" if len(parts) == 2 else "shell/" + parts[1]
    if parts[0] == "tools":
        return "tools/" + parts[1]
    return parts[0]


def sources():
    for tree in TREES:
        for folder, _, names in os.walk(os.path.join(ROOT, tree)):
            for name in names:
                if name.endswith((".cpp", ".hpp", ".h")):
                    yield os.path.join(folder, name)


def resolve(including, name):
    for base in (os.path.dirname(including), os.path.join(ROOT, "src"), ROOT):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None  # a generated header or one of a dependency


def graph():
    arrows = defaultdict(set)  # (from, to) -> including files
    lines = defaultdict(int)
    for path in sources():
        with open(path, encoding="utf-8") as f:
            text = f.read()
        source = module_of(path)
        lines[source] += text.count("\n")
        for name in INCLUDE.findall(text):
            target_path = resolve(path, name)
            if target_path is None:
                continue
            target = module_of(target_path)
            if target != source:
                arrows[(source, target)].add(os.path.relpath(path, ROOT))
    return arrows, lines


def layer_of():
    return {module: index for index, layer in enumerate(LAYERS) for module in layer}


def problems(arrows, lines):
    rank = layer_of()
    found = []
    for module in sorted(lines):
        if module in LOOSE:
            found.append(f"{LOOSE[module]} holds files of no folder: move them into the folder of their kind")
        elif module not in rank:
            found.append(f"{module}: no layer lists this module (scripts/include-graph.py LAYERS)")
    for (source, target), files in sorted(arrows.items()):
        if source in rank and target in rank and rank[target] > rank[source]:
            found.append(f"{source} -> {target} runs up a layer: {', '.join(sorted(files))}")
        if (target, source) in arrows and source < target:
            found.append(f"{source} <-> {target} include each other")
    return found


def print_text(arrows, lines):
    rank = layer_of()
    for index in reversed(range(len(LAYERS))):
        for module in LAYERS[index]:
            if module not in lines:
                continue
            uses = sorted(t for (s, t) in arrows if s == module)
            print(f"layer {index:2}  {module:20} {lines[module]:6} lines  -> {', '.join(uses) or '-'}")


def print_dot(arrows, lines):
    print("digraph layers {\n  rankdir=BT; node [shape=box, fontname=sans];")
    for index, layer in enumerate(LAYERS):
        present = [m for m in layer if m in lines]
        if present:
            names = " ".join(f'"{m}"' for m in present)
            print(f"  {{ rank=same; {names} }}")
    for module in sorted(lines):
        print(f'  "{module}" [label="{module}\\n{lines[module]} lines"];')
    for (source, target), files in sorted(arrows.items()):
        print(f'  "{source}" -> "{target}" [label="{len(files)}"];')
    print("}")


def main(argv):
    arrows, lines = graph()
    found = problems(arrows, lines)
    if "--dot" in argv:
        print_dot(arrows, lines)
    elif "--check" not in argv:
        print_text(arrows, lines)
    for problem in found:
        print(problem, file=sys.stderr)
    if "--check" in argv and not found:
        print(f"{len(lines)} modules, {len(arrows)} arrows, none runs up a layer")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
