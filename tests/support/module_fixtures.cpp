// Memory-reader loading for tests.
#include "tests/support/module_fixtures.h"

#include <algorithm>
#include <cstring>

namespace {

int32_t read_memory(void* context, void* buffer, int32_t count) {
  auto* source = static_cast<MemoryReader*>(context);
  ++source->reads;
  if (count <= 0) return 0;
  // Clamps to what is left: with size 10 and offset 8, a request for 4 copies 2 bytes and the next
  // one returns 0. Offset never passes size, so the unsigned subtraction cannot wrap.
  const std::size_t got = std::min(static_cast<std::size_t>(count), source->size - source->offset);
  if (got != 0) std::memcpy(buffer, source->data + source->offset, got);
  source->offset += got;
  return static_cast<int32_t>(got);
}

}  // namespace

MemoryReader::MemoryReader(const std::vector<uint8_t>& bytes)
    : data(bytes.data()), size(bytes.size()), offset(0), reads(0) {}

// The result points back at this object, which must stay alive and in place while the reader is
// used.
KV3Reader MemoryReader::reader() { return KV3Reader{this, read_memory}; }

KV3Module* load_module_bytes(const std::vector<uint8_t>& bytes, int32_t* error) {
  MemoryReader source(bytes);
  const KV3Reader reader = source.reader();
  return KV3_LoadFrom(&reader, error);
}

KV3Module* load_module_spec(const writer::ModuleSpec& tune, int32_t* error) {
  // The temporary byte vector lives until this full expression ends, so it outlasts the load that
  // reads it.
  return load_module_bytes(writer::write_module(tune), error);
}

int32_t load_error_code(const std::vector<uint8_t>& bytes) {
  int32_t error = 0;
  KV3Module* module = load_module_bytes(bytes, &error);
  KV3_Unload(module);
  return module != nullptr ? 0 : error;
}

int32_t load_error_code(const writer::ModuleSpec& tune) { return load_error_code(writer::write_module(tune)); }
