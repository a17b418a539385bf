// Rendering cost of the costliest modules the format allows, against the demo song: KV3_Mix
// at 44100 Hz on one core, in 4096-frame requests unless an argument gives the request. The
// tiny-loop modules play 1-, 2- and 3-frame forward and ping-pong loops at base rate 192000
// and speed 1, either with a fresh unclamped B-15 note on every tick or with that note held
// at the C-9 clamp, on 2 and 254 channels (and in requests of 64 and 1 frames on 254); the
// echo modules have an echo parameter command in every cell, among changing echo kinds, or at
// speed 1 with no echo or a shared echo on every channel; the echo switch modules switch
// echoes in both columns of every cell, in requests of 4096, 64 and 1 frames; the tick effect
// modules have an effect that acts on every tick in every cell of 254 channels (envelopes,
// retriggers, cuts, sample offsets, portamento, slides, vibrato, arpeggio, pattern breaks and
// loops) at speed 1, in requests of 4096, 64 and 1 frames.
//   ns_per_channel_frame  CPU time per output frame and module channel
//   times_demo            ns_per_channel_frame over the demo song's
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

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The demo's cost per channel-frame, measured once by the first benchmark that needs it.
double demo_ns_per_channel_frame = 0;

// Renders `limit` frames (or the whole module, if it stops before) per run, in requests of
// `request` frames.
double render_module(benchmark::State& state, KV3Module* module, uint32_t limit,
                     uint32_t request = REQUEST_FRAMES) {
  if (module == nullptr) {
    state.SkipWithError("module did not load");
    return 0;
  }
  std::vector<Frame16> out(request);
  uint64_t frames = 0;
  const double cpu_start = thread_cpu_seconds();
  for (auto _ : state) {
    KV3Engine* engine = KV3_NewEngine(module, MIX_RATE_HZ, REQUEST_FRAMES);
    uint32_t rendered = 0;
    while (rendered < limit) {
      const uint32_t ask = limit - rendered < request ? limit - rendered : request;
      const uint32_t done = KV3_Mix(engine, ask, out.data());
      rendered += done;
      if (done < ask) break;
    }
    benchmark::DoNotOptimize(out.data());
    KV3_DisposeEngine(engine);
    frames += rendered;
  }
  const double cpu_seconds = thread_cpu_seconds() - cpu_start;
  const double ns = cpu_seconds * 1e9 / (static_cast<double>(frames) * module->num_channels);
  state.counters["ns_per_channel_frame"] = ns;
  state.counters["times_real_time"] = static_cast<double>(frames) / MIX_RATE_HZ / cpu_seconds;
  return ns;
}

void BM_CostlyDemoSong(benchmark::State& state) {
  KV3Module* module = load_bytes(demo_bytes(), "demo.kvt");
  demo_ns_per_channel_frame = render_module(state, module, UINT32_MAX);
  KV3_Unload(module);
}

void report_against_demo(benchmark::State& state, double ns) {
  if (demo_ns_per_channel_frame > 0) state.counters["times_demo"] = ns / demo_ns_per_channel_frame;
}

// Args: channels, loop type (1 forward, 2 ping-pong), loop frames, clamped (0 or 1), the
// audio rendered per run in milliseconds and the request size in frames.
void BM_TinyLoop(benchmark::State& state) {
  const auto channels = static_cast<uint16_t>(state.range(0));
  const auto loop_type = static_cast<uint16_t>(state.range(1));
  const auto loop_frames = static_cast<uint32_t>(state.range(2));
  const bool clamped = state.range(3) != 0;
  const auto limit = static_cast<uint32_t>(state.range(4) * MIX_RATE_HZ / 1000);
  const auto request = static_cast<uint32_t>(state.range(5));
  KV3Module* module = load_bytes(
      write_module(high_step_module(channels, loop_type, loop_frames, clamped)), "tiny.kvt");
  report_against_demo(state, render_module(state, module, limit, request));
  KV3_Unload(module);
}

