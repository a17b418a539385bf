// The player's bounds and end rules: the position after seeks, seek targets past the end, the
// 4-hour limit at the player's rate, creation without a scan it does not need.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/library/api_fixtures.h"

namespace {

using namespace api_fixtures;

std::vector<uint8_t> demo_bytes() { return file_bytes(std::string(KORVATUNE_SOURCE_DIR) + "/examples/demo.kvt"); }

struct Heard {
  int order, row, tick, speed, tempo, loops_done;
  bool operator==(const Heard&) const = default;
};

Heard heard(const kvt_player* player) {
  kvt_position p;
  EXPECT_EQ(kvt_player_get_position(player, &p), KVT_OK);
  return Heard{p.order, p.row, p.tick, p.speed, p.tempo, p.loops_done};
}

std::string text(const Heard& h) {
  return "order " + std::to_string(h.order) + " row " + std::to_string(h.row) + " tick " +
         std::to_string(h.tick) + " speed " + std::to_string(h.speed) + " tempo " +
         std::to_string(h.tempo) + " loops " + std::to_string(h.loops_done);
}

TEST(PlayerBounds, PositionAfterRandomBackwardSeeksIsThatOfStraightPlayback) {
  Module m(demo_bytes());
  std::mt19937 random(18);
  constexpr uint64_t PLAYED = 800000;
  for (const int song : {0, 1}) {
    for (const uint32_t request : {4096u, 1000u}) {
      const kvt_player_config config = config_for(song, request, -1);
      // Seek targets and the frames heard after them. Checkpoints lie on the request grid
      // about a second apart: a few frames heard from one are heard before the first tick of
      // the call it restores.
      std::map<uint64_t, uint64_t> heard_after{{721000, 1000}};
      const uint64_t grid = uint64_t{request} * ((44100 + request - 1) / request);
      for (uint64_t at = grid; at + 1000 < PLAYED; at += grid) {
        for (const uint64_t past : {uint64_t{0}, uint64_t{1}, uint64_t{300}}) heard_after[at + past] = 1;
      }
      for (int i = 0; i < 40; ++i) heard_after[std::uniform_int_distribution<uint64_t>(0, PLAYED - 1000)(random)] = 1000;
      // Straight playback to the end of each target's heard frames (the map is ordered).
      std::map<uint64_t, Heard> straight;
      {
        Player p(m.handle, config);
        uint64_t frame = 0;
        for (const auto& [target, frames] : heard_after) {
          if (target + frames < frame) continue;
          p.render(static_cast<long>(target + frames - frame), 777);
          frame = target + frames;
          straight[target] = heard(p.handle);
        }
      }
      std::vector<uint64_t> targets;
      for (const auto& [target, frames] : straight) targets.push_back(target);
      std::shuffle(targets.begin(), targets.end(), random);
      Player p(m.handle, config);
      p.render(PLAYED, 4096);
      for (const uint64_t target : targets) {
        ASSERT_EQ(kvt_player_seek(p.handle, target), KVT_OK);
        const uint64_t frames = heard_after[target];
        ASSERT_EQ(p.render(static_cast<long>(frames), 500).size(), 2 * frames);
        const Heard expected = straight[target];
        EXPECT_EQ(heard(p.handle), expected) << "song " << song << ", request " << request << ", seek to "
                                             << target << " and " << frames << " frames: straight playback is at "
                                             << text(expected) << ", the seeked player says " << text(heard(p.handle));
        ASSERT_EQ(kvt_player_seek(p.handle, PLAYED), KVT_OK);
      }
    }
  }
}

}  // namespace
