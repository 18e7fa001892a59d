#!/usr/bin/env bash
# Checks that every tracked C++ source is formatted as .clang-format says, naming each line that
# is not; with --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(--dry-run --Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)

command -v clang-format >/dev/null ||
  { echo "clang-format is missing: run scripts/install-deps.sh" >&2; exit 1; }
files="$(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc')" ||
  { echo "the C++ sources are listed by git: run this in a git checkout" >&2; exit 1; }
# One clang-format per 16 files, spread over the cores.
if ! printf '%s\n' "$files" | xargs -d '\n' -n 16 -P "$(nproc)" clang-format "${mode[@]}"; then
  echo "Some C++ sources are not formatted: scripts/check-format.sh --fix formats them." >&2
  exit 1
fi
[ "${mode[0]}" = -i ] || echo "$(printf '%s\n' "$files" | wc -l) C++ sources are formatted."
