// Resident memory of the library's constructions that ask most of it: each case runs in a
// child process of its own (so one case's pages never count for another), which loads the
// module from memory, creates a player and renders 10 seconds in 4096-frame requests.
//   load_MB        resident growth from before the load to after it (module and its bytes)
//   after_10s_MB   resident growth from before the load to after 10 s of render
//   file_MB        size of the module file
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "korvatune/korvatune.h"
#include "module_factory/module_writer.h"
#include "module_factory/stress_modules.h"

using namespace writer;

namespace {

constexpr uint32_t RENDER_SECONDS = 10;
constexpr long REQUEST_FRAMES = 4096;

// Resident bytes of this process, from /proc/self/statm.
double resident_mb() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  long pages = 0, resident = 0;
  const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
  std::fclose(statm);
  if (read != 2) return 0;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// 8 patterns of 65535 rows x 254 channels with one note in every row: 2.6 MB of file.
ModuleSpec cell_per_row_module() {
  ModuleSpec tune = minimal_module();
  tune.num_channels = 254;
  PatternSpec pattern;
  pattern.num_rows = 65535;
  for (uint32_t row = 0; row < 65535; ++row) pattern.cell(row, row % 254) = play(4, row % 12, 1);
  tune.patterns.assign(8, pattern);
  tune.songs[0].orders = {0, 1, 2, 3, 4, 5, 6, 7};
  return tune;
}

struct Measured {
  double load_mb;
  double after_mb;
};

// Runs in the child: load, player, render; the two growths.
Measured measure(const std::vector<uint8_t>& bytes, uint32_t rate, size_t checkpoint_bytes) {
  const double before = resident_mb();
  kvt_module* module = nullptr;
  if (kvt_module_load_memory(bytes.data(), bytes.size(), &module) != KVT_OK) return Measured{-1, -1};
  const double loaded = resident_mb() - before;
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.rate = rate;
  config.loops = -1;
  if (checkpoint_bytes != 0) config.checkpoint_bytes = checkpoint_bytes;
  kvt_player* player = nullptr;
  if (kvt_player_new(module, &config, &player) != KVT_OK) return Measured{loaded, -1};
  std::vector<int16_t> out(2 * REQUEST_FRAMES);
  for (uint64_t done = 0; done < uint64_t{RENDER_SECONDS} * rate;) {
    const auto got = kvt_player_render_s16(player, out.data(), REQUEST_FRAMES);
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  const double rendered = resident_mb() - before;
  kvt_player_free(player);
  kvt_module_free(module);
  return Measured{loaded, rendered};
}

void run_case(benchmark::State& state, const ModuleSpec& tune, uint32_t rate, size_t checkpoint_bytes) {
  const std::vector<uint8_t> bytes = write_module(tune);
  Measured measured{-1, -1};
  for (auto _ : state) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_ends[0]);
      const Measured m = measure(bytes, rate, checkpoint_bytes);
      const ssize_t written = write(pipe_ends[1], &m, sizeof m);
      _exit(written == static_cast<ssize_t>(sizeof m) ? 0 : 1);
    }
    close(pipe_ends[1]);
    if (read(pipe_ends[0], &measured, sizeof measured) != static_cast<ssize_t>(sizeof measured)) {
      measured = Measured{-1, -1};
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
  }
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["load_MB"] = measured.load_mb;
  state.counters["after_10s_MB"] = measured.after_mb;
}

void BM_MemoryCellPerRow(benchmark::State& state) { run_case(state, cell_per_row_module(), 44100, 0); }

// 254 channels, each with an echo from the module's flags and echo commands in every cell.
void BM_MemoryEchoEveryChannelAt192000(benchmark::State& state) {
  run_case(state, echo_rows_module(254, true), 192000, 0);
}

// The same with the smallest checkpoint reservation: none, seeks start from the song's start.
void BM_MemoryEchoEveryChannelAt192000FewCheckpoints(benchmark::State& state) {
  run_case(state, echo_rows_module(254, true), 192000, 1);
}

}  // namespace

BENCHMARK(BM_MemoryCellPerRow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryEchoEveryChannelAt192000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryEchoEveryChannelAt192000FewCheckpoints)->Iterations(1)->Unit(benchmark::kMillisecond);
