// korvatune render, run as the built program: the frames match what ovhost receives from the
// built plugin, lengths and rates come out as asked, a song played once ends after its tail.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korvatune/korvatune.h"
#include "module_factory/module_writer.h"
#include "tests/cli/run_program.h"

using namespace writer;

namespace {

// Runs the built programs on modules made by small builder functions, or on the demo song, and
// checks exit status, messages and output bytes. A builder returns a ModuleSpec, write_module
// turns it into file bytes, and a ScratchDir holds the module and the outputs. Reference audio
// comes from ovhost with the plugin, from a kvt_player inside the test process, or from a second
// render. Most expected lengths are written as sums of ticks, rows and seconds, so a change to a
// builder's rows or effects changes the numbers in the tables that use it.
constexpr uint32_t FRAME_BYTES = 4;  // 16-bit stereo

ProgramResult korvatune(const std::vector<std::string>& args) {
  return run_program(built_program("korvatune"), args);
}

ProgramResult ovhost(const std::vector<std::string>& args) {
  return run_program(built_program("ovhost"), args);
}

// A looped sample played on two channels with different pitches and pannings, an echo on one
// of them, and a tempo change, so that every frame and every split shows.
ModuleSpec sounding_module() {
  ModuleSpec tune = minimal_module();
  std::vector<int32_t> saw;
  // The ramp runs from -30000 to 199 x 300 - 30000 = 29700, so it stays inside the 16-bit range.
  for (int32_t i = 0; i < 200; ++i) saw.push_back(i * 300 - 30000);
  tune.samples = {sample16(saw), sample16(std::vector<int32_t>(500, 9000))};
  tune.instruments = {InstrumentSpec{"saw", 1, 64, 8363, 0, 200, -40, 1},
                      InstrumentSpec{"drop", 2, 50, 16000, 0, 0, 30, 0}};
  tune.patterns[0].num_rows = 16;
  // Effect 15 carries two settings, told apart by value: 140 here is a tempo, while the 31 in
  // slow_module is a number of ticks per row.
  tune.patterns[0].cell(0, 0) = play(4, 0, 1).fx2(15, 140);
  tune.patterns[0].cell(0, 1) = play(5, 7, 2);
  tune.patterns[0].cell(8, 1) = play(3, 4, 2);
  tune.patterns[0].cell(12, 0) = play(4, 5, 1);
  EchoSpec echo;
  echo.channel_bytes = {1, 0, 1, 1};
  tune.echo = echo;
  return tune;
}

// One row and no notes: the song stops 2 rows and one tick in, in silence.
ModuleSpec one_row_module() {
  ModuleSpec tune = minimal_module();
  // A row lasts 6 ticks of 882 frames, 5292 in all; the lengths expected below for this module and
  // those built on it rest on that.
  tune.patterns[0].num_rows = 1;
  return tune;
}

// frames is the whole length and request the size passed as --request; both programs get the same
// pair, because the way requests are split is part of what is compared.
struct Split {
  const char* name;
  uint32_t frames;
  uint32_t request;
};
// Google Test finds this overload through the parameter's namespace and prints the case name in a
// failure instead of the struct's raw bytes.
void PrintTo(const Split& c, std::ostream* os) { *os << c.name; }

class RenderMatchesPlugin : public ::testing::TestWithParam<Split> {};

TEST_P(RenderMatchesPlugin, SameBytesAsOvhostForTheSameRequests) {
  const Split c = GetParam();
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(sounding_module()));
  const std::string frames = std::to_string(c.frames);
  const std::string request = std::to_string(c.request);

  const ProgramResult rendered = korvatune({"render", module, "-o", dir.file("render.raw"),
                                            "--frames", frames, "--request", request, "--quiet"});
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  const ProgramResult hosted = ovhost({built_program("korvatune.ovp"), module, "--frames", frames,
                                       "--request", request, "-o", dir.file("host.raw")});
  ASSERT_EQ(hosted.status, 0) << hosted.err;
  // The whole line is compared, so a host that delivered fewer frames fails here, before the files
  // are looked at.
  EXPECT_EQ(hosted.out, "delivered=" + frames + " end=0 registered=1\n");

