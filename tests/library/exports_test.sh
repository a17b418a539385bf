#!/bin/sh
# The shared library exports exactly the header's kvt_ functions and nothing else.
#   exports_test.sh LIBRARY HEADER
set -eu
others=$(nm -D --defined-only "$1" | awk '{print $3}' | grep -v '^kvt_' || true)
if [ -n "$others" ]; then
  echo "exported beyond kvt_:"; echo "$others"; exit 1
fi
count=$(nm -D --defined-only "$1" | awk '{print $3}' | grep -c '^kvt_')
declared=$(grep -c '^KVT_API' "$2")
if [ "$count" -ne "$declared" ]; then
  echo "$count kvt_ symbols exported, $declared declared"; exit 1
fi
echo "exports: $count kvt_ symbols, nothing else"
