// The one allocation path of the loader, the engine and the DSP nodes.
// Every block comes back zero-filled; kv3::free accepts null. A block carries a small prefix
// naming the allocator it came from, so kv3::free returns it to its owner: the heap, or an
// allocator (such as an engine's pool) put in force on the calling thread by KV3AllocScope.
#pragma once

#include <cstddef>

// What a block holds, so an allocator may keep the two apart.
enum class KV3BlockKind {
  STATE,   // a record or node state that carries over from one mix call to the next
  BUFFER,  // a work buffer whose contents are rewritten by every mix call
  UNSET,   // state whose owner sets every byte before reading it: may come back unzeroed
  RING,    // an echo ring: as UNSET, and a pool keeps it apart from the records
};

// An allocator other than the heap. `alloc` returns `size` zero-filled bytes aligned to 16,
// or null; `release` takes back a block it returned.
struct KV3Allocator {
  void* context;
  void* (*alloc)(void* context, std::size_t size, KV3BlockKind kind);
  void (*release)(void* context, void* block);
};

namespace kv3 {

// Returns `size` zero-filled bytes, or null when memory is exhausted (or when a test build
// has been told to fail this call). A request of 0 bytes returns a valid, freeable block.
// Only a block of kind UNSET or RING may come back holding other bytes.
void* alloc(std::size_t size);

// As kv3::alloc, for a block of the given kind.
void* alloc_kind(std::size_t size, KV3BlockKind kind);

// Releases a block from kv3::alloc to the allocator it came from; null is ignored.
void free(void* block);

// Typed helper: `count` zero-filled objects of T, or null. Overflow of count x sizeof(T) fails.
template <typename T>
T* alloc_array(std::size_t count, KV3BlockKind kind = KV3BlockKind::STATE) {
  if (count != 0 && count > static_cast<std::size_t>(-1) / sizeof(T)) return nullptr;
  return static_cast<T*>(alloc_kind(count * sizeof(T), kind));
}

}  // namespace kv3

// While a scope lives, kv3::alloc on this thread takes its blocks from `allocator` (null: the
// heap). Scopes nest; each thread has its own.
class KV3AllocScope {
 public:
  explicit KV3AllocScope(const KV3Allocator* allocator);
  ~KV3AllocScope();
  KV3AllocScope(const KV3AllocScope&) = delete;
  KV3AllocScope& operator=(const KV3AllocScope&) = delete;

 private:
  const KV3Allocator* previous_;
};

namespace kv3 {

// The heap behind kv3::alloc: zero-filled blocks of at least one byte, or null. The shipped
// build links plain calloc and free; test builds link a counting version with a failure hook.
void* heap_alloc(std::size_t size);
// As kv3::heap_alloc, for a block of kind UNSET: its bytes may be anything.
void* heap_alloc_unset(std::size_t size);
void heap_free(void* block);

}  // namespace kv3
