#!/usr/bin/env bash
# Runs npm in web/ with the Node.js the build uses (scripts/select-node.sh chooses it), for
# example `scripts/npm.sh run bench` or `scripts/npm.sh test`.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
node_dir="$(bash "$root/scripts/select-node.sh")"
cd "$root/web"
PATH="$node_dir:$PATH" exec npm "$@"
