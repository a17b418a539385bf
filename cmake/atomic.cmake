# 64-bit atomics on 32-bit targets (PowerPC) live in libatomic; elsewhere they need nothing.
# Sets KORVATUNE_ATOMIC_LIBRARIES to what a target using std::atomic<uint64_t> must link.
include(CheckCXXSourceCompiles)
set(KORVATUNE_ATOMIC_TEST_SOURCE "
#include <atomic>
#include <cstdint>
std::atomic<uint64_t> counter{0};
int main() { return static_cast<int>(counter.fetch_add(1) + counter.load()); }")
check_cxx_source_compiles("${KORVATUNE_ATOMIC_TEST_SOURCE}" KORVATUNE_ATOMIC_BUILTIN)
set(KORVATUNE_ATOMIC_LIBRARIES "")
if(NOT KORVATUNE_ATOMIC_BUILTIN)
  set(CMAKE_REQUIRED_LIBRARIES atomic)
  check_cxx_source_compiles("${KORVATUNE_ATOMIC_TEST_SOURCE}" KORVATUNE_ATOMIC_IN_LIBATOMIC)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(KORVATUNE_ATOMIC_IN_LIBATOMIC)
    set(KORVATUNE_ATOMIC_LIBRARIES atomic)
  endif()
endif()
