// kv3::alloc and kv3::free: every block starts with a prefix naming its allocator, so a block
// goes back to the heap or to the pool it came from whoever releases it.
#include <cstdint>
#include <cstring>

#include "engine/alloc.h"

namespace {

struct BlockPrefix {
  const KV3Allocator* owner;  // null: the heap
  std::uint64_t size;         // bytes after the prefix
};
constexpr std::size_t PREFIX_BYTES = 16;  // keeps the block 16-byte aligned
static_assert(sizeof(BlockPrefix) <= PREFIX_BYTES);

thread_local const KV3Allocator* current_allocator = nullptr;

}  // namespace

KV3AllocScope::KV3AllocScope(const KV3Allocator* allocator) : previous_(current_allocator) {
  current_allocator = allocator;
}

KV3AllocScope::~KV3AllocScope() { current_allocator = previous_; }

void* kv3::alloc(std::size_t size) { return kv3::alloc_kind(size, KV3BlockKind::STATE); }

void* kv3::alloc_kind(std::size_t size, KV3BlockKind kind) {
  if (size > SIZE_MAX - PREFIX_BYTES) return nullptr;
  const KV3Allocator* owner = current_allocator;
  void* raw = nullptr;
  if (owner != nullptr) {
    raw = owner->alloc(owner->context, size + PREFIX_BYTES, kind);
  } else if (kind == KV3BlockKind::UNSET || kind == KV3BlockKind::RING) {
    raw = kv3::heap_alloc_unset(size + PREFIX_BYTES);
  } else {
    raw = kv3::heap_alloc(size + PREFIX_BYTES);
  }
  if (raw == nullptr) return nullptr;
  const BlockPrefix prefix{owner, size};
  std::memcpy(raw, &prefix, sizeof prefix);
  return static_cast<unsigned char*>(raw) + PREFIX_BYTES;
}

void kv3::free(void* block) {
  if (block == nullptr) return;
  void* raw = static_cast<unsigned char*>(block) - PREFIX_BYTES;
  BlockPrefix prefix;
  std::memcpy(&prefix, raw, sizeof prefix);
  if (prefix.owner != nullptr) {
    prefix.owner->release(prefix.owner->context, raw);
  } else {
    kv3::heap_free(raw);
  }
}
