// korvatune render --mute, --solo, --separation and --stems: the frames are those of a library
// player with the same channels muted and the same separation, and each stem is the song with
// every other channel muted.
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

ProgramResult korvatune(const std::vector<std::string>& args) {
  return run_program(built_program("korvatune"), args);
}

// Four channels, each with a note of its own and panned apart, an echo on channel 3, and a
// stop after 16 rows, so every channel and its tail shows in the mix.
ModuleSpec four_channels() {
  ModuleSpec tune = minimal_module();
  std::vector<int32_t> saw;
  for (int32_t i = 0; i < 100; ++i) saw.push_back(i * 500 - 25000);
  tune.samples = {sample16(saw)};
  tune.instruments = {InstrumentSpec{"left", 1, 40, 8363, 0, 100, -90, 1},
                      InstrumentSpec{"right", 1, 40, 8363, 0, 100, 70, 1}};
  tune.patterns[0].num_rows = 16;
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[0].cell(2, 1) = play(4, 7, 2);
  tune.patterns[0].cell(4, 2) = play(5, 4, 1);
  tune.patterns[0].cell(6, 3) = play(3, 9, 2);
  EchoSpec echo;
  echo.channel_bytes = {0, 0, 1, 0};
  tune.echo = echo;
  return tune;
}

// The bytes a library player gives for the whole song played once, with `muted` channels
// (0-based) muted and `separation`.
std::string library_render(const std::string& path, const std::vector<int>& muted, int separation) {
  kvt_module* module = nullptr;
  if (kvt_module_load_file(path.c_str(), &module) != KVT_OK) return "no module";
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.separation = separation;
  kvt_player* player = nullptr;
  std::string bytes = "no player";
  if (kvt_player_new(module, &config, &player) == KVT_OK) {
    bytes.clear();
    for (const int channel : muted) kvt_player_set_channel_muted(player, channel, 1);
    std::vector<int16_t> frames(2 * 10000);
    for (int64_t got; (got = kvt_player_render_s16(player, frames.data(), 10000)) > 0;) {
      for (int64_t i = 0; i < 2 * got; ++i) {
        const auto value = static_cast<uint16_t>(frames[static_cast<std::size_t>(i)]);
        bytes += static_cast<char>(value & 0xFF);
        bytes += static_cast<char>(value >> 8);
      }
    }
  }
  kvt_player_free(player);
  kvt_module_free(module);
  return bytes;
}

class Channels : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = dir_.file("song.kvt");
    write_file(module_, write_module(four_channels()));
  }
  // The raw bytes of a render with `options`.
  std::string render(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"render", module_, "-o", dir_.file("out.raw"), "-q"};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramResult result = korvatune(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return read_file(dir_.file("out.raw"));
  }

  ScratchDir dir_;
  std::string module_;
};

struct ChannelCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<int> muted;  // the library player's muted channels (0-based)
  int separation;
};

TEST_F(Channels, MuteSoloAndSeparationAreThoseOfTheLibrarysPlayer) {
  const ChannelCase cases[] = {
      {"nothing muted", {}, {}, 100},
      {"mute one", {"--mute", "2"}, {1}, 100},
      {"mute a list and a range", {"--mute", "1,3-4"}, {0, 2, 3}, 100},
      {"solo one", {"--solo", "3"}, {0, 1, 3}, 100},
      {"solo two, one of them muted", {"--solo", "2-3", "--mute", "3"}, {0, 2, 3}, 100},
      {"mono", {"--separation", "0"}, {}, 0},
      {"wide, muted echo channel", {"--separation", "200", "--mute", "3"}, {2}, 200},
  };
  const std::string whole = library_render(module_, {}, 100);
  for (const ChannelCase& c : cases) {
    const std::string expected = library_render(module_, c.muted, c.separation);
    ASSERT_GT(expected.size(), 100000u) << c.name;
    EXPECT_TRUE(render(c.options) == expected) << c.name;
    if (!c.muted.empty() || c.separation != 100) {
      EXPECT_FALSE(expected == whole) << c.name << ": the setting shows";
    }
  }
}

// Each stem is the song with every other channel muted, named after the output with the
// channel number; --mute and --solo choose which channels get one.
TEST_F(Channels, EachStemIsTheSongWithEveryOtherChannelMuted) {
  const std::string out = dir_.file("take.raw");
  ProgramResult result = korvatune({"render", module_, "-o", out, "--stems", "-q"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> others = {"2-4", "1,3-4", "1-2,4", "1-3"};
  for (int channel = 0; channel < 4; ++channel) {
    const std::string stem = dir_.file("take-" + std::to_string(channel + 1) + ".raw");
    const std::string muted_render = render({"--mute", others[static_cast<std::size_t>(channel)]});
    EXPECT_TRUE(read_file(stem) == muted_render) << stem;
    EXPECT_NE(read_file(stem).find_first_not_of('\0'), std::string::npos) << stem << " sounds";
  }
  EXPECT_FALSE(std::filesystem::exists(out));

  ScratchDir only;
  result = korvatune({"render", module_, "-o", only.file("take.wav"), "--stems", "--solo", "2-4",
                      "--mute", "3", "-q"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(only.file(""))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"take-2.wav", "take-4.wav"}));
}

TEST_F(Channels, MistakesAreUsageErrorsThatSaySo) {
  struct Mistake {
    std::vector<std::string> options;
    const char* message;  // the first line on stderr
  };
  const Mistake mistakes[] = {
      {{"-o", "a.raw", "--mute", "5"},
       "korvatune render: --mute 5 is out of range: the module has 4 channels (1..4)"},
      {{"-o", "a.raw", "--solo", "0"},
       "korvatune render: --solo takes channels numbered from 1, like 2 or 1,3-5"},
      {{"-o", "a.raw", "--mute", "3-1"},
       "korvatune render: --mute takes channels numbered from 1, like 2 or 1,3-5"},
      {{"-o", "a.raw", "--mute", "1,,2"},
       "korvatune render: --mute takes channels numbered from 1, like 2 or 1,3-5"},
      {{"-o", "a.raw", "--separation", "201"},
       "korvatune render: --separation takes a percentage from 0 (mono) to 200"},
      {{"-o", "-", "--stems"},
       "korvatune render: --stems writes one file per channel: give -o OUT, not -"},
      {{"--output-dir", "d", "--stems"}, "korvatune render: --stems goes with -o OUT"},
  };
  for (const Mistake& m : mistakes) {
    std::vector<std::string> args = {"render", module_};
    args.insert(args.end(), m.options.begin(), m.options.end());
    const ProgramResult result = korvatune(args);
    EXPECT_EQ(result.status, 2) << m.message;
    EXPECT_EQ(result.err, std::string(m.message) + "\nTry 'korvatune render --help'.\n");
  }
}

}  // namespace
