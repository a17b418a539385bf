// Test builds only: the allocator can be made to fail at the N-th call and counts live blocks
// and bytes.
// Shipped programs link engine/heap.cpp instead and have none of this.
#pragma once

#include <cstddef>

namespace kv3 {

// Makes the N-th kv3::alloc call from now on (1-based) return null; 0 turns failing off.
void alloc_fail_at(std::size_t call_number);

// Number of kv3::alloc calls since the last kv3::alloc_reset_counters.
std::size_t alloc_calls();

// Blocks allocated and not yet freed since the last reset.
long alloc_live_blocks();

// Bytes of the blocks allocated and not yet freed since the last reset, and the most they
// have been (the heap's usable sizes).
std::size_t alloc_live_bytes();
std::size_t alloc_peak_bytes();

// Clears the call counter and the live-block count and turns failing off.
void alloc_reset_counters();

}  // namespace kv3
