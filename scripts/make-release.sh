#!/usr/bin/env bash
# Makes a signed update release in one command: builds the release preset with the updater's
# release settings, installs it into a staging prefix, packs the prefix as the update package
# (.tar.gz), signs it with minisign and writes the update feed (latest.json) beside it.
#
#   scripts/make-release.sh --version 1.2.0 --key ~/.minisign/quillbrook.key \
#       --base-url https://updates.example.com/quillbrook-drc [--notes "What changed"] \
#       [--out build/release-out] [--staging DIR --skip-build]
#
# --version   the version being released; it must be the version compiled into the program
#             (the project's version in CMakeLists.txt when omitted), and the staged program's
#             own version is checked against it before anything is packed
# --key       the minisign secret key; the program is built to trust exactly its public key
# --base-url  the https folder where latest.json and the package will be published; the
#             program's update endpoint is "<base-url>/latest.json" and must end in
#             "/quillbrook-drc/latest.json"
# --staging   pack this already installed prefix instead of building (with --skip-build)
#
# Upload the package and latest.json (in this order) to --base-url.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

version="" key="" base_url="" notes="" out="$repo/build/release-out" staging="" skip_build=0
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --base-url) base_url=${2%/}; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --staging) staging=$2; shift 2 ;;
    --skip-build) skip_build=1; shift ;;
    *) echo "make-release: unknown argument $1" >&2; exit 2 ;;
  esac
done

fail() { echo "make-release: $*" >&2; exit 1; }
# The version compiled into the program (the project's); a feed that announced another one
# would offer the same update again after every install.
program_version=$(sed -n 's/^project(quillbrook_drc VERSION \([0-9.]*\).*/\1/p' \
  "$repo/CMakeLists.txt" 2>/dev/null | head -n 1 || true)
[ -n "$version" ] || version=$program_version
[ -n "$version" ] || fail "--version is required"
if [ -n "$program_version" ] && [ "${version#v}" != "$program_version" ] && [ "$skip_build" -eq 0 ]; then
  fail "--version $version differs from the program's own version $program_version"
fi
[ -n "$key" ] && [ -f "$key" ] || fail "--key must name a minisign secret key file"
[ "$skip_build" -eq 0 ] || [ -n "$staging" ] || fail "--skip-build needs --staging"
[ -n "$base_url" ] || fail "--base-url is required"
[[ "$version" =~ ^v?(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] ||
  fail "--version $version is not a semantic version"
endpoint="$base_url/latest.json"
[[ "$endpoint" =~ ^https://[^/]+(/.*)?/quillbrook-drc/latest\.json$ ]] ||
  fail "the endpoint $endpoint must be https and end in /quillbrook-drc/latest.json"
# Paths given relative to where the script was called; the build runs in the repository.
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
key=$(absolute "$key")
out=$(absolute "$out")
[ -z "$staging" ] || staging=$(absolute "$staging")
cd "$repo"
command -v minisign >/dev/null || fail "minisign is not installed (scripts/install-deps.sh)"

case "$(uname -m)" in
  x86_64) platform=linux-x86_64 ;;
  aarch64) platform=linux-aarch64 ;;
  *) fail "no update platform for $(uname -m)" ;;
esac

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The public key the program will trust, recreated from the secret key so the two always match.
minisign -R -s "$key" -p "$work/release.pub" >/dev/null
pubkey=$(base64 -w0 "$work/release.pub")

if [ "$skip_build" -eq 0 ]; then
  cmake --preset release -DQDRC_BUILD_TESTS=OFF -DQDRC_BUILD_BENCH=OFF \
    -DQDRC_UPDATER_ENDPOINT="$endpoint" -DQDRC_UPDATER_PUBKEY="$pubkey" -DQDRC_UPDATER_TEST_CA=
  cmake --build --preset release -j "${QDRC_JOBS:-4}"
  staging="$work/staging"
  cmake --install build/release --prefix "$staging"
fi
[ -n "$staging" ] && [ -d "$staging" ] || fail "no staging prefix to pack"
[ -x "$staging/lib/quillbrook-drc/quillbrook-drc" ] ||
  fail "the staging prefix holds no lib/quillbrook-drc/quillbrook-drc"
# The version the staged program itself is, from the mark its image carries
# ("quillbrook-drc-version:<version>"): a package signed as another version would be offered as
# an update it is not.
staged_version=$(grep -a -o 'quillbrook-drc-version:[0-9A-Za-z.+-]*' \
  "$staging/lib/quillbrook-drc/quillbrook-drc" | sort -u || true)
[ -n "$staged_version" ] && [ "$(printf '%s\n' "$staged_version" | wc -l)" -eq 1 ] ||
  fail "the version of the staged program lib/quillbrook-drc/quillbrook-drc cannot be read"
staged_version=${staged_version#quillbrook-drc-version:}
[ "${version#v}" = "$staged_version" ] ||
  fail "the staged program is version $staged_version, not ${version#v}"
for top in "$staging"/* "$staging"/.[!.]*; do
  [ -e "$top" ] || [ -L "$top" ] || continue
  case "$(basename "$top")" in
    lib | bin | share) ;;
    *) fail "the staging prefix holds $(basename "$top"), which an update does not install" ;;
  esac
done
for entry in "$staging"/lib/* "$staging"/lib/.[!.]*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  [ "$(basename "$entry")" = quillbrook-drc ] ||
    fail "the staging prefix's lib holds $(basename "$entry"); only lib/quillbrook-drc is installed"
done

name="quillbrook-drc-${version#v}-$platform.tar.gz"
package="$out/$name"
# Same input, same bytes: sorted names, no owners, fixed times, no gzip time stamp.
mtime=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$mtime" --format=pax \
  --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
  -C "$staging" -cf - . | gzip -9 -n > "$package.tmp"
mv "$package.tmp" "$package"

rm -f "$package.minisig"
minisign -S -s "$key" -m "$package" -x "$package.minisig" \
  -t "quillbrook-drc ${version#v} $platform" >/dev/null
minisign -V -q -p "$work/release.pub" -m "$package" -x "$package.minisig" ||
  fail "the new signature does not verify"
cp "$work/release.pub" "$out/release.pub"

VERSION="$version" NOTES="$notes" PLATFORM="$platform" URL="$base_url/$name" \
  SIGNATURE="$(base64 -w0 "$package.minisig")" PUB_DATE="$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
  /usr/bin/python3 - > "$out/latest.json.tmp" <<'PY'
import json, os
print(json.dumps({
    "version": os.environ["VERSION"],
    "notes": os.environ["NOTES"],
    "pub_date": os.environ["PUB_DATE"],
    "platforms": {os.environ["PLATFORM"]: {"url": os.environ["URL"],
                                           "signature": os.environ["SIGNATURE"]}},
}, indent=2))
PY
mv "$out/latest.json.tmp" "$out/latest.json"

echo "package:  $package"
echo "feed:     $out/latest.json (endpoint $endpoint)"
echo "key:      $out/release.pub (QDRC_UPDATER_PUBKEY=$pubkey)"
