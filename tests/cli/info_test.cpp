// korvatune info and the command's usage handling, run as the built program on module files
// made with the module writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "korvatune/korvatune.h"
#include "module_factory/module_writer.h"
#include "tests/cli/run_program.h"

using namespace writer;

namespace {

// Each test builds a ModuleSpec, turns it into bytes with write_module, writes them into its own
// ScratchDir and runs the command on that path, then compares exit status, stdout and stderr,
// often as whole strings. The song length tests also load the same file through the library, so
// the command and the API are held to one set of numbers. Three statuses are pinned down: 0 for
// success, 1 for a file that does not load or output that cannot be written, and 2 for wrong
// arguments. Tables of cases drive the parameterized suites, and single tests cover what does not
// fit a table, such as several files at once, endless input and a full disk.
ProgramResult korvatune(const std::vector<std::string>& args) {
  return run_program(built_program("korvatune"), args);
}

// Two instruments with different loops, two sample widths, a song of three orders, two
// patterns, an attached volume envelope, a detached panning envelope that is off, echo on
// channels 1 and 4; the title and a name carry bytes outside printable ASCII.
ModuleSpec described_module() {
  ModuleSpec tune = minimal_module();
  // The revision is shown by its hexadecimal digits: 0x12 must come out as 12 in text and in JSON,
  // not as 18.
  tune.revision = 0x12;
  // One character for each conversion: the Latin-1 byte E9 must come out as the UTF-8 pair C3 A9,
  // and the quotes and the backslash must be escaped in both outputs.
  tune.name = std::string("Caf\xE9 \"Nord\" \\ 1");
  tune.instruments = {
      InstrumentSpec{"Lead", 1, 48, 8363, 16, 32, -32, 1},
      InstrumentSpec{std::string("Bass\x01"), 2, 64, 22050, 0, 8, 20, 2},
  };
  tune.samples = {sample16(std::vector<int32_t>(64, 100)), sample8(std::vector<int32_t>(10, -3))};
  // Pattern 0 is played twice, so the song has 64 + 16 + 64 = 144 rows. With the one repeated row
  // that makes 145 * 5292 = 767340 frames, the length both outputs expect; changing a row count or
  // an order changes it.
  tune.songs = {SongSpec{"Main", {0, 1, 0}}};
  tune.patterns.resize(2);
  tune.patterns[1].num_rows = 16;
  // Sustain B is left unset on purpose: the text must then say none and the JSON 65535. The three
  // points give a last_point of 2, as that field is an index and not a count.
  EnvelopeSpec volume;
  volume.instrument = 1;
  volume.sustain_a_on = true;
  volume.sustain_a = 1;
  volume.loop_on = true;
  volume.loop_start = 1;
  volume.loop_end = 2;
  volume.points = {{0, 64}, {10, 32}, {20, 0}};
  tune.volume_envelopes = {volume};
  // With no instrument set, this envelope belongs to nobody: the text says "no instrument" and the
  // JSON gives 65535. Its single point gives a last_point of 0 and checks the singular "1 point".
  EnvelopeSpec panning;
  panning.on = false;
  panning.points = {{0, 0}};
  tune.panning_envelopes = {panning};
  EchoSpec echo;
  // A zero byte means that the channel starts with echo, so 0, 1, 1, 0 reads as channels 1 and 4
  // in text and as 1, 0, 0, 1 in channel_echo.
  echo.channel_bytes = {0, 1, 1, 0};
  echo.delay = 32;
  echo.feedback = 100;
  echo.mix = 90;
  echo.cross = 200;
  tune.echo = echo;
  return tune;
}

// The whole text is compared, so spacing, blank lines and singular or plural words are part of
// what is fixed. The expected title changes to a raw string after the accented letter, which is
// why the backslashes there are the ones printed.
TEST(Info, DescribesEveryRecordForPeople) {
  ScratchDir dir;
  const std::string path = dir.file("described.kvt");
  write_file(path, write_module(described_module()));
  const ProgramResult result = korvatune({"info", path});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "File       " + path + "\n" + "Title      \"Caf\xC3\xA9 " + R"(\"Nord\" \\ 1"
Format     version 3, revision 12
Counts     2 instruments, 2 samples, 1 song, 2 patterns, 4 channels,
           1 volume envelope, 1 panning envelope

Songs
  0 "Main", 3 orders: 0 1 0
      stops at 0:17.40 (767340 frames)

Patterns (rows)
  0:64 1:16

Instruments
  1 "Lead"
      volume 48, panning -32, sample 1, base rate 8363 Hz
      loop forward, frames 16..47 (32 frames)
      volume envelope 0, panning envelope none
  2 "Bass\x01"
      volume 64, panning 20, sample 2, base rate 22050 Hz
      loop ping-pong, frames 0..7 (8 frames)
      volume envelope none, panning envelope none

Samples (frames)
  1: 64
  2: 10

Volume envelopes
  0: on, instrument 1, 3 points (position:value)
      0:64 10:32 20:0
      sustain A 1, sustain B none, loop points 1..2

Panning envelopes
  0: off, no instrument, 1 point (position:value)
      0:0
      sustain A none, sustain B none, loop none

Echo
  channels starting with echo: 1 4
  delay 32, feedback 100, mix 90, cross 200
)");
}

