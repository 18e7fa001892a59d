#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: when everything is already there it prints nothing and touches nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  libboost1.81-dev nlohmann-json3-dev libre2-dev libsodium-dev libbrotli-dev brotli libicu-dev
  libcurl4-openssl-dev libarchive-dev minisign python3 openssl
  libgtk-3-dev libwebkit2gtk-4.1-dev libxtst-dev libfontconfig-dev fontconfig
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  xvfb xauth webkit2gtk-driver python3-selenium python3-pytest
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg sox espeak-ng
  python3-fusepy fuse3
  chromium xvfb webkit2gtk-driver
  gstreamer1.0-plugins-good gstreamer1.0-libav
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's packages, exactly as the lock file records them (Node.js 20 and its npm come with
# the machine). Skipped when node_modules was installed from this very lock file.
web_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/web"
if [ -f "$web_dir/package-lock.json" ]; then
  command -v npm >/dev/null || { echo "npm (Node.js 20 or later) is required for the page" >&2; exit 1; }
  lock_sum="$(sha256sum "$web_dir/package-lock.json" | cut -d' ' -f1)"
  if [ "$(cat "$web_dir/node_modules/.qdrc-lock.sha256" 2>/dev/null)" != "$lock_sum" ]; then
    (cd "$web_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    echo "$lock_sum" >"$web_dir/node_modules/.qdrc-lock.sha256"
  fi
fi
