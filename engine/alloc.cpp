// Shipped allocator: plain calloc. Keeps no state, so the plugin holds nothing process-wide.
#include "engine/alloc.h"

#include <cstdlib>

void* kv3_alloc(std::size_t size) { return std::calloc(1, size == 0 ? 1 : size); }

void kv3_free(void* block) { std::free(block); }