// The JSON keeps stored values where the text uses words: 65535 stands for an absent envelope,
// instrument or sustain point, and indexes start at 0. A song that stops has null in its three
// loop members, so a reader can tell "no loop" from a loop to frame 0.
TEST(Info, JsonUsesTheRecordFieldNames) {
  ScratchDir dir;
  const std::string path = dir.file("described.kvt");
  write_file(path, write_module(described_module()));
  const ProgramResult result = korvatune({"info", "--json", path});
  EXPECT_EQ(result.status, 0) << result.err;
  // One line: the song's 144 rows, and the first row once more after the order list wraps,
  // at 6 ticks of 882 frames.
  EXPECT_EQ(result.out,
            "{\"path\": \"" + path + "\", \"name\": \"Caf\xC3\xA9 " +
            R"(\"Nord\" \\ 1", "version": 3, "revision": 12, )"
            R"("num_instruments": 2, "num_samples": 2, "num_songs": 1, "num_patterns": 2, )"
            R"("num_channels": 4, "num_volume_envelopes": 1, "num_panning_envelopes": 1, )"
            R"("instruments": [{"name": "Lead", "volume": 48, "panning": -32, "type": 1, )"
            R"("volume_envelope": 0, "panning_envelope": 65535, "base_rate": 8363, )"
            R"("sample_index": 0, "loop_start": 16, "loop_length": 32, "flags": 1}, )"
            R"({"name": "Bass\u0001", "volume": 64, "panning": 20, "type": 1, )"
            R"("volume_envelope": 65535, "panning_envelope": 65535, "base_rate": 22050, )"
            R"("sample_index": 1, "loop_start": 0, "loop_length": 8, "flags": 2}], )"
            R"("samples": [{"length": 64}, {"length": 10}], )"
            R"("songs": [{"name": "Main", "num_orders": 3, "orders": [0, 1, 0], "end": "stop", )"
            R"("length_frames": 767340, "loop_frame": null, "loop_order": null, "loop_row": null}], )"
            R"("patterns": [{"num_rows": 64}, {"num_rows": 16}], )"
            R"("volume_envelopes": [{"instrument": 1, "last_point": 2, "loop_start": 1, )"
            R"("loop_end": 2, "sustain_a": 1, "sustain_b": 65535, "points": [)"
            R"({"position": 0, "value": 64}, {"position": 10, "value": 32}, )"
            R"({"position": 20, "value": 0}], "on": 1}], )"
            R"("panning_envelopes": [{"instrument": 65535, "last_point": 0, "loop_start": 65535, )"
            R"("loop_end": 65535, "sustain_a": 65535, "sustain_b": 65535, )"
            R"("points": [{"position": 0, "value": 0}], "on": 0}], )"
            R"("channel_echo": [1, 0, 0, 1], "echo_delay": 32, "echo_feedback": 100, )"
            R"("echo_mix": 90, "echo_cross": 200})"
            "\n");
}