  const std::string render_bytes = read_file(dir.file("render.raw"));
  EXPECT_EQ(render_bytes.size(), std::size_t{c.frames} * FRAME_BYTES);
  // Two silent files would also be equal; one non-zero byte proves that the comparison below has
  // sound to work on.
  EXPECT_NE(render_bytes.find_first_not_of('\0'), std::string::npos) << "the module sounds";
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files, 400000 bytes each for
  // 100000 frames.
  EXPECT_TRUE(render_bytes == read_file(dir.file("host.raw")));
}

// In four of the five cases the length is no multiple of the request, so a remainder is left at
// the end: 100000 = 24 x 4096 + 1696, and 30000 = 34 x 881 + 46. OneFrame is the exception, with
// 3000 requests of a single frame.
INSTANTIATE_TEST_SUITE_P(Requests, RenderMatchesPlugin,
                         ::testing::Values(Split{"Default4096", 100000, 4096},
                                           Split{"Odd881", 30000, 881},
                                           Split{"WholeCapacity", 100000, 44100},
                                           Split{"AboveCapacity", 120000, 100000},
                                           Split{"OneFrame", 3000, 1}),
                         [](const ::testing::TestParamInfo<Split>& info) {
                           // The name becomes part of the test's name, so it has to be unique
                           // within the table and made of letters and digits.
                           return info.param.name;
                         });

// The demo song through its stop and into the stream after it, and a part of it in odd
// requests: the engine's short returns at the stop split the requests the same way in both.
TEST(RenderMatchesPlugin, DemoSongGivesTheSameBytesAsOvhost) {
  const std::string module = std::string(KORVATUNE_SOURCE_DIR) + "/examples/demo.kvt";
  // Song 0 stops at frame 2370816, so 2500000 frames take in 129184 more after the stop. The
  // second entry covers the first ten seconds, 441000 = 500 x 881 + 500.
  const Split splits[] = {{"WholeSong4096", 2500000, 4096}, {"Odd881", 441000, 881}};
  for (const Split& c : splits) {
    // One test body runs both splits, so the trace is what tells in a failure which of them was
    // running.
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string frames = std::to_string(c.frames);
    const std::string request = std::to_string(c.request);
    const ProgramResult rendered = korvatune({"render", module, "-o", dir.file("render.raw"),
                                              "--frames", frames, "--request", request,
                                              "--quiet"});
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const ProgramResult hosted = ovhost({built_program("korvatune.ovp"), module, "--frames",
                                         frames, "--request", request, "-o",
                                         dir.file("host.raw")});
    ASSERT_EQ(hosted.status, 0) << hosted.err;
    const std::string render_bytes = read_file(dir.file("render.raw"));
    EXPECT_EQ(render_bytes.size(), std::size_t{c.frames} * FRAME_BYTES);
    EXPECT_TRUE(render_bytes == read_file(dir.file("host.raw")));
  }
}

TEST(Render, StandardOutputGetsTheSameRawFrames) {
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(sounding_module()));
  const ProgramResult to_file =
      korvatune({"render", module, "-o", dir.file("song.raw"), "--frames", "20000", "-q"});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  // Quiet is left out here on purpose of the check: any status text on standard output would add
  // to the byte count and spoil the comparison.
  const ProgramResult to_stdout = korvatune({"render", module, "-o", "-", "--frames", "20000"});
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out.size(), 20000u * FRAME_BYTES);
  EXPECT_TRUE(to_stdout.out == read_file(dir.file("song.raw")));
}

// options go after the arguments that all cases share; rate and frames are what the finished
// file's header has to say.
struct Length {
  const char* name;
  std::vector<std::string> options;
  int rate;
  sf_count_t frames;
};
void PrintTo(const Length& c, std::ostream* os) { *os << c.name; }

class RenderLength : public ::testing::TestWithParam<Length> {};

TEST_P(RenderLength, WavHasTheFramesAndRateAsked) {
  const Length& c = GetParam();
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(sounding_module()));
  const std::string out = dir.file("song.wav");
  std::vector<std::string> args = {"render", module, "-o", out, "--quiet"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const ProgramResult result = korvatune(args);
  ASSERT_EQ(result.status, 0) << result.err;
  // libsndfile wants the format field to be zero when it opens a file for reading, unless the file
  // is raw.
  SF_INFO info{};
  SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
  // This has to stop the test: without an open file, info holds nothing to compare and there is no
  // handle to close.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.frames, c.frames);
  EXPECT_EQ(info.samplerate, c.rate);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  sf_close(file);
}

