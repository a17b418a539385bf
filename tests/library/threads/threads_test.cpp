// Threads load and play through the C API at the same time: two threads different modules,
// four threads one module shared by their players; each gets the frames one thread gets alone. Linked with the shipped heap, so ThreadSanitizer sees only
// the library (make check runs it in a ThreadSanitizer build).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "korvatune/korvatune.h"
#include "module_factory/module_writer.h"

namespace {

using namespace writer;

std::vector<uint8_t> tune_bytes(uint8_t jump_row, uint8_t speed) {
  ModuleSpec tune = minimal_module();
  tune.instruments[0].flags = 1;
  tune.instruments[0].loop_length = static_cast<uint32_t>(tune.samples[0].values.size());
  PatternSpec a, b;
  a.num_rows = b.num_rows = 8;
  a.cell(0, 0) = play(4, 0, 1).fx1(15, speed);
  b.cell(0, 1) = play(5, 3, 1).fx1(31, 0x00);  // an echo, created while playing
  b.cell(jump_row, 2) = effect(11, 1);
  tune.patterns = {a, b};
  tune.songs = {SongSpec{"song", {0, 1}}};
  return write_module(tune);
}

// Plays `module` to its end with one loop pass, then seeks back and plays a little more.
std::vector<int16_t> play_module(const kvt_module* module, uint32_t rate) {
  std::vector<int16_t> out;
  kvt_player* player = nullptr;
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.request_frames = 512;
  config.loops = 1;
  config.rate = rate;
  kvt_song_length length;
  if (kvt_module_song_length(module, 0, rate, &length) != KVT_OK) return out;
  if (kvt_player_new(module, &config, &player) == KVT_OK) {
    std::vector<int16_t> chunk(2 * 700);
    long got = 0;
    while ((got = kvt_player_render_s16(player, chunk.data(), 700)) > 0) {
      out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * got);
    }
    kvt_player_seek(player, 1000);
    got = kvt_player_render_s16(player, chunk.data(), 700);
    out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * got);
  }
  kvt_player_free(player);
  return out;
}

std::vector<int16_t> play_all(const std::vector<uint8_t>& bytes) {
  kvt_module* module = nullptr;
  if (kvt_module_load_memory(bytes.data(), bytes.size(), &module) != KVT_OK) return {};
  std::vector<int16_t> out = play_module(module, 44100);
  kvt_module_free(module);
  return out;
}

TEST(LibraryThreads, TwoThreadsLoadAndPlayDifferentModulesAtOnce) {
  const std::vector<uint8_t> first = tune_bytes(6, 3);
  const std::vector<uint8_t> second = tune_bytes(4, 5);
  const std::vector<int16_t> expected_first = play_all(first);
  const std::vector<int16_t> expected_second = play_all(second);
  ASSERT_GT(expected_first.size(), 44100u);
  std::vector<int16_t> got_first, got_second;
  std::thread one([&] { got_first = play_all(first); });
  std::thread two([&] { got_second = play_all(second); });
  one.join();
  two.join();
  EXPECT_EQ(got_first, expected_first);
  EXPECT_EQ(got_second, expected_second);
}

TEST(LibraryThreads, PlayersOnFourThreadsShareOneModule) {
  const std::vector<uint8_t> bytes = tune_bytes(6, 3);
  kvt_module* module = nullptr;
  ASSERT_EQ(kvt_module_load_memory(bytes.data(), bytes.size(), &module), KVT_OK);
  const uint32_t rates[] = {44100, 48000, 44100, 22050};
  std::vector<std::vector<int16_t>> expected;
  for (const uint32_t rate : rates) expected.push_back(play_module(module, rate));
  std::vector<std::vector<int16_t>> got(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { got[i] = play_module(module, rates[i]); });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_GT(expected[i].size(), 44100u) << i;
    EXPECT_EQ(got[i], expected[i]) << i;
  }
  kvt_module_free(module);
}

}  // namespace
