// A module built with the writer, loaded, and an engine playing it at 44100 Hz, for tests that
// run the scheduler directly or render through KV3_Mix.
#pragma once

#include <cstdint>

#include "engine/player.h"
#include "engine/player_internal.h"
#include "tests/support/module_fixtures.h"

class PlayingModule {
 public:
  static constexpr uint32_t MIX_RATE_HZ = 44100;

  explicit PlayingModule(const writer::ModuleSpec& tune)
      : module_(load_module_spec(tune, &error_)),
        engine_(module_ ? KV3_NewEngine(module_.get(), MIX_RATE_HZ, MIX_RATE_HZ) : nullptr) {}

  bool ready() const { return engine_ != nullptr; }
  KV3Engine& engine() { return *engine_; }
  KV3Channel& channel(int index) { return engine_->channels[index]; }

  // Runs `count` scheduler ticks without rendering.
  void ticks(int count) {
    for (int i = 0; i < count; ++i) kv3::run_tick(engine_.get());
  }

 private:
  int32_t error_ = 0;
  ModulePtr module_;
  EnginePtr engine_;
};
