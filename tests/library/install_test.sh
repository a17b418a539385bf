#!/bin/sh
# Installs the build into a temporary prefix, builds the example and the two-song check there
# with pkg-config and with CMake, and runs them.
#   install_test.sh SOURCE_DIR BUILD_DIR MODULE [CFLAGS]
# CFLAGS go to every compile and link (the sanitizers of an instrumented build). A cross build
# sets CC (its C compiler), RUN (the emulator command) and TOOLCHAIN (its CMake toolchain file).
set -eu
source_dir=$1 build_dir=$2 module=$3 extra=${4:-}
cc=${CC:-cc} run=${RUN:-} toolchain=${TOOLCHAIN:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/korvatune"
test -f "$work/prefix/include/korvatune/korvatune.h"
test -f "$work/prefix/include/korvatune/version.h"
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
"$cc" -std=c99 -Wall -Werror $extra -o "$work/render_wav" "$source_dir/examples/render_wav.c" $(pkg-config --cflags --libs korvatune)
"$cc" -std=c99 -Wall -Werror $extra -o "$work/done_when" "$source_dir/tests/library/done_when.c" $(pkg-config --cflags --libs korvatune)
"$cc" -std=c99 -Wall -Werror $extra -o "$work/done_when_static" "$source_dir/tests/library/done_when.c" \
  $(pkg-config --cflags korvatune) "$work/prefix/lib/libkorvatune.a" $(pkg-config --libs-only-l --static korvatune | sed 's/-lkorvatune//')
LD_LIBRARY_PATH="$work/prefix/lib" $run "$work/render_wav" "$module" "$work/out.wav" 1
test "$(head -c 4 "$work/out.wav")" = RIFF
LD_LIBRARY_PATH="$work/prefix/lib" $run "$work/done_when" "$module"
$run "$work/done_when_static" "$module" >/dev/null
mkdir "$work/cmake"
cat > "$work/cmake/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(render_wav C)
find_package(korvatune REQUIRED)
add_executable(render_wav "$source_dir/examples/render_wav.c")
target_link_libraries(render_wav PRIVATE korvatune::korvatune)
CMAKE
cross=""
if [ -n "$toolchain" ]; then
  cross="-DCMAKE_TOOLCHAIN_FILE=$toolchain -DCMAKE_FIND_ROOT_PATH=$work/prefix"
fi
cmake -S "$work/cmake" -B "$work/cmake/build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_C_FLAGS="$extra" $cross >/dev/null
cmake --build "$work/cmake/build" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" $run "$work/cmake/build/render_wav" "$module" "$work/out2.wav" 1 >/dev/null
cmp "$work/out.wav" "$work/out2.wav"
echo "install test: passed"
