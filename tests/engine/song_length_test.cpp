// The song-length scanner against the rule it implements, walked tick by tick: the first row
// start whose state equals that of an earlier row start is the loop point, a stopped row
// boundary the stop, neither before the limit unknown. Random songs of jumps, breaks,
// pattern loops and delays, speed and tempo changes and stops, at several rates and limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/song_length.h"
#include "module_factory/module_writer.h"
#include "tests/support/module_fixtures.h"

namespace {

using namespace writer;

struct RowIndexFree {
  void operator()(KV3RowIndex* index) const { KV3_FreeRowIndex(index); }
};
using RowIndexPtr = std::unique_ptr<KV3RowIndex, RowIndexFree>;

std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t> key(
    const KV3RowState& s) {
  return {s.order, s.pattern, s.row, s.speed, s.tempo, s.loop_count, s.loop_order, s.loop_row, s.row_delay};
}

// Every row start's state noted in a map until one is met again.
KV3SongLength reference_length(const KV3Module* module, int32_t song, uint32_t rate, uint64_t limit) {
  KV3SongLength length{};
  length.kind = KV3SongEnd::UNKNOWN;
  length.frames = limit;
  KV3SongScan scan;
  KV3_ScanStart(&scan, module, song, rate);
  std::map<decltype(key(KV3RowState{})), uint64_t> seen;
  while (scan.frame < limit) {
    uint64_t start = 0;
    const KV3Boundary boundary = KV3_ScanTick(&scan, &start);
    if (boundary == KV3Boundary::STOPPED) {
      length.kind = KV3SongEnd::STOP;
      length.frames = start;
      return length;
    }
    if (boundary != KV3Boundary::ROW) continue;
    const auto [earlier, inserted] = seen.emplace(key(scan.row_state), start);
    if (inserted) continue;
    length.kind = KV3SongEnd::LOOP;
    length.frames = start;
    length.loop_frame = earlier->second;
    length.loop_state = scan.row_state;
    length.after_loop = scan;
    return length;
  }
  return length;
}

// A song of `patterns` patterns whose cells carry position effects at random.
ModuleSpec random_song(std::mt19937& random) {
  auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  ModuleSpec tune = minimal_module();
  tune.num_channels = static_cast<uint16_t>(2 * pick(1, 3));
  tune.patterns.clear();
  const int patterns = pick(1, 4);
  for (int p = 0; p < patterns; ++p) {
    PatternSpec pattern;
    pattern.num_rows = static_cast<uint16_t>(pick(1, 70));
    const int effects = pick(0, 6);
    for (int e = 0; e < effects; ++e) {
      const auto row = static_cast<uint16_t>(pick(0, pattern.num_rows - 1));
      const auto channel = static_cast<uint16_t>(pick(0, tune.num_channels - 1));
      uint8_t effect = 0;
      uint8_t param = 0;
      switch (pick(0, 7)) {
        case 0: effect = 11; param = static_cast<uint8_t>(pick(0, 5)); break;                 // jump
        case 1: effect = 13; param = static_cast<uint8_t>(pick(0, 0x75)); break;              // break
        case 2: effect = 14; param = static_cast<uint8_t>(0x60 + pick(0, 3)); break;          // loop
        case 3: effect = 14; param = static_cast<uint8_t>(0xE0 + pick(0, 3)); break;          // delay
        case 4: effect = 15; param = static_cast<uint8_t>(pick(1, 31)); break;                // speed
        case 5: effect = 15; param = static_cast<uint8_t>(pick(32, 255)); break;              // tempo
        case 6: effect = 15; param = 0; break;                                                // stop
        default: effect = 12; param = 30; break;                                              // volume
      }
      CellSpec& cell = pattern.cell(row, channel);
      if (pick(0, 1) == 0) {
        cell.fx1(effect, param);
      } else {
        cell.fx2(effect, param);
      }
    }
    tune.patterns.push_back(pattern);
  }
  std::vector<uint16_t> orders;
  const int num_orders = pick(1, 6);
  for (int o = 0; o < num_orders; ++o) orders.push_back(static_cast<uint16_t>(pick(0, patterns - 1)));
  tune.songs = {SongSpec{"random", orders}};
  return tune;
}

TEST(SongLength, ScannerFindsTheFirstRepeatedRowStartOfRandomSongs) {
  std::mt19937 random(23);
  int kinds[3] = {0, 0, 0};
  for (int round = 0; round < 1500; ++round) {
    const std::vector<uint8_t> bytes = write_module(random_song(random));
    int32_t error = 0;
    ModulePtr module(load_module_bytes(bytes, &error));
    ASSERT_NE(module, nullptr) << error;
    const uint32_t rate = round % 3 == 0 ? 8000 : round % 3 == 1 ? 44100 : 192000;
    // Short limits put loop points and stops on both sides of it.
    const uint64_t limit = round % 4 == 0 ? uint64_t{20} * rate : KV3_SongLengthLimit(rate);
    const KV3SongLength expected = reference_length(module.get(), 0, rate, limit);
    KV3SongLength got;
    ASSERT_TRUE(KV3_FindSongLength(module.get(), 0, rate, limit, &got));
    const std::string where = "round " + std::to_string(round) + " at " + std::to_string(rate) + " Hz";
    ASSERT_EQ(got.kind, expected.kind) << where;
    EXPECT_EQ(got.frames, expected.frames) << where;
    kinds[static_cast<int>(expected.kind)] += 1;
    if (expected.kind != KV3SongEnd::LOOP) continue;
    EXPECT_EQ(got.loop_frame, expected.loop_frame) << where;
    EXPECT_TRUE(got.loop_state == expected.loop_state) << where;
    EXPECT_TRUE(got.after_loop == expected.after_loop) << where;
    // The recurrences of the loop's state: tick by tick, and through the module's index.
    RowIndexPtr index(KV3_NewRowIndex(module.get()));
    KV3SongScan ticked = expected.after_loop;
    KV3SongScan indexed = expected.after_loop;
    for (int pass = 1; pass <= 4; ++pass) {
      const uint64_t frame = KV3_ScanToState(&ticked, expected.loop_state, limit);
      ASSERT_EQ(KV3_ScanToState(&indexed, expected.loop_state, limit, index.get()), frame) << where << " pass " << pass;
      if (frame == UINT64_MAX) break;
      EXPECT_TRUE(indexed == ticked) << where << " pass " << pass;
    }
  }
  // Every kind of end occurs.
  EXPECT_GT(kinds[0], 100);
  EXPECT_GT(kinds[1], 100);
  EXPECT_GT(kinds[2], 10);
}

// Rows without position effects are crossed in one go: the frames and the carried tick
// fraction equal those of the ticks one by one, also just after tempo changes.
TEST(SongLength, LongPlainRunsAtEveryTempoEndWhereTheTicksOneByOneDo) {
  for (const int tempo : {32, 33, 125, 127, 128, 200, 254, 255}) {
    for (const uint32_t rate : {8000u, 22050u, 44100u, 48000u, 192000u}) {
      ModuleSpec tune = minimal_module();
      tune.patterns.clear();
      PatternSpec pattern;
      pattern.num_rows = 4000;
      pattern.cell(0, 0).fx1(15, static_cast<uint8_t>(tempo)).fx2(15, 3);
      pattern.cell(1777, 1).fx1(15, 255);                   // a tempo change mid-pattern
      pattern.cell(1778, 1).fx1(15, static_cast<uint8_t>(tempo));
      pattern.cell(3998, 0).fx1(11, 0);                     // and back to the start
      tune.patterns.push_back(pattern);
      tune.songs = {SongSpec{"plain", {0}}};
      const std::vector<uint8_t> bytes = write_module(tune);
      int32_t error = 0;
      ModulePtr module(load_module_bytes(bytes, &error));
      ASSERT_NE(module, nullptr);
      const KV3SongLength expected = reference_length(module.get(), 0, rate, KV3_SongLengthLimit(rate));
      KV3SongLength got;
      ASSERT_TRUE(KV3_FindSongLength(module.get(), 0, rate, KV3_SongLengthLimit(rate), &got));
      ASSERT_EQ(expected.kind, KV3SongEnd::LOOP);
      ASSERT_EQ(got.kind, expected.kind);
      EXPECT_EQ(got.frames, expected.frames) << tempo << " " << rate;
      EXPECT_TRUE(got.after_loop == expected.after_loop) << tempo << " " << rate;
    }
  }
}

}  // namespace
