// The player's bounds: the slowest render call against the time its frames last (checkpoint
// calls included), seeks back and forward, memory touched after 10 minutes and at creation,
// creation time, and the slowest song-length queries of constructed modules.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_modules.h"
#include "korvatune/korvatune.h"
#include "module_factory/stress_modules.h"

namespace {

using namespace writer;
using Clock = std::chrono::steady_clock;

constexpr uint32_t RATE_HZ = 44100;

std::vector<uint8_t> looped_module_bytes(uint16_t channels, bool echo) {
  return write_module(looped_module(channels, echo));
}

// Speed 1, tempo 255 and a 65535-row pattern 24 times: no stop and no repeat within 4 hours.
std::vector<uint8_t> endless_module_bytes(uint16_t channels, int songs) {
  ModuleSpec tune = minimal_module();
  tune.num_channels = channels;
  tune.patterns.clear();
  PatternSpec pattern;
  pattern.num_rows = 65535;
  pattern.cell(0, 0).fx1(15, 1).fx2(15, 255);
  pattern.cell(1, 0) = play(4, 0, 1);
  tune.patterns.push_back(pattern);
  tune.songs.clear();
  for (int song = 0; song < songs; ++song) tune.songs.push_back(SongSpec{"endless", std::vector<uint16_t>(24, 0)});
  return write_module(tune);
}

// A pattern break on every row through 65535 orders at speed 1: a jump at every row start and
// no repeat within 4 hours.
std::vector<uint8_t> breaking_module_bytes(int songs) {
  ModuleSpec tune = minimal_module();
  tune.patterns.clear();
  PatternSpec pattern;
  pattern.num_rows = 64;
  for (int row = 0; row < 64; ++row) {
    const int next = (row + 1) % 64;
    pattern.cell(static_cast<uint16_t>(row), 1).fx1(13, static_cast<uint8_t>((next / 10) << 4 | next % 10));
  }
  pattern.cell(0, 0).fx1(15, 1).fx2(15, 255);
  tune.patterns.push_back(pattern);
  tune.songs.clear();
  for (int song = 0; song < songs; ++song) tune.songs.push_back(SongSpec{"breaks", std::vector<uint16_t>(65535, 0)});
  return write_module(tune);
}

struct Loaded {
  kvt_module* module = nullptr;
  explicit Loaded(const std::vector<uint8_t>& bytes) { kvt_module_load_memory(bytes.data(), bytes.size(), &module); }
  ~Loaded() { kvt_module_free(module); }
};

kvt_player_config config_with(int loops) {
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.loops = loops;
  return config;
}

// Resident bytes of this process.
uint64_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  unsigned long long resident = 0;
  const int read = std::fscanf(statm, "%llu %llu", &pages, &resident);
  std::fclose(statm);
  return read == 2 ? resident * 4096 : 0;
}

// CPU time of this thread: the work of a call, without the time the busy machine took the
// core away.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Two minutes in calls of a size, with requests of a size (checkpoint copies included): the
// slowest call against the time its frames last.
void BM_SlowestRenderCall(benchmark::State& state) {
  const auto channels = static_cast<uint16_t>(state.range(0));
  const auto call = static_cast<uint32_t>(state.range(2));
  Loaded m(looped_module_bytes(channels, state.range(1) != 0));
  kvt_player_config config = config_with(-1);
  config.request_frames = static_cast<uint32_t>(state.range(3));
  std::vector<int16_t> frames(2 * std::size_t{call});
  double slowest_ms = 0;
  double slowest_cpu_ms = 0;
  for (auto _ : state) {
    kvt_player* player = nullptr;
    kvt_player_new(m.module, &config, &player);
    for (uint64_t done = 0; done < uint64_t{120} * RATE_HZ; done += call) {
      const auto start = Clock::now();
      const double cpu_start = thread_cpu_ms();
      kvt_player_render_s16(player, frames.data(), call);
      slowest_cpu_ms = std::max(slowest_cpu_ms, thread_cpu_ms() - cpu_start);
      slowest_ms = std::max(slowest_ms, ms_since(start));
    }
    kvt_player_free(player);
  }
  state.counters["slowest_ms"] = slowest_ms;
  state.counters["slowest_cpu_ms"] = slowest_cpu_ms;
  state.counters["budget_ms"] = call * 1000.0 / RATE_HZ;
}

