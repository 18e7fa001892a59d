#!/usr/bin/env bash
# Shows where the code has grown large: the largest files, every file over 600 lines and every
# function over 80 lines (C++ and TypeScript), in src/ shell/ app/ tools/ web/src or in the
# folders given.
#
#   scripts/code-size.sh [--top N] [FOLDER...]
#
# A function (C++ or TypeScript) may stay longer than 80 lines when a comment directly above it
# says why, on a line containing "long:" (a table, a generated layout ...). Exits 1 when a
# file is over 600 lines or a function over 80 lines has no such reason, 2 when it cannot look
# (ctags, Node.js or the page's packages missing, not a git checkout, bad arguments), else 0.
# Only tracked files are measured; the folders are the checkout's.
# Universal Ctags finds the C++ functions and their last lines. The TypeScript ones are found by
# the page's own compiler, which parses TSX as the build does (scripts/ts-functions.mjs says
# which declarations count); it needs the page's packages (web/node_modules).
set -euo pipefail
cd "$(dirname "$0")/.."

readonly file_limit=600
readonly function_limit=80
top=15
folders=()
while [ $# -gt 0 ]; do
  case "$1" in
    --top)
      [[ "${2:-}" =~ ^[0-9]+$ ]] || { echo "--top takes a number of files" >&2; exit 2; }
      top="$2"
      shift 2
      ;;
    -h | --help)
      awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"
      exit 0
      ;;
    -*)
      echo "unknown option $1 (scripts/code-size.sh --help)" >&2
      exit 2
      ;;
    *)
      folders+=("$1")
      shift
      ;;
  esac