void BM_EchoCommandInEveryCell(benchmark::State& state) {
  const auto channels = static_cast<uint16_t>(state.range(0));
  KV3Module* module = load_bytes(write_module(echo_command_module(channels)), "echoes.kvt");
  report_against_demo(state, render_module(state, module, MIX_RATE_HZ));
  KV3_Unload(module);
}

// Args: channels, shared echoes on every channel (0 or 1).
void BM_EchoCommandRows(benchmark::State& state) {
  const auto channels = static_cast<uint16_t>(state.range(0));
  KV3Module* module =
      load_bytes(write_module(echo_rows_module(channels, state.range(1) != 0)), "rows.kvt");
  report_against_demo(state, render_module(state, module, MIX_RATE_HZ));
  KV3_Unload(module);
}

// Args: channels, the two switch parameters, the request size in frames.
void BM_EchoSwitchesInBothColumns(benchmark::State& state) {
  const auto channels = static_cast<uint16_t>(state.range(0));
  const auto first = static_cast<uint8_t>(state.range(1));
  const auto second = static_cast<uint8_t>(state.range(2));
  const auto request = static_cast<uint32_t>(state.range(3));
  KV3Module* module = load_bytes(write_module(echo_switch_module(channels, first, second)), "switches.kvt");
  report_against_demo(state, render_module(state, module, request == 1 ? MIX_RATE_HZ / 10 : MIX_RATE_HZ, request));
  KV3_Unload(module);
}

// Args: the tick effect (TickEffect in order), the request size in frames; 254 channels.
void BM_TickEffect(benchmark::State& state) {
  const auto kind = static_cast<TickEffect>(state.range(0));
  const auto request = static_cast<uint32_t>(state.range(1));
  KV3Module* module = load_bytes(write_module(tick_effect_module(254, kind)), "ticking.kvt");
  report_against_demo(state, render_module(state, module, request == 1 ? MIX_RATE_HZ / 50 : MIX_RATE_HZ / 10, request));
  KV3_Unload(module);
}

void tiny_loop_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"channels", "loop_type", "loop_frames", "clamped", "ms", "request"});
  for (int64_t clamped : {0, 1}) {
    for (int64_t channels : {2, 254}) {
      for (int64_t loop_type : {1, 2}) {
        for (int64_t loop_frames : {1, 2, 3}) {
          b->Args({channels, loop_type, loop_frames, clamped, channels == 2 ? 1000 : 100, 4096});
        }
      }
    }
    // Small requests on 254 channels: 64 frames, and single frames.
    for (int64_t loop_type : {1, 2}) {
      b->Args({254, loop_type, 3, clamped, 100, 64});
      b->Args({254, loop_type, 3, clamped, 20, 1});
    }
  }
}

}  // namespace

BENCHMARK(BM_CostlyDemoSong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyLoop)->Apply(tiny_loop_cases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchoCommandInEveryCell)->Arg(254)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchoSwitchesInBothColumns)
    ->ArgNames({"channels", "first", "second", "request"})
    ->Args({254, 0x10, 0x11, 4096})
    ->Args({254, 0x10, 0x11, 64})
    ->Args({254, 0x11, 0x10, 64})
    ->Args({254, 0x00, 0x01, 64})
    ->Args({254, 0x10, 0x11, 1})
    ->Unit(benchmark::kMillisecond);
// 0 envelopes, 1 retrigger, 2 note cut and start, 3 sample offset, 4 portamento, 5 slides,
// 6 vibrato, 7 arpeggio, 8 pattern break, 9 pattern loop.
BENCHMARK(BM_TickEffect)
    ->ArgNames({"effect", "request"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {4096, 64, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchoCommandRows)
    ->ArgNames({"channels", "shared_echoes"})
    ->Args({254, 0})
    ->Args({254, 1})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond);