// The empty side of each section: a missing title is the word none in text but null in JSON, not
// an empty string, and empty envelope lists are still printed. The echo settings appear with their
// defaults even though no channel starts with echo.
TEST(Info, ModuleWithoutTitleOrEnvelopes) {
  ScratchDir dir;
  const std::string path = dir.file("plain.kvt");
  write_file(path, write_module(minimal_module()));
  const ProgramResult text = korvatune({"info", path});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("Title      none\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Volume envelopes\n  none\n\nPanning envelopes\n  none\n"),
            std::string::npos);
  EXPECT_NE(text.out.find("channels starting with echo: none\n  delay 64, feedback 128, mix 128, "
                          "cross 255\n"),
            std::string::npos);
  const ProgramResult json = korvatune({"info", "--json", path});
  EXPECT_EQ(json.status, 0);
  // rfind with position 0 can match only at the very start, so this is a test for a prefix and not
  // a search through the output.
  EXPECT_EQ(json.out.rfind("{\"path\": \"" + path + "\", \"name\": null, ", 0), 0u) << json.out;
  EXPECT_NE(json.out.find(", \"volume_envelopes\": [], \"panning_envelopes\": [], "),
            std::string::npos);
}

// The change is applied to the spec before it is written, so a broken file differs from a loadable
// one in just that respect. The parameter is a plain function pointer: lambdas passed here cannot
// capture anything.
std::vector<uint8_t> module_bytes(void (*change)(ModuleSpec&)) {
  ModuleSpec tune = minimal_module();
  change(tune);
  return write_module(tune);
}

// One row and no notes.
ModuleSpec one_row_module() {
  ModuleSpec tune = minimal_module();
  // The shortest song: its row plays once and once more when the order list wraps, so the expected
  // length is 2 * 5292 = 10584 frames.
  tune.patterns[0].num_rows = 1;
  return tune;
}

// Song 0 plays pattern 0 (8 rows) and stops; song 1 plays it, then the first 3 rows of
// pattern 1, whose row 2 jumps back to order 1 for ever (a jump on the last row of the last
// order would stop the song).
ModuleSpec looping_module() {
  ModuleSpec tune = minimal_module();
  tune.patterns.resize(2);
  tune.patterns[0].num_rows = 8;
  // Four rows keep the jump on row 2 off the last row, where it would end the song. Row 3 is not
  // reached, so order 1 lasts 3 rows and song 1 is 8 + 3 = 11 rows long, with its loop point after
  // 8.
  tune.patterns[1].num_rows = 4;
  tune.patterns[1].cell(2, 0) = effect(11, 1);
  tune.songs = {SongSpec{"once", {0}}, SongSpec{"again", {0, 1}}};
  return tune;
}

// 6999 rows of 31 ticks at tempo 32 (3445 or 3446 frames a tick) before the jump back to the
// first row: the first recurrence lies past the 4-hour search.
ModuleSpec slow_module() {
  ModuleSpec tune = minimal_module();
  // One row more than is played, so that the jump on row 6998 is not on the last row. 6999 rows of
  // 31 ticks are 216969 ticks, about 747.5 million frames, while 4 hours at 44100 Hz are
  // 635040000. Fewer rows or a faster tempo could bring the loop within the search and change the
  // result.
  tune.patterns[0].num_rows = 7000;
  tune.patterns[0].cell(0, 0) = effect(15, 31, 15, 32);
  tune.patterns[0].cell(6998, 0) = effect(11, 0);
  return tune;
}

// The path is built from the source directory given at compile time, so the test does not depend
// on the directory it is started from.
std::string demo_path() { return std::string(KORVATUNE_SOURCE_DIR) + "/examples/demo.kvt"; }

// One expectation in three forms, which must be changed together. Without a loop the library gives
// -1 for order and row, and the JSON gives null.
struct SongLengthCase {
  kvt_song_length length;  // as the library gives it at 44100 Hz
  std::string line;        // info's line under the song
  std::string json;        // the song's members in info --json after "orders"
};

