#!/usr/bin/env bash
# Installs what is missing, builds the debug preset and runs every test.
# Extra arguments go to ctest (for example: scripts/test.sh -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
preset=${QDRC_PRESET:-debug}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" "$@"
