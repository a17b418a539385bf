// The one allocation path of the loader, the engine and the DSP nodes.
// Every block comes back zero-filled; kv3_free accepts null.
#pragma once

#include <cstddef>

// Returns `size` zero-filled bytes, or null when memory is exhausted (or when a test build
// has been told to fail this call). A request of 0 bytes returns a valid, freeable block.
void* kv3_alloc(std::size_t size);

// Releases a block from kv3_alloc; null is ignored.
void kv3_free(void* block);

// Typed helper: `count` zero-filled objects of T, or null. Overflow of count x sizeof(T) fails.
template <typename T>
T* kv3_alloc_array(std::size_t count) {
  if (count != 0 && count > static_cast<std::size_t>(-1) / sizeof(T)) return nullptr;
  return static_cast<T*>(kv3_alloc(count * sizeof(T)));
}
