// The engine pool: a bump arena with one free list per block size, and a bump region for echo
// rings with one free list. An engine holds at most one node of each kind per channel at a
// time, and blocks of a size are reused before a region grows, so regions sized for that many
// never run out.
#include "engine/pool.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/dsp/dsp.h"
#include "engine/player.h"

namespace {

constexpr std::size_t ALIGNMENT = 16;
constexpr std::size_t PREFIX_BYTES = 16;  // the prefix kv3::alloc puts before every block

std::size_t round_up(std::size_t size) { return (size + ALIGNMENT - 1) & ~(ALIGNMENT - 1); }

void* pool_alloc(void* context, std::size_t size, KV3BlockKind kind) {
  auto* pool = static_cast<KV3Pool*>(context);
  const std::size_t rounded = round_up(size);
  if (kind == KV3BlockKind::BUFFER) {
    if (pool->buffer_capacity - pool->buffer_used < rounded) {
      pool->exhausted = 1;
      return nullptr;
    }
    void* block = pool->buffers + pool->buffer_used;
    pool->buffer_used += rounded;
    std::memset(block, 0, rounded);
    return block;
  }
  KV3PoolState& state = pool->state;
  if (kind == KV3BlockKind::RING) {
    if (state.free_ring != nullptr && state.free_ring_size == rounded) {
      void* block = state.free_ring;
      std::memcpy(&state.free_ring, block, sizeof state.free_ring);
      return block;
    }
    if (pool->ring_capacity - state.rings_used < rounded + ALIGNMENT) {
      pool->exhausted = 1;
      return nullptr;
    }
    // As in the arena, the rounded size sits in the 16 bytes before the block.
    unsigned char* slot = pool->rings + state.rings_used;
    state.rings_used += rounded + ALIGNMENT;
    std::memcpy(slot, &rounded, sizeof rounded);
    return slot + ALIGNMENT;
  }
  for (int index = 0; index < KV3_POOL_MAX_SIZES; ++index) {
    if (state.sizes[index] != rounded || state.free_heads[index] == nullptr) continue;
    void* block = state.free_heads[index];
    void* next = nullptr;
    std::memcpy(&next, block, sizeof next);
    state.free_heads[index] = next;
    if (kind != KV3BlockKind::UNSET) std::memset(block, 0, rounded);
    return block;
  }
  if (pool->arena_capacity - state.arena_used < rounded + ALIGNMENT) {
    pool->exhausted = 1;
    return nullptr;
  }
  // Each arena block keeps its rounded size in the 16 bytes before it, for release.
  unsigned char* slot = pool->arena + state.arena_used;
  state.arena_used += rounded + ALIGNMENT;
  std::memcpy(slot, &rounded, sizeof rounded);
  if (kind != KV3BlockKind::UNSET) std::memset(slot + ALIGNMENT, 0, rounded);
  return slot + ALIGNMENT;
}

void pool_release(void* context, void* block) {
  auto* pool = static_cast<KV3Pool*>(context);
  auto* bytes = static_cast<unsigned char*>(block);
  KV3PoolState& state = pool->state;
  if (bytes >= pool->rings && bytes < pool->rings + pool->ring_capacity) {
    // Rings of one engine are of one size; one of another is not reused.
    std::size_t size = 0;
    std::memcpy(&size, bytes - ALIGNMENT, sizeof size);
    if (state.free_ring != nullptr && state.free_ring_size != size) return;
    state.free_ring_size = size;
    std::memcpy(bytes, &state.free_ring, sizeof(void*));
    state.free_ring = bytes;
    return;
  }
  // Buffers go back with the pool itself.
  if (bytes < pool->arena || bytes >= pool->arena + pool->arena_capacity) return;
  std::size_t size = 0;
  std::memcpy(&size, bytes - ALIGNMENT, sizeof size);
  int free_index = -1;
  for (int index = 0; index < KV3_POOL_MAX_SIZES; ++index) {
    if (state.sizes[index] == size) {
      free_index = index;
      break;
    }
    if (state.sizes[index] == 0 && free_index < 0) free_index = index;
  }
  if (free_index < 0) return;  // more sizes than lists: the block stays unused
  state.sizes[free_index] = size;
  std::memcpy(bytes, &state.free_heads[free_index], sizeof(void*));
  state.free_heads[free_index] = bytes;
}

struct Recording {
  std::vector<std::size_t> sizes;       // every arena block asked for, prefix included
  std::vector<std::size_t> ring_sizes;  // every ring asked for, prefix included
};

void* recording_alloc(void* context, std::size_t size, KV3BlockKind kind) {
  auto* recording = static_cast<Recording*>(context);
  void* block = std::calloc(1, size);
  if (block != nullptr) {
    try {
      (kind == KV3BlockKind::RING ? recording->ring_sizes : recording->sizes).push_back(size);
    } catch (const std::bad_alloc&) {
      std::free(block);
      return nullptr;
    }
  }
  return block;
}

void recording_release(void* /*context*/, void* block) { std::free(block); }

}  // namespace

