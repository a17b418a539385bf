# korvatune_atomic: what a program needs for 64-bit std::atomic. Built into the compiler's
# code where the processor has 8-byte atomic instructions; on 32-bit PowerPC the operations
# are calls into libatomic.
include(CheckCXXSourceCompiles)
set(korvatune_atomic_probe "
#include <atomic>
#include <cstdint>
std::atomic<uint64_t> counter{0};
int main() { return static_cast<int>(counter.fetch_add(1) + counter.load()); }
")
check_cxx_source_compiles("${korvatune_atomic_probe}" KORVATUNE_ATOMIC64_BUILTIN)
add_library(korvatune_atomic INTERFACE)
if(NOT KORVATUNE_ATOMIC64_BUILTIN)
  set(CMAKE_REQUIRED_LIBRARIES atomic)
  check_cxx_source_compiles("${korvatune_atomic_probe}" KORVATUNE_ATOMIC64_LIBATOMIC)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(NOT KORVATUNE_ATOMIC64_LIBATOMIC)
    message(FATAL_ERROR "64-bit std::atomic links neither alone nor with libatomic")
  endif()
  target_link_libraries(korvatune_atomic INTERFACE atomic)
endif()
