#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test, then the page's
# packages (and, where the system's Node.js is too old for the page, the project's own).
# Idempotent: when everything is already there it prints nothing and touches nothing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # The build
  build-essential cmake ninja-build pkg-config git
  # The core library
  libboost1.81-dev nlohmann-json3-dev libre2-dev libicu-dev
  # The window
  libgtk-3-dev libwebkit2gtk-4.1-dev libxtst-dev libfontconfig-dev fontconfig
  # The page's media playback in the window
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # The page compressed into the program
  libbrotli-dev brotli
  # Updates: download, unpack, signature (minisign signs releases; openssl makes the tests' CA)
  libcurl4-openssl-dev libarchive-dev libsodium-dev minisign openssl
  # The media work itself
  ffmpeg
  # The page's build (the project's own Node.js is added below where this one is too old)
  nodejs
  # The tests: C++ unit and integration tests, the stalling network share, spoken test media
  libgtest-dev libgmock-dev python3-fusepy fuse3 espeak-ng
  # The tests: the real window under Xvfb through WebKitWebDriver, the page in Chromium
  python3 python3-pytest python3-selenium xvfb xauth webkit2gtk-driver chromium
  # The tests: the formatting check
  clang-format
  # The code-size report (scripts/code-size.sh; its TypeScript is read with the page's packages)
  universal-ctags
  # The benchmarks
  libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Debian's npm, unless the installed nodejs brings an npm of its own (a nodejs from another
# repository does, and conflicts with Debian's npm package).
if ! command -v npm >/dev/null; then
  missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Node.js the page is built with: the system's where it is new enough, else the project's own.
node_dir="$(bash "$root/scripts/select-node.sh" --install)"
export PATH="$node_dir:$PATH"

# The page's packages, exactly as the lock file records them. Skipped when node_modules was
# installed from this very lock file.
web_dir="$root/web"
lock_sum="$(sha256sum "$web_dir/package-lock.json" | cut -d' ' -f1)"
if [ "$(cat "$web_dir/node_modules/.qdrc-lock.sha256" 2>/dev/null)" != "$lock_sum" ]; then
  (cd "$web_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  echo "$lock_sum" >"$web_dir/node_modules/.qdrc-lock.sha256"
fi
