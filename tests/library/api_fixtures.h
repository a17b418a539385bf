// Fixtures of the library tests: modules and players held by handles that free them, and the
// small songs the tests play, built with the module writer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "korvatune/korvatune.h"
#include "module_factory/module_writer.h"

namespace api_fixtures {

inline const std::string GOLDEN_DIR = std::string(KORVATUNE_SOURCE_DIR) + "/../shared/golden/modules";

inline std::vector<std::string> golden_modules() {
  std::vector<std::string> paths;
  if (!std::filesystem::is_directory(GOLDEN_DIR)) return paths;
  for (const auto& entry : std::filesystem::directory_iterator(GOLDEN_DIR)) {
    if (entry.path().extension() == ".kvt") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

inline std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A frame count no song reaches: render until the player's end.
constexpr long TO_THE_END = std::numeric_limits<long>::max();

struct Module {
  kvt_module* handle = nullptr;
  explicit Module(const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(kvt_module_load_memory(bytes.data(), bytes.size(), &handle), KVT_OK);
  }
  ~Module() { kvt_module_free(handle); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
};

struct Player {
  kvt_player* handle = nullptr;
  Player(const kvt_module* module, const kvt_player_config& config) {
    EXPECT_EQ(kvt_player_new(module, &config, &handle), KVT_OK);
  }
  ~Player() { kvt_player_free(handle); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Up to `frames` frames in calls of `call` frames; fewer when the output ends.
  std::vector<int16_t> render(long frames, long call = 4096) {
    std::vector<int16_t> out;
    std::vector<int16_t> chunk(2 * static_cast<std::size_t>(call));
    while (static_cast<long>(out.size() / 2) < frames) {
      const long want = std::min(call, frames - static_cast<long>(out.size() / 2));
      const long got = kvt_player_render_s16(handle, chunk.data(), want);
      out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * got);
      if (got < want) break;
    }
    return out;
  }
};

inline kvt_player_config config_for(int song, uint32_t piece, int loops) {
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.song = song;
  config.request_frames = piece;
  config.loops = loops;
  return config;
}

// A song made with the writer: 4 channels, one looped sample, the given patterns and orders.
inline writer::ModuleSpec tune_with(std::vector<writer::PatternSpec> patterns,
                                    std::vector<std::vector<uint16_t>> songs) {
  writer::ModuleSpec tune = writer::minimal_module();
  tune.instruments[0].flags = 1;
  tune.instruments[0].loop_start = 0;
  tune.instruments[0].loop_length = static_cast<uint32_t>(tune.samples[0].values.size());
  tune.patterns = std::move(patterns);
  tune.songs.clear();
  for (auto& orders : songs) tune.songs.push_back(writer::SongSpec{"song", orders});
  return tune;
}

// `rows` rows with a C-4 of instrument 1 on channel 0, row 0.
inline writer::PatternSpec pattern(uint16_t rows) {
  writer::PatternSpec p;
  p.num_rows = rows;
  p.cell(0, 0) = writer::play(4, 0, 1);
  return p;
}

// Two patterns of 8 rows (5292 frames a row at 44100 Hz); row 6 of the second jumps back to
// order 1, so the song loops from frame 8 x 5292 with a pass of 7 rows.
inline writer::ModuleSpec looping_tune() {
  writer::PatternSpec a = pattern(8), b = pattern(8);
  b.cell(0, 1) = writer::play(5, 0, 1);
  b.cell(6, 1) = writer::effect(11, 1);
  return tune_with({a, b}, {{0, 1}});
}

// One pattern of 8 rows whose row 5 stops the song.
inline writer::ModuleSpec stopping_tune() {
  writer::PatternSpec a = pattern(8);
  a.cell(5, 2) = writer::effect(15, 0);
  return tune_with({a}, {{0}});
}

}  // namespace api_fixtures
