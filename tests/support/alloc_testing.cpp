// Test heap: calloc (a patterned malloc for unset blocks) with a failure hook and a live-block count, for the allocation sweeps.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/alloc.h"
#include "tests/support/alloc_testing.h"

namespace {
constexpr int UNSET_FILL_BYTE = 0xA5;
std::size_t calls = 0;
std::size_t fail_at = 0;
long live_blocks = 0;
std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;

void count_block(void* block) {
  ++live_blocks;
  live_bytes += malloc_usable_size(block);
  peak_bytes = std::max(peak_bytes, live_bytes);
}
}  // namespace

void* kv3::heap_alloc(std::size_t size) {
  ++calls;
  if (fail_at != 0 && calls == fail_at) return nullptr;
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block != nullptr) count_block(block);
  return block;
}

// Filled with a pattern rather than zeros, so that a read of a byte its owner never set
// changes the output.
void* kv3::heap_alloc_unset(std::size_t size) {
  ++calls;
  if (fail_at != 0 && calls == fail_at) return nullptr;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) {
    std::memset(block, UNSET_FILL_BYTE, size == 0 ? 1 : size);
    count_block(block);
  }
  return block;
}

void kv3::heap_free(void* block) {
  if (block == nullptr) return;
  --live_blocks;
  live_bytes -= std::min(live_bytes, malloc_usable_size(block));
  std::free(block);
}

void kv3::alloc_fail_at(std::size_t call_number) {
  calls = 0;
  fail_at = call_number;
}

std::size_t kv3::alloc_calls() { return calls; }

long kv3::alloc_live_blocks() { return live_blocks; }

std::size_t kv3::alloc_live_bytes() { return live_bytes; }

std::size_t kv3::alloc_peak_bytes() { return peak_bytes; }

void kv3::alloc_reset_counters() {
  calls = 0;
  fail_at = 0;
  live_blocks = 0;
  live_bytes = 0;
  peak_bytes = 0;
}
