// The player's status line and tracker view as text: clocks, lengths with the loop point, the
// line cut to the terminal's width, cells in tracker notation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/play/status.h"

namespace {

// Checks the text the player shows, without a terminal: the inputs are plain structs and widths,
// and the outputs are compared as strings. The small formatters for clocks, lengths, channel lists
// and cells are tested by tables of cases. The status line tests start from a ready-made
// StatusInfo, change the fields they are about and ask for the line at a given width. The tracker
// tests do the same for rows of cells and the header above them, where the fixed cell width keeps
// the columns aligned.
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

// The cases stand at the points where the form changes: 44099 frames are still 0:00 and 44100 are
// 0:01, 3599 s is 59:59, and from an hour on the minutes get two digits, so 3605 s is 1:00:05.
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
  // An unknown end shows no time at all, although the struct does hold a frame count.
  EXPECT_EQ(format_length(kvt_song_length{KVT_END_UNKNOWN, 635040000, 0, -1, -1}, 44100), "?:??");
}

// The common starting point for the status line tests, a looping song heard partway through its
// first pass. Fields not set here keep StatusInfo's defaults, so a changed default can alter the
// expected lines.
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
  // The 100 extra frames must vanish in the rounding and leave 0:42.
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
            " x2  vol 12  [loop] [paused]");
}

TEST(StatusLine, ShowsNamesByTheCommandsOneReadingWithoutControlCharacters) {
  // Not UTF-8: each byte is a Latin-1 character; the escape never reaches the terminal.
  StatusInfo info = playing_info();
  info.title = shown_text("A\x1b[2J\xE9z");
  // The escape byte becomes the three bytes of U+FFFD and the Latin-1 byte E9 becomes C3 A9. With
  // the two spaces after the title that makes 12 bytes.
  EXPECT_EQ(status_line(info, 200).substr(0, 12), "A\xEF\xBF\xBD[2J\xC3\xA9z  ");
  // UTF-8 stays as it is, and a cut title counts characters, not bytes.
  info.title = shown_text("Caf\xC3\xA9 \xE2\x99\xAB night drive");
  EXPECT_EQ(info.title, "Caf\xC3\xA9 \xE2\x99\xAB night drive");
  // 35 columns are usable: 13 for the times with their gap and 8 for the volume leave 14 for the
  // title, which are 11 characters and three dots. Counting bytes would cut it earlier.
  const std::string cut = status_line(info, 36);
  EXPECT_EQ(cut, "Caf\xC3\xA9 \xE2\x99\xAB nigh...  0:42 / 1:05  vol 12");
  EXPECT_EQ(text_columns(cut), 35u);
  EXPECT_EQ(shown_text(nullptr), "");
}

// The line at each width: fields leave whole, least useful first, and the title takes what
// is left. The line never reaches the last column.
struct WidthCase {
  const char* name;
  // The terminal's full width; the line itself may have at most one column less.
  std::size_t columns;
  const char* line;
};
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class StatusLineWidth : public ::testing::TestWithParam<WidthCase> {};

// Fills every field of the line so that the width cases have something to drop. The song is on its
// second pass, hence a heard time of 1:10 beyond the length of 1:05, and the end frame at 98 s
// leaves 0:28. With 40 patterns the pattern number is padded to two digits.
StatusInfo paused_looping_info() {
  StatusInfo info = playing_info();
  info.file_count = 1;
  info.file_number = 1;
  info.num_patterns = 40;
  info.row = 36;
  info.end_frame = 44100 * 98;
  info.paused = true;
  info.loop_forever = false;
  info.loops_done = 1;
  info.heard_frame = 44100 * 70;
  return info;
}

TEST_P(StatusLineWidth, DropsWholeFieldsByUsefulness) {
  const std::string line = status_line(paused_looping_info(), GetParam().columns);
  EXPECT_EQ(line, GetParam().line);
  // The size in bytes serves as the width here because these lines are plain ASCII.
  EXPECT_LT(line.size(), GetParam().columns);
}