// Seeks back to targets spread over the 10 minutes played and forward to targets ahead,
// from a player at the 10 minutes: the mean and the slowest, in milliseconds.
// With `prepared`, kvt_player_prepare_seeks takes the checkpoints of the minute ahead first.
void seeks_after_ten_minutes(benchmark::State& state, const std::vector<uint8_t>& bytes, bool back,
                             std::size_t checkpoint_bytes = 0, bool prepared = false) {
  Loaded m(bytes);
  kvt_player_config config = config_with(-1);
  if (checkpoint_bytes != 0) config.checkpoint_bytes = checkpoint_bytes;
  kvt_player* player = nullptr;
  if (kvt_player_new(m.module, &config, &player) != KVT_OK) {
    state.SkipWithError("no player");
    return;
  }
  constexpr uint64_t PLAYED = uint64_t{600} * RATE_HZ;
  std::vector<int16_t> frames(2 * 4096);
  for (uint64_t done = 0; done < PLAYED; done += 4096) kvt_player_render_s16(player, frames.data(), 4096);
  if (prepared) {
    const auto start = Clock::now();
    kvt_player_prepare_seeks(player, PLAYED + uint64_t{60} * RATE_HZ);
    state.counters["prepare_ms"] = ms_since(start);
  }
  uint64_t target = 12345;
  double slowest_ms = 0;
  double total_ms = 0;
  int seeks = 0;
  for (auto _ : state) {
    const uint64_t to = back ? target % PLAYED : PLAYED + target % (uint64_t{60} * RATE_HZ);
    const auto start = Clock::now();
    kvt_player_seek(player, to);
    const double took = ms_since(start);
    slowest_ms = std::max(slowest_ms, took);
    total_ms += took;
    seeks += 1;
    state.PauseTiming();
    kvt_player_seek(player, PLAYED);
    target = target * 7919 + 104729;
    state.ResumeTiming();
  }
  state.counters["mean_ms"] = total_ms / seeks;
  state.counters["slowest_ms"] = slowest_ms;
  kvt_player_free(player);
}

// 0: the demo; 1: 32 channels with an echo on every channel; 2: the same with 512 MiB of
// checkpoints; 3: 254 channels with an echo on every channel.
std::vector<uint8_t> seek_module_bytes(int64_t which) {
  if (which == 0) return bench::demo_bytes();
  return looped_module_bytes(which == 3 ? 254 : 32, true);
}

void BM_SeekBackWithinTenMinutes(benchmark::State& state) {
  const std::size_t room = state.range(0) == 2 ? std::size_t{512} << 20 : 0;
  seeks_after_ten_minutes(state, seek_module_bytes(state.range(0)), true, room);
}

// Second argument 1: after kvt_player_prepare_seeks over the minute ahead.
void BM_SeekForwardUpToAMinute(benchmark::State& state) {
  seeks_after_ten_minutes(state, seek_module_bytes(state.range(0)), false, 0, state.range(1) != 0);
}

// Resident memory a default player adds in 10 minutes of playing.
void BM_MemoryTouchedInTenMinutes(benchmark::State& state) {
  const auto channels = static_cast<uint16_t>(state.range(0));
  Loaded m(looped_module_bytes(channels, state.range(1) != 0));
  const kvt_player_config config = config_with(-1);
  std::vector<int16_t> frames(2 * 4096);
  double added_mb = 0;
  for (auto _ : state) {
    const uint64_t before = resident_bytes();
    kvt_player* player = nullptr;
    kvt_player_new(m.module, &config, &player);
    for (uint64_t done = 0; done < uint64_t{600} * RATE_HZ; done += 4096) kvt_player_render_s16(player, frames.data(), 4096);
    added_mb = static_cast<double>(resident_bytes() - before) / (1 << 20);
    kvt_player_free(player);
  }
  state.counters["added_MiB"] = added_mb;
}

