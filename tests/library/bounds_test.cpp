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
#include "tests/support/alloc_testing.h"

namespace {

using namespace api_fixtures;

constexpr uint64_t FOUR_HOURS_FRAMES = uint64_t{14400} * 44100;  // at 44100 Hz

std::vector<uint8_t> demo_bytes() { return file_bytes(std::string(KORVATUNE_SOURCE_DIR) + "/examples/demo.kvt"); }

struct Heard {
  int order, row, tick, speed, tempo, loops_done;
  uint64_t rows;
  bool operator==(const Heard&) const = default;
};

Heard heard(const kvt_player* player) {
  kvt_position p;
  EXPECT_EQ(kvt_player_get_position(player, &p), KVT_OK);
  uint64_t rows = 0;
  EXPECT_EQ(kvt_player_get_rows_played(player, &rows), KVT_OK);
  return Heard{p.order, p.row, p.tick, p.speed, p.tempo, p.loops_done, rows};
}

std::string text(const Heard& h) {
  return "order " + std::to_string(h.order) + " row " + std::to_string(h.row) + " tick " +
         std::to_string(h.tick) + " speed " + std::to_string(h.speed) + " tempo " +
         std::to_string(h.tempo) + " loops " + std::to_string(h.loops_done) + " rows played " + std::to_string(h.rows);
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

// One pattern of 8 rows whose row 2 is held twice more by a pattern delay (EE2).
writer::ModuleSpec delayed_row_tune() {
  writer::PatternSpec a = pattern(8);
  a.cell(2, 2) = writer::effect(14, 0xE2);
  return tune_with({a}, {{0}});
}

struct RowsCase {
  const char* name;
  writer::ModuleSpec tune;
  int loops;
  std::vector<uint64_t> row_starts;  // frames at which rows start (5292 frames a row), in order
  uint64_t frames;                   // frames to play, a frame at a time
};

// The count at every frame heard is the number of row starts at or before it: polled after
// each frame, it grows by one exactly where a row starts, and by nothing else.
TEST(PlayerBounds, RowsPlayedCountsTheRowStartsUpToTheFrameHeard) {
  constexpr uint64_t ROW = 5292;
  std::vector<uint64_t> every_row;
  for (uint64_t row = 0; row < 40; ++row) every_row.push_back(row * ROW);
  const std::vector<RowsCase> cases = {
      // Rows 0..7, then the loop back to order 1 row 0, for ever: the count goes on growing.
      {"looping", looping_tune(), -1, every_row, 40 * ROW},
      // Row 5 stops the song: six rows, and none during the tail.
      {"stopping", stopping_tune(), 0, {0, ROW, 2 * ROW, 3 * ROW, 4 * ROW, 5 * ROW}, 8 * ROW},
      // Row 2 lasts three rows' time and counts once.
      {"pattern delay", delayed_row_tune(), 0, {0, ROW, 2 * ROW, 5 * ROW, 6 * ROW, 7 * ROW, 8 * ROW, 9 * ROW}, 12 * ROW},
  };
  for (const RowsCase& c : cases) {
    Module m(writer::write_module(c.tune));
    Player p(m.handle, config_for(0, 4096, c.loops));
    uint64_t rows = 99;
    ASSERT_EQ(kvt_player_get_rows_played(p.handle, &rows), KVT_OK);
    EXPECT_EQ(rows, 0u) << c.name << ": before the first frame";
    std::size_t started = 0;
    for (uint64_t frame = 0; frame < c.frames; ++frame) {
      if (p.render(1).empty()) break;
      while (started < c.row_starts.size() && c.row_starts[started] <= frame) ++started;
      ASSERT_EQ(kvt_player_get_rows_played(p.handle, &rows), KVT_OK);
      ASSERT_EQ(rows, started) << c.name << ": frame " << frame;
    }
    EXPECT_EQ(started, c.row_starts.size()) << c.name << ": every row was heard";
  }
  uint64_t rows = 0;
  EXPECT_EQ(kvt_player_get_rows_played(nullptr, &rows), KVT_ERROR_ARGUMENT);
  Module m(writer::write_module(looping_tune()));
  Player p(m.handle, config_for(0, 4096, 0));
  EXPECT_EQ(kvt_player_get_rows_played(p.handle, nullptr), KVT_ERROR_ARGUMENT);
}

// 8000 rows at speed 31 and tempo 32 (2.42 s a row): 5.4 hours without a stop or a repeat.
writer::ModuleSpec endless_tune() {
  writer::PatternSpec long_pattern = pattern(8000);
  long_pattern.cell(0, 2) = writer::effect(15, 31, 15, 32);
  return tune_with({long_pattern}, {{0}});
}

TEST(PlayerBounds, NoEndWithinFourHoursIsFourHoursAtTheRate) {
  Module m(writer::write_module(endless_tune()));
  for (const uint32_t rate : {8000u, 44100u, 192000u}) {
    const uint64_t four_hours = uint64_t{14400} * rate;
    kvt_song_length length;
    ASSERT_EQ(kvt_module_song_length(m.handle, 0, rate, &length), KVT_OK);
    EXPECT_EQ(length.kind, KVT_END_UNKNOWN) << rate;
    EXPECT_EQ(length.frames, four_hours) << rate;
    kvt_player_config config = config_for(0, 4096, 0);
    config.rate = rate;
    Player p(m.handle, config);
    EXPECT_EQ(kvt_player_end_frame(p.handle), static_cast<int64_t>(four_hours)) << rate;
  }
}

TEST(PlayerBounds, SeeksPastTheEndLandAtItAtOnceAndPastFourHoursWithoutEndAreRefused) {
  Module m(writer::write_module(looping_tune()));
  const std::vector<int16_t> start = Player(m.handle, config_for(0, 4096, 0)).render(20000);
  struct Case {
    const char* name;
    int loops;
    uint64_t target;
    kvt_error result;
    int64_t frame_after;  // -1: the end frame
  };
  const Case cases[] = {
      {"for ever, to the last frame of all", -1, UINT64_MAX, KVT_ERROR_ARGUMENT, 30000},
      {"for ever, a frame past 4 hours", -1, FOUR_HOURS_FRAMES + 1, KVT_ERROR_ARGUMENT, 30000},
      // 65535 passes of 7 rows reach past 4 hours: the end is the limit.
      {"65535 loops, to the last frame of all", 65535, UINT64_MAX, KVT_OK, -1},
      {"65535 loops, to the limit", 65535, FOUR_HOURS_FRAMES, KVT_OK, -1},
      {"no loop, far past the end", 0, uint64_t{1} << 40, KVT_OK, -1},
  };
  for (const Case& c : cases) {
    Player p(m.handle, config_for(0, 4096, c.loops));
    p.render(30000);
    EXPECT_EQ(kvt_player_seek(p.handle, c.target), c.result) << c.name;
    kvt_position position;
    ASSERT_EQ(kvt_player_get_position(p.handle, &position), KVT_OK);
    const int64_t end = kvt_player_end_frame(p.handle);
    EXPECT_EQ(position.frame, static_cast<uint64_t>(c.frame_after < 0 ? end : c.frame_after)) << c.name;
    if (c.frame_after < 0) {
      EXPECT_EQ(end, c.loops == 65535 ? static_cast<int64_t>(FOUR_HOURS_FRAMES) : static_cast<int64_t>(15 * 5292 + 3 * 44100))
          << c.name;
      EXPECT_EQ(position.ended, 1) << c.name;
      int16_t frame[2];
      EXPECT_EQ(kvt_player_render_s16(p.handle, frame, 1), 0) << c.name;
    }
    // Back to the start from there: the frames of a new player.
    ASSERT_EQ(kvt_player_seek(p.handle, 0), KVT_OK) << c.name;
    EXPECT_EQ(p.render(20000), start) << c.name;
  }
}

TEST(PlayerBounds, AnEndMovedLaterAfterASeekToItResumesWithTheRightFrames) {
  Module m(writer::write_module(looping_tune()));
  // Five passes end well after the fade of none.
  const std::vector<int16_t> all = Player(m.handle, config_for(0, 4096, 5)).render(TO_THE_END);
  Player p(m.handle, config_for(0, 4096, 0));
  p.render(1000);
  ASSERT_EQ(kvt_player_seek(p.handle, UINT64_MAX), KVT_OK);
  const int64_t end = kvt_player_end_frame(p.handle);
  ASSERT_EQ(kvt_player_set_loops(p.handle, 5), KVT_OK);
  const std::vector<int16_t> rest = p.render(TO_THE_END, 999);
  ASSERT_EQ(rest.size(), all.size() - 2 * static_cast<std::size_t>(end));
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + 2 * end));
}

