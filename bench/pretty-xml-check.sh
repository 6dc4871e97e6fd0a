#!/usr/bin/env bash
# Compares the viewer's pretty XML with xmllint --format over real files: the content must be
# the same (indentation steps differ, and the declaration line is left out of the comparison,
# since the standard tool adds one to a file that has none and names UTF-8 when asked to write it).
#   bench/pretty-xml-check.sh BENCH_BINARY [DIR...]     (default DIR: /usr/share)
# Prints one line per file that differs and a summary; exits 1 when any differs.
set -u
bench=$1; shift
[ $# -gt 0 ] || set -- /usr/share
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
same=0; differ=0; skipped=0
content() { sed -e 's/^[ ]*//' -e '/^<?xml /d' "$1"; }
while IFS= read -r -d '' f; do
    if ! xmllint --format --encode UTF-8 "$f" >"$tmp/theirs" 2>/dev/null; then
        skipped=$((skipped + 1)); continue
    fi
    if ! "$bench" pretty xml "$f" >"$tmp/ours" 2>/dev/null; then
        echo "no pretty form: $f"; differ=$((differ + 1)); continue
    fi
    if cmp -s <(content "$tmp/ours") <(content "$tmp/theirs"); then
        same=$((same + 1))
    else
        echo "differs: $f"; differ=$((differ + 1))
    fi
done < <(find "$@" -type f \( -name '*.xml' -o -name '*.svg' -o -name '*.xsl' -o -name '*.xsd' \) -size -4M -print0)
echo "same $same, differ $differ, not well-formed for xmllint $skipped"
[ "$differ" -eq 0 ]