// The full line has 113 characters, so at 110 the single file's field goes and 103 remain. At 80
// the line without the loop time has exactly 80, one too many, and the passes go as well, leaving
// 77. At 40 the times, volume and flag take 31 of the 39 columns, which leaves 8 for "Night...".
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLineWidth,
    ::testing::Values(
        WidthCase{"Wide", 200,
                  "Night Shift  file 1/1  song 1/2  order 4/7 pattern  2 row 36  1:10 / 1:05"
                  " (loop 0:32) x1  -0:28  vol 12  [paused]"},
        WidthCase{"SingleFileGoesFirst", 110,
                  "Night Shift  song 1/2  order 4/7 pattern  2 row 36  1:10 / 1:05 (loop 0:32)"
                  " x1  -0:28  vol 12  [paused]"},
        WidthCase{"ThenThePattern", 100,
                  "Night Shift  song 1/2  order 4/7 row 36  1:10 / 1:05 (loop 0:32) x1  -0:28"
                  "  vol 12  [paused]"},
        WidthCase{"ThenTheLoopTime", 90,
                  "Night Shift  song 1/2  order 4/7 row 36  1:10 / 1:05 x1  -0:28  vol 12"
                  "  [paused]"},
        WidthCase{"ThenThePasses", 80,
                  "Night Shift  song 1/2  order 4/7 row 36  1:10 / 1:05  -0:28  vol 12  [paused]"},
        WidthCase{"ThenTheOrder", 70,
                  "Night Shift  song 1/2  row 36  1:10 / 1:05  -0:28  vol 12  [paused]"},
        WidthCase{"ASmallerFieldStaysWhereALargerOneNoLongerFits", 60,
                  "Night Shift  row 36  1:10 / 1:05  -0:28  vol 12  [paused]"},
        WidthCase{"TheTitleKeepsItsRoomBeforeTheRow", 50,
                  "Night Shift  1:10 / 1:05  -0:28  vol 12  [paused]"},
        WidthCase{"TheTitleCutToWhatIsLeft", 40, "Night...  1:10 / 1:05  vol 12  [paused]"},
        WidthCase{"TooNarrowForTheTitle", 35, "1:10 / 1:05  vol 12  [paused]"},
        WidthCase{"TooNarrowForTheFlagsLosesThemWhole", 20, "1:10 / 1:05  vol 12"},
        WidthCase{"NothingFits", 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusLine, NamesTheSongAfterTheTitleAndTheFileInItsField) {
  StatusInfo info = playing_info();
  info.song_name = "Intro";
  info.file_name = "night.kvt";
  EXPECT_EQ(status_line(info, 200).substr(0, 52),
            "Night Shift - Intro  file 2/3 night.kvt  song 1/2  o");
  // Without a title the file's name opens the line, and the song's name is left out.
  info.title = "";
  EXPECT_EQ(status_line(info, 200).substr(0, 30), "night.kvt  file 2/3  song 1/2 ");
}

TEST(StatusLine, AFileNameIsCutFromItsStart) {
  StatusInfo info = paused_looping_info();
  info.title = "";
  info.file_name = "a_rather_long_file_name.kvt";
  // The title at this width gets 8 columns too, but a file name keeps its end, so the extension
  // stays visible.
  EXPECT_EQ(status_line(info, 40), "...e.kvt  1:10 / 1:05  vol 12  [paused]");
  EXPECT_EQ(status_line(info, 200).substr(0, 29), "a_rather_long_file_name.kvt  ");
}

TEST(StatusLine, KeepsItsLayoutAsNumbersGrow) {
  // Rows, orders, files, songs and times are as wide as their largest value.
  StatusInfo early = paused_looping_info();
  early.file_count = 12;
  early.file_number = 3;
  early.num_orders = 12;
  early.order = 2;
  early.row = 5;
  early.pattern = 3;
  early.heard_frame = 44100 * 3;
  early.loops_done = 0;
  // A copy, so the two differ only in values whose maxima are the same: file 3 and 11 of 12, order
  // 2 and 10 of 12, row 5 and 63, pattern 3 and 39 of 40.
  StatusInfo late = early;
  late.file_number = 11;
  late.order = 10;
  late.row = 63;
  late.pattern = 39;
  late.heard_frame = 44100 * 61;
  // Narrow widths are included because a field dropped for one set of numbers and kept for the
  // other would also make the line jump.
  for (const std::size_t columns : {std::size_t{60}, std::size_t{80}, std::size_t{200}}) {
    const std::string a = status_line(early, columns);
    const std::string b = status_line(late, columns);
    EXPECT_EQ(a.size(), b.size()) << a << "\n" << b;
    EXPECT_EQ(a.find("vol "), b.find("vol ")) << a << "\n" << b;
  }
  EXPECT_NE(status_line(early, 200).find("file  3/12  song 1/2  order  2/12 pattern  3 row  5"
                                         "  0:03 / 1:05"),
            std::string::npos)
      << status_line(early, 200);
}

// After a stopped song the clock stays at its length, 0:03, although 9 s have been heard. The time
// left still counts down to the end frame: 13 s less 9 s gives -0:04.
TEST(StatusLine, ShowsTheTailOfAStoppedSongAsSuch) {
  StatusInfo info = playing_info();
  info.file_count = 1;
  info.file_number = 1;
  info.length = kvt_song_length{KVT_END_STOP, 44100 * 3, 0, -1, -1};
  info.heard_frame = 44100 * 9;
  info.end_frame = 44100 * 13;
  info.stopped = true;
  EXPECT_EQ(status_line(info, 200),
            "Night Shift  file 1/1  song 1/2  order 4/7 pattern 2 row 17  0:03 / 0:03  -0:04"
            "  vol 12  [tail]");
}

TEST(StatusLine, ShowsLoopRepeatAndMutes) {
  StatusInfo info = playing_info();
  info.loop_forever = true;
  info.end_frame = 44100 * 98;  // no time left is shown for a song that loops for ever
  info.repeat = Repeat::all;
  info.muted = {true, false, true, true, false, false};
  EXPECT_EQ(status_line(info, 200),
            "Night Shift  file 2/3  song 1/2  order 4/7 pattern 2 row 17  0:42 / 1:05 (loop 0:32)"
            "  vol 12  [loop] [repeat all] [mute 1,3-4]");
  info.repeat = Repeat::one;
  // Three of four channels are muted, so the line names the one still heard instead of listing the
  // others.
  info.muted = {true, true, false, true};
  EXPECT_NE(status_line(info, 200).find("  vol 12  [loop] [repeat one] [solo 3]"),
            std::string::npos);
}

struct ChannelsCase {
  const char* name;
  std::vector<bool> muted;
  const char* text;
};
void PrintTo(const ChannelsCase& c, std::ostream* os) { *os << c.name; }

class ChannelsText : public ::testing::TestWithParam<ChannelsCase> {};

TEST_P(ChannelsText, NamesTheMutedChannels) {
  EXPECT_EQ(channels_text(GetParam().muted), GetParam().text);
}

// Indices are 0-based and the text counts from 1, with neighbours joined into ranges. The solo
// form needs exactly one channel left sounding, so when both of two are muted the text is "mute
// 1-2".
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelsText,
    ::testing::Values(ChannelsCase{"NoChannels", {}, ""},
                      ChannelsCase{"NoneMuted", {false, false}, ""},
                      ChannelsCase{"OneMuted", {false, true, false, false}, "mute 2"},
                      ChannelsCase{"RunsJoined", {true, true, true, false, true, false, true, true},
                               "mute 1-3,5,7-8"},
                      ChannelsCase{"AllButOneIsASolo", {true, true, false, true}, "solo 3"},
                      ChannelsCase{"AllMuted", {true, true}, "mute 1-2"},
                      ChannelsCase{"TwelveChannels",
                               {false, false, false, false, false, false, false, false, false,
                                false, true, true},
                               "mute 11-12"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CellCase {
  const char* name;
  // As the cases below show, the values are the semitone, the octave, the instrument, then number
  // and parameter of the first effect and of the second.
  kvt_cell cell;
  const char* text;  // one effect shown
  const char* both;  // both effects shown
};
void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

class CellText : public ::testing::TestWithParam<CellCase> {};

TEST_P(CellText, InTrackerNotationWithOneOrBothEffects) {
  const std::string text = cell_text(GetParam().cell, false);
  EXPECT_EQ(text, GetParam().text);
  // Each cell must fill its fixed width even when empty, or the channels of the tracker view would
  // not line up.
  EXPECT_EQ(text.size(), cell_width(false));
  const std::string both = cell_text(GetParam().cell, true);
  EXPECT_EQ(both, GetParam().both);
  EXPECT_EQ(both.size(), cell_width(true));
}

// Numbers are in hexadecimal, so effect 35 with parameter 255 is 23FF. Semitone 0 is C only with
// an octave: octave 12 gives C-C, and octave 0 gives dots. Effect 0 is shown if its parameter is
// not zero. With room for one effect the first is shown, or the second if the first is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, CellText,
    ::testing::Values(
        CellCase{"Empty", {0, 0, 0, 0, 0, 0, 0}, "... .. ....", "... .. .... ...."},
        CellCase{"NoteAndInstrument", {1, 4, 1, 0, 0, 0, 0}, "C#4 01 ....", "C#4 01 .... ...."},
        CellCase{"LastSemitone", {11, 9, 255, 0, 0, 0, 0}, "B-9 FF ....", "B-9 FF .... ...."},
        CellCase{"KeyOff", {15, 1, 0, 0, 0, 0, 0}, "=== .. ....", "=== .. .... ...."},
        CellCase{"TwoEffects", {0, 0, 0, 12, 0x07, 14, 0xD2}, "... .. 0C07", "... .. 0C07 0ED2"},
        CellCase{"SecondEffectWhenFirstEmpty", {0, 0, 0, 0, 0, 35, 255}, "... .. 23FF",
                 "... .. .... 23FF"},
        CellCase{"ArpeggioIsEffectZeroWithAParameter", {0, 0, 0, 0, 0x37, 0, 0}, "... .. 0037",
                 "... .. 0037 ...."},
        CellCase{"OctaveAboveNineInHex", {0, 12, 3, 0, 0, 0, 0}, "C-C 03 ....",
                 "C-C 03 .... ...."}),
    [](const auto& info) { return std::string(info.param.name); });

// With one effect, n channels take 4 + 11n + (n - 1) = 12n + 3 columns, and one more must stay
// free. So 2 channels need 28 columns, and 100 columns hold 8, which take 99. With both effects it
// is 17n + 3, so 80 columns hold 4, which take 71.
TEST(TrackerView, FitsAsManyChannelsAsTheWidthAllowsWithoutTheLastColumn) {
  // 4 columns of row number, 11 (16 with both effects) per cell and a separator between cells.
  const struct {
    bool both_effects;
    std::size_t columns;
    std::size_t channels;
  } cases[] = {{false, 0, 0},  {false, 15, 0}, {false, 16, 1},  {false, 27, 1},
               {false, 28, 2}, {false, 80, 6}, {false, 100, 8}, {false, 124, 10},
               {true, 20, 0},  {true, 21, 1},  {true, 37, 1},   {true, 38, 2},
               {true, 80, 4},  {true, 100, 5}, {true, 200, 11}};
  for (const auto& c : cases) {
    EXPECT_EQ(tracker_channels(c.columns, c.both_effects), c.channels)
        << c.columns << " columns, both effects " << c.both_effects;
    const std::vector<kvt_cell> cells(c.channels, kvt_cell{});
    // With no channel the line would still hold the four columns of the row number, which do not
    // fit a width of 0.
    if (c.channels > 0) {
      EXPECT_LT(tracker_line(63, cells, c.both_effects).size(), c.columns);
    }
  }
}

TEST(TrackerView, LineHasRowNumberAndSeparatedCells) {
  const std::vector<kvt_cell> cells = {{0, 4, 1, 0, 0, 0, 0}, {0, 0, 0, 13, 0x16, 1, 2}};
  // The second cell has two effects, and the narrow form shows only 0D16. The row number is padded
  // to three places and followed by a space.
  EXPECT_EQ(tracker_line(7, cells, false), "  7 C-4 01 ....|... .. 0D16");
  EXPECT_EQ(tracker_line(7, cells, true), "  7 C-4 01 .... ....|... .. 0D16 0102");
  EXPECT_EQ(tracker_line(255, {}, false), "255 ");
}

// The number and its spaces take 3 columns of a cell, which leaves 8 bars in the narrow form and
// 13 in the wide one. A level of 16384 is half of full scale and gives 4 bars; a level of 1 would
// round to none but still shows one. Channel 3 has the same level, but being muted it shows the
// word instead.
TEST(TrackerView, HeaderNamesTheChannelsWithMetersOrMuted) {
  // A meter has a bar per eighth of full scale (11-character cells), rounded, and any sound
  // shows a bar.
  EXPECT_EQ(tracker_header({0, 32767, 1, 16384, 1}, {false, false, true, false, false}, false),
            "     1         | 2 ########| 3 muted   | 4 ####    | 5 #");
  // An empty list of mutes counts as no channel muted.
  EXPECT_EQ(tracker_header({32767}, {}, true), "     1 #############");
}

}  // namespace