TEST(PlayerBounds, APlayerForEverLearnsItsLoopPassesWhenItsLoopsAreSet) {
  Module m(writer::write_module(looping_tune()));
  Player p(m.handle, config_for(0, 4096, -1));
  p.render(static_cast<long>(15 * 5292 + 7 * 5292 + 10));
  kvt_position position;
  ASSERT_EQ(kvt_player_get_position(p.handle, &position), KVT_OK);
  // Created without looking for the song's end: no passes counted yet.
  EXPECT_EQ(position.loops_done, 0);
  ASSERT_EQ(kvt_player_set_loops(p.handle, -1), KVT_OK);
  ASSERT_EQ(kvt_player_get_position(p.handle, &position), KVT_OK);
  EXPECT_EQ(position.loops_done, 2);
  EXPECT_EQ(kvt_player_end_frame(p.handle), -1);
}

// Four channels with an echo from the start on every one, a note on each and no end.
std::vector<uint8_t> echo_bytes() {
  writer::ModuleSpec tune = looping_tune();
  tune.patterns[0].cell(0, 1) = writer::play(5, 4, 1);
  tune.patterns[0].cell(2, 2) = writer::play(3, 7, 1);
  tune.patterns[1].cell(4, 3) = writer::play(6, 0, 1);
  writer::EchoSpec echo;
  echo.channel_bytes.assign(4, 0);
  echo.delay = 200;
  tune.echo = echo;
  return writer::write_module(tune);
}

