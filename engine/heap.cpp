// The shipped heap behind kv3::alloc: plain calloc, and malloc for blocks whose owner sets every
// byte. Keeps no state, so the plugin holds nothing process-wide.
#include <cstdlib>

#include "engine/alloc.h"

void* kv3::heap_alloc(std::size_t size) { return std::calloc(1, size == 0 ? 1 : size); }

void* kv3::heap_alloc_unset(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void kv3::heap_free(void* block) { std::free(block); }
