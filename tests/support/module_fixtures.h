// Loading modules built in memory: the bytes are served by the substitute host as a memory
// file and read by KV3_Load through the plugin's host services, as a real host would.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/loader.h"
#include "engine/module.h"
#include "engine/player.h"
#include "tools/writer/module_writer.h"

// The path under which the bytes are served.
constexpr const char* KV3_FIXTURE_PATH = "fixture.kvt";

// Makes sure InitPlugin has stored the substitute host's table with version word 6.
void ensure_host_services();

// Registers `bytes` as the memory file KV3_FIXTURE_PATH and loads it with KV3_Load.
// Returns the module (release with KV3_Unload) or null with the code stored in `error`.
KV3Module* load_module_bytes(const std::vector<uint8_t>& bytes, int32_t* error);

// The same for write_module(tune).
KV3Module* load_module_spec(const ModuleSpec& tune, int32_t* error);

// Loads and unloads; returns the loader's error code, or 0 when the load succeeded.
int32_t load_error_code(const std::vector<uint8_t>& bytes);
int32_t load_error_code(const ModuleSpec& tune);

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