// Seconds become frames at the rate finally chosen, whichever option comes first: 2 x 8000 = 16000
// with --rate last, 1.5 x 22050 = 33075 with --rate first. A fraction of a frame is dropped:
// 0.00003 x 44100 = 1.323 gives 1.
INSTANTIATE_TEST_SUITE_P(
    Options, RenderLength,
    ::testing::Values(Length{"Frames", {"--frames", "12345"}, 44100, 12345},
                      Length{"HalfSecond", {"--seconds", "0.5"}, 44100, 22050},
                      Length{"SecondsRoundDown", {"--seconds", "0.00003"}, 44100, 1},
                      Length{"SecondsAtRate", {"--seconds", "2", "--rate", "8000"}, 8000, 16000},
                      Length{"RateAfterSeconds", {"--rate", "22050", "--seconds", "1.5"}, 22050,
                             33075}),
    [](const ::testing::TestParamInfo<Length>& info) { return info.param.name; });

// A 2-row pattern whose first row jumps back to order 0: the song never stops, and the state
// of its first row start comes back one row (5292 frames) later.
ModuleSpec endless_module() {
  ModuleSpec tune = minimal_module();
  tune.patterns[0].num_rows = 2;
  // The jump acts when its row is over, so a pass lasts the full row of 6 x 882 = 5292 frames and
  // the second row is not reached.
  tune.patterns[0].cell(0, 0) = effect(11, 0);
  return tune;
}

// 6999 rows of 31 ticks at tempo 32 before a jump back to the first row: the first
// recurrence lies past the 4-hour search, so no end is found.
ModuleSpec slow_module() {
  ModuleSpec tune = minimal_module();
  tune.patterns[0].num_rows = 7000;
  // A tick at tempo 32 lasts 2.5 / 32 s, so a row of 31 ticks takes about 2.42 s and 6999 rows
  // about 16951 s, or 4.7 hours. Fewer rows or a faster tempo could bring the loop inside the
  // search and change the case that uses this module.
  tune.patterns[0].cell(0, 0) = effect(15, 31, 15, 32);
  tune.patterns[0].cell(6998, 0) = effect(11, 0);
  return tune;
}

// One row with a looped note: the song stops, the note goes on sounding.
ModuleSpec ringing_module() {
  ModuleSpec tune = one_row_module();
  // A constant level, looped over its whole length, neither decays nor crosses zero, so no second
  // of the tail counts as quiet and the ten-second limit has to end it.
  tune.samples = {sample16(std::vector<int32_t>(64, 8000))};
  tune.instruments = {InstrumentSpec{"hum", 1, 64, 8363, 0, 64, 0, 1}};
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  return tune;
}

// module is a builder function, called when the test runs, so the table holds no finished module.
struct PlayOnceCase {
  const char* name;
  ModuleSpec (*module)();
  std::vector<std::string> options;
  uint32_t frames;                  // the rendering's length
  std::vector<std::string> stderr;  // found in this order: the closing line, a note
};
void PrintTo(const PlayOnceCase& c, std::ostream* os) { *os << c.name; }

class RenderPlayOnce : public ::testing::TestWithParam<PlayOnceCase> {};

// Without a length a song that stops plays to the end of the mix call in which the engine
// finds it stopped, then on until a second whose peak stays within +-32, or ten seconds of
// tail; a looping song up to its loop point, then 3 seconds of fade; a song with no end
// found up to --max-seconds.
// A one-row song is found stopped at the row boundary 12 ticks (12 x 882 frames) in, and
// KV3_Mix returns after one more tick unless the request ends first.
TEST_P(RenderPlayOnce, EndsAfterTheTailOrAtTheLimit) {
  const PlayOnceCase& c = GetParam();
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(c.module()));
  const std::string out = dir.file("song.raw");
  // No quiet option here, since the closing line on standard error is part of what is checked.
  std::vector<std::string> args = {"render", module, "-o", out};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const ProgramResult result = korvatune(args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(out).size(), std::size_t{c.frames} * FRAME_BYTES);
  // Each search starts where the last match began, so a note printed ahead of the closing line is
  // not found and the test fails.
  std::size_t from = 0;
  for (const std::string& part : c.stderr) {
    from = result.err.find(part, from);
    ASSERT_NE(from, std::string::npos) << part << " in " << result.err;
  }
}

