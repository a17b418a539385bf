// Rendering speed of the engine: KV3_Mix at 44100 Hz in 4096-frame requests on one core, for
// the demo song (which carries echoes on up to three channels), the demo without any echo
// (it must render at least 600 times faster than real time), the demo with an echo on every
// channel, an 8-channel module with an echo on every channel (it must render at least 300
// times faster than real time) and a 32-channel module with every channel on a looped sample.
//   times_real_time       seconds of audio rendered per second of CPU time
//   ns_per_channel_frame  CPU time per output frame and module channel
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_modules.h"
#include "engine/loader.h"
#include "engine/player.h"
#include "module_factory/stress_modules.h"

using namespace writer;

namespace {

using bench::demo_bytes;
using bench::load_bytes;

constexpr uint32_t MIX_RATE_HZ = 44100;
constexpr uint32_t REQUEST_FRAMES = 4096;
constexpr uint32_t LOOPED_SECONDS = 20;  // audio rendered per run of the endless modules
constexpr uint8_t ECHO_SWITCH_EFFECT = 31;  // adds and removes echo nodes

std::vector<uint8_t> looped_module_bytes() { return write_module(looped_module(32, false)); }

// 8 channels, every one with an echo from the module's echo flags and a looped note from row 0
// at its own pitch and panning; echo parameter commands on row 0 send a shared setting to
// every echo, and two channels switch to echoes of their own with different delays. The
// pattern repeats for ever.
std::vector<uint8_t> echo_module_bytes() {
  ModuleSpec tune;
  tune.num_channels = 8;
  std::vector<int32_t> wave(4000);
  for (std::size_t i = 0; i < wave.size(); ++i) {
    wave[i] = static_cast<int32_t>((i * 53) % 2000) * 16 - 16000;
  }
  tune.samples.push_back(sample16(wave));
  InstrumentSpec instrument;
  instrument.name = "forward";
  instrument.base_rate = 22050;
  instrument.flags = 1;
  instrument.loop_start = 1000;
  instrument.loop_length = 3000;
  tune.instruments.push_back(instrument);
  PatternSpec pattern;
  pattern.num_rows = 64;
  for (uint32_t c = 0; c < 8; ++c) {
    CellSpec cell = play(static_cast<uint8_t>(3 + c % 3), static_cast<uint8_t>(c * 5 % 12), 1);
    cell.fx1(8, static_cast<uint8_t>(c * 32 + 16));  // pannings across the field
    pattern.cell(0, c) = cell;
  }
  pattern.cell(0, 0).fx2(32, 90);   // shared delay, 180 ms
  pattern.cell(0, 1).fx2(33, 160);  // shared feedback
  pattern.cell(0, 6).fx2(31, 0x01);  // channels 6 and 7: no shared echo ...
  pattern.cell(1, 6).fx2(31, 0x20);  // ... but one of their own
  pattern.cell(0, 7).fx2(31, 0x01);
  pattern.cell(1, 7).fx2(31, 0x20);
  pattern.cell(2, 6).fx2(32, 255);  // the longest delay
  pattern.cell(2, 7).fx2(32, 1);    // the shortest
  pattern.cell(62, 0).fx1(11, 0);   // back to order 0 (before the last row): plays without end
  tune.patterns.push_back(pattern);
  tune.songs.push_back(SongSpec{"echoes", {0}});
  EchoSpec echo;
  echo.channel_bytes.assign(8, 0);  // every channel starts with an echo
  tune.echo = echo;
  return write_module(tune);
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Renders a whole module (until it stops, or `limit` frames) per run.
void render_module(benchmark::State& state, KV3Module* module, uint32_t limit) {
  if (module == nullptr) {
    state.SkipWithError("module did not load");
    return;
  }
  std::vector<Frame16> out(REQUEST_FRAMES);
  uint64_t frames = 0;
  const double cpu_start = thread_cpu_seconds();
  for (auto _ : state) {
    KV3Engine* engine = KV3_NewEngine(module, MIX_RATE_HZ, REQUEST_FRAMES);
    uint32_t rendered = 0;
    for (;;) {
      const uint32_t done = KV3_Mix(engine, REQUEST_FRAMES, out.data());
      rendered += done;
      if (done < REQUEST_FRAMES || rendered >= limit) break;
    }
    benchmark::DoNotOptimize(out.data());
    KV3_DisposeEngine(engine);
    frames += rendered;
  }
  const double cpu_seconds = thread_cpu_seconds() - cpu_start;
  const double audio_seconds = static_cast<double>(frames) / MIX_RATE_HZ;
  const double channel_frames = static_cast<double>(frames) * module->num_channels;
  state.counters["times_real_time"] = audio_seconds / cpu_seconds;
  state.counters["ns_per_channel_frame"] = cpu_seconds * 1e9 / channel_frames;
  state.counters["audio_seconds_per_run"] = audio_seconds / static_cast<double>(state.iterations());
}

void BM_DemoSong(benchmark::State& state) {
  KV3Module* module = load_bytes(demo_bytes(), "demo.kvt");
  render_module(state, module, UINT32_MAX);
  KV3_Unload(module);
}

// The demo as a plain 8-channel song: no echo flags and no echo switches. The benchmark owns
// this copy of the module and edits it before any engine exists.
void BM_DemoSongWithoutEcho(benchmark::State& state) {
  KV3Module* module = load_bytes(demo_bytes(), "demo.kvt");
  if (module != nullptr) {
    for (uint16_t c = 0; c < module->num_channels; ++c) module->channel_echo[c] = 0;
    for (uint16_t p = 0; p < module->num_patterns; ++p) {
      KV3Pattern* pattern = module->patterns[p];
      const uint32_t entries = pattern->stored_rows > 0 ? pattern->row_starts[pattern->stored_rows] : 0;
      for (uint32_t i = 0; i < entries; ++i) {
        KV3Cell& cell = pattern->entries[i].cell;
        if (cell.effect1 == ECHO_SWITCH_EFFECT) cell.effect1 = cell.param1 = 0;
        if (cell.effect2 == ECHO_SWITCH_EFFECT) cell.effect2 = cell.param2 = 0;
      }
    }
  }
  render_module(state, module, UINT32_MAX);
  KV3_Unload(module);
}

void BM_DemoSongWithEchoOnEveryChannel(benchmark::State& state) {
  KV3Module* module = load_bytes(demo_bytes(), "demo.kvt");
  if (module != nullptr) {
    for (uint16_t c = 0; c < module->num_channels; ++c) module->channel_echo[c] = 1;
  }
  render_module(state, module, UINT32_MAX);
  KV3_Unload(module);
}

void BM_EightChannelsWithEchoEverywhere(benchmark::State& state) {
  KV3Module* module = load_bytes(echo_module_bytes(), "echoes.kvt");
  render_module(state, module, LOOPED_SECONDS * MIX_RATE_HZ);
  KV3_Unload(module);
}

void BM_ThirtyTwoLoopedChannels(benchmark::State& state) {
  KV3Module* module = load_bytes(looped_module_bytes(), "looped.kvt");
  render_module(state, module, LOOPED_SECONDS * MIX_RATE_HZ);
  KV3_Unload(module);
}

}  // namespace

BENCHMARK(BM_DemoSong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoSongWithoutEcho)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoSongWithEchoOnEveryChannel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EightChannelsWithEchoEverywhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThirtyTwoLoopedChannels)->Unit(benchmark::kMillisecond);
