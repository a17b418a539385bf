// korvatune render FILE... --output-dir DIR: one name per input even when inputs share a
// name, the same bytes as single renders whatever -j, failures listed at the end with exit 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "module_factory/module_writer.h"
#include "tests/cli/run_program.h"
#include "tests/support/folder_names.h"

using namespace writer;

namespace {

namespace fs = std::filesystem;

ProgramResult korvatune(const std::vector<std::string>& args) {
  return run_program(built_program("korvatune"), args);
}

// A note of `octave` on a 4-row song that stops: every module sounds different.
ModuleSpec note_module(uint8_t octave) {
  ModuleSpec tune = minimal_module();
  std::vector<int32_t> saw;
  for (int32_t i = 0; i < 64; ++i) saw.push_back(i * 900 - 28000);
  tune.samples = {sample16(saw)};
  tune.instruments = {InstrumentSpec{"saw", 1, 64, 8363, 0, 64, 0, 1}};
  tune.patterns[0].num_rows = 4;
  tune.patterns[0].cell(0, 0) = play(octave, 0, 1);
  tune.patterns[0].cell(3, 0).fx2(15, 0);  // stop after the last row
  return tune;
}

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.file("a"));
    fs::create_directories(dir_.file("b"));
    inputs_ = {dir_.file("a/song.kvt"), dir_.file("b/song.kvt"), dir_.file("a/other.KVT"),
               dir_.file("a/song-2.kvt")};
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      write_file(inputs_[i], write_module(note_module(static_cast<uint8_t>(3 + i))));
    }
  }
  ScratchDir dir_;
  std::vector<std::string> inputs_;
};

TEST_F(Batch, EveryInputGetsItsOwnNameAndTheBytesOfASingleRender) {
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const std::string out = dir_.file(std::string("out") + jobs);
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), inputs_.begin(), inputs_.end());
    args.insert(args.end(), {"--output-dir", out, "--format", "raw", "-j", jobs, "-q"});
    const ProgramResult result = korvatune(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The second song.kvt becomes song-2, so the input named song-2 becomes song-2-2.
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"other.raw", "song-2-2.raw", "song-2.raw",
                                                       "song.raw"}));
    const std::string expected_names[] = {"song.raw", "song-2.raw", "other.raw", "song-2-2.raw"};
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      const std::string single = dir_.file("single.raw");
      ASSERT_EQ(korvatune({"render", inputs_[i], "-o", single, "-q"}).status, 0);
      const std::string bytes = read_file(single);
      EXPECT_FALSE(bytes.empty());
      EXPECT_TRUE(read_file(out + "/" + expected_names[i]) == bytes) << inputs_[i];
    }
  }
}

TEST_F(Batch, FailuresAreListedAtTheEndAndTheRestIsRendered) {
  const std::string broken = dir_.file("broken.kvt");
  write_file(broken, {'K', 'V', 'T', '0', 9, 0, 0, 0});
  const std::string missing = dir_.file("missing.kvt");
  const std::string out = dir_.file("out");
  const ProgramResult result = korvatune({"render", inputs_[0], broken, inputs_[2], missing,
                                          "--output-dir", out, "-j", "2", "-q"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "korvatune: 2 of 4 files failed:\n  " + broken +
                            ": unsupported format version (loader error 4)\n  " + missing +
                            ": cannot open the file: No such file or directory (loader error 1)\n");
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"other.wav", "song.wav"}));
}

TEST_F(Batch, AllSongsNamesEachSongByItsNumber) {
  if (!kSndfileCodecs) GTEST_SKIP() << "libsndfile without its codecs";
  // Song 1 plays a second pattern with another note: its file differs from song 0's.
  ModuleSpec tune = note_module(4);
  tune.patterns.push_back(note_module(6).patterns[0]);
  tune.songs.push_back(SongSpec{"second", {1}});
  write_file(inputs_[0], write_module(tune));
  const std::string out = dir_.file("out");
  const ProgramResult result = korvatune({"render", inputs_[0], inputs_[1], "--output-dir", out,
                                          "--all-songs", "--format", "flac", "-q"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"song-0.flac", "song-1.flac",
                                                     "song-2-0.flac"}));
  EXPECT_FALSE(read_file(out + "/song-0.flac") == read_file(out + "/song-1.flac"));
  // Song 0 of the first file is what a single render of it gives.
  ASSERT_EQ(korvatune({"render", inputs_[0], "-o", dir_.file("single.flac"), "-q"}).status, 0);
  EXPECT_TRUE(read_file(out + "/song-0.flac") == read_file(dir_.file("single.flac")));
}

// --song N renders song N of each file, with the bytes of a single render of that song; a
// file with fewer songs is a failure of its own and the others still render.
TEST_F(Batch, SongRendersThatSongOfEachFile) {
  ModuleSpec tune = note_module(4);
  tune.patterns.push_back(note_module(6).patterns[0]);
  tune.songs.push_back(SongSpec{"second", {1}});
  write_file(inputs_[0], write_module(tune));
  const std::string out = dir_.file("out");
  const ProgramResult result = korvatune({"render", inputs_[0], inputs_[1], "--output-dir", out,
                                          "--song", "1", "--format", "raw", "-q"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "korvatune: 1 of 2 files failed:\n  " + inputs_[1] +
                            ": has no song 1 (1 song)\n");
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"song.raw"}));
  ASSERT_EQ(korvatune({"render", inputs_[0], "--song", "1", "-o", dir_.file("single.raw"), "-q"}).status, 0);
  EXPECT_TRUE(read_file(out + "/song.raw") == read_file(dir_.file("single.raw")));
}

// --output-dir makes every missing level of the folder.
TEST_F(Batch, OutputDirMakesEveryLevel) {
  const std::string out = dir_.file("a/b/c");
  const ProgramResult result = korvatune({"render", inputs_[0], "--output-dir", out, "-q"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"song.wav"}));
}

TEST_F(Batch, UsageMistakesExitWith2) {
  const std::vector<std::vector<std::string>> mistakes = {
      {"render", inputs_[0], inputs_[1], "-o", "x.wav"},              // many files, one OUT
      {"render", inputs_[0], "-o", "x.wav", "--output-dir", "d"},     // both
      {"render", inputs_[0], "-o", "x.wav", "--all-songs"},           // all songs, one OUT
      {"render", inputs_[0], "--output-dir", "d", "-j", "0"},
      {"render", inputs_[0], "--output-dir", "d", "--format", "mod"},
  };
  for (const std::vector<std::string>& args : mistakes) {
    const ProgramResult result = korvatune(args);
    EXPECT_EQ(result.status, 2) << args.back();
    EXPECT_NE(result.err.find("Try 'korvatune render --help'."), std::string::npos);
  }
}

}  // namespace
