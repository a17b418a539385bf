#!/bin/sh
# Each face (the command, the GStreamer plugin) loads the shared libkorvatune by its soname and
# carries none of the engine or the library itself: the engine ships once.
#   faces_link_test.sh NM LIBRARY FACE...   (an empty FACE is one the build leaves out)
set -eu
nm=$1 library=$2
shift 2
soname=$(readelf -d "$library" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
test -n "$soname" || { echo "$library: no soname"; exit 1; }
exports=$("$nm" -D --defined-only "$library" | awk '{print $3}')
for face in "$@"; do
  [ -n "$face" ] || continue  # a face this build leaves out
  if ! readelf -d "$face" | grep -q "NEEDED.*\[$soname\]"; then
    echo "$face: does not load $soname"; exit 1
  fi
  # Defined code of the engine (KV3_, kv3_, dsp_ names, namespace kv3) or a library function.
  carried=$("$nm" -C --defined-only "$face" | cut -d' ' -f3- |
            grep -E -e '^(KV3_|kv3_|kv3::|dsp_)' -e "^($(echo $exports | tr ' ' '|'))\$" || true)
  if [ -n "$carried" ]; then
    echo "$face carries library code:"; echo "$carried" | head -20; exit 1
  fi
  echo "$face: loads $soname, carries no library code"
done