// The entries of songs are matched by position: entry 0 is checked against song 0 of the module,
// entry 1 against song 1.
struct LengthCase {
  const char* name;
  ModuleSpec (*module)();  // null: the demo module
  std::vector<SongLengthCase> songs;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of the type. A failure then shows the case's name instead of a dump of its
// contents.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class InfoLength : public ::testing::TestWithParam<LengthCase> {};

// A song of 6 ticks a row at 882 frames a tick is found stopped one row after the order list
// wraps; a loop point is the first row start whose state recurs.
TEST_P(InfoLength, EqualsTheLibrarysSongLengthInTextAndJson) {
  const LengthCase& c = GetParam();
  ScratchDir dir;
  std::string path = demo_path();
  // The builder runs only for cases that have one; otherwise the path stays on the demo module and
  // nothing is written.
  if (c.module != nullptr) {
    path = dir.file("song.kvt");
    write_file(path, write_module(c.module()));
  }
  // The library loads the very file the command gets, so a difference between them cannot come
  // from the input. The handle belongs to this test and is used until the last song has been
  // checked.
  kvt_module* module = nullptr;
  ASSERT_EQ(kvt_module_load_file(path.c_str(), &module), KVT_OK);
  const ProgramResult text = korvatune({"info", path});
  const ProgramResult json = korvatune({"info", "--json", path});
  ASSERT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(json.status, 0) << json.err;
  for (std::size_t s = 0; s < c.songs.size(); ++s) {
    SCOPED_TRACE("song " + std::to_string(s));
    const SongLengthCase& want = c.songs[s];
    kvt_song_length got{};
    // The frame counts depend on the rate: 44100 Hz is the one at which info states its lengths,
    // and at another rate the numbers would not be comparable.
    ASSERT_EQ(kvt_module_song_length(module, static_cast<int>(s), 44100, &got), KVT_OK);
    EXPECT_EQ(got.kind, want.length.kind);
    EXPECT_EQ(got.frames, want.length.frames);
    EXPECT_EQ(got.loop_frame, want.length.loop_frame);
    EXPECT_EQ(got.loop_order, want.length.loop_order);
    EXPECT_EQ(got.loop_row, want.length.loop_row);
    // The indent before and the line break after make this a match of the whole line, so extra
    // words at its end would fail.
    EXPECT_NE(text.out.find("\n      " + want.line + "\n"), std::string::npos) << text.out;
    // The bracket closes the orders list and the brace closes the song, so these members must come
    // directly after orders and be the last ones.
    EXPECT_NE(json.out.find("], " + want.json + "}"), std::string::npos) << json.out;
  }
  kvt_module_free(module);
}

// A row is 6 ticks of 882 frames, 5292 in all. Song "once" has 8 rows and one repeated, 9 * 5292 =
// 47628 frames, and 47628 / 44100 is the 1.08 seconds in its line. Song "again" ends after 11
// rows, at 58212, and returns to the start of its ninth row, 8 * 5292 = 42336. For the unknown
// end, frames is the search limit of 14400 * 44100, yet the JSON gives null, so that the limit is
// not taken for a length. The last argument names the tests, so case names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Songs, InfoLength,
    ::testing::Values(
        LengthCase{"OneRowStopsAfterItsRepeat", one_row_module,
                   {{{KVT_END_STOP, 2 * 5292, 0, -1, -1},
                     "stops at 0:00.24 (10584 frames)",
                     R"("end": "stop", "length_frames": 10584, "loop_frame": null, )"
                     R"("loop_order": null, "loop_row": null)"}}},
        LengthCase{"StopAndLoop", looping_module,
                   {{{KVT_END_STOP, 9 * 5292, 0, -1, -1},
                     "stops at 0:01.08 (47628 frames)",
                     R"("end": "stop", "length_frames": 47628, "loop_frame": null, )"
                     R"("loop_order": null, "loop_row": null)"},
                    {{KVT_END_LOOP, 11 * 5292, 8 * 5292, 1, 0},
                     "loops at 0:01.32 (58212 frames) back to order 1, row 0 (frame 42336)",
                     R"("end": "loop", "length_frames": 58212, "loop_frame": 42336, )"
                     R"("loop_order": 1, "loop_row": 0)"}}},
        LengthCase{"NoEndWithinTheSearch", slow_module,
                   {{{KVT_END_UNKNOWN, 635040000, 0, -1, -1},
                     "no end found within 4 hours",
                     R"("end": "unknown", "length_frames": null, "loop_frame": null, )"
                     R"("loop_order": null, "loop_row": null)"}}},
        LengthCase{"DemoSongs", nullptr,
                   {{{KVT_END_STOP, 2370816, 0, -1, -1},
                     "stops at 0:53.76 (2370816 frames)",
                     R"("end": "stop", "length_frames": 2370816, "loop_frame": null, )"
                     R"("loop_order": null, "loop_row": null)"},
                    {{KVT_END_LOOP, 1693440, 338688, 1, 0},
                     "loops at 0:38.40 (1693440 frames) back to order 1, row 0 (frame 338688)",
                     R"("end": "loop", "length_frames": 1693440, "loop_frame": 338688, )"
                     R"("loop_order": 1, "loop_row": 0)"}}}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

// Many files: one object per line in the order given, each naming its file as given; a file
// that does not load gives its line on stderr, the others still print, and the status is 1.
TEST(InfoJson, PrintsOneLinePerFileAndGoesOnPastAFailure) {
  ScratchDir dir;
  const std::string first = dir.file("first.kvt");
  const std::string missing = dir.file("missing.kvt");
  const std::string broken = dir.file("broken.kvt");
  const std::string last = dir.file("last.kvt");
  // The two bad files stand between two good ones, so the run has to go on after a failure and
  // still reach a file that loads. They fail in different ways, one at opening and one at its
  // version.
  write_file(first, write_module(looping_module()));
  write_file(broken, module_bytes([](ModuleSpec& s) { s.version = 4; }));
  ModuleSpec titled = minimal_module();
  titled.name = "Last";
  write_file(last, write_module(titled));

  const ProgramResult many = korvatune({"info", "--json", first, missing, broken, last});
  EXPECT_EQ(many.status, 1);
  EXPECT_EQ(many.err, "korvatune: " + missing +
                          ": cannot open the file: No such file or directory (loader error 1)\n"
                          "korvatune: " + broken + ": unsupported format version (loader error 4)\n");
  const ProgramResult alone_first = korvatune({"info", "--json", first});
  const ProgramResult alone_last = korvatune({"info", "--json", last});
  ASSERT_EQ(alone_first.status, 0);
  ASSERT_EQ(alone_last.status, 0);
  // Each good file is also run alone, and joining those outputs must give the combined one. This
  // shows that a failed file leaves nothing on stdout, not even an empty line, and that a file's
  // object does not depend on its neighbours.
  EXPECT_EQ(many.out, alone_first.out + alone_last.out);
  EXPECT_EQ(std::count(many.out.begin(), many.out.end(), '\n'), 2);
  EXPECT_EQ(alone_first.out.rfind("{\"path\": \"" + first + "\", \"name\": null, ", 0), 0u);
  EXPECT_EQ(alone_last.out.rfind("{\"path\": \"" + last + "\", \"name\": \"Last\", ", 0), 0u);
}

// The path is FILE as given, a relative one too, and a JSON string whatever its bytes.
TEST(InfoJson, PathIsTheFileAsGiven) {
  ScratchDir dir;
  const std::string path = dir.file("a \"b\".kvt");
  write_file(path, write_module(minimal_module()));
  const ProgramResult result = korvatune({"info", "--json", path});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string escaped;
  // The expected string is built from the real path because the scratch directory is known only at
  // run time. Quotes and backslashes get a backslash before them, so a "b".kvt becomes a
  // \"b\".kvt.
  for (const char c : path) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  EXPECT_EQ(result.out.rfind("{\"path\": \"" + escaped + "\", \"name\": null, ", 0), 0u)
      << result.out;
}

// In text too, many files print one after the other with a blank line between them, and a
// failure in the middle leaves the others printed.
TEST(Info, TextTakesManyFiles) {
  ScratchDir dir;
  const std::string first = dir.file("first.kvt");
  const std::string missing = dir.file("missing.kvt");
  const std::string last = dir.file("last.kvt");
  write_file(first, write_module(looping_module()));
  write_file(last, write_module(described_module()));
  const ProgramResult alone_first = korvatune({"info", first});
  const ProgramResult alone_last = korvatune({"info", last});
  ASSERT_EQ(alone_first.status, 0);
  ASSERT_EQ(alone_last.status, 0);
  const ProgramResult many = korvatune({"info", first, missing, last});
  EXPECT_EQ(many.status, 1);
  // There is exactly one blank line although a failed file lies between the two: the separator
  // goes between printed files, not after each argument.
  EXPECT_EQ(many.out, alone_first.out + "\n" + alone_last.out);
  EXPECT_EQ(many.err, "korvatune: " + missing +
                          ": cannot open the file: No such file or directory (loader error 1)\n");
}

// The kind is needed besides the bytes because an empty vector is not enough to tell cases apart:
// "Empty" is a file of no bytes, while "Missing" and "Directory" have no bytes to write at all.
struct LoadFailureCase {
  const char* name;
  std::vector<uint8_t> bytes;  // the file's bytes
  const char* kind;            // "file", "missing" (no file at all) or "directory"
  const char* words;           // what the line says
  int32_t code;                // the loader's code kept in the line
};
void PrintTo(const LoadFailureCase& c, std::ostream* os) { *os << c.name; }

class InfoLoadFailure : public ::testing::TestWithParam<LoadFailureCase> {};

TEST_P(InfoLoadFailure, SaysWhatTheFileIsAndKeepsTheLoaderCode) {
  const LoadFailureCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("broken.kvt");
  // For "missing" neither condition holds, so nothing is created and the path does not exist when
  // the command opens it.
  if (std::string(c.kind) == "file") write_file(path, c.bytes);
  if (std::string(c.kind) == "directory") std::filesystem::create_directory(path);
  // Both commands must report a bad file in the same words and with the same status, so each case
  // runs through both.
  for (const char* command : {"info", "render"}) {
    std::vector<std::string> args = {command, path};
    // render needs an output; without one it would stop at its arguments with a usage error and
    // not reach the file.
    if (std::string(command) == "render") args.insert(args.end(), {"-o", dir.file("a.wav")});
    const ProgramResult result = korvatune(args);
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.out, "") << command;
    EXPECT_EQ(result.err, "korvatune: " + path + ": " + c.words + " (loader error " +
                              std::to_string(c.code) + ")\n")
        << command;
  }
}

// The copy goes by the string's length, so zero bytes inside it are kept. The WAV case relies on
// this and gives its length of 16 explicitly, since a plain literal would end at the first zero.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Code and words do not map one to one. An empty file and the three bytes "KVT" both give code 5,
// but the empty one is called not a module, while the other matches the signature as far as it
// goes and is called cut short. Files whose first four bytes are something else give code 3.
INSTANTIATE_TEST_SUITE_P(
    Files, InfoLoadFailure,
    ::testing::Values(
        LoadFailureCase{"Missing", {}, "missing",
                        "cannot open the file: No such file or directory", 1},
        LoadFailureCase{"Directory", {}, "directory", "is a directory", 1},
        LoadFailureCase{"Empty", {}, "file", "not a Korvatune module (no KVT0 signature)", 5},
        LoadFailureCase{"Text", bytes_of("title: a song\nnotes: none\n"), "file",
                        "not a Korvatune module (no KVT0 signature)", 3},
        LoadFailureCase{"Wav", bytes_of(std::string("RIFF\x24\0\0\0WAVEfmt ", 16) +
                                        std::string(40, '\0')),
                        "file", "not a Korvatune module (no KVT0 signature)", 3},
        LoadFailureCase{"WrongMagic", module_bytes([](ModuleSpec& s) { s.magic[3] = '1'; }),
                        "file", "not a Korvatune module (no KVT0 signature)", 3},
        LoadFailureCase{"CutInsideTheSignature", bytes_of("KVT"), "file",
                        "read error or file cut short", 5},
        LoadFailureCase{"Version4", module_bytes([](ModuleSpec& s) { s.version = 4; }), "file",
                        "unsupported format version", 4},
        LoadFailureCase{"SongBeforeInfo", module_bytes([](ModuleSpec& s) {
                          // An explicit chunk list sets the order in the file. SONG comes before
                          // INFO here, which is enough for the refusal with code 6.
                          s.chunks = {chunk("SONG"), chunk("INFO"), chunk("INST"), chunk("PATT"),
                                      chunk("SMPL")};
                        }),
                        "file", "chunk before the INFO chunk", 6}),
    [](const ::testing::TestParamInfo<LoadFailureCase>& info) { return info.param.name; });

// A 16-bit sample of 2^30 - 16 frames in a chunk that claims to hold it passes the player's
// 1 GiB of data: the plugin's code 2, in words that do not blame the machine.
TEST(InfoLoadFailure, ModuleAboveTheDataLimitIsLargerThanThePlayerAccepts) {
  ModuleSpec tune = minimal_module();
  // The sample has a length but no data, so the size is only claimed. At 2 bytes a frame it comes
  // to 2^31 - 32 bytes, about twice the limit, and still fits a signed 32-bit number.
  tune.samples[0] = SampleSpec{2, {}, (int32_t{1} << 30) - 16};
  tune.chunks = default_layout(tune);
  // The layout is made first and then changed in its last chunk. 0x7FFFFFFF is 2^31 - 1, just 31
  // bytes more than the sample claims, so the sample does not overrun its chunk and the limit is
  // what refuses it.
  tune.chunks.back().declared_length = 0x7FFFFFFF;
  ScratchDir dir;
  const std::string path = dir.file("huge.kvt");
  write_file(path, write_module(tune));
  for (const char* command : {"info", "render"}) {
    std::vector<std::string> args = {command, path};
    if (std::string(command) == "render") args.insert(args.end(), {"-o", dir.file("a.wav")});
    const ProgramResult result = korvatune(args);
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.out, "") << command;
    EXPECT_EQ(result.err, "korvatune: " + path +
                              ": the module is larger than the player accepts (loader error 2)\n")
        << command;
  }
}

