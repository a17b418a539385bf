// Modules for the benchmarks: the demo's file bytes, and engine modules loaded from bytes in
// memory through a reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/loader.h"

namespace bench {

struct ByteSource {
  const std::vector<uint8_t>* bytes;  // the module file
  std::size_t offset;                 // bytes read so far
};

inline int32_t read_bytes(void* context, void* buffer, int32_t count) {
  auto* source = static_cast<ByteSource*>(context);
  const std::size_t left = source->bytes->size() - source->offset;
  const std::size_t got = std::min(left, static_cast<std::size_t>(std::max(count, 0)));
  std::memcpy(buffer, source->bytes->data() + source->offset, got);
  source->offset += got;
  return static_cast<int32_t>(got);
}

// The module in `bytes`, or null with the loader's code on stderr under `name`.
inline KV3Module* load_bytes(const std::vector<uint8_t>& bytes, const char* name) {
  ByteSource source{&bytes, 0};
  const KV3Reader reader{&source, read_bytes};
  int32_t error = 0;
  KV3Module* module = KV3_LoadFrom(&reader, &error);
  if (module == nullptr) std::fprintf(stderr, "korvatune_bench: %s: load error %d\n", name, error);
  return module;
}

// The bytes of examples/demo.kvt.
inline std::vector<uint8_t> demo_bytes() {
  std::ifstream in(std::string(KORVATUNE_SOURCE_DIR) + "/examples/demo.kvt", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace bench
