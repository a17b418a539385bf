// korvatune play, run as the built program through SDL's disk driver, which writes to a file
// exactly what the player hands the device (without waiting in real time): the bytes equal
// those of korvatune render with 4096-frame requests, then silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "korvatune/korvatune.h"
#include "tests/cli/play/library_bytes.h"
#include "tests/cli/run_program.h"

namespace {

// Runs the built program as a child process and checks its exit status, its messages and the sound
// it hands to the device. The playing tests set SDL's environment variables in this process for
// the child to inherit, read the device file once the child has ended, and let expect_played
// compare it with bytes from a render run or from the library itself. These variables belong to
// the whole process, so they must be removed again before another test runs. The usage and help
// tests need no device and are built with or without sound support.
const std::string kDemo = std::string(KORVATUNE_SOURCE_DIR) + "/examples/demo.kvt";
const std::string kExample = std::string(KORVATUNE_SOURCE_DIR) + "/examples/example.kvt";
// Two channels of two bytes each. Frame numbers are multiplied by this to index the byte strings,
// so frame 33075 starts at byte 132300.
constexpr std::size_t kFrameBytes = 4;  // signed 16-bit stereo

ProgramResult korvatune(const std::vector<std::string>& args) {
  return run_program(built_program("korvatune"), args);
}

#if KORVATUNE_SOUND_DEVICE

// Plays `args` through the disk driver into `device_file`.
ProgramResult play_to_file(const std::string& device_file, const std::vector<std::string>& args) {
  // The last argument makes setenv replace a value already in the environment, so the caller's own
  // SDL settings cannot redirect the sound.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", device_file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  std::vector<std::string> words = {"play"};
  words.insert(words.end(), args.begin(), args.end());
  ProgramResult result = korvatune(words);
  // Removed before returning, because the render runs that follow and the tests that pick another
  // driver share this environment.
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
  return result;
}

// Renders the same arguments through the program's own render command to standard output. The
// request size matches the 4096-frame pieces the player uses, and the bytes are compared as
// samples, so nothing else may be mixed into them.
std::string render_bytes(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"render"};
  words.insert(words.end(), args.begin(), args.end());
  words.insert(words.end(), {"-o", "-", "--request", "4096", "--quiet"});
  const ProgramResult result = korvatune(words);
  // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// The device got silence (SDL plays it while the device is still paused, before the first
// file starts), then exactly `expected`, then only silence.
void expect_played(const std::string& played, const std::string& expected) {
  ASSERT_EQ(played.size() % kFrameBytes, 0u);
  // The length of the silence before the song is not known, so the two strings are lined up by
  // their first non-zero byte. If expected begins with 8 zero bytes and played with 4104, the song
  // starts at byte 4096.
  const std::size_t sound_in_expected = expected.find_first_not_of('\0');
  ASSERT_NE(sound_in_expected, std::string::npos) << "nothing but silence to compare";
  const std::size_t sound_played = played.find_first_not_of('\0');
  ASSERT_NE(sound_played, std::string::npos) << "the device got only silence";
  // Both positions are unsigned: without this check, a song whose leading silence was cut short
  // would make the subtraction below wrap to a huge offset.
  ASSERT_GE(sound_played, sound_in_expected);
  const std::size_t at = sound_played - sound_in_expected;
  // An offset that is not a whole number of frames would mean the samples are shifted by a byte or
  // a channel.
  EXPECT_EQ(at % kFrameBytes, 0u);
  // Must hold before std::mismatch, which reads as many bytes from played as expected has and does
  // not check for its end.
  ASSERT_GE(played.size(), at + expected.size());
  // Whole-string comparison would print megabytes; report the first difference instead.
  const auto mismatch = std::mismatch(expected.begin(), expected.end(), played.begin() + at);
  EXPECT_EQ(mismatch.first, expected.end())
      << "first difference at frame " << (mismatch.first - expected.begin()) / kFrameBytes;
  // Trailing silence is allowed but not required: when played ends exactly with the song, the
  // search starts at its end and finds nothing.
  EXPECT_EQ(played.find_first_not_of('\0', at + expected.size()), std::string::npos)
      << "sound after the end";
}

// SDL's disk driver announces itself on stderr; no message of the player's own may be there.
void expect_no_messages(const ProgramResult& result) {
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.find("korvatune: "), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("korvatune play: "), std::string::npos) << result.err;
}

