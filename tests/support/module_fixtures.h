// Loading modules built in memory: the loader reads the bytes through a memory reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/loader.h"
#include "engine/module.h"
#include "engine/player.h"
#include "module_factory/module_writer.h"

// A reader over bytes that the caller keeps alive: each read delivers what is asked for, or
// what is left at the end.
struct MemoryReader {
  const uint8_t* data;  // the module file
  std::size_t size;     // its length in bytes
  std::size_t offset;   // bytes read so far
  int reads;            // read calls so far

  explicit MemoryReader(const std::vector<uint8_t>& bytes);
  KV3Reader reader();
};

// Loads `bytes` with KV3_LoadFrom through a MemoryReader.
// Returns the module (release with KV3_Unload) or null with the code stored in `error`.
KV3Module* load_module_bytes(const std::vector<uint8_t>& bytes, int32_t* error);

// The same for write_module(tune).
KV3Module* load_module_spec(const writer::ModuleSpec& tune, int32_t* error);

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