// Resident memory and time of 50 players of a 254-channel module with an echo on every channel.
void BM_FiftyPlayersAtCreation(benchmark::State& state) {
  Loaded m(looped_module_bytes(254, true));
  const kvt_player_config config = config_with(static_cast<int>(state.range(0)));
  double added_mb = 0;
  double slowest_ms = 0;
  for (auto _ : state) {
    const uint64_t before = resident_bytes();
    std::vector<kvt_player*> players(50, nullptr);
    for (kvt_player*& player : players) {
      const auto start = Clock::now();
      kvt_player_new(m.module, &config, &player);
      slowest_ms = std::max(slowest_ms, ms_since(start));
    }
    added_mb = static_cast<double>(resident_bytes() - before) / (1 << 20);
    for (kvt_player* player : players) kvt_player_free(player);
  }
  state.counters["added_MiB"] = added_mb;
  state.counters["slowest_new_ms"] = slowest_ms;
}

// Creation and the length query of the constructions without end: the query is the worst.
void BM_CreationAndLengthQuery(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Loaded m(kind == 0 ? endless_module_bytes(254, 1) : kind == 1 ? endless_module_bytes(2, 1) : breaking_module_bytes(1));
  double new_forever_ms = 0;
  double new_once_ms = 0;
  double query_ms = 0;
  for (auto _ : state) {
    for (const int loops : {-1, 0}) {
      const kvt_player_config config = config_with(loops);
      kvt_player* player = nullptr;
      const auto start = Clock::now();
      kvt_player_new(m.module, &config, &player);
      (loops < 0 ? new_forever_ms : new_once_ms) = ms_since(start);
      kvt_player_free(player);
    }
    const auto start = Clock::now();
    kvt_song_length length;
    kvt_module_song_length(m.module, 0, 8000, &length);
    query_ms = ms_since(start);
  }
  state.counters["new_forever_ms"] = new_forever_ms;
  state.counters["new_once_ms"] = new_once_ms;
  state.counters["query_8000_ms"] = query_ms;
}

// Every song of a module of 255 songs without end, as `korvatune info` asks for them.
void BM_LengthsOf255Songs(benchmark::State& state) {
  Loaded m(state.range(0) == 0 ? endless_module_bytes(254, 255) : breaking_module_bytes(255));
  for (auto _ : state) {
    for (int song = 0; song < 255; ++song) {
      kvt_song_length length;
      kvt_module_song_length(m.module, song, RATE_HZ, &length);
      benchmark::DoNotOptimize(length);
    }
  }
}

}  // namespace

// Channels, echo on every channel, call frames, request frames.
void render_call_cases(benchmark::internal::Benchmark* b) {
  for (const int64_t channels : {8, 32, 254}) {
    for (const int64_t echo : {0, 1}) {
      if (channels != 254 && echo == (channels == 8 ? 1 : 0)) continue;
      for (const int64_t call : {64, 256, 1024, 4096}) b->Args({channels, echo, call, 4096});
      // Requests no larger than the calls.
      for (const int64_t call : {64, 256}) b->Args({channels, echo, call, call});
    }
  }
}
BENCHMARK(BM_SlowestRenderCall)->Apply(render_call_cases)->Unit(benchmark::kMillisecond)->Iterations(1);
// Modules as seek_module_bytes numbers them.
BENCHMARK(BM_SeekBackWithinTenMinutes)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_SeekForwardUpToAMinute)->Args({0, 0})->Args({1, 0})->Args({3, 0})->Args({0, 1})->Args({1, 1})
    ->Args({3, 1})->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MemoryTouchedInTenMinutes)->Args({8, 0})->Args({32, 1})->Args({254, 1})
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FiftyPlayersAtCreation)->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
// 0: 254 channels, 1: 2 channels, 2: a break on every row.
BENCHMARK(BM_CreationAndLengthQuery)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
// 0: 254 channels without position effects, 1: a break on every row.
BENCHMARK(BM_LengthsOf255Songs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
