# Cross build for 32-bit big-endian PowerPC Linux with Debian's cross compilers
# (g++-powerpc-linux-gnu); programs and tests run under qemu's user-mode emulator.
#   cmake -S . -B build/ppc -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake \
#         -DCMAKE_FIND_ROOT_PATH=<prefix of the cross-built GoogleTest and libsndfile>
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(KORVATUNE_PPC_SYSROOT /usr/powerpc-linux-gnu)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)

# Every test program, the tests' discovery and the programs the tests start run through this;
# -L points the emulator at the target's dynamic loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-ppc -L ${KORVATUNE_PPC_SYSROOT})

# Libraries, headers and packages come from the target's folders only, never the host's;
# programs (pkg-config, nm, the emulator) from the host.
list(APPEND CMAKE_FIND_ROOT_PATH ${KORVATUNE_PPC_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the target's .pc files, so no host library is ever picked up.
set(korvatune_ppc_pkgconfig "")
foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
  list(APPEND korvatune_ppc_pkgconfig ${root}/lib/pkgconfig ${root}/share/pkgconfig)
endforeach()
string(REPLACE ";" ":" korvatune_ppc_pkgconfig "${korvatune_ppc_pkgconfig}")
set(ENV{PKG_CONFIG_LIBDIR} "${korvatune_ppc_pkgconfig}")
set(ENV{PKG_CONFIG_PATH} "")
