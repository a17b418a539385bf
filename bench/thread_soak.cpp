// A soak of the public API from many threads at once, for a ThreadSanitizer build, run by hand:
//   korvatune_thread_soak [THREADS] [SECONDS]   (default 16 threads, 60 seconds)
// Every thread loads modules of its own from memory and plays them, and plays the modules
// that all threads share, with settings, request sizes and seeks of its own choosing; each
// play of a shared module from its start must give the frames that the main thread's play
// of it gave. Prints the plays made and the mismatches found; exits 1 on any mismatch.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "korvatune/korvatune.h"
#include "module_factory/module_writer.h"
#include "module_factory/stress_modules.h"

using namespace writer;

namespace {

constexpr long CHECKED_FRAMES = 44100;  // frames of a shared module compared from its start

struct Shared {
  kvt_module* module;
  std::vector<int16_t> start;  // its first CHECKED_FRAMES frames in 4096-frame calls
};

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<int16_t> play_start(const kvt_module* module, long call) {
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.loops = -1;
  kvt_player* player = nullptr;
  if (kvt_player_new(module, &config, &player) != KVT_OK) return {};
  std::vector<int16_t> out(2 * CHECKED_FRAMES);
  for (long done = 0; done < CHECKED_FRAMES;) {
    const long want = std::min(call, CHECKED_FRAMES - done);
    const long got = kvt_player_render_s16(player, out.data() + 2 * done, want);
    if (got <= 0) {
      out.resize(2 * static_cast<std::size_t>(done));
      break;
    }
    done += got;
  }
  kvt_player_free(player);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 16;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  std::vector<std::vector<uint8_t>> files = {
      file_bytes(std::string(KORVATUNE_SOURCE_DIR) + "/examples/demo.kvt"),
      file_bytes(std::string(KORVATUNE_SOURCE_DIR) + "/examples/example.kvt"),
      write_module(echo_rows_module(32, true)),
      write_module(echo_switch_module(16, 0x10, 0x11)),
      write_module(high_step_module(8, 2, 3, false)),
      write_module(echo_command_module(8)),
  };
  std::vector<Shared> shared;
  for (const auto& bytes : files) {
    kvt_module* module = nullptr;
    if (kvt_module_load_memory(bytes.data(), bytes.size(), &module) != KVT_OK) {
      std::fprintf(stderr, "korvatune_thread_soak: a module did not load\n");
      return 2;
    }
    shared.push_back(Shared{module, play_start(module, 4096)});
  }
  std::atomic<long> plays{0};
  std::atomic<long> mismatches{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::mt19937 random(static_cast<uint32_t>(t) * 7919u + 1u);
      std::vector<int16_t> out(2 * 8192);
      while (!stop.load()) {
        const std::size_t which = random() % files.size();
        const bool own = random() % 2 == 0;
        kvt_module* module = shared[which].module;
        if (own && kvt_module_load_memory(files[which].data(), files[which].size(), &module) != KVT_OK) {
          mismatches += 1;
          continue;
        }
        if (random() % 3 == 0) {
          // From the start in calls of its own size: the shared play's frames.
          static const long calls[] = {1, 7, 64, 881, 4096, 8192};
          const std::vector<int16_t> start = play_start(module, calls[random() % 6]);
          if (start != shared[which].start) mismatches += 1;
        } else {
          kvt_player_config config;
          kvt_player_config_init(&config);
          static const uint32_t rates[] = {8000, 22050, 44100, 48000, 96000};
          config.rate = rates[random() % 5];
          config.loops = static_cast<int>(random() % 3) - 1;
          kvt_player* player = nullptr;
          if (kvt_player_new(module, &config, &player) == KVT_OK) {
            for (int step = 0; step < 24; ++step) {
              const long frames = 1 + static_cast<long>(random() % 8192);
              if (random() % 2 == 0) {
                kvt_player_render_s16(player, out.data(), frames);
              } else {
                kvt_player_render_float(player, reinterpret_cast<float*>(out.data()), frames / 2);
              }
              if (random() % 6 == 0) kvt_player_seek(player, random() % 400000);
              kvt_position position;
              kvt_player_get_position(player, &position);
              kvt_channel_state state;
              kvt_player_get_channel(player, 0, &state);
            }
            kvt_player_free(player);
          }
        }
        if (own) kvt_module_free(module);
        plays += 1;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (std::thread& worker : workers) worker.join();
  for (Shared& s : shared) kvt_module_free(s.module);
  std::printf("%d threads, %d s: %ld plays, %ld mismatches\n", threads, seconds, plays.load(), mismatches.load());
  return mismatches.load() == 0 ? 0 : 1;
}
