// Test heap: calloc with a failure hook and a live-block count, for the allocation sweeps.
#include <cstdlib>

#include "engine/alloc.h"
#include "tests/support/alloc_testing.h"

namespace {
std::size_t calls = 0;
std::size_t fail_at = 0;
long live_blocks = 0;
}  // namespace

void* kv3_heap_alloc(std::size_t size) {
  ++calls;
  if (fail_at != 0 && calls == fail_at) return nullptr;
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block != nullptr) ++live_blocks;
  return block;
}

void kv3_heap_free(void* block) {
  if (block == nullptr) return;
  --live_blocks;
  std::free(block);
}

void kv3_alloc_fail_at(std::size_t call_number) {
  calls = 0;
  fail_at = call_number;
}

std::size_t kv3_alloc_calls() { return calls; }

long kv3_alloc_live_blocks() { return live_blocks; }

void kv3_alloc_reset_counters() {
  calls = 0;
  fail_at = 0;
  live_blocks = 0;
}