TEST(PlayerBounds, SeeksWhileACheckpointIsCopiedAndToTheStartGiveTheFramesOfANewPlayer) {
  Module m(echo_bytes());
  for (const uint32_t request : {4096u, 1000u, 100000u}) {
    kvt_player_config config = config_for(0, request, -1);
    const std::vector<int16_t> all = Player(m.handle, config).render(30 * 44100);
    Player p(m.handle, config);
    std::mt19937 random(request);
    uint64_t frame = 0;
    for (int i = 0; i < 60; ++i) {
      // A few small calls after a seek leave the copy of the checkpoint taken at the end of
      // the last mix call under way; the next seek back drops it.
      const long calls = std::uniform_int_distribution<long>(1, 40)(random);
      for (long c = 0; c < calls && frame + 256 <= all.size() / 2; ++c) {
        const std::vector<int16_t> got = p.render(256, 256);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), all.begin() + static_cast<long>(2 * frame)))
            << "request " << request << ", frame " << frame;
        frame += 256;
      }
      // Back anywhere, often before the first checkpoint after the start: the engine is made
      // anew there, over echo rings that held sound.
      frame = i % 3 == 0 ? std::uniform_int_distribution<uint64_t>(0, 40000)(random)
                         : std::uniform_int_distribution<uint64_t>(0, 20 * 44100)(random);
      ASSERT_EQ(kvt_player_seek(p.handle, frame), KVT_OK);
    }
  }
}

// Four channels with an echo on every one at a delay of 256 ms that jumps to 510 ms for a row
// every 1.92 s (rows 0 and 32 at 2646 frames a row) and to 300 ms once: the jumps land anywhere
// between the checkpoints, and some soon after one, when the echoes read back further than
// they did before it. Channel 0's echo is switched off and on again (an empty ring, written
// from its start) every four rows, often while a checkpoint is still being copied.
std::vector<uint8_t> moving_delay_bytes() {
  writer::ModuleSpec tune = writer::minimal_module();
  tune.num_channels = 4;
  writer::PatternSpec pattern;
  pattern.num_rows = 64;
  for (uint16_t row = 0; row < 64; row += 4) {
    for (uint16_t channel = 0; channel < 4; ++channel) {
      pattern.cell(row, channel) = writer::play(static_cast<uint8_t>(3 + (row + channel) % 3), (row + 5 * channel) % 12, 1);
    }
  }
  for (const uint16_t row : {0, 32}) {
    pattern.cell(row, 1).fx1(32, 255);
    pattern.cell(static_cast<uint16_t>(row + 1), 2).fx1(32, 128);
  }
  for (uint16_t row = 2; row < 62; row += 4) {
    pattern.cell(row, 0).fx1(31, 0x01);
    pattern.cell(static_cast<uint16_t>(row + 1), 0).fx1(31, 0x00);
  }
  pattern.cell(45, 3).fx1(32, 150);
  pattern.cell(46, 3).fx1(32, 128);
  pattern.cell(0, 0).fx2(15, 3);   // speed 3: a row is 2646 frames
  pattern.cell(62, 2).fx2(11, 0);  // back to order 0: no end
  tune.patterns.assign(1, pattern);
  tune.songs[0].orders = {0};
  writer::EchoSpec echo;
  echo.channel_bytes.assign(4, 0);
  tune.echo = echo;
  return writer::write_module(tune);
}

// Two channels with an echo on each, channel 1's at a delay of 0 from row 1 to row 40: a delay
// of 0 reads each ring slot just before writing it, the frame written a whole ring earlier, so
// a checkpoint must keep that ring whole.
std::vector<uint8_t> zero_delay_bytes() {
  writer::ModuleSpec tune = writer::minimal_module();
  tune.num_channels = 2;
  writer::PatternSpec pattern;
  pattern.num_rows = 64;
  for (uint16_t row = 0; row < 64; row += 4) {
    for (uint16_t channel = 0; channel < 2; ++channel) {
      pattern.cell(row, channel) = writer::play(static_cast<uint8_t>(3 + (row + channel) % 3), (row + 5 * channel) % 12, 1);
    }
  }
  pattern.cell(1, 1).fx1(32, 0);
  pattern.cell(41, 1).fx1(32, 128);
  pattern.cell(0, 0).fx2(15, 3);   // speed 3: a row is 2646 frames
  pattern.cell(62, 1).fx2(11, 0);  // back to order 0: no end
  tune.patterns.assign(1, pattern);
  tune.songs[0].orders = {0};
  writer::EchoSpec echo;
  echo.channel_bytes.assign(2, 0);
  tune.echo = echo;
  return writer::write_module(tune);
}

