// ovhost against the freshly built plugin: registration by host version, the delivered count,
// WAV and raw output, rewinding, and the failures it reports.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "module_factory/module_writer.h"
#include "tests/cli/run_program.h"

using namespace writer;

namespace {

// Two channels of 16-bit samples make 2 x 2 = 4 bytes a frame, so 5000 frames of raw output are
// 20000 bytes.
constexpr std::size_t FRAME_BYTES = 4;

ProgramResult ovhost(const std::vector<std::string>& args) {
  return run_program(built_program("ovhost"), args);
}

const std::string PLUGIN = built_program("korvatune.ovp");

// A looped note that sounds from the first frame to the last.
ModuleSpec looping_module() {
  ModuleSpec tune = minimal_module();
  std::vector<int32_t> wave;
  // Two rounds of a 50-step ramp: i = 0 gives -25000, i = 49 gives 24000 and i = 50 starts again
  // at -25000, all within the 16-bit range.
  for (int32_t i = 0; i < 100; ++i) wave.push_back((i % 50) * 1000 - 25000);
  tune.samples = {sample16(wave)};
  tune.instruments = {InstrumentSpec{"wave", 1, 64, 11025, 0, 100, 0, 1}};
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  return tune;
}

// GoogleTest builds a new fixture object for each test, so SetUp writes the song again before
// every run of ovhost.
class Ovhost : public ::testing::Test {
 protected:
  void SetUp() override { write_file(module_, write_module(looping_module())); }
  // Must stay declared before module_, whose initializer calls dir_.file(); members are
  // initialized in declaration order.
  ScratchDir dir_;
  const std::string module_ = dir_.file("song.kvt");
};

struct HostVersion {
  const char* name;
  const char* version;
  int registered;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HostVersion; failures then show the case's name.
void PrintTo(const HostVersion& c, std::ostream* os) { *os << c.name; }

class OvhostRegistration : public Ovhost, public ::testing::WithParamInterface<HostVersion> {};

TEST_P(OvhostRegistration, RegistersFromHost53On) {
  // Registration must not affect playback: host 5.2 expects registered=0, yet the same 5000 frames
  // and exit status 0 as host 5.3. Host "4" covers a version with no minor part.
  const ProgramResult result = ovhost({PLUGIN, module_, "--frames", "5000", "--host-version",
                                       GetParam().version, "-o", dir_.file("out.raw")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "delivered=5000 end=0 registered=" + std::to_string(GetParam().registered) + "\n");
  EXPECT_EQ(read_file(dir_.file("out.raw")).size(), 5000 * FRAME_BYTES);
}

INSTANTIATE_TEST_SUITE_P(Hosts, OvhostRegistration,
                         ::testing::Values(HostVersion{"Host5_2", "5.2", 0},
                                           HostVersion{"Host5_3", "5.3", 1},
                                           HostVersion{"Host6_0", "6.0", 1},
                                           HostVersion{"Host4", "4", 0}),
                         [](const ::testing::TestParamInfo<HostVersion>& info) {
                           // This becomes part of the test's name, where GoogleTest accepts only
                           // letters, digits and underscores and needs unique values, hence
                           // "Host5_2" and not "5.2".
                           return info.param.name;
                         });

TEST_F(Ovhost, WritesWavAt44100Hz) {
  const std::string out = dir_.file("out.wav");
  const ProgramResult result = ovhost({PLUGIN, module_, "--frames", "7000", "--request", "1000",
                                       "--attr", "rate=fast", "-o", out});
  ASSERT_EQ(result.status, 0) << result.err;
  // libsndfile wants the format field zero when it opens a file for reading, unless the file is
  // raw.
  SF_INFO info{};
  SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
  // ASSERT leaves the test here on a failed open, so sf_close never gets a null handle.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.frames, 7000);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 2);
  sf_close(file);
}

// The output's extension is compared without case, as korvatune render compares it.
TEST_F(Ovhost, UpperCaseWavNameWritesWav) {
  const std::string out = dir_.file("OUT.WAV");
  const ProgramResult result = ovhost({PLUGIN, module_, "--frames", "3000", "-o", out});
  ASSERT_EQ(result.status, 0) << result.err;
  SF_INFO info{};
  SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  // Compares container and sample format together, so a WAV file with any other sample width fails
  // too.
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.frames, 3000);
  sf_close(file);
}

TEST_F(Ovhost, SeekAfterMFramesStartsTheSongAgain) {
  // With requests of 1000 on both sides of the rewind, the second half repeats the first.
  const ProgramResult result = ovhost({PLUGIN, module_, "--frames", "20000", "--request", "1000",
                                       "--seek-after", "10000", "-o", dir_.file("out.raw")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "delivered=20000 end=0 registered=1\n");
  const std::string bytes = read_file(dir_.file("out.raw"));
  ASSERT_EQ(bytes.size(), 20000 * FRAME_BYTES);
  // Each half is 10000 x 4 = 40000 bytes. Comparing inside EXPECT_TRUE keeps a failure from
  // printing both halves, as EXPECT_EQ would.
  EXPECT_TRUE(bytes.substr(0, 10000 * FRAME_BYTES) == bytes.substr(10000 * FRAME_BYTES));
}

struct Failure {
  const char* name;
  std::vector<std::string> args;  // module_ and -o are appended
  const char* message;            // the start of stderr
};
void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }

class OvhostFailure : public Ovhost, public ::testing::WithParamInterface<Failure> {};

TEST_P(OvhostFailure, ExitsWith1AndSaysWhy) {
  std::vector<std::string> args = GetParam().args;
  // The parameter list is built outside any fixture and cannot use dir_, so an empty list stands
  // for the case that needs it: the real plugin with a song path that is never written.
  if (args.empty()) {
    args = {PLUGIN, dir_.file("missing.kvt")};
  }
  args.insert(args.end(), {"-o", dir_.file("out.raw")});
  const ProgramResult result = ovhost(args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // rfind with position 0 can match only at the start, so this is a prefix test. It leaves room
  // for text that varies, such as the loader's reason after "cannot load no-such-plugin.ovp: ".
  EXPECT_EQ(result.err.rfind(GetParam().message, 0), 0u) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, OvhostFailure,
    ::testing::Values(
        Failure{"NoSuchPlugin", {"no-such-plugin.ovp", "song.kvt"}, "ovhost: cannot load no-such-plugin.ovp: "},
        // A real library, found by its name, without the entry points: the C library's maths
        // part is there wherever ovhost runs.
        Failure{"LibraryWithoutEntryPoints", {"libm.so.6", "song.kvt"},
                "ovhost: libm.so.6: no entry point InitPlugin\n"},
        Failure{"OpenStreamRefuses", {}, "ovhost: "}),
    [](const ::testing::TestParamInfo<Failure>& info) { return info.param.name; });

TEST_F(Ovhost, UsageErrorsExitWith2) {
  // In order: no arguments, no -o, an output extension that is refused, a host version that is not
  // a number, and a request of zero frames. Status 2 keeps these apart from the failures above,
  // which exit with 1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {PLUGIN, module_}, {PLUGIN, module_, "-o", "out.mp3"},
        {PLUGIN, module_, "-o", "a.raw", "--host-version", "six"},
        {PLUGIN, module_, "-o", "a.raw", "--request", "0"}}) {
    EXPECT_EQ(ovhost(args).status, 2);
  }
}

}  // namespace