// The stop at 12 x 882 = 10584 falls in the third request of 4096, which reaches to 12288, so the
// mix call returns at 13 x 882 = 11466; one quiet second makes 55566. With requests of 1000 the
// eleventh ends first, at 11000, which makes 55100. --max-seconds 0.5 cuts slow_module at 22050
// frames but leaves endless_module at 137592, because a loop that was found sets the end itself.
INSTANTIATE_TEST_SUITE_P(
    Songs, RenderPlayOnce,
    ::testing::Values(
        PlayOnceCase{"SilentTail", one_row_module, {"--request", "4096"}, 13 * 882 + 44100,
                     {"song.raw: 55566 frames (1.26 s at 44100 Hz), silent\n"}},
        PlayOnceCase{"SilentTailWholeCapacity", one_row_module, {"--request", "44100"},
                     13 * 882 + 44100, {"song.raw: 55566 frames (1.26 s at 44100 Hz), silent\n"}},
        PlayOnceCase{"StopInsideTheLastCall", one_row_module, {"--request", "1000"},
                     11000 + 44100, {"song.raw: 55100 frames (1.25 s at 44100 Hz), silent\n"}},
        PlayOnceCase{"RingingTailEndsAfterTenSeconds", ringing_module, {}, 13 * 882 + 441000,
                     {"song.raw: 452466 frames (10.26 s at 44100 Hz), peak 12699 (-8.2 dBFS)\n"}},
        PlayOnceCase{"LoopingSongFadesAfterItsLoopPoint", endless_module, {"--max-seconds", "0.5"},
                     5292 + 3 * 44100,
                     {"song.raw: 137592 frames (3.12 s at 44100 Hz), silent\n"}},
        PlayOnceCase{"SongWithNoEndFoundEndsAtMaxSeconds", slow_module, {"--max-seconds", "0.5"},
                     22050,
                     {"song.raw: 22050 frames (0.50 s at 44100 Hz), silent\n",
                      "song.kvt: song 0 has no end within 4 hours; rendering ended at 0:00.50 "
                      "(see --max-seconds)\n"}}),
    [](const ::testing::TestParamInfo<PlayOnceCase>& info) { return info.param.name; });

struct RenderMistake {
  const char* name;
  std::vector<std::string> options;  // after "render FILE"
};
void PrintTo(const RenderMistake& c, std::ostream* os) { *os << c.name; }

class RenderUsage : public ::testing::TestWithParam<RenderMistake> {};

TEST_P(RenderUsage, ExitsWith2AndAHint) {
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  // The module is a loadable one, so status 2 has to come from the options; a file that fails to
  // load gives status 1.
  write_file(module, write_module(minimal_module()));
  std::vector<std::string> args = {"render", module};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const ProgramResult result = korvatune(args);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("Try 'korvatune render --help'."), std::string::npos) << result.err;
}