// A header and then zeros without end through standard input (an endless list of empty
// chunks) is refused after a bounded read, as too large, instead of being read for ever.
TEST(InfoLoadFailure, EndlessInputOnStandardInputIsRefused) {
  // After the script, "sh" becomes $0 and the words added below become "$@", so a command of
  // several words runs with its quoting intact. The doubled backslashes leave the octal escapes
  // for the shell's printf, which writes an 8-byte header with version 3. The pipeline's status is
  // that of its last command, so the status checked is korvatune's, and cat ends once nobody reads
  // from the pipe.
  std::vector<std::string> args = {"-c", "(printf 'KVT0\\003\\020\\0\\0'; cat /dev/zero) | \"$@\" info /dev/stdin",
                                   "sh"};
  for (const std::string& word : built_command("korvatune")) args.push_back(word);
  const ProgramResult result = run_program("/bin/sh", args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "korvatune: /dev/stdin: the module is larger than the player accepts (loader error 2)\n");
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* hint;  // the help the message points to
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class CommandUsage : public ::testing::TestWithParam<UsageCase> {};

// Wrong arguments give 2, apart from the 1 of a file that fails to load, so scripts can tell them
// apart. The quote and full stop around the hint make it match whole: "korvatune --help" does not
// pass where "korvatune info --help" is expected.
TEST_P(CommandUsage, ExitsWith2AndAHint) {
  const ProgramResult result = korvatune(GetParam().args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(std::string("Try '") + GetParam().hint + "'."), std::string::npos)
      << result.err;
}

// The hint follows how far the arguments were understood: a mistake in the command's name points
// to the main help, one after info to info's own help. The unknown option comes with a file name,
// and the status must still be 2, not that of a failed load.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, CommandUsage,
    ::testing::Values(UsageCase{"UnknownCommand", {"dance", "x.kvt"}, "korvatune --help"},
                      UsageCase{"HelpForUnknownCommand", {"help", "dance"}, "korvatune --help"},
                      UsageCase{"InfoWithoutFile", {"info"}, "korvatune info --help"},
                      UsageCase{"InfoUnknownOption", {"info", "--xml", "x.kvt"},
                                "korvatune info --help"},
                      UsageCase{"PlayHint", {"demo.kvt"}, "korvatune --help"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

struct HelpCase {
  const char* name;
  std::vector<std::string> args;
  const char* first_line;
};
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class CommandHelp : public ::testing::TestWithParam<HelpCase> {};

// Only the first line is compared, so the rest of a help text can change without touching these
// cases. Help that was asked for goes to stdout with nothing on stderr, the reverse of a usage
// error.
TEST_P(CommandHelp, GoesToStdoutWithStatus0) {
  const ProgramResult result = korvatune(GetParam().args);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')), GetParam().first_line);
}

// No arguments at all count as asking for the main help and not as a mistake, hence status 0.
// "help info" and "info --help" must begin alike.
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandHelp,
    ::testing::Values(HelpCase{"Main", {"--help"}, "usage: korvatune COMMAND [ARGS]"},
                      HelpCase{"NoCommand", {}, "usage: korvatune COMMAND [ARGS]"},
                      HelpCase{"HelpCommand", {"help"}, "usage: korvatune COMMAND [ARGS]"},
                      HelpCase{"Info", {"info", "--help"}, "usage: korvatune info [--json] FILE..."},
                      HelpCase{"HelpInfo", {"help", "info"}, "usage: korvatune info [--json] FILE..."},
                      HelpCase{"Render", {"render", "--help"},
                               "usage: korvatune render FILE -o OUT [options]"}),
    [](const ::testing::TestParamInfo<HelpCase>& info) { return info.param.name; });

// A module named as the command: the line says how to play it.
TEST(CommandUsage, ModuleAsTheCommandHintsAtPlay) {
  const ProgramResult result = korvatune({"demo.kvt"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "korvatune: unknown command 'demo.kvt'\n"
                        "To play it: korvatune play demo.kvt\n"
                        "Try 'korvatune --help'.\n");
  // The counterpart: a word that does not look like a module file gets the same error without the
  // line about play.
  const ProgramResult other = korvatune({"dance"});
  EXPECT_EQ(other.err, "korvatune: unknown command 'dance'\nTry 'korvatune --help'.\n");
}

// A help or version text that cannot be written is a failure, with the cause.
TEST(CommandHelp, IntoAFullDiskExitsWith1) {
  // The empty list is the call without arguments, which prints the main help and so has to notice
  // a failed write too.
  const std::vector<std::string> forms[] = {
      {"--help"}, {"--version"}, {}, {"help", "render"}, {"info", "--help"}, {"render", "--help"}};
  for (const std::vector<std::string>& args : forms) {
    // On Linux /dev/full opens normally and fails each write with "No space left on device".
    // Buffered output may meet that error only when it is flushed, so a program that does not
    // check the flush would exit with 0 here.
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const ProgramResult result = run_program_to(built_program("korvatune"), args, full);
    close(full);
    // The empty form has no first word, so args[0] must not be read for it.
    EXPECT_EQ(result.status, 1) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(result.err, "korvatune: standard output: No space left on device\n");
  }
}

// The command's version is the library's it was built with, and the header's.
TEST(CommandVersion, IsTheLibrarysVersion) {
  const ProgramResult result = korvatune({"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, std::string("korvatune ") + kvt_version() + "\n");
  // The function reports the library that is linked, the macro the header this test was compiled
  // with. Together with the check above, the command, the library and the header must agree on one
  // version.
  EXPECT_STREQ(kvt_version(), KVT_VERSION_STRING);
}

}  // namespace
