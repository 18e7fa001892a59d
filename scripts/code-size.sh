#!/usr/bin/env bash
# Shows where the code has grown large: the largest files, every file over 600 lines and every
# function over 80 lines (C++ and TypeScript), in src/ shell/ app/ tools/ web/src or in the
# folders given.
#
#   scripts/code-size.sh [--top N] [FOLDER...]
#
# A function (C++ or TypeScript) may stay longer than 80 lines when a comment directly above it
# says why, on a line containing "long:" (a table, a generated layout ...). Exits 1 when a
# file is over 600 lines or a function over 80 lines has no such reason, 2 when it cannot look (ctags missing, not a git
# checkout, bad arguments), else 0. Only tracked files are measured; the folders are the
# checkout's.
# Universal Ctags finds the functions. It gives a C++ function's last line itself; a TypeScript
# one's is found here by matching its brackets (past strings, template literals, comments and
# regular expressions). Functions written as members of an object literal get no tag of their
# own from it: they count as part of the function around them.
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

# TypeScript: ctags gives each declaration's first line; its last is where its brackets close.
# Functions, methods and generators count, and constants, variables and object properties whose
# value is a function (an arrow function or a function expression, also wrapped in a call such
# as memo(...) or useCallback(...)).
ts_functions() {
  [ -s "$work/ts" ] || return 0
  ctags --languages=TypeScript --map-TypeScript=+.tsx --map-TypeScript=+.mts \
    --map-TypeScript=+.cts --fields=+nKZ -o "$work/ts.tags" -L "$work/ts" ||
    { echo "ctags could not read the TypeScript sources" >&2; exit 2; }
  awk -F'\t' '
      {
        line = 0; scope = ""
        for (i = 4; i <= NF; i++) {
          if ($i ~ /^line:/) line = substr($i, 6)
          else if ($i ~ /^scope:/) scope = substr($i, 7)
        }
        if (line == 0 || scope ~ /^interface:/) next
        if ($4 == "function" || $4 == "method" || $4 == "generator") kind = "F"
        else if ($4 == "constant" || $4 == "variable" || $4 == "property") kind = "V"
        else next
        printf "%s\t%d\t%s\t%s\n", $2, line, kind, $1
      }' "$work/ts.tags" |
    sort -t$'\t' -k1,1 -k2,2n -k3,3 |
    awk -F'\t' '!seen[$1 "\t" $2]++' |
    awk -F'\t' -v limit="$function_limit" -f "$work/ts_extent.awk"
}

