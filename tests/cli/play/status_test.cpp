// The player's status line and tracker view as text: clocks, lengths with the loop point, the
// line cut to the terminal's width, cells in tracker notation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/play/status.h"

namespace {

struct ClockCase {
  const char* name;
  uint64_t frames;
  uint32_t rate_hz;
  const char* text;
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class FormatClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(FormatClock, RoundsDownToWholeSeconds) {
  EXPECT_EQ(format_clock(GetParam().frames, GetParam().rate_hz), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatClock,
    ::testing::Values(ClockCase{"Zero", 0, 44100, "0:00"},
                      ClockCase{"OneFrameShortOfASecond", 44099, 44100, "0:00"},
                      ClockCase{"OneSecond", 44100, 44100, "0:01"},
                      ClockCase{"MinuteAndSeconds", 44100 * 75, 44100, "1:15"},
                      ClockCase{"OtherRate", 22050 * 61, 22050, "1:01"},
                      ClockCase{"LastSecondBeforeAnHour", 44100ull * 3599, 44100, "59:59"},
                      ClockCase{"HoursShowMinutesInTwoDigits", 44100ull * 3605, 44100, "1:00:05"},
                      ClockCase{"FourHourStream", 635040000, 44100, "4:00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatLength, MarksWhereALoopingSongGoesBack) {
  EXPECT_EQ(format_length(kvt_song_length{KVT_END_STOP, 44100 * 65, 0, -1, -1}, 44100), "1:05");
  EXPECT_EQ(format_length(kvt_song_length{KVT_END_LOOP, 44100 * 65, 44100 * 32, 2, 0}, 44100),
            "1:05 (loop 0:32)");
  EXPECT_EQ(format_length(kvt_song_length{KVT_END_UNKNOWN, 635040000, 0, -1, -1}, 44100), "?:??");
}

StatusInfo playing_info() {
  StatusInfo info;
  info.title = "Night Shift";
  info.file_number = 2;
  info.file_count = 3;
  info.song = 1;
  info.song_count = 2;
  info.order = 4;
  info.num_orders = 7;
  info.pattern = 2;
  info.row = 17;
  info.heard_frame = 44100 * 42 + 100;
  info.length = kvt_song_length{KVT_END_LOOP, 44100 * 65, 44100 * 32, 2, 0};
  info.gain_step = 12;
  return info;
}

TEST(StatusLine, ShowsEveryFieldInOrder) {
  EXPECT_EQ(status_line(playing_info(), 200),
            "Night Shift  file 2/3  song 1/2  order 4/7 pattern 2 row 17  0:42 / 1:05 (loop 0:32)"
            "  vol 12");
}

TEST(StatusLine, ShowsPassesPauseAndLoopForever) {
  StatusInfo info = playing_info();
  info.loops_done = 2;
  info.paused = true;
  info.loop_forever = true;
  EXPECT_EQ(status_line(info, 200),
            "Night Shift  file 2/3  song 1/2  order 4/7 pattern 2 row 17  0:42 / 1:05 (loop 0:32)"
            " x2  vol 12  [loop]  [paused]");
}

TEST(StatusLine, ShowsTitleBytesOutsidePrintableAsciiAsQuestionMarks) {
  StatusInfo info = playing_info();
  info.title = std::string("A\x1b[2J\xE9z", 7);
  EXPECT_EQ(status_line(info, 200).substr(0, 9), "A?[2J?z  ");
}

TEST(StatusLine, CutsTheTitleFirstThenTheEndAndNeverFillsTheLastColumn) {
  StatusInfo info = playing_info();
  info.title = "A rather long title of a module that goes on";
  const std::string full = status_line(info, 400);
  const std::string rest = full.substr(info.title.size());
  // Room for the rest and 20 title characters: the title is cut to 17 and "...".
  const std::string cut = status_line(info, rest.size() + 20 + 1);
  EXPECT_EQ(cut, "A rather long tit..." + rest);
  // Narrower than the rest: the title keeps 12 characters and the end goes.
  const std::string narrow = status_line(info, 40);
  EXPECT_EQ(narrow, ("A rather ..." + rest).substr(0, 39));
  EXPECT_EQ(status_line(info, 1), "");
}

struct CellCase {
  const char* name;
  kvt_cell cell;
  const char* text;
};
void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

class CellText : public ::testing::TestWithParam<CellCase> {};

TEST_P(CellText, ElevenCharactersInTrackerNotation) {
  const std::string text = cell_text(GetParam().cell);
  EXPECT_EQ(text, GetParam().text);
  EXPECT_EQ(text.size(), 11u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CellText,
    ::testing::Values(CellCase{"Empty", {0, 0, 0, 0, 0, 0, 0}, "... .. ...."},
                      CellCase{"NoteAndInstrument", {1, 4, 1, 0, 0, 0, 0}, "C#4 01 ...."},
                      CellCase{"LastSemitone", {11, 9, 255, 0, 0, 0, 0}, "B-9 FF ...."},
                      CellCase{"KeyOff", {15, 1, 0, 0, 0, 0, 0}, "=== .. ...."},
                      CellCase{"FirstEffect", {0, 0, 0, 10, 0x20, 15, 6}, "... .. 0A20"},
                      CellCase{"SecondEffectWhenFirstEmpty", {0, 0, 0, 0, 0, 35, 255},
                               "... .. 23FF"},
                      CellCase{"ArpeggioIsEffectZeroWithAParameter", {0, 0, 0, 0, 0x37, 0, 0},
                               "... .. 0037"},
                      CellCase{"OctaveAboveNineInHex", {0, 12, 3, 0, 0, 0, 0}, "C-C 03 ...."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrackerView, FitsAsManyChannelsAsTheWidthAllowsWithoutTheLastColumn) {
  // 4 columns of row number, 11 per cell and a separator between cells.
  const struct {
    std::size_t columns;
    std::size_t channels;
  } cases[] = {{0, 0}, {15, 0}, {16, 1}, {27, 1}, {28, 2}, {80, 6}, {100, 8}, {124, 10}};
  for (const auto& c : cases) {
    EXPECT_EQ(tracker_channels(c.columns), c.channels) << c.columns << " columns";
    const std::vector<kvt_cell> cells(c.channels, kvt_cell{});
    if (c.channels > 0) {
      EXPECT_LT(tracker_line(63, cells).size(), c.columns);
    }
  }
}

TEST(TrackerView, LineHasRowNumberAndSeparatedCells) {
  const std::vector<kvt_cell> cells = {{0, 4, 1, 0, 0, 0, 0}, {0, 0, 0, 13, 0x16, 0, 0}};
  EXPECT_EQ(tracker_line(7, cells), "  7 C-4 01 ....|... .. 0D16");
  EXPECT_EQ(tracker_line(255, {}), "255 ");
}

}  // namespace
