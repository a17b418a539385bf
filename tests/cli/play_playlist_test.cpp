// The player's file list and its --start times: moves, failures counted once, a shuffle that
// is a permutation, times as mm:ss or seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/play.h"
#include "cli/play_playlist.h"

namespace {

// Walks Playlist objects through chains of calls and feeds parse_time a table of texts. In the
// Playlist tests an expectation depends on the calls above it, so a step added or moved changes
// what later lines should see. The time cases share one parameterized body, which checks both the
// verdict and the frame count written through the pointer.
const std::vector<std::string> kFiles = {"a.kvt", "b.kvt", "c.kvt"};

TEST(Playlist, MovesForwardToTheEndAndBackToTheFirst) {
  Playlist list(kFiles);
  EXPECT_EQ(list.current(), "a.kvt");
  // At the first file a step back leaves the index at 0 but still turns the direction, which
  // next() turns forward again.
  list.previous();
  EXPECT_EQ(list.index(), 0u);
  EXPECT_TRUE(list.moving_back());
  list.next();
  list.next();
  EXPECT_EQ(list.current(), "c.kvt");
  EXPECT_FALSE(list.moving_back());
  list.previous();
  EXPECT_EQ(list.current(), "b.kvt");
  list.next();
  list.next();
  EXPECT_TRUE(list.at_end());
  // Index 3 is the list's size, one past the last file; next() there stays put instead of counting
  // on.
  list.next();
  EXPECT_EQ(list.index(), 3u);
}

TEST(Playlist, CountsEachFailingFileOnce) {
  Playlist list(kFiles);
  list.next();
  list.mark_failed();
  list.mark_failed();
  // Leaving b.kvt and coming back shows that a failure is remembered by file, not by visit: three
  // marks, one failure.
  list.previous();
  list.next();
  list.mark_failed();
  EXPECT_EQ(list.failures(), 1u);
  list.next();
  list.mark_failed();
  EXPECT_EQ(list.failures(), 2u);
}

TEST(Playlist, ShuffleIsAPermutationFixedBySeed) {
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back(std::to_string(i) + ".kvt");
  Playlist first(many);
  Playlist second(many);
  // Only this list moves before the shuffle, so index 0 afterwards shows that shuffle() returns to
  // the start.
  first.next();
  first.shuffle(7);
  second.shuffle(7);
  EXPECT_EQ(first.files(), second.files());
  EXPECT_EQ(first.index(), 0u);
  EXPECT_NE(first.files(), many);
  std::vector<std::string> sorted = first.files();
  std::vector<std::string> expected = many;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  Playlist other(many);
  other.shuffle(8);
  EXPECT_NE(other.files(), first.files());
}

struct TimeCase {
  const char* name;
  const char* text;
  uint32_t rate_hz;
  bool valid;
  uint64_t frames;
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class ParseTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ParseTime, MinutesAndSecondsOrSecondsInFramesRoundedDown) {
  // A value that no valid case expects: a refused text has to leave it untouched.
  uint64_t frames = 12345;
  EXPECT_EQ(parse_time(GetParam().text, GetParam().rate_hz, &frames), GetParam().valid);
  EXPECT_EQ(frames, GetParam().valid ? GetParam().frames : 12345u);
}

// Frames are seconds times rate, rounded down: 1:59.999 at 1000 Hz is 119999, and 0.00001 s at
// 44100 Hz is 0.441, so 0. Minutes may pass 59, but seconds after a colon need one or two digits
// below 60.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTime,
    ::testing::Values(TimeCase{"Seconds", "90", 44100, true, 3969000},
                      TimeCase{"DecimalSeconds", "2.5", 44100, true, 110250},
                      TimeCase{"RoundsDown", "0.00001", 44100, true, 0},
                      TimeCase{"MinutesSeconds", "1:30", 44100, true, 3969000},
                      TimeCase{"MinutesDecimalSeconds", "0:01.5", 8000, true, 12000},
                      TimeCase{"OneDigitSeconds", "2:5", 44100, true, 5512500},
                      TimeCase{"ManyMinutes", "125:00", 48000, true, 360000000},
                      TimeCase{"LastSecondOfAMinute", "1:59.999", 1000, true, 119999},
                      TimeCase{"SixtySeconds", "1:60", 44100, false, 0},
                      TimeCase{"ThreeDigitSeconds", "1:005", 44100, false, 0},
                      TimeCase{"NoSeconds", "1:", 44100, false, 0},
                      TimeCase{"NoMinutes", ":30", 44100, false, 0},
                      TimeCase{"TwoColons", "1:00:00", 44100, false, 0},
                      TimeCase{"Negative", "-5", 44100, false, 0},
                      TimeCase{"Letters", "1m", 44100, false, 0},
                      TimeCase{"Empty", "", 44100, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