// Numeric limits are tried just outside the range: 7999 and 192001 Hz, 600.001 s of fade, and
// 44099999955901 frames, one more than 999999999 x 44100. The largest unsigned 64-bit number is
// there to catch a check that wraps around. Loops and fade shape an end that the song decides, so
// they clash with a fixed length, even with a fade of 0. MissingValue works because these options
// come last on the command line.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, RenderUsage,
    ::testing::Values(RenderMistake{"NoOutput", {"--frames", "10"}},
                      RenderMistake{"UnknownOutputKind", {"-o", "song.mid"}},
                      RenderMistake{"FramesAndSeconds", {"-o", "a.raw", "--frames", "1", "--seconds", "1"}},
                      RenderMistake{"RateTooLow", {"-o", "a.raw", "--rate", "7999"}},
                      RenderMistake{"RateTooHigh", {"-o", "a.raw", "--rate", "192001"}},
                      RenderMistake{"RequestZero", {"-o", "a.raw", "--request", "0"}},
                      RenderMistake{"BadSeconds", {"-o", "a.raw", "--seconds", "1.2.3"}},
                      RenderMistake{"BadVolume", {"-o", "a.raw", "--volume", "loud"}},
                      RenderMistake{"MissingValue", {"-o", "a.raw", "--frames"}},
                      RenderMistake{"UnknownOption", {"-o", "a.raw", "--loop"}},
                      RenderMistake{"SongNotANumber", {"-o", "a.raw", "--song", "one"}},
                      RenderMistake{"NegativeSong", {"-o", "a.raw", "--song", "-1"}},
                      RenderMistake{"LoopsAboveTheLimit", {"-o", "a.raw", "--loops", "65536"}},
                      RenderMistake{"FadeAboveTenMinutes", {"-o", "a.raw", "--fade", "600.001"}},
                      RenderMistake{"FadeNotSeconds", {"-o", "a.raw", "--fade", "3s"}},
                      RenderMistake{"StartSecondsPastAMinute", {"-o", "a.raw", "--start", "1:60"}},
                      RenderMistake{"StartNotATime", {"-o", "a.raw", "--start", "soon"}},
                      RenderMistake{"LoopsWithFrames", {"-o", "a.raw", "--frames", "10", "--loops", "1"}},
                      RenderMistake{"FadeWithSeconds", {"-o", "a.raw", "--seconds", "1", "--fade", "0"}},
                      RenderMistake{"StartMinutesPastAnHour", {"-o", "a.raw", "--start", "1:60:00"}},
                      RenderMistake{"FramesPastTheLengthLimit",
                                    {"-o", "a.raw", "--frames", "44099999955901"}},
                      RenderMistake{"FramesFarPastTheLengthLimit",
                                    {"-o", "a.raw", "--frames", "18446744073709551615"}},
                      RenderMistake{"SecondsPastTheLengthLimit",
                                    {"-o", "a.raw", "--seconds", "9999999999"}},
                      RenderMistake{"SongWithAllSongs",
                                    {"--output-dir", "out", "--all-songs", "--song", "0"}}),
    [](const ::testing::TestParamInfo<RenderMistake>& info) { return info.param.name; });