bool kv3::pool_size_for_engine(const KV3Module* module, uint32_t mix_rate, uint32_t capacity,
                               KV3PoolSizes* sizes) {
  Recording recording;
  const KV3Allocator recorder{&recording, recording_alloc, recording_release};
  bool built = true;
  {
    const KV3AllocScope scope(&recorder);
    // One node of every kind a channel can hold at once.
    static const int16_t one_sample[1] = {0};
    int16_t pan_table[KV3_PAN_TABLE_SIZE] = {};
    DspList chain;
    dsp_list_init(&chain);
    DspNode* nodes[] = {dsp_fetchinstr_new(&chain), dsp_echo_new(mix_rate, 1),
                        dsp_sampled_instr_new(one_sample, 0, 0, 1, 0), dsp_resampler20_new(),
                        dsp_panoramizer_new(pan_table)};
    for (DspNode* node : nodes) {
      if (node == nullptr) {
        built = false;
      } else {
        node->dispose(node);
      }
    }
  }
  if (!built) return false;
  std::size_t per_channel = 0;
  for (const std::size_t size : recording.sizes) per_channel += round_up(size) + ALIGNMENT;
  std::size_t rings_per_channel = 0;
  for (const std::size_t size : recording.ring_sizes) rings_per_channel += round_up(size) + ALIGNMENT;
  const std::size_t channels = module->num_channels;
  sizes->arena_bytes = round_up(sizeof(KV3Engine) + PREFIX_BYTES) + ALIGNMENT +
                       round_up(sizeof(KV3Channel) * channels + PREFIX_BYTES) + ALIGNMENT +
                       round_up(sizeof(KV3EchoSwitch) * 2 * channels + PREFIX_BYTES) + ALIGNMENT +
                       per_channel * channels;
  sizes->ring_bytes = rings_per_channel * channels;
  sizes->buffer_bytes = round_up(sizeof(Frame32) * std::size_t{capacity} + PREFIX_BYTES) +
                        round_up(sizeof(Frame16) * std::size_t{capacity} + PREFIX_BYTES);
  return true;
}

KV3Pool* kv3::pool_new(const KV3PoolSizes& sizes) {
  const std::size_t arena_bytes = sizes.arena_bytes;
  const std::size_t buffer_bytes = sizes.buffer_bytes;
  auto* pool = static_cast<KV3Pool*>(std::calloc(1, sizeof(KV3Pool)));
  if (pool == nullptr) return nullptr;
  // Zeroed by calloc, which leaves fresh pages untouched until they are used: a pool sized for
  // an echo on every channel costs memory only for the blocks handed out.
  pool->arena_block = static_cast<unsigned char*>(std::calloc(1, round_up(arena_bytes + 1) + ALIGNMENT));
  pool->buffers = static_cast<unsigned char*>(std::aligned_alloc(ALIGNMENT, round_up(buffer_bytes + 1)));
  // Rings are never read before they are written: their pages are touched as echoes run.
  pool->rings = static_cast<unsigned char*>(std::aligned_alloc(ALIGNMENT, round_up(sizes.ring_bytes + 1)));
  if (pool->arena_block == nullptr || pool->buffers == nullptr || pool->rings == nullptr) {
    kv3::pool_free(pool);
    return nullptr;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(pool->arena_block);
  pool->arena = pool->arena_block + (ALIGNMENT - address % ALIGNMENT) % ALIGNMENT;
  pool->arena_capacity = arena_bytes;
  pool->ring_capacity = sizes.ring_bytes;
  pool->buffer_capacity = buffer_bytes;
  pool->allocator = KV3Allocator{pool, pool_alloc, pool_release};
  return pool;
}

void kv3::pool_reset(KV3Pool* pool) {
  pool->state = KV3PoolState{};
  pool->buffer_used = 0;
  pool->exhausted = 0;
}

void kv3::pool_free(KV3Pool* pool) {
  if (pool == nullptr) return;
  std::free(pool->arena_block);
  std::free(pool->rings);
  std::free(pool->buffers);
  std::free(pool);
}