struct EchoSeekCase {
  const char* name;
  std::vector<uint8_t> (*bytes)();
};
void PrintTo(const EchoSeekCase& c, std::ostream* os) { *os << c.name; }

class EchoSeeks : public ::testing::TestWithParam<EchoSeekCase> {};

TEST_P(EchoSeeks, RandomSeeksGiveTheFramesOfStraightPlayback) {
  Module m(GetParam().bytes());
  // Small requests spread a checkpoint's copy of the rings over many of them.
  for (const uint32_t request : {4096u, 1000u, 44100u, 64u}) {
    const kvt_player_config config = config_for(0, request, -1);
    const std::vector<int16_t> all = Player(m.handle, config).render(60 * 44100);
    Player p(m.handle, config);
    p.render(55 * 44100, 4096);
    std::mt19937 random(request + 7);
    for (int i = 0; i < 80; ++i) {
      const uint64_t target = std::uniform_int_distribution<uint64_t>(0, 58 * 44100)(random);
      ASSERT_EQ(kvt_player_seek(p.handle, target), KVT_OK);
      const std::vector<int16_t> got = p.render(3000, 1000);
      ASSERT_EQ(got.size(), 6000u);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), all.begin() + static_cast<long>(2 * target)))
          << "request " << request << ", seek to " << target;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Delays, EchoSeeks,
                         ::testing::Values(EchoSeekCase{"Moving", moving_delay_bytes},
                                           EchoSeekCase{"ZeroForFortyRows", zero_delay_bytes}),
                         [](const ::testing::TestParamInfo<EchoSeekCase>& info) { return info.param.name; });

TEST(PlayerBounds, SeeksPreparedAheadGiveTheFramesOfStraightPlaybackFromWhereThePlayerWas) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int loops;
    uint64_t until;  // prepared up to
  };
  const Case cases[] = {
      {"moving delays for ever", moving_delay_bytes(), -1, 50 * 44100},
      {"echoes once to the end", echo_bytes(), 0, UINT64_MAX},
      {"demo once to the end", demo_bytes(), 0, UINT64_MAX},
  };
  for (const Case& c : cases) {
    Module m(c.bytes);
    const kvt_player_config config = config_for(0, 4096, c.loops);
    const std::vector<int16_t> all = Player(m.handle, config).render(60 * 44100);
    const auto total = static_cast<uint64_t>(all.size() / 2);
    Player p(m.handle, config);
    const std::vector<int16_t> before = p.render(10000, 999);
    ASSERT_TRUE(std::equal(before.begin(), before.end(), all.begin())) << c.name;
    ASSERT_EQ(kvt_player_prepare_seeks(p.handle, c.until), KVT_OK) << c.name;
    kvt_position position;
    ASSERT_EQ(kvt_player_get_position(p.handle, &position), KVT_OK);
    EXPECT_EQ(position.frame, 10000u) << c.name;
    const std::vector<int16_t> after = p.render(5000, 999);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), all.begin() + 20000)) << c.name;
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) {
      const uint64_t target = std::uniform_int_distribution<uint64_t>(0, std::min<uint64_t>(total, 50 * 44100) - 3000)(random);
      ASSERT_EQ(kvt_player_seek(p.handle, target), KVT_OK);
      const std::vector<int16_t> got = p.render(3000, 1000);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), all.begin() + static_cast<long>(2 * target)))
          << c.name << ", seek to " << target;
    }
  }
  Module m(moving_delay_bytes());
  Player p(m.handle, config_for(0, 4096, -1));
  EXPECT_EQ(kvt_player_prepare_seeks(p.handle, FOUR_HOURS_FRAMES + 1), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_prepare_seeks(nullptr, 0), KVT_ERROR_ARGUMENT);
}

TEST(PlayerBounds, ASeekToTheStartMakesTheEngineAnewWithoutAllocating) {
  Module m(echo_bytes());
  const kvt_player_config config = config_for(0, 4096, -1);
  const std::vector<int16_t> start = Player(m.handle, config).render(3 * 44100);
  Player p(m.handle, config);
  p.render(10 * 44100, 1000);
  kv3::alloc_reset_counters();
  ASSERT_EQ(kvt_player_seek(p.handle, 0), KVT_OK);
  const std::vector<int16_t> again = p.render(3 * 44100, 1000);
  EXPECT_EQ(kv3::alloc_calls(), 0u);
  EXPECT_EQ(again, start);
}

}  // namespace
