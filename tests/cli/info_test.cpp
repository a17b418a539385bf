// korvatune info and the command's usage handling, run as the built program on module files
// made with the module writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/loader.h"
#include "tests/cli/run_program.h"
#include "tools/writer/module_writer.h"

using namespace writer;

namespace {

ProgramResult korvatune(const std::vector<std::string>& args) {
  return run_program(built_program("korvatune"), args);
}

// Two instruments with different loops, two sample widths, a song of three orders, two
// patterns, an attached volume envelope, a detached panning envelope that is off, echo on
// channels 1 and 4; the title and a name carry bytes outside printable ASCII.
ModuleSpec described_module() {
  ModuleSpec tune = minimal_module();
  tune.revision = 0x12;
  tune.name = std::string("Caf\xE9 \"Nord\" \\ 1");
  tune.instruments = {
      InstrumentSpec{"Lead", 1, 48, 8363, 16, 32, -32, 1},
      InstrumentSpec{std::string("Bass\x01"), 2, 64, 22050, 0, 8, 20, 2},
  };
  tune.samples = {sample16(std::vector<int32_t>(64, 100)), sample8(std::vector<int32_t>(10, -3))};
  tune.songs = {SongSpec{"Main", {0, 1, 0}}};
  tune.patterns.resize(2);
  tune.patterns[1].num_rows = 16;
  EnvelopeSpec volume;
  volume.instrument = 1;
  volume.sustain_a_on = true;
  volume.sustain_a = 1;
  volume.loop_on = true;
  volume.loop_start = 1;
  volume.loop_end = 2;
  volume.points = {{0, 64}, {10, 32}, {20, 0}};
  tune.volume_envelopes = {volume};
  EnvelopeSpec panning;
  panning.on = false;
  panning.points = {{0, 0}};
  tune.panning_envelopes = {panning};
  EchoSpec echo;
  echo.channel_bytes = {0, 1, 1, 0};
  echo.delay = 32;
  echo.feedback = 100;
  echo.mix = 90;
  echo.cross = 200;
  tune.echo = echo;
  return tune;
}

TEST(Info, DescribesEveryRecordForPeople) {
  ScratchDir dir;
  const std::string path = dir.file("described.kvt");
  write_file(path, write_module(described_module()));
  const ProgramResult result = korvatune({"info", path});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "File       " + path + "\n" + R"(Title      "Caf\xE9 \"Nord\" \\ 1"
Format     version 3, revision 12
Counts     2 instruments, 2 samples, 1 song, 2 patterns, 4 channels,
           1 volume envelope, 1 panning envelope

Songs
  0 "Main", 3 orders: 0 1 0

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

TEST(Info, JsonUsesTheRecordFieldNames) {
  ScratchDir dir;
  const std::string path = dir.file("described.kvt");
  write_file(path, write_module(described_module()));
  const ProgramResult result = korvatune({"info", "--json", path});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, R"({
  "name": "Caf\u00E9 \"Nord\" \\ 1",
  "version": 3,
  "revision": 12,
  "num_instruments": 2,
  "num_samples": 2,
  "num_songs": 1,
  "num_patterns": 2,
  "num_channels": 4,
  "num_volume_envelopes": 1,
  "num_panning_envelopes": 1,
  "instruments": [
    {
      "name": "Lead",
      "volume": 48,
      "panning": -32,
      "type": 1,
      "volume_envelope": 0,
      "panning_envelope": 65535,
      "base_rate": 8363,
      "sample_index": 0,
      "loop_start": 16,
      "loop_length": 32,
      "flags": 1
    },
    {
      "name": "Bass\u0001",
      "volume": 64,
      "panning": 20,
      "type": 1,
      "volume_envelope": 65535,
      "panning_envelope": 65535,
      "base_rate": 22050,
      "sample_index": 1,
      "loop_start": 0,
      "loop_length": 8,
      "flags": 2
    }
  ],
  "samples": [
    {
      "length": 64
    },
    {
      "length": 10
    }
  ],
  "songs": [
    {
      "name": "Main",
      "num_orders": 3,
      "orders": [0, 1, 0]
    }
  ],
  "patterns": [
    {
      "num_rows": 64
    },
    {
      "num_rows": 16
    }
  ],
  "volume_envelopes": [
    {
      "instrument": 1,
      "last_point": 2,
      "loop_start": 1,
      "loop_end": 2,
      "sustain_a": 1,
      "sustain_b": 65535,
      "points": [{"position": 0, "value": 64}, {"position": 10, "value": 32}, {"position": 20, "value": 0}],
      "on": 1
    }
  ],
  "panning_envelopes": [
    {
      "instrument": 65535,
      "last_point": 0,
      "loop_start": 65535,
      "loop_end": 65535,
      "sustain_a": 65535,
      "sustain_b": 65535,
      "points": [{"position": 0, "value": 0}],
      "on": 0
    }
  ],
  "channel_echo": [1, 0, 0, 1],
  "echo_delay": 32,
  "echo_feedback": 100,
  "echo_mix": 90,
  "echo_cross": 200
}
)");
}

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
  EXPECT_NE(json.out.find("  \"name\": null,\n"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("  \"volume_envelopes\": [],\n  \"panning_envelopes\": [],\n"),
            std::string::npos);
}

