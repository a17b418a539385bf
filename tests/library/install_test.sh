#!/bin/sh
# Installs the build into a temporary prefix, builds the example, the two-song check and the
# README's API example there with pkg-config (the example also with CMake), and runs them.
#   install_test.sh SOURCE_DIR BUILD_DIR MODULE [CFLAGS]
# CFLAGS go to every compile and link (the sanitizers of an instrumented build). A cross build
# sets CC (its C compiler), RUN (the emulator command) and TOOLCHAIN (its CMake toolchain file);
# COMMAND=0 says the build has no korvatune command; LIBDIR is the library folder below the
# prefix (default lib).
set -eu
source_dir=$1 build_dir=$2 module=$3 extra=${4:-}
cc=${CC:-cc} run=${RUN:-} toolchain=${TOOLCHAIN:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
if [ "${COMMAND:-1}" != 0 ]; then test -x "$work/prefix/bin/korvatune"; fi
test -f "$work/prefix/include/korvatune/korvatune.h"
test -f "$work/prefix/include/korvatune/version.h"
# The layout: versioned shared library behind its soname, the static one, the package files.
lib="$work/prefix/${LIBDIR:-lib}"
version=$(sed -n 's/^#define KVT_VERSION_STRING "\(.*\)"/\1/p' "$work/prefix/include/korvatune/version.h")
major=${version%%.*}
test -f "$lib/libkorvatune.so.$version" && test -L "$lib/libkorvatune.so.$major" && test -L "$lib/libkorvatune.so"
readelf -d "$lib/libkorvatune.so.$version" | grep -q "SONAME.*\[libkorvatune.so.$major\]"
test -f "$lib/libkorvatune.a"
test -f "$lib/cmake/korvatune/korvatuneConfig.cmake" && test -f "$lib/cmake/korvatune/korvatuneConfigVersion.cmake"
grep -q '^License: MIT' "$lib/pkgconfig/korvatune.pc"
grep -q '^Libs.private: .*-lstdc++' "$lib/pkgconfig/korvatune.pc"
grep -q "^Version: $version\$" "$lib/pkgconfig/korvatune.pc"
grep -q 'Copyright (c) 2026 the Korvatune developers' "$work/prefix/share/doc/korvatune/LICENSE"
export PKG_CONFIG_PATH="$lib/pkgconfig"
"$cc" -std=c99 -Wall -Werror $extra -o "$work/render_wav" "$source_dir/examples/render_wav.c" $(pkg-config --cflags --libs korvatune)
"$cc" -std=c99 -Wall -Werror $extra -o "$work/done_when" "$source_dir/tests/library/done_when.c" $(pkg-config --cflags --libs korvatune)
"$cc" -std=c99 -Wall -Werror $extra -o "$work/done_when_static" "$source_dir/tests/library/done_when.c" \
  $(pkg-config --cflags korvatune) "$lib/libkorvatune.a" $(pkg-config --libs-only-l --static korvatune | sed 's/-lkorvatune//')
LD_LIBRARY_PATH="$lib" $run "$work/render_wav" "$module" "$work/out.wav" 1
test "$(head -c 4 "$work/out.wav")" = RIFF
test ! -e "$work/out.wav.part"
LD_LIBRARY_PATH="$lib" $run "$work/render_wav" --help | grep -q '^usage: render_wav'
# A bad song number and an unwritable output fail, naming the cause, and leave no file.
for args in "$work/bad.wav x" "$work/bad.wav 9" "$work/no/such/dir.wav 0"; do
  if LD_LIBRARY_PATH="$lib" $run "$work/render_wav" "$module" $args 2>"$work/err"; then
    echo "render_wav $args: succeeded"; exit 1
  fi
  grep -q '^render_wav: ' "$work/err"
  test ! -e "$work/bad.wav" && test ! -e "$work/bad.wav.part"
done
LD_LIBRARY_PATH="$lib" $run "$work/done_when" "$module"
$run "$work/done_when_static" "$module" >/dev/null
# The README's API example, as printed, in a program of its own, playing the demo as song.kvt.
{
  echo '#include <korvatune/korvatune.h>'
  echo 'static long consumed;'
  echo 'static void consume(const int16_t *frames, long count) { consumed += count + 0 * frames[0]; }'
  echo 'int main(void) {'
  awk '/^## The library/ { library = 1 } library && /^```c$/ { inside = 1; next } inside && /^```$/ { exit } inside' \
    "$source_dir/README.md"
  echo '  return consumed > 0 ? 0 : 1;'
  echo '}'
} > "$work/readme_example.c"
grep -q kvt_player_render_s16 "$work/readme_example.c"
"$cc" -std=c99 -Wall -Werror $extra -o "$work/readme_example" "$work/readme_example.c" $(pkg-config --cflags --libs korvatune)
cp "$module" "$work/song.kvt"
(cd "$work" && LD_LIBRARY_PATH="$lib" $run ./readme_example)
mkdir "$work/cmake"
cat > "$work/cmake/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(render_wav C)
find_package(korvatune REQUIRED)
add_executable(render_wav "$source_dir/examples/render_wav.c")
target_link_libraries(render_wav PRIVATE korvatune::korvatune)
# A C-only project linking the static library: the target carries the C++ runtime.
add_executable(render_wav_static "$source_dir/examples/render_wav.c")
target_link_libraries(render_wav_static PRIVATE korvatune::korvatune_static)
CMAKE
cross=""
if [ -n "$toolchain" ]; then
  cross="-DCMAKE_TOOLCHAIN_FILE=$toolchain -DCMAKE_FIND_ROOT_PATH=$work/prefix"
fi
cmake -S "$work/cmake" -B "$work/cmake/build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_C_FLAGS="$extra" $cross >/dev/null
cmake --build "$work/cmake/build" >/dev/null
LD_LIBRARY_PATH="$lib" $run "$work/cmake/build/render_wav" "$module" "$work/out2.wav" 1 >/dev/null
cmp "$work/out.wav" "$work/out2.wav"
if readelf -d "$work/cmake/build/render_wav_static" | grep -q 'NEEDED.*libkorvatune'; then
  echo "render_wav_static: linked against the shared library"; exit 1
fi
$run "$work/cmake/build/render_wav_static" "$module" "$work/out3.wav" 1 >/dev/null
cmp "$work/out.wav" "$work/out3.wav"
echo "install test: passed"
