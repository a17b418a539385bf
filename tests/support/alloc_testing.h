// Test builds only: the allocator can be made to fail at the N-th call and counts live blocks
// and bytes.
// Shipped programs link engine/alloc.cpp instead and have none of this.
#pragma once

#include <cstddef>

// Makes the N-th kv3_alloc call from now on (1-based) return null; 0 turns failing off.
void kv3_alloc_fail_at(std::size_t call_number);

// Number of kv3_alloc calls since the last kv3_alloc_reset_counters.
std::size_t kv3_alloc_calls();

// Blocks allocated and not yet freed since the last reset.
long kv3_alloc_live_blocks();

// Bytes of the blocks allocated and not yet freed since the last reset, and the most they
// have been (the heap's usable sizes).
std::size_t kv3_alloc_live_bytes();
std::size_t kv3_alloc_peak_bytes();

// Clears the call counter and the live-block count and turns failing off.
void kv3_alloc_reset_counters();
