// The committed demo song is exactly what tools/compose_demo makes today.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/player.h"
#include "tests/cli/run_program.h"
#include "tests/support/module_fixtures.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DemoSong, ComposerRegeneratesTheCommittedFileByteForByte) {
  const std::string output = std::string(KORVATUNE_BINARY_DIR) + "/demo_regenerated.kvt";
  const ProgramResult composed = run_program(built_program("compose_demo"), {output});
  ASSERT_EQ(composed.status, 0) << composed.err;
  const std::vector<uint8_t> committed = read_file(std::string(KORVATUNE_SOURCE_DIR) +
                                                   "/examples/demo.kvt");
  const std::vector<uint8_t> regenerated = read_file(output);
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(regenerated.size(), committed.size());
  EXPECT_TRUE(regenerated == committed) << "run compose_demo examples/demo.kvt and commit it";
}

// FNV-1a over the 16-bit samples, left then right.
uint64_t checksum(const std::vector<Frame16>& frames) {
  uint64_t hash = 14695981039346656037ull;
  for (const Frame16& frame : frames) {
    for (const int16_t sample : {frame.left, frame.right}) {
      const uint16_t bits = static_cast<uint16_t>(sample);
      hash = (hash ^ (bits & 0xFFu)) * 1099511628211ull;
      hash = (hash ^ (bits >> 8)) * 1099511628211ull;
    }
  }
  return hash;
}

ModulePtr load_demo() {
  int32_t error = 0;
  ModulePtr module(load_module_bytes(read_file(std::string(KORVATUNE_SOURCE_DIR) +
                                               "/examples/demo.kvt"), &error));
  EXPECT_NE(module, nullptr) << "load error " << error;
  return module;
}

// Renders at the stream's master level in requests of `request` frames until the song stops
// or `limit` frames are done; returns the frames rendered.
std::vector<Frame16> render_demo(const KV3Module* module, uint32_t request, uint64_t limit) {
  std::vector<Frame16> out;
  KV3Engine* engine = KV3_NewEngine(module, 44100, 44100);
  EXPECT_NE(engine, nullptr);
  if (engine == nullptr) return out;
  KV3_SetVolume(engine, 16);
  std::vector<Frame16> block(request);
  while (out.size() < limit) {
    const uint32_t done = KV3_Mix(engine, request, block.data());
    out.insert(out.end(), block.begin(), block.begin() + done);
    if (done < request) break;
  }
  KV3_DisposeEngine(engine);
  return out;
}

TEST(DemoSong, PlaysOnceThroughAndStopsAtItsEnd) {
  ModulePtr module = load_demo();
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->num_channels, 8);
  const std::vector<Frame16> song = render_demo(module.get(), 44100, UINT64_MAX);
  // 7 patterns of 64 rows of 5292 frames; the last row stops the song, and the call that
  // finds it stopped renders one more tick.
  EXPECT_EQ(song.size(), 7u * 64u * 5292u + 882u);
  int32_t peak = 0;
  for (const Frame16& frame : song) {
    peak = std::max({peak, std::abs(frame.left), std::abs(frame.right)});
  }
  EXPECT_LT(peak, 32767);  // no clipping at the stream's level
  EXPECT_GT(peak, 16384);
}

TEST(DemoSong, SoundsTheSameWhateverTheRequestSizes) {
  // Every one-shot sample ends in more silence than the resampler holds, so where the runs
  // split does not change what is heard.
  ModulePtr module = load_demo();
  ASSERT_NE(module, nullptr);
  const uint64_t frames = 10 * 44100;
  const std::vector<Frame16> reference = render_demo(module.get(), 44100, frames);
  ASSERT_EQ(reference.size(), frames);
  EXPECT_EQ(checksum(reference), 14933100777397629111ull)
      << "the first ten seconds of the demo sound different";
  for (const uint32_t request : {4096u, 1000u, 881u}) {
    std::vector<Frame16> out = render_demo(module.get(), request, frames);
    out.resize(frames);
    EXPECT_EQ(checksum(out), checksum(reference)) << "requests of " << request;
  }
}

// Song 1 plays intro, groove, verse, breakdown (its repeated bar makes it as long as the
// others) and a chorus whose last row jumps back to order 1 (the ending after it is never
// reached): it never stops, and every pass after the first starts at the groove.
TEST(DemoSong, SecondSongLoopsBackToTheGrooveForEver) {
  ModulePtr module = load_demo();
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(module->num_songs, 2);
  EXPECT_EQ(module->songs[1]->num_orders, 6);
  KV3Engine* engine = KV3_NewEngine(module.get(), 44100, 44100);
  ASSERT_NE(engine, nullptr);
  engine->song = 1;  // both songs open with pattern 0, which the new engine already holds
  constexpr uint64_t kPatternFrames = 64u * 5292u;
  std::vector<Frame16> block(44100);
  uint64_t rendered = 0;
  // The frame after whole patterns is the first of the next pattern's row 0 (the position
  // then names row 1, the next to be processed): order 1 after 5 patterns (the first pass),
  // again after 9 and 13.
  for (const uint64_t patterns : {5u, 9u, 13u}) {
    const uint64_t target = patterns * kPatternFrames + 1;
    while (rendered < target) {
      const uint64_t left = target - rendered;
      const uint32_t ask = left < block.size() ? static_cast<uint32_t>(left) : 44100u;
      ASSERT_EQ(KV3_Mix(engine, ask, block.data()), ask) << "the song stopped";
      rendered += ask;
    }
    const KV3Position position = KV3_GetPosition(engine);
    EXPECT_EQ(position.order, 1) << patterns << " patterns";
    EXPECT_EQ(position.pattern, 1) << patterns << " patterns";
    EXPECT_EQ(position.row, 1) << patterns << " patterns";
  }
  EXPECT_EQ(KV3_SongStopped(engine), 0);
  KV3_DisposeEngine(engine);
}

}  // namespace
