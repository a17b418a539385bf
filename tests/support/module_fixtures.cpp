// Memory-reader loading for tests.
#include "tests/support/module_fixtures.h"

#include <algorithm>
#include <cstring>

MemoryReader::MemoryReader(const std::vector<uint8_t>& bytes) : data(bytes.data()), size(bytes.size()) {}

int32_t MemoryReader::read(void* context, void* buffer, int32_t count) {
  auto* source = static_cast<MemoryReader*>(context);
  if (++source->reads == source->fail_at) return -1;
  if (count <= 0) return 0;
  const std::size_t got = std::min({static_cast<std::size_t>(count), source->size - source->offset,
                                    static_cast<std::size_t>(source->most)});
  if (got != 0) std::memcpy(buffer, source->data + source->offset, got);
  source->offset += got;
  const auto delivered = static_cast<int32_t>(got);
  return source->offset > source->size / 2 ? delivered + source->surplus : delivered;
}

KV3Reader MemoryReader::reader() { return KV3Reader{this, read}; }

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

std::vector<uint8_t> minimal_module_edited(const std::function<void(writer::ModuleSpec&)>& edit) {
  writer::ModuleSpec tune = writer::minimal_module();
  edit(tune);
  return writer::write_module(tune);
}

std::vector<uint8_t> minimal_module_laid_out(
    const std::function<void(writer::ModuleSpec&, std::vector<writer::ChunkEntry>&)>& edit) {
  writer::ModuleSpec tune = writer::minimal_module();
  std::vector<writer::ChunkEntry> chunks = writer::default_layout(tune);
  edit(tune, chunks);
  tune.chunks = chunks;
  return writer::write_module(tune);
}

int32_t load_error_code(const std::vector<uint8_t>& bytes) {
  int32_t error = 0;
  KV3Module* module = load_module_bytes(bytes, &error);
  KV3_Unload(module);
  return module != nullptr ? 0 : error;
}

int32_t load_error_code(const writer::ModuleSpec& tune) { return load_error_code(writer::write_module(tune)); }