TEST(PlayDevice, DemoReachesTheDeviceAsRenderWritesIt) {
  ScratchDir dir;
  const ProgramResult result = play_to_file(dir.file("device.raw"), {kDemo});
  EXPECT_EQ(result.status, 0) << result.err;
  expect_no_messages(result);
  expect_played(read_file(dir.file("device.raw")), render_bytes({kDemo}));
}

// One set of options for the parameterised test below; the name becomes part of the test's name
// and of its failure output.
struct OptionCase {
  const char* name;
  std::vector<std::string> options;  // given to play and to render alike
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class PlayDeviceOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(PlayDeviceOptions, ReachThePlayerAsTheyReachRender) {
  ScratchDir dir;
  std::vector<std::string> args = {kExample};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const ProgramResult result = play_to_file(dir.file("device.raw"), args);
  EXPECT_EQ(result.status, 0) << result.err;
  expect_no_messages(result);
  // The same argument list goes to both commands, so an option that play lost or read differently
  // shows up as differing bytes.
  expect_played(read_file(dir.file("device.raw")), render_bytes(args));
}

// Case names may hold only letters and digits to be valid in GoogleTest test names, hence
// RateAndVolume in one word.
INSTANTIATE_TEST_SUITE_P(Cases, PlayDeviceOptions,
                         ::testing::Values(OptionCase{"Volume", {"--volume", "-7"}},
                                           OptionCase{"Rate", {"--rate", "22050"}},
                                           OptionCase{"RateAndVolume", {"--rate", "48000", "--volume", "30"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayDevice, LoopingSongPlaysItsPassesAndFadeAsTheLibraryRendersThem) {
  ScratchDir dir;
  // Song 1 of the demo loops: two passes, then the fade.
  const ProgramResult result =
      play_to_file(dir.file("device.raw"), {kDemo, "--song", "1", "--loops", "1"});
  EXPECT_EQ(result.status, 0) << result.err;
  expect_no_messages(result);
  const std::string expected = library_bytes(kDemo, 1, 1);
  // Guards the comparison below: if one more loop did not lengthen the output, a player that
  // ignored --loops could still pass.
  EXPECT_GT(expected.size(), library_bytes(kDemo, 1, 0).size());
  expect_played(read_file(dir.file("device.raw")), expected);
}

TEST(PlayDevice, MuteAndSoloLeaveOutTheirChannelsAsTheLibraryDoes) {
  // The example has 4 channels; --solo keeps its channels but those --mute names.
  const struct {
    std::vector<std::string> options;
    // Worked out by hand from the options. In the last case --solo 1-2 leaves channels 1 and 2
    // sounding and --mute 2 takes away the second, so indices 1, 2 and 3 are silent.
    std::vector<int> muted;  // 0-based
  } cases[] = {
      {{"--mute", "2"}, {1}},
      {{"--mute", "1,3-4"}, {0, 2, 3}},
      {{"--solo", "3"}, {0, 1, 3}},
      {{"--solo", "1-2", "--mute", "2"}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so no run can be judged by the device file of the one before.
    ScratchDir dir;
    std::vector<std::string> args = {kExample};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult result = play_to_file(dir.file("device.raw"), args);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string expected = library_bytes(kExample, 0, 0, c.muted);
    EXPECT_NE(expected, library_bytes(kExample, 0, 0)) << "the mutes change nothing";
    expect_played(read_file(dir.file("device.raw")), expected);
  }
}

// Compares the seek with the tail of a render from the beginning, so the player must reach the
// very state that playing up to that point gives. Frame 33075 lies 307 frames into the ninth piece
// (8 x 4096 = 32768), which shows up a seek that stops at a piece boundary.
TEST(PlayDevice, StartSeeksExactlyToTheFrame) {
  ScratchDir dir;
  // 1.5 s at 22050 Hz is frame 33075, not a multiple of the 4096-frame pieces.
  const ProgramResult result =
      play_to_file(dir.file("device.raw"), {kExample, "--rate", "22050", "--start", "0:01.5"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string whole = render_bytes({kExample, "--rate", "22050"});
  // Makes sure that something is left after the start point; substr would throw if the offset lay
  // beyond the end.
  ASSERT_GT(whole.size(), 33075 * kFrameBytes);
  expect_played(read_file(dir.file("device.raw")), whole.substr(33075 * kFrameBytes));
}

// `first` then `second` on the device, with silence before, between and after.
void expect_played_in_turn(const std::string& played, const std::string& first,
                           const std::string& second) {
  const std::size_t first_at = played.find(first);
  ASSERT_NE(first_at, std::string::npos) << "the first is not played";
  // The search starts after the last byte of the first, so the two cannot overlap and their order
  // is fixed.
  const std::size_t second_at = played.find(second, first_at + first.size());
  ASSERT_NE(second_at, std::string::npos) << "the second is not played after the first";
  // Rebuilds the whole sequence with zeros in the gap, so expect_played also proves that the gap
  // is silent. With the first at byte 8192, 1000 bytes long, and the second at 9592, the gap is
  // 400 bytes.
  expect_played(played, first + std::string(second_at - first_at - first.size(), '\0') + second);
}

// The same file is given twice, so only the start time can make the two playings differ. No --rate
// is given, and 1.5 s at 44100 Hz is frame 66150.
TEST(PlayDevice, StartAppliesToTheFirstSongOnly) {
  ScratchDir dir;
  const ProgramResult result =
      play_to_file(dir.file("device.raw"), {kExample, kExample, "--start", "1.5"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string whole = render_bytes({kExample});
  ASSERT_GT(whole.size(), 66150 * kFrameBytes);
  expect_played_in_turn(read_file(dir.file("device.raw")), whole.substr(66150 * kFrameBytes),
                        whole);
}

TEST(PlayDevice, StartPastTheEndFailsThatFileAndTheNextPlaysFromItsStart) {
  ScratchDir dir;
  const ProgramResult result =
      play_to_file(dir.file("device.raw"), {kDemo, kExample, "--start", "9:00"});
  // One failed file is enough for status 1, even though the next one plays to its end.
  EXPECT_EQ(result.status, 1);
  // The text holds the length of the demo's song 0, so a change to that example must be followed
  // here.
  EXPECT_NE(result.err.find("korvatune: " + kDemo +
                            ": --start 9:00 lies at or past the end of song 0 (at 0:54)\n"),
            std::string::npos)
      << result.err;
  // Silence is demanded everywhere around the example, so this also shows that the demo gave no
  // sound before it failed.
  expect_played(read_file(dir.file("device.raw")), render_bytes({kExample}));
}

TEST(PlayDevice, AllSongsPlaysEverySongOfTheModuleInTurn) {
  ScratchDir dir;
  const ProgramResult result = play_to_file(dir.file("device.raw"), {kDemo, "--all-songs"});
  EXPECT_EQ(result.status, 0) << result.err;
  // expect_played accepts only silence after the second song, so a third song or a repeat would
  // fail here.
  expect_played_in_turn(read_file(dir.file("device.raw")), render_bytes({kDemo}),
                        render_bytes({kDemo, "--song", "1"}));
}

TEST(PlayDevice, FileThatDoesNotLoadIsReportedAndTheNextPlays) {
  ScratchDir dir;
  // Nothing writes this file, and the directory is new, so opening it must fail. The next file
  // does exist but holds just five bytes, which gives a second kind of failure.
  const std::string missing = dir.file("missing.kvt");
  write_file(dir.file("broken.kvt"), {'K', 'V', 'T', '0', 3});
  const ProgramResult result =
      play_to_file(dir.file("device.raw"), {kExample, missing, dir.file("broken.kvt"), kDemo});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("korvatune: " + missing + ": "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("(loader error 1)\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("korvatune: " + dir.file("broken.kvt") + ": "), std::string::npos)
      << result.err;
  const std::string played = read_file(dir.file("device.raw"));
  const std::string first = render_bytes({kExample});
  const std::string last = render_bytes({kDemo});
  // Silence lies before the two, after them, and between them while the failing files are
  // tried and the device plays out the first.
  const std::size_t first_at = played.find(first);
  ASSERT_NE(first_at, std::string::npos);
  // Searching from the end of the first song keeps the playlist's order in the check.
  const std::size_t last_at = played.find(last, first_at + first.size());
  ASSERT_NE(last_at, std::string::npos);
  expect_played(played, first + std::string(last_at - first_at - first.size(), '\0') + last);
}

TEST(PlayDevice, DeviceNameReachesTheDriver) {
  // The disk driver takes a device name as the file to write.
  ScratchDir dir;
  // SDL_DISKAUDIOFILE is left unset, and play_to_file is not used, so the path can reach the
  // driver only through --device.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  const ProgramResult result = korvatune({"play", kExample, "--device", dir.file("named.raw")});
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIODELAY");
  EXPECT_EQ(result.status, 0) << result.err;
  expect_played(read_file(dir.file("named.raw")), render_bytes({kExample}));
}

TEST(PlayDevice, DeviceTheDriverLacksFailsNamingIt) {
  // The dummy driver needs no sound hardware, so the outcome does not depend on the machine's own
  // devices.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const ProgramResult result = korvatune({"play", kExample, "--device", "no such output"});
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(result.status, 1);
  // The match stops at the colon because the reason after it is not fixed here.
  EXPECT_NE(result.err.find("korvatune: cannot open the sound device 'no such output': "),
            std::string::npos)
      << result.err;
}

TEST(PlayDevice, ListDevicesPrintsTheDriversNamesOneALine) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const ProgramResult listed = korvatune({"play", "--list-devices"});
  // Replaces the dummy driver for the second run: the first shows a successful listing, this one a
  // driver that cannot start.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  const ProgramResult failed = korvatune({"play", "--list-devices"});
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(listed.status, 0) << listed.err;
  // This is the one name SDL's dummy driver reports for output, and the exact comparison allows no
  // other text on standard output.
  EXPECT_EQ(listed.out, "System audio output device\n");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("korvatune play: cannot start the sound driver: "), std::string::npos)
      << failed.err;
}

// The sound-device library is loaded by play alone: the other commands start without it.
TEST(PlayDevice, OnlyPlayLoadsTheSoundDeviceLibrary) {
  ScratchDir dir;
  const std::vector<std::vector<std::string>> commands = {
      {"--version"},
      {"info", kDemo},
      {"render", kDemo, "--frames", "1", "-o", dir.file("one.wav")},
  };
  // Makes the dynamic loader write the files it loads to the child's standard error, where the
  // names of the libraries can be searched.
  setenv("LD_DEBUG", "files", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (const auto& command : commands) {
    const ProgramResult result = korvatune(command);
    EXPECT_EQ(result.status, 0) << command[0] << ": " << result.err;
    EXPECT_EQ(result.err.find("libSDL2"), std::string::npos) << command[0] << " loads SDL2";
  }
  // The control run: under the same settings play must show libSDL2, otherwise its absence above
  // would prove nothing.
  const ProgramResult play = korvatune({"play", "--list-devices"});
  unsetenv("LD_DEBUG");
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_NE(play.err.find("libSDL2"), std::string::npos) << "LD_DEBUG shows no loading";
}

TEST(PlayDevice, SimdFormTheProcessorLacksIsNamedOnceAndPassedOver) {
  ScratchDir dir;
  // Set here and not in play_to_file, which handles SDL's variables only; the child inherits both.
  setenv("KORVATUNE_SIMD", "no-such-form", 1);
  // Two files, so a message given once for each file would appear twice.
  const ProgramResult result = play_to_file(dir.file("device.raw"), {kExample, kDemo});
  unsetenv("KORVATUNE_SIMD");
  EXPECT_EQ(result.status, 0) << result.err;
  // The form is asked of the library in this process after the variable is gone, so it names the
  // form used when none is requested.
  const std::string line = std::string("korvatune: KORVATUNE_SIMD=no-such-form: not a form this ") +
                           "processor runs (plain, sse2 or avx2); using " + kvt_simd_form() + "\n";
  EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
  // The first and the last occurrence are the same only if the line appears exactly once.
  EXPECT_EQ(result.err.find(line), result.err.rfind(line)) << result.err;
  EXPECT_EQ(result.err.find("bad argument"), std::string::npos) << result.err;
}

TEST(PlayDevice, SongTheModuleLacksFailsTheFile) {
  ScratchDir dir;
  // 254 is the largest number the option accepts (255 is a usage error below), so the failure must
  // come from the module and gives status 1, not 2.
  const ProgramResult result = play_to_file(dir.file("device.raw"), {kExample, "--song", "254"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("korvatune: " + kExample + ": no song 254 (the module has "),
            std::string::npos)
      << result.err;
}

#else

TEST(PlayDevice, BuildWithoutSdlSaysSoAndFails) {
  const ProgramResult result = korvatune({"play", kDemo});
  // The arguments are valid, so this is a failure of the run with status 1 and not a usage error
  // with status 2.
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("without sound-device support"), std::string::npos) << result.err;
}

#endif

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  // Only the part between the command's prefix and the closing hint, both of which the test adds.
  const char* message;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class PlayUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(PlayUsage, ExitsWithStatusTwoNamingTheCause) {
  std::vector<std::string> args = {"play"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const ProgramResult result = korvatune(args);
  EXPECT_EQ(result.status, 2);
  // The whole of standard error is compared, so a second message, or one from the sound driver,
  // would fail the test.
  EXPECT_EQ(result.err, std::string("korvatune play: ") + GetParam().message +
                            "\nTry 'korvatune play --help'.\n");
}

// Numeric cases lie one step outside their limits: 255 above 254, -1 below 0, 1001 above 1000 and
// 7999 below 8000. In the same way 1:60 has one second too many for mm:ss.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayUsage,
    ::testing::Values(
        UsageCase{"NoFile", {"--rows"}, "no FILE given"},
        UsageCase{"UnknownOption", {kDemo, "--loud"}, "unknown option '--loud'"},
        UsageCase{"MissingValue", {kDemo, "--song"}, "--song needs a value"},
        UsageCase{"SongTooLarge", {kDemo, "--song", "255"}, "--song takes a song number from 0 to 254"},
        UsageCase{"NegativeLoops", {kDemo, "--loops", "-1"}, "--loops takes a count from 0 to 65535"},
        UsageCase{"VolumeOutOfRange", {kDemo, "--volume", "1001"}, "--volume takes a step from -1000 to 1000"},
        UsageCase{"RateTooLow", {kDemo, "--rate", "7999"}, "--rate takes a rate in Hz from 8000 to 192000"},
        UsageCase{"SongAndAllSongs", {kDemo, "--song", "1", "--all-songs"},
                  "--song and --all-songs do not go together"},
        UsageCase{"RepeatWhat", {kDemo, "--repeat", "twice"}, "--repeat takes 'one' or 'all'"},
        UsageCase{"EmptyDevice", {kDemo, "--device", ""}, "--device takes a device name"},
        UsageCase{"MuteChannelZero", {kDemo, "--mute", "0"},
                  "--mute takes channels numbered from 1, like 2 or 1,3-5"},
        UsageCase{"SoloBackwardRange", {kDemo, "--solo", "3-1"},
                  "--solo takes channels numbered from 1, like 2 or 1,3-5"},
        UsageCase{"StartSixtySeconds", {kDemo, "--start", "1:60"},
                  "--start takes a time as mm:ss or seconds, like 1:30 or 90"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlayUsage, HelpNamesEveryOptionAndKey) {
  const ProgramResult result = korvatune({"play", "--help"});
  EXPECT_EQ(result.status, 0);
  // Spaces are part of some words: "--loop " cannot be satisfied by "--loops N", and "  l " needs
  // the key standing alone, not a letter within a word.
  for (const char* word :
       {"--song N", "--all-songs", "--loops N", "--loop ", "--volume STEP", "--start TIME",
        "--rate HZ", "--shuffle", "--repeat one", "--repeat all", "--mute LIST", "--solo LIST",
        "--rows", "--device NAME",
        "--list-devices", "--quiet", "space", "left, right", "up, down", "n, p", "[, ]", "  l ",
        "  r ", "1..9, 0", "s, then", "  u ", "  i ", "?, h", "  q ", "Ctrl-Z", "fg",
        "Exit status"}) {
    EXPECT_NE(result.out.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(korvatune({"help", "play"}).out, result.out);
}

}  // namespace
