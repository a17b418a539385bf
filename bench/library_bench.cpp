// libkorvatune benchmarks: a song-length query, and a seek back on a player that has played
// 10 minutes of a 32-channel module with an echo on every channel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/bench_modules.h"
#include "korvatune/korvatune.h"
#include "module_factory/stress_modules.h"

namespace {

using bench::demo_bytes;

using namespace writer;

constexpr uint32_t RATE_HZ = 44100;
constexpr uint64_t PLAYED_FRAMES = uint64_t{600} * RATE_HZ;  // 10 minutes

// 32 channels, each with a looped note and an echo from the start, in a song without end.
std::vector<uint8_t> echo_module_bytes() { return write_module(looped_module(32, true)); }

void BM_SongLengthOfTheDemo(benchmark::State& state) {
  const std::vector<uint8_t> bytes = demo_bytes();
  kvt_module* module = nullptr;
  if (kvt_module_load_memory(bytes.data(), bytes.size(), &module) != KVT_OK) {
    state.SkipWithError("demo does not load");
    return;
  }
  kvt_module_info info;
  kvt_module_get_info(module, &info);
  for (auto _ : state) {
    for (int song = 0; song < info.num_songs; ++song) {
      kvt_song_length length;
      kvt_module_song_length(module, song, RATE_HZ, &length);
      benchmark::DoNotOptimize(length);
    }
  }
  kvt_module_free(module);
}

// Seeks back to targets spread over the 10 minutes played (a target just before a checkpoint
// is the worst case: the whole interval is rendered again). max_ms is the slowest seek's wall
// time.
void BM_SeekBackTenMinutesIntoThirtyTwoEchoChannels(benchmark::State& state) {
  const std::vector<uint8_t> bytes = echo_module_bytes();
  kvt_module* module = nullptr;
  kvt_player* player = nullptr;
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.loops = -1;
  if (kvt_module_load_memory(bytes.data(), bytes.size(), &module) != KVT_OK ||
      kvt_player_new(module, &config, &player) != KVT_OK) {
    state.SkipWithError("module or player failed");
    return;
  }
  std::vector<int16_t> buffer(2 * 4096);
  for (uint64_t done = 0; done < PLAYED_FRAMES; done += 4096) {
    kvt_player_render_s16(player, buffer.data(), 4096);
  }
  uint64_t target = PLAYED_FRAMES - 1;
  double slowest_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    kvt_player_seek(player, target);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    slowest_ms = std::max(slowest_ms, took.count());
    state.PauseTiming();
    kvt_player_seek(player, PLAYED_FRAMES);  // back to the end: forward from a checkpoint
    target = (target * 7919 + 12345) % PLAYED_FRAMES;
    state.ResumeTiming();
  }
  state.counters["max_ms"] = slowest_ms;
  kvt_player_free(player);
  kvt_module_free(module);
}

}  // namespace

BENCHMARK(BM_SongLengthOfTheDemo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeekBackTenMinutesIntoThirtyTwoEchoChannels)->Unit(benchmark::kMillisecond)->Iterations(200);