done
[ ${#folders[@]} -gt 0 ] || folders=(src shell app tools web/src)

ctags --version 2>/dev/null | grep -q 'Universal Ctags' ||
  { echo "Universal Ctags is missing: run scripts/install-deps.sh" >&2; exit 2; }
listing="$(git ls-files -- "${folders[@]}")" ||
  { echo "the sources are listed by git: run this in a git checkout" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The source files: code, style sheets and build files, not images or fixtures' media.
printf '%s\n' "$listing" |
  grep -E '\.(cpp|cc|hpp|h|ts|tsx|mts|cts|js|mjs|cjs|css|cmake)$|(^|/)CMakeLists\.txt$' \
    >"$work/listed" || true
# A tracked file deleted in the working tree is not measured.
while IFS= read -r file; do
  if [ -f "$file" ]; then printf '%s\n' "$file"; fi
done <"$work/listed" >"$work/sources"
grep -E '\.(cpp|cc|hpp|h)$' "$work/sources" >"$work/cpp" || true
grep -E '\.(ts|tsx|mts|cts)$' "$work/sources" >"$work/ts" || true

# Lines per file, largest first.
while IFS= read -r file; do
  printf '%d\t%s\n' "$(wc -l <"$file")" "$file"
done <"$work/sources" | sort -t$'\t' -k1,1nr -k2,2 >"$work/sizes"

# C++: ctags gives each definition's first and last line. A lambda's tag is an anonymous name
# whose scope is the function it is written in.
cpp_functions() {
  [ -s "$work/cpp" ] || return 0
  ctags --languages=C++ --kinds-C++=f --fields=+neZ -o "$work/cpp.tags" -L "$work/cpp" ||
    { echo "ctags could not read the C++ sources" >&2; exit 2; }
  awk -F'\t' -v limit="$function_limit" '
      {
        line = 0; end = 0; scope = ""
        for (i = 4; i <= NF; i++) {
          if ($i ~ /^line:/) line = substr($i, 6)
          else if ($i ~ /^end:/) end = substr($i, 5)
          else if ($i ~ /^scope:/) scope = substr($i, 7)
        }
        if (line == 0 || end - line + 1 <= limit) next
        kind = scope; sub(/:.*/, "", kind)
        sub(/^[a-z]+:/, "", scope)
        n = split(scope, parts, "::")
        owner = ""
        for (i = n; i >= 1; i--) if (parts[i] !~ /^__anon/) { owner = parts[i]; break }
        name = $1
        if (name ~ /^__anon/) name = "lambda in " (owner == "" ? "file scope" : owner)
        else if (kind == "class" || kind == "struct") name = owner "::" name
        printf "%d\t%s\t%d\t%s\n", end - line + 1, $2, line, name
      }' "$work/cpp.tags"
}

# Whether the comment directly above the definition at FILE:LINE has a line with "long:". A C++
# definition may begin above the line of its name (a template head, a return type or an
# attribute on lines of their own); the comment is the block of comment lines right above that.
# A TypeScript declaration begins on its tagged line, with the comment (// or /** */) above it.
has_long_reason() {
  awk -v at="$2" '
    NR < at { text[NR] = $0; next }
    { exit }
    END {
      i = at - 1
      while (i >= 1 && text[i] !~ /^[[:space:]]*$/ && text[i] !~ /^[[:space:]]*(\/\/|\/\*|\*|#)/ &&
             text[i] !~ /[;{}][[:space:]]*$/ && text[i] !~ /\*\/[[:space:]]*$/ &&
             text[i] !~ /^[[:space:]]*(public|private|protected):/) i--
      found = 0
      while (i >= 1 && text[i] ~ /^[[:space:]]*(\/\/|\/\*|\*)|\*\/[[:space:]]*$/) {
        if (text[i] ~ /long:/) found = 1
        i--
      }
      exit found ? 0 : 1
    }' "$1"
}

# TypeScript: the page's own compiler (web/node_modules/typescript) parses each file and
# scripts/ts-functions.mjs measures its functions, with the Node.js the page is built with.
ts_functions() {
  [ -s "$work/ts" ] || return 0
  local node_dir
  node_dir="$(bash scripts/select-node.sh)" ||
    { echo "no Node.js to read the TypeScript sources with: run scripts/install-deps.sh" >&2; exit 2; }
  [ -f web/node_modules/typescript/package.json ] ||
    { echo "the page's packages are missing (web/node_modules): run scripts/install-deps.sh" >&2; exit 2; }
  PATH="$node_dir:$PATH" node scripts/ts-functions.mjs web/node_modules/typescript "$function_limit" \
    "$work/ts" || { echo "the TypeScript compiler could not read the sources" >&2; exit 2; }
}

cpp_functions >"$work/cpp.long"
ts_functions >"$work/ts.long"
{ sed 's/$/\tC++/' "$work/cpp.long"; sed 's/$/\tTypeScript/' "$work/ts.long"; } |
  sort -t$'\t' -k1,1nr -k2,2 -k3,3n >"$work/functions"

echo "Largest files (lines):"
head -n "$top" "$work/sizes" | awk -F'\t' '{ printf "%7d  %s\n", $1, $2 }'
echo
echo "Files over $file_limit lines:"
awk -F'\t' -v limit="$file_limit" '$1 > limit { printf "%7d  %s\n", $1, $2; n++ }
  END { if (!n) print "      (none)" }' "$work/sizes"
echo
echo "Functions over $function_limit lines:"
unexplained=0
while IFS=$'\t' read -r lines file line name language; do
  if has_long_reason "$file" "$line"; then
    note="$language, long: $(awk -v at="$line" 'NR < at && /long:/ { r = $0 } NR >= at { exit }
      END { sub(/.*long:[[:space:]]*/, "", r); print r }' "$file")"
  else
    note="$language, no \"long:\" reason above it"
    unexplained=$((unexplained + 1))
  fi
  printf '%7d  %s:%s  %s  (%s)\n' "$lines" "$file" "$line" "$name" "$note"
done <"$work/functions"
[ -s "$work/functions" ] || echo "      (none)"

oversized=$(awk -F'\t' -v limit="$file_limit" '$1 > limit { n++ } END { print n + 0 }' "$work/sizes")
status=0
if [ "$oversized" -gt 0 ]; then
  echo
  echo "$oversized file(s) over $file_limit lines: split each along one of its ideas." >&2
  status=1
fi
if [ "$unexplained" -gt 0 ]; then
  echo
  echo "$unexplained function(s) over $function_limit lines have no \"long:\" comment above" \
    "them saying why: split them into named steps, or say why they stay whole." >&2
  status=1
fi
exit "$status"

