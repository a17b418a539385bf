#!/bin/sh
# The shared library exports exactly the header's kvt_ functions, by name, and nothing else.
#   exports_test.sh LIBRARY HEADER
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nm -D --defined-only "$1" | awk '{print $3}' | sort > "$work/exported"
others=$(grep -v '^kvt_' "$work/exported" || true)
if [ -n "$others" ]; then
  echo "exported beyond kvt_:"; echo "$others"; exit 1
fi
# Every declaration starts with KVT_API; the function's name is the word before its "(".
grep '^KVT_API' "$2" | sed 's/(.*//; s/.*[ *]//' | sort > "$work/declared"
if ! cmp -s "$work/exported" "$work/declared"; then
  echo "exported (<) and declared (>) differ:"; diff "$work/exported" "$work/declared" || true; exit 1
fi
echo "exports: $(wc -l < "$work/declared") kvt_ functions, as declared, nothing else"
