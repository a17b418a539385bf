// A fixed pool for one engine: every record and node the engine ever holds lives in one
// contiguous arena, so copying the arena's used part (and the pool's few counters) captures
// the engine's whole state, and copying it back to the same addresses restores it. Work
// buffers, whose contents no mix call carries over, live in a second region outside the arena.
// Nothing allocates after kv3::pool_new.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/alloc.h"
#include "engine/module.h"

constexpr int KV3_POOL_MAX_SIZES = 16;  // distinct block sizes the pool reuses

struct KV3PoolState {
  std::size_t arena_used;                  // bytes of the arena handed out so far
  std::size_t sizes[KV3_POOL_MAX_SIZES];   // block sizes with a free list, 0 unused
  void* free_heads[KV3_POOL_MAX_SIZES];    // first free block of each size, null none
};

struct KV3Pool {
  KV3Allocator allocator;     // routes kv3::alloc to this pool
  unsigned char* arena;       // arena_capacity bytes, 16-byte aligned, inside arena_block
  unsigned char* arena_block; // the arena's allocation; owned
  std::size_t arena_capacity; // bytes
  unsigned char* buffers;     // buffer_capacity bytes for work buffers; owned
  std::size_t buffer_capacity;
  std::size_t buffer_used;    // bytes of the buffer region handed out
  KV3PoolState state;         // what a checkpoint saves besides the arena bytes
  int32_t exhausted;          // nonzero once a request did not fit
};

namespace kv3 {

// The bytes an engine for `module` at `mix_rate` with `capacity`-frame mix calls needs: the
// arena for its record, channels and, per channel, one node of every kind at once; and the
// buffer region. Learns the node sizes by building one of each. False when that fails.
bool pool_size_for_engine(const KV3Module* module, uint32_t mix_rate, uint32_t capacity,
                          std::size_t* arena_bytes, std::size_t* buffer_bytes);

// A pool with the given capacities (from the heap), or null.
KV3Pool* pool_new(std::size_t arena_bytes, std::size_t buffer_bytes);

// Empties the pool: every block is gone, and blocks asked for again come at the addresses
// and in the order a new pool gives them.
void pool_reset(KV3Pool* pool);

// Releases the pool and its regions; the blocks in it are gone with it. Null is ignored.
void pool_free(KV3Pool* pool);

}  // namespace kv3
