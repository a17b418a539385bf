#!/usr/bin/env bash
# Start-up time of the korvatune command: --version, info and a one-frame render, beside a
# program on the library alone (examples/render_wav.c printing its usage) as the floor.
#   bench/startup.sh [BUILD_DIR]    (default build/release; needs hyperfine)
set -eu
build=${1:-build/release}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
command -v hyperfine >/dev/null || { echo "startup.sh: hyperfine is not installed (apt-get install hyperfine)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
korvatune=$build/korvatune
demo=$source_dir/examples/demo.kvt
# The floor: the same library, linked statically, in a C program that links nothing else.
cc -O2 -I"$source_dir/include" -I"$build/include" "$source_dir/examples/render_wav.c" -o "$scratch/render_wav" \
   "$build/libkorvatune.a" -lstdc++ -lm
echo "shared libraries loaded: korvatune $(ldd "$korvatune" | wc -l)," \
     "render_wav $(ldd "$scratch/render_wav" | wc -l)"
hyperfine --warmup 20 --min-runs 200 -N \
  --command-name "library alone (render_wav --help)" "$scratch/render_wav --help" \
  --command-name "korvatune --version" "$korvatune --version" \
  --command-name "korvatune info" "$korvatune info $demo" \
  --command-name "korvatune render, 1 frame" \
  "$korvatune render $demo --frames 1 --format raw -o /dev/null --quiet"
