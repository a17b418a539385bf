// What the library itself renders for a song, to compare the player's device output with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "korvatune/korvatune.h"

// The library's own output for one song of a module, in 4096-frame requests, as raw bytes
// (signed 16-bit stereo).
inline std::string library_bytes(const std::string& path, int song, int loops) {
  constexpr std::size_t kFrameBytes = 4;
  kvt_module* module = nullptr;
  EXPECT_EQ(kvt_module_load_file(path.c_str(), &module), KVT_OK);
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.song = song;
  config.loops = loops;
  kvt_player* player = nullptr;
  EXPECT_EQ(kvt_player_new(module, &config, &player), KVT_OK);
  std::string bytes;
  std::vector<int16_t> frames(2 * 4096);
  for (long got; (got = kvt_player_render_s16(player, frames.data(), 4096)) > 0;) {
    bytes.append(reinterpret_cast<const char*>(frames.data()),
                 static_cast<std::size_t>(got) * kFrameBytes);
  }
  kvt_player_free(player);
  kvt_module_free(module);
  return bytes;
}