cat >"$work/ts_extent.awk" <<'AWK'
# Reads "file<TAB>line<TAB>kind<TAB>name" (sorted by file), lexes each file once into its
# bracket tokens outside strings, comments and regular expressions, and prints
# "length<TAB>file<TAB>line<TAB>name" for every function longer than the limit.
function lex(file,    text, n, c, d, i, prev, word, mode, depth, k, closer) {
  ntok = 0; nlines = 0; sp = 0; prev = ""; word = ""
  split("", src)
  while ((getline text < file) > 0) {
    src[++nlines] = text
    n = length(text); i = 1
    # Quotes and regular expressions never span lines: a quote left open at a line's end was
    # text between JSX tags, not a string.
    if (sp > 0 && (stack[sp] == "'" || stack[sp] == "\"")) sp--
    while (i <= n) {
      c = substr(text, i, 1); d = substr(text, i + 1, 1)
      mode = sp > 0 ? stack[sp] : ""
      if (mode == "*") {                         # block comment
        if (c == "*" && d == "/") { sp--; i += 2; continue }
        i++; continue
      }
      if (mode == "'" || mode == "\"") {          # string
        if (c == "\\") { i += 2; continue }
        if (c == mode) sp--
        i++; continue
      }
      if (mode == "`") {                          # template literal
        if (c == "\\") { i += 2; continue }
        if (c == "`") { sp--; i++; continue }
        if (c == "$" && d == "{") { stack[++sp] = "$"; braces[sp] = 1; i += 2; continue }
        i++; continue
      }
      # Code, at the top or inside a template literal's ${...}.
      if (c == "/" && d == "/") break
      if (c == "/" && d == "*") { stack[++sp] = "*"; i += 2; continue }
      if (c == "'" || c == "\"" || c == "`") { stack[++sp] = c; prev = c; i++; continue }
      if (c == "/") {
        if (prev == "" || index("(,=:[!&|?{};+-*%<>~^", prev) > 0 ||
            word ~ /^(return|typeof|case|do|else|in|of|new|delete|void|throw|yield|await)$/) {
          # A regular expression: skip to its closing slash, past classes and escapes.
          k = i + 1; closer = 0
          while (k <= n) {
            c = substr(text, k, 1)
            if (c == "\\") { k += 2; continue }
            if (c == "[") closer = 1
            else if (c == "]") closer = 0
            else if (c == "/" && !closer) break
            k++
          }
          i = k + 1; prev = "/"; word = ""; continue
        }
      }
      if (c ~ /[[:alnum:]_$]/) {
        k = i
        while (k <= n && substr(text, k, 1) ~ /[[:alnum:]_$]/) k++
        word = substr(text, i, k - i); prev = "a"; i = k; continue
      }
      if (c ~ /[[:space:]]/) { i++; continue }
      word = ""; prev = c
      if (mode == "$") {
        if (c == "{") braces[sp]++
        else if (c == "}" && --braces[sp] == 0) sp--
        i++; continue
      }
      if (index("{}()[];,", c) > 0) { ntok++; tok[ntok] = c; tokline[ntok] = nlines }
      i++
    }
  }
  close(file)
}
# The last line of the declaration that starts on line `at`: a function's body closes its
# brackets with a "}"; a declared value ends at the first ";" or "," outside its brackets, or
# where the brackets around it close.
function extent(at, kind,    t, depth, c) {
  for (t = 1; t <= ntok && tokline[t] < at; t++) {}
  depth = 0
  for (; t <= ntok; t++) {
    c = tok[t]
    if (c == "{" || c == "(" || c == "[") { depth++; continue }
    if (c == "}" || c == ")" || c == "]") {
      depth--
      if (depth < 0) return tokline[t]
      if (depth == 0 && kind == "F" && c == "}") return tokline[t]
      continue
    }
    if (depth == 0 && kind == "V") return tokline[t]
  }
  return at
}
# Whether the value declared on `text` after `name` is a function.
function function_valued(text, name, next_text,    rest) {
  rest = text
  gsub(/\$/, "\\$", name)
  if (!match(rest, "(^|[^[:alnum:]_$])" name "[[:space:]]*(:[^=]*)?=[^=>]|(^|[^[:alnum:]_$])" name "[[:space:]]*:")) return 0
  rest = substr(rest, RSTART + RLENGTH)
  sub(/^[[:space:]]*[=:]?[[:space:]]*/, "", rest)
  if (rest ~ /\($/ || rest == "") rest = rest next_text
  gsub(/^[[:space:]]+/, "", rest)
  sub(/^async[[:space:]]+/, "", rest)
  if (rest ~ /^(function[[:space:]*(]|\(|[[:alnum:]_$]+[[:space:]]*=>)/) return 1
  # Wrapped: memo(function ...), useCallback(async (...) => ...), forwardRef<A, B>((...) => ...).
  if (rest ~ /^[[:alnum:]_$.]+(<[^(]*>)?\([[:space:]]*(async[[:space:]]+)?(function[[:space:]*(]|\(|[[:alnum:]_$]+[[:space:]]*=>)/) return 1
  return 0
}
{
  if ($1 != current) { current = $1; lex(current) }
  at = $2 + 0
  if ($3 == "V" && !function_valued(src[at], $4, src[at + 1])) next
  last = extent(at, $3)
  if (last - at + 1 > limit) printf "%d\t%s\t%d\t%s\n", last - at + 1, $1, at, $4
}
AWK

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