struct BrokenFile {
  const char* name;
  std::vector<uint8_t> bytes;  // empty with `missing`: no file at all
  bool missing;
  int32_t code;
};
void PrintTo(const BrokenFile& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> module_bytes(void (*change)(ModuleSpec&)) {
  ModuleSpec tune = minimal_module();
  change(tune);
  return write_module(tune);
}

class InfoLoadFailure : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(InfoLoadFailure, NamesTheLoaderErrorInWords) {
  const BrokenFile& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("broken.kvt");
  if (!c.missing) write_file(path, c.bytes);
  const ProgramResult result = korvatune({"info", path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "korvatune: " + path + ": " + KV3_LoadErrorText(c.code) +
                            " (loader error " + std::to_string(c.code) + ")\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, InfoLoadFailure,
    ::testing::Values(
        BrokenFile{"Missing", {}, true, 1}, BrokenFile{"Empty", {}, false, 5},
        BrokenFile{"WrongMagic", module_bytes([](ModuleSpec& s) { s.magic[3] = '1'; }), false, 3},
        BrokenFile{"Version4", module_bytes([](ModuleSpec& s) { s.version = 4; }), false, 4},
        BrokenFile{"SongBeforeInfo", module_bytes([](ModuleSpec& s) {
                     s.chunks = {chunk("SONG"), chunk("INFO"), chunk("INST"), chunk("PATT"),
                                 chunk("SMPL")};
                   }),
                   false, 6}),
    [](const ::testing::TestParamInfo<BrokenFile>& info) { return info.param.name; });

// 65535 patterns of 65535 rows x 254 channels take 8 bytes of file each and pass the player's
// 1 GiB of cells at the ninth: the plugin's code 2, in words that do not blame the machine.
TEST(InfoLoadFailure, ModuleAboveTheDataLimitIsLargerThanThePlayerAccepts) {
  ModuleSpec tune = minimal_module();
  tune.num_channels = 254;
  PatternSpec huge;
  huge.num_rows = 65535;
  huge.packed = std::vector<uint8_t>{0, 0};
  tune.patterns.assign(9, huge);
  tune.info_patterns = 65535;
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

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* hint;  // the help the message points to
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class CommandUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CommandUsage, ExitsWith2AndAHint) {
  const ProgramResult result = korvatune(GetParam().args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(std::string("Try '") + GetParam().hint + "'."), std::string::npos)
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, CommandUsage,
    ::testing::Values(UsageCase{"NoCommand", {}, "korvatune --help"},
                      UsageCase{"UnknownCommand", {"dance", "x.kvt"}, "korvatune --help"},
                      UsageCase{"HelpForUnknownCommand", {"help", "dance"}, "korvatune --help"},
                      UsageCase{"InfoWithoutFile", {"info"}, "korvatune info --help"},
                      UsageCase{"InfoUnknownOption", {"info", "--xml", "x.kvt"},
                                "korvatune info --help"},
                      UsageCase{"InfoTwoFiles", {"info", "a.kvt", "b.kvt"},
                                "korvatune info --help"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

struct HelpCase {
  const char* name;
  std::vector<std::string> args;
  const char* first_line;
};
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class CommandHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(CommandHelp, GoesToStdoutWithStatus0) {
  const ProgramResult result = korvatune(GetParam().args);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')), GetParam().first_line);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CommandHelp,
    ::testing::Values(HelpCase{"Main", {"--help"}, "usage: korvatune COMMAND [ARGS]"},
                      HelpCase{"HelpCommand", {"help"}, "usage: korvatune COMMAND [ARGS]"},
                      HelpCase{"Info", {"info", "--help"}, "usage: korvatune info [--json] FILE"},
                      HelpCase{"HelpInfo", {"help", "info"}, "usage: korvatune info [--json] FILE"},
                      HelpCase{"Render", {"render", "--help"},
                               "usage: korvatune render FILE -o OUT [options]"}),
    [](const ::testing::TestParamInfo<HelpCase>& info) { return info.param.name; });

}  // namespace
