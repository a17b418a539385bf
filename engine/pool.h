// A fixed pool for one engine: every record and node the engine ever holds lives in one
// contiguous arena, so copying the arena's used part (and the pool's few counters) captures
// the engine's state but for the echo rings, and copying it back to the same addresses restores
// it. The rings live in a region of their own, so that a checkpoint can keep of each only the
// frames its echo can still read. Work buffers, whose contents no mix call carries over, live in
// a third region. Nothing allocates after kv3::pool_new.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/alloc.h"
#include "engine/module.h"

constexpr int KV3_POOL_MAX_SIZES = 16;  // distinct block sizes the pool reuses

struct KV3PoolState {
  std::size_t arena_used;                  // bytes of the arena handed out so far
  std::size_t rings_used;                  // bytes of the ring region handed out so far
  void* free_ring;                         // first released ring (its link in its first
                                           // bytes, which a checkpoint does not keep), null none
  std::size_t free_ring_size;              // the rounded size of the released rings
  std::size_t sizes[KV3_POOL_MAX_SIZES];   // block sizes with a free list, 0 unused
  void* free_heads[KV3_POOL_MAX_SIZES];    // first free block of each size, null none
};

struct KV3Pool {
  KV3Allocator allocator;     // routes kv3::alloc to this pool
  unsigned char* arena;       // arena_capacity bytes, 16-byte aligned, inside arena_block
  unsigned char* arena_block; // the arena's allocation; owned
  std::size_t arena_capacity; // bytes
  unsigned char* rings;       // ring_capacity bytes for echo rings, 16-byte aligned; owned
  std::size_t ring_capacity;  // bytes
  unsigned char* buffers;     // buffer_capacity bytes for work buffers; owned
  std::size_t buffer_capacity;
  std::size_t buffer_used;    // bytes of the buffer region handed out
  KV3PoolState state;         // what a checkpoint saves besides the arena bytes
  int32_t exhausted;          // nonzero once a request did not fit
};

// The capacities of a pool.
struct KV3PoolSizes {
  std::size_t arena_bytes;   // records and nodes
  std::size_t ring_bytes;    // echo rings
  std::size_t buffer_bytes;  // work buffers
};

namespace kv3 {

// The bytes an engine for `module` at `mix_rate` with `capacity`-frame mix calls needs: the
// arena for its record, channels and, per channel, one node of every kind at once; a ring per
// channel; and the buffer region. Learns the node sizes by building one of each. False when
// that fails.
bool pool_size_for_engine(const KV3Module* module, uint32_t mix_rate, uint32_t capacity,
                          KV3PoolSizes* sizes);

// A pool with the given capacities (from the heap), or null.
KV3Pool* pool_new(const KV3PoolSizes& sizes);

// Empties the pool: every block is gone, and blocks asked for again come at the addresses
// and in the order a new pool gives them.
void pool_reset(KV3Pool* pool);

// Releases the pool and its regions; the blocks in it are gone with it. Null is ignored.
void pool_free(KV3Pool* pool);

}  // namespace kv3
