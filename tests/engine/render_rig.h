// Modules built with the module writer, played through KV3_Mix. The ramp module makes the
// output easy to predict: its instrument plays the sample 1, 2, 3 ... 8000 (a forward loop
// over all of it) at exactly one input frame per output frame at C-4, and with two channels
// and master level 6 the master gain is exactly 1.0, so a centred channel at full volume
// outputs the sample values themselves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/player.h"
#include "tests/support/module_fixtures.h"

constexpr uint32_t RAMP_FRAMES = 8000;
constexpr uint32_t TICK_FRAMES = 882;        // 44100 Hz at tempo 125
constexpr uint32_t ROW_FRAMES = 6 * TICK_FRAMES;  // at speed 6
constexpr int32_t UNITY_MASTER_LEVEL = 6;    // master gain 1.0 with two channels

inline writer::ModuleSpec ramp_module() {
  using namespace writer;
  ModuleSpec tune;
  tune.num_channels = 2;
  std::vector<int32_t> ramp(RAMP_FRAMES);
  for (uint32_t i = 0; i < RAMP_FRAMES; ++i) ramp[i] = static_cast<int32_t>(i + 1);
  tune.samples.push_back(sample16(ramp));
  InstrumentSpec instrument;
  instrument.name = "ramp";
  instrument.base_rate = 44100;
  instrument.flags = 1;
  instrument.loop_start = 0;
  instrument.loop_length = RAMP_FRAMES;
  tune.instruments.push_back(instrument);
  tune.songs.push_back(SongSpec{"song", {0}});
  tune.patterns.push_back(PatternSpec{});
  return tune;
}

// A loaded module and its engine at 44100 Hz, master level UNITY_MASTER_LEVEL.
struct Player {
  ModulePtr module;
  EnginePtr engine;

  explicit Player(const writer::ModuleSpec& tune) {
    int32_t error = 0;
    module.reset(load_module_spec(tune, &error));
    EXPECT_NE(module, nullptr) << "load error " << error;
    if (module == nullptr) return;
    engine.reset(KV3_NewEngine(module.get(), 44100, 44100));
    EXPECT_NE(engine, nullptr);
    if (engine != nullptr) KV3_SetVolume(engine.get(), UNITY_MASTER_LEVEL);
  }

  // The next `frames` frames, in requests of at most `request` frames.
  std::vector<Frame16> render(uint32_t frames, uint32_t request = 4096) {
    std::vector<Frame16> out(frames);
    if (engine == nullptr) return out;
    for (uint32_t done = 0; done < frames;) {
      const uint32_t count = frames - done < request ? frames - done : request;
      KV3_Mix(engine.get(), count, out.data() + done);
      done += count;
    }
    return out;
  }

  KV3Channel& channel(uint32_t c) { return engine->channels[c]; }
};

// The left samples of frames [from, to).
inline std::vector<int32_t> lefts(const std::vector<Frame16>& frames, uint32_t from, uint32_t to) {
  std::vector<int32_t> values;
  for (uint32_t i = from; i < to; ++i) values.push_back(frames[i].left);
  return values;
}

inline std::vector<int32_t> rights(const std::vector<Frame16>& frames, uint32_t from,
                                   uint32_t to) {
  std::vector<int32_t> values;
  for (uint32_t i = from; i < to; ++i) values.push_back(frames[i].right);
  return values;
}

// The ramp's values from `first` on (wrapping at the loop as the sample does), each through `f`.
template <typename F>
std::vector<int32_t> ramp_values(int32_t first, uint32_t count, F f) {
  std::vector<int32_t> values;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t value = (first - 1 + static_cast<int32_t>(i)) % static_cast<int32_t>(RAMP_FRAMES);
    values.push_back(f(value + 1));
  }
  return values;
}

inline std::vector<int32_t> ramp_values(int32_t first, uint32_t count) {
  return ramp_values(first, count, [](int32_t v) { return v; });
}

inline std::vector<int32_t> zeros(uint32_t count) { return std::vector<int32_t>(count, 0); }
