// Loading modules built in memory: the loader reads the bytes through a memory reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/loader.h"
#include "engine/module.h"
#include "engine/player.h"
#include "module_factory/module_writer.h"

// A reader over bytes that the caller keeps alive, for the loader (reader()) and for the
// library (a kvt_reader of the record and MemoryReader::read) alike: each read delivers what
// is asked for, at most `most` bytes, or what is left at the end. The read numbered `fail_at`
// (from 1) fails with -1 instead, and once more than half the bytes are read each read claims
// `surplus` bytes more than it delivered.
struct MemoryReader {
  const uint8_t* data;        // the module file
  std::size_t size;           // its length in bytes
  std::size_t offset = 0;     // bytes read so far
  int reads = 0;              // read calls so far
  int fail_at = 0;            // the read that fails; 0 none
  int32_t most = INT32_MAX;   // bytes a read delivers at most
  int32_t surplus = 0;        // bytes a read past the middle claims beyond what it delivered

  explicit MemoryReader(const std::vector<uint8_t>& bytes);
  static int32_t read(void* context, void* buffer, int32_t count);
  KV3Reader reader();
};

// Loads `bytes` with KV3_LoadFrom through a MemoryReader.
// Returns the module (release with KV3_Unload) or null with the code stored in `error`.
KV3Module* load_module_bytes(const std::vector<uint8_t>& bytes, int32_t* error);

// The same for write_module(tune).
KV3Module* load_module_spec(const writer::ModuleSpec& tune, int32_t* error);

// The minimal module (writer::minimal_module) changed by `edit`, as file bytes.
std::vector<uint8_t> minimal_module_edited(const std::function<void(writer::ModuleSpec&)>& edit);

// The minimal module with its records and its chunk list (from writer::default_layout)
// changed by `edit`, as file bytes.
std::vector<uint8_t> minimal_module_laid_out(
    const std::function<void(writer::ModuleSpec&, std::vector<writer::ChunkEntry>&)>& edit);

// Loads and unloads; returns the loader's error code, or 0 when the load succeeded.
int32_t load_error_code(const std::vector<uint8_t>& bytes);
int32_t load_error_code(const writer::ModuleSpec& tune);

// Owning handle for tests: unloads when it goes out of scope.
struct ModuleUnloader {
  void operator()(KV3Module* module) const { KV3_Unload(module); }
};
using ModulePtr = std::unique_ptr<KV3Module, ModuleUnloader>;

// Owning handle for tests: disposes of the engine when it goes out of scope.
struct EngineDisposer {
  void operator()(KV3Engine* engine) const { KV3_DisposeEngine(engine); }
};
using EnginePtr = std::unique_ptr<KV3Engine, EngineDisposer>;