TEST(Render, UnloadableFileAndUnwritableOutputExitWith1) {
  ScratchDir dir;
  const std::string missing = dir.file("missing.kvt");
  ProgramResult result = korvatune({"render", missing, "-o", dir.file("a.raw"), "--frames", "10"});
  EXPECT_EQ(result.status, 1);
  // rfind with position 0 can match only at the start, so this tests for a prefix: program name,
  // then the path at fault. The reason that follows stays open.
  EXPECT_EQ(result.err.rfind("korvatune: " + missing + ": ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find("(loader error 1)\n"), std::string::npos);

  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(minimal_module()));
  // The extension is a valid one and the directory does not exist, so the failure is in opening
  // the output, not in the usage.
  const std::string unwritable = dir.file("no-such-dir/a.wav");
  result = korvatune({"render", module, "-o", unwritable, "--frames", "10"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("korvatune: " + unwritable + ": ", 0), 0u) << result.err;
}

// ---- Songs, ends and starts, against the library's own player ----

std::string demo_path() { return std::string(KORVATUNE_SOURCE_DIR) + "/examples/demo.kvt"; }

// Everything a library player with these settings delivers, as raw little-endian bytes.
std::string library_render(const std::string& path, int song, int loops, uint32_t fade_ms,
                           uint32_t request_frames) {
  kvt_module* module = nullptr;
  // A failure is returned as text because ASSERT macros need a function returning void. Both texts
  // are 9 bytes long, no whole number of 4-byte frames, so they cannot equal a rendering.
  if (kvt_module_load_file(path.c_str(), &module) != KVT_OK) return "no module";
  kvt_player_config config;
  // The defaults go in first and the case's settings over them; in the other order they would be
  // lost.
  kvt_player_config_init(&config);
  config.song = song;
  config.loops = loops;
  config.fade_ms = fade_ms;
  config.request_frames = request_frames;
  kvt_player* player = nullptr;
  std::string bytes = "no player";
  if (kvt_player_new(module, &config, &player) == KVT_OK) {
    bytes.clear();
    std::vector<int16_t> frames(2 * 10000);
    // The result counts stereo frames, so twice as many samples are read from the buffer; zero or
    // a negative result ends the loop. Reading 10000 at a time matches neither request size in the
    // table, so equal bytes also show that the caller's buffer size does not alter the sound.
    for (long got; (got = kvt_player_render_s16(player, frames.data(), 10000)) > 0;) {
      for (long i = 0; i < 2 * got; ++i) {
        // The unsigned type gives the same two bytes on any host, low byte first: -2 becomes
        // 0xFFFE and is stored as FE FF.
        const auto value = static_cast<uint16_t>(frames[static_cast<std::size_t>(i)]);
        bytes += static_cast<char>(value & 0xFF);
        bytes += static_cast<char>(value >> 8);
      }
    }
  }
  // The player was made from the module, so it is released first.
  kvt_player_free(player);
  kvt_module_free(module);
  return bytes;
}

// The options and the last three fields state the same settings twice, for the program and for the
// library; change them together, or the two renders differ.
struct SongCase {
  const char* name;
  int song;
  std::vector<std::string> options;  // after "render DEMO -o OUT"
  int loops;                         // the library player's settings for the same render
  uint32_t fade_ms;
  uint32_t request_frames;
};
void PrintTo(const SongCase& c, std::ostream* os) { *os << c.name; }

class RenderSong : public ::testing::TestWithParam<SongCase> {};

// Song 1 of the demo loops after an intro: played once it ends at its loop point and fades.
TEST_P(RenderSong, EqualsTheLibrarysPlayerForTheSameSettings) {
  const SongCase& c = GetParam();
  ScratchDir dir;
  std::vector<std::string> args = {"render", demo_path(), "-o", dir.file("song.raw"), "-q"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const ProgramResult result = korvatune(args);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string rendered = read_file(dir.file("song.raw"));
  const std::string expected = library_render(demo_path(), c.song, c.loops, c.fade_ms, c.request_frames);
  EXPECT_EQ(rendered.size(), expected.size());
  EXPECT_TRUE(rendered == expected);
}

// The cases without --loops, --fade or --request pin the program's defaults: no extra loop, 3000
// ms of fade and requests of 4096 frames. In the second case --loops 1 means two passes and --fade
// 0.25 means 250 ms.
INSTANTIATE_TEST_SUITE_P(
    Demo, RenderSong,
    ::testing::Values(SongCase{"Song1PlayedOnce", 1, {"--song", "1"}, 0, 3000, 4096},
                      SongCase{"Song1TwoPassesShortFadeOddPieces", 1,
                               {"--song", "1", "--loops", "1", "--fade", "0.25", "--request", "881"},
                               1, 250, 881},
                      SongCase{"Song0PlayedOnceWithItsTail", 0, {}, 0, 3000, 4096}),
    [](const ::testing::TestParamInfo<SongCase>& info) { return info.param.name; });

struct EndCase {
  const char* name;
  ModuleSpec (*module)();          // null: the demo
  std::vector<std::string> options;
  int song;
  int loops;
  uint32_t fade_ms;
  int64_t frames;                  // the render's length
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class RenderLoopEnd : public ::testing::TestWithParam<EndCase> {};

// The loop point comes after N + 1 recurrences of the loop-start state, then fade_ms x rate
// / 1000 frames of fade: the length is the player's end frame.
TEST_P(RenderLoopEnd, LengthIsThePlayersEndFrame) {
  const EndCase& c = GetParam();
  ScratchDir dir;
  std::string path = demo_path();
  // Without a builder the path stays on the demo, and nothing is written to the scratch directory
  // but the rendering.
  if (c.module != nullptr) {
    path = dir.file("song.kvt");
    write_file(path, write_module(c.module()));
  }
  std::vector<std::string> args = {"render", path, "-o", dir.file("song.raw"), "-q"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const ProgramResult result = korvatune(args);
  ASSERT_EQ(result.status, 0) << result.err;

  kvt_module* module = nullptr;
  ASSERT_EQ(kvt_module_load_file(path.c_str(), &module), KVT_OK);
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.song = c.song;
  config.loops = c.loops;
  config.fade_ms = c.fade_ms;
  kvt_player* player = nullptr;
  ASSERT_EQ(kvt_player_new(module, &config, &player), KVT_OK);
  // The end is asked of a player that has rendered nothing, so it is worked out ahead of playing.
  // It is held against the table's number, and then the file's size is held against the same
  // number.
  const int64_t end = kvt_player_end_frame(player);
  kvt_player_free(player);
  kvt_module_free(module);
  EXPECT_EQ(end, c.frames);
  EXPECT_EQ(static_cast<int64_t>(read_file(dir.file("song.raw")).size()), c.frames * FRAME_BYTES);
}

// The first pass includes the intro and later ones do not: song 1 loops from frame 338688 to
// 1693440, so three more passes add 3 x 1354752, and with one second of fade the end is 5801796.
// Fades round down twice: 0.0015 s becomes 1 ms, and 44.1 frames become 44.
INSTANTIATE_TEST_SUITE_P(
    Loops, RenderLoopEnd,
    ::testing::Values(
        EndCase{"DefaultFade", endless_module, {}, 0, 0, 3000, 5292 + 132300},
        EndCase{"NoFadeCutsAtTheLoopPoint", endless_module, {"--fade", "0"}, 0, 0, 0, 5292},
        EndCase{"ThreePassesHalfSecond", endless_module, {"--loops", "2", "--fade", "0.5"}, 0, 2,
                500, 3 * 5292 + 22050},
        EndCase{"FadeMillisecondsRoundDown", endless_module, {"--fade", "0.0015"}, 0, 0, 1,
                5292 + 44},
        EndCase{"DemoSong1", nullptr, {"--song", "1"}, 1, 0, 3000, 1693440 + 132300},
        EndCase{"DemoSong1FourPasses", nullptr, {"--song", "1", "--loops", "3", "--fade", "1"}, 1,
                3, 1000, 1693440 + 3 * (1693440 - 338688) + 44100}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// whole and started describe the same render apart from --start and, with a fixed length, the
// number of seconds.
struct StartCase {
  const char* name;
  std::vector<std::string> whole;    // options of the render from the start
  std::vector<std::string> started;  // the same with --start
  uint64_t start_frame;              // where --start puts the first frame
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class RenderStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(RenderStart, EqualsTheTailOfARenderFromTheStart) {
  const StartCase& c = GetParam();
  ScratchDir dir;
  std::vector<std::string> whole = {"render", demo_path(), "-o", dir.file("whole.raw"), "-q"};
  whole.insert(whole.end(), c.whole.begin(), c.whole.end());
  std::vector<std::string> started = {"render", demo_path(), "-o", dir.file("started.raw"), "-q"};
  started.insert(started.end(), c.started.begin(), c.started.end());
  ASSERT_EQ(korvatune(whole).status, 0);
  const ProgramResult result = korvatune(started);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string all = read_file(dir.file("whole.raw"));
  // The whole render has to reach beyond the start frame: an empty tail would prove nothing, and
  // substr throws when its position lies past the end.
  ASSERT_GT(all.size(), c.start_frame * FRAME_BYTES);
  const std::string tail = read_file(dir.file("started.raw"));
  EXPECT_EQ(tail.size(), all.size() - c.start_frame * FRAME_BYTES);
  EXPECT_TRUE(tail == all.substr(c.start_frame * FRAME_BYTES));
}

// --frames and --seconds share one limit, 999999999 seconds: the longest length either can
// say is accepted, one frame more is not, and the message names the limit.
TEST(RenderLength, FramesAndSecondsShareOneLimit) {
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(minimal_module()));
  const ProgramResult frames =
      korvatune({"render", module, "-o", "/dev/null", "--frames", "44099999955901"});
  // The full text is compared, so the limit in the message has to follow the rate: 999999999 x
  // 44100 = 44099999955900.
  EXPECT_EQ(frames.err, "korvatune render: --frames takes a frame count from 0 to 44099999955900 "
                        "(999999999 seconds at 44100 Hz)\nTry 'korvatune render --help'.\n");
  const ProgramResult seconds =
      korvatune({"render", module, "-o", "/dev/null", "--seconds", "999999999.1"});
  EXPECT_EQ(seconds.err, "korvatune render: --seconds takes a number of seconds from 0 to "
                         "999999999, like 90 or 2.5\nTry 'korvatune render --help'.\n");
  // The limits themselves are lengths a render may ask for: the first frames of such a render
  // are those of any other (a closed pipe ends it at once).
  for (const char* length : {"--frames", "--seconds"}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // With the reading end closed before the program starts, its first write fails at once. Left
    // open with nobody reading, the pipe would fill up and the program would wait forever.
    close(ends[0]);
    const ProgramResult result = run_program_to(
        built_program("korvatune"),
        {"render", module, "-o", "-", length,
         std::string(length) == "--frames" ? "44099999955900" : "999999999"},
        ends[1]);
    close(ends[1]);
    // A reader that has gone away is a normal end, so the status is 0; a refused length would have
    // given 2.
    EXPECT_EQ(result.status, 0) << length << ": " << result.err;
  }
}

// The output name's message lists every extension with its dot.
TEST(RenderUsage, UnknownExtensionListsTheExtensions) {
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(minimal_module()));
  const ProgramResult result = korvatune({"render", module, "-o", dir.file("song.mid")});
  EXPECT_EQ(result.status, 2);
  // The list and its order are spelled out here, so a new output format needs this text changed as
  // well.
  EXPECT_EQ(result.err, "korvatune render: the output name must end in .wav, .flac, .ogg, .opus, "
                        ".mp3, .aiff, .w64, .raw (any case), or be - for raw on standard output; "
                        "or give --format\nTry 'korvatune render --help'.\n");
}

// 54.5 s is frame 2403450, 32634 past the stop of song 0 and so inside its tail. 12.345 s is
// 544414.5 frames, rounded down to 544414 = 617 x 881 + 837, in the middle of a request. --seconds
// counts from the start point: 5 s from 1:00 match the last 5 of 65.
INSTANTIATE_TEST_SUITE_P(
    Demo, RenderStart,
    ::testing::Values(
        StartCase{"Song1FromHalfAMinute", {"--song", "1"}, {"--song", "1", "--start", "0:30"},
                  30 * 44100},
        StartCase{"Song0IntoItsTailInSeconds", {}, {"--start", "54.5"}, 54 * 44100 + 22050},
        StartCase{"OddPiecesMidPiece", {"--song", "1", "--request", "881"},
                  {"--song", "1", "--request", "881", "--start", "0:12.345"}, 12 * 44100 + 15214},
        StartCase{"FixedLengthCountsFromTheStart", {"--seconds", "65"},
                  {"--start", "1:00", "--seconds", "5"}, 60 * 44100},
        StartCase{"HoursMinutesSeconds", {"--song", "1"}, {"--song", "1", "--start", "0:00:30.5"},
                  30 * 44100 + 22050},
        StartCase{"OtherRate", {"--song", "1", "--rate", "22050", "--fade", "0"},
                  {"--song", "1", "--rate", "22050", "--fade", "0", "--start", "10"},
                  10 * 22050}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// 41.40 x 44100 is exactly 1825740, the end frame itself, so the first case shows that a start
// equal to the end is already refused.
TEST(RenderStart, PastTheEndFailsAndLeavesNoFile) {
  ScratchDir dir;
  const std::string out = dir.file("late.raw");
  // Song 1 ends at its loop point plus 3 s of fade: 1825740 frames, 41.40 s.
  ProgramResult result = korvatune({"render", demo_path(), "-o", out, "--song", "1", "--start", "0:41.40"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "korvatune: " + demo_path() +
                            ": --start 0:41.40 lies at or past the end of song 1 (at 0:41.40)\n");
  EXPECT_FALSE(std::filesystem::exists(out));
  // Song 0 stops at 2370816 frames and its tail is found only by playing it.
  result = korvatune({"render", demo_path(), "-o", out, "--start", "5:00"});
  EXPECT_EQ(result.status, 1);
  // The message is checked only up to the minute, because the seconds depend on how long the tail
  // turns out to be.
  EXPECT_NE(result.err.find(": --start 5:00 lies at or past the end of song 0 (at 0:"),
            std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(RenderSong, OutOfRangeIsAUsageErrorNamingTheCount) {
  ScratchDir dir;
  const ProgramResult result = korvatune({"render", demo_path(), "-o", dir.file("a.raw"), "--song", "2"});
  // The song count is known only once the module has loaded, yet a wrong number still counts as a
  // usage error, status 2 with the hint, and no output file may be left behind.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "korvatune render: --song 2 is out of range: " + demo_path() +
                            " has 2 songs (0..1)\nTry 'korvatune render --help'.\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.raw")));
}

}  // namespace
