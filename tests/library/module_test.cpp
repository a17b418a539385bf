// The library's modules: each loader code through every source, and every metadata query
// refusing null handles, null results and numbers out of range.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/library/api_fixtures.h"
#include "tests/support/alloc_testing.h"
#include "tests/support/module_fixtures.h"

namespace {

using namespace writer;
using namespace api_fixtures;
using Bytes = std::vector<uint8_t>;

// A 16-bit sample of 2^30 - 16 frames in a chunk that claims to hold it: 2 GiB of data passes
// the player's 1 GiB before anything of it is read.
Bytes too_large() {
  ModuleSpec tune = minimal_module();
  // Two bytes per frame make 2^31 - 32 = 2147483616 bytes, which still fits in a signed 32-bit
  // length.
  tune.samples[0] = SampleSpec{2, {}, (int32_t{1} << 30) - 16};
  tune.chunks = default_layout(tune);
  // The sample chunk has to be the last of the default layout for this to hit the right one.
  // 0x7FFFFFFF is 31 more than the sample's bytes, so the size limit is met before the sample can
  // be found too long for its chunk.
  tune.chunks.back().declared_length = 0x7FFFFFFF;
  return write_module(tune);
}

kvt_error load_through_reader(const Bytes& bytes, kvt_module** module) {
  MemoryReader source(bytes);
  const kvt_reader reader{&source, MemoryReader::read};
  return kvt_module_load_reader(&reader, module);
}

// Writes the bytes to a fixed path in the build directory, loads them from there and removes the
// file whatever the load returned. Each case overwrites the same file.
kvt_error load_through_file(const Bytes& bytes, kvt_module** module) {
  const std::string path = std::string(KORVATUNE_BINARY_DIR) + "/module_test_file.kvt";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // No case expects KVT_ERROR_OPEN, so a file that cannot be created shows up as a failed
  // comparison rather than passing unnoticed.
  if (file == nullptr) return KVT_ERROR_OPEN;
  // An empty vector may have a null data pointer, so nothing is written, but the file still exists
  // with length 0 and reaches the loader.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  // Closing flushes the bytes, so it has to come before the load opens the same path.
  std::fclose(file);
  const kvt_error error = kvt_module_load_file(path.c_str(), module);
  std::remove(path.c_str());
  return error;
}

TEST(ModuleLoading, EverySourceGivesTheLoadersCodeInItsOrderOfChecks) {
  ModuleSpec version_4 = minimal_module();
  version_4.version = 4;
  struct Case {
    const char* name;
    Bytes file;
    kvt_error expected;
  };
  const Case cases[] = {
      {"loads", write_module(minimal_module()), KVT_OK},
      {"empty", Bytes{}, KVT_ERROR_READ},
      {"wrong magic", Bytes{'K', 'V', 'T', '1', 3, 0, 0, 0}, KVT_ERROR_CORRUPT},
      {"wrong magic before the version", Bytes{'K', 'V', 'T', '1', 4, 0, 0, 0}, KVT_ERROR_CORRUPT},
      {"version 4", write_module(version_4), KVT_ERROR_VERSION},
      {"cut short", Bytes{'K', 'V', 'T'}, KVT_ERROR_READ},
      {"song before info", minimal_module_laid_out([](ModuleSpec&, std::vector<ChunkEntry>& chunks) {
         chunks.insert(chunks.begin(), chunk("SONG"));
       }), KVT_ERROR_CHUNK_ORDER},
      {"too large", too_large(), KVT_ERROR_TOO_LARGE},
  };
  using Load = kvt_error (*)(const Bytes&, kvt_module**);
  const Load sources[] = {
      [](const Bytes& b, kvt_module** m) { return kvt_module_load_memory(b.data(), b.size(), m); },
      load_through_reader, load_through_file};
  for (const Case& c : cases) {
    EXPECT_EQ(load_error_code(c.file), static_cast<int32_t>(c.expected)) << c.name;
    for (const Load load : sources) {
      kvt_module* module = reinterpret_cast<kvt_module*>(1);
      EXPECT_EQ(load(c.file, &module), c.expected) << c.name;
      EXPECT_EQ(module == nullptr, c.expected != KVT_OK) << c.name;
      kvt_module_free(module);
    }
  }
}

TEST(ModuleLoading, AFailedAllocationIsCode2AndLeavesNothingBehind) {
  const Bytes file = write_module(minimal_module());
  for (std::size_t call = 1;; ++call) {
    kv3::alloc_reset_counters();
    kv3::alloc_fail_at(call);
    kvt_module* module = nullptr;
    const kvt_error error = kvt_module_load_memory(file.data(), file.size(), &module);
    if (error == KVT_OK) {
      kvt_module_free(module);
      EXPECT_EQ(kv3::alloc_live_blocks(), 0);
      break;
    }
    EXPECT_EQ(error, KVT_ERROR_MEMORY) << call;
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(kv3::alloc_live_blocks(), 0) << call;
  }
  kv3::alloc_reset_counters();
}

TEST(ModuleLoading, ErrorTextsNameEachCode) {
  const std::pair<kvt_error, const char*> texts[] = {
      {KVT_OK, "no error"},
      {KVT_ERROR_OPEN, "cannot open the file"},
      {KVT_ERROR_MEMORY, "out of memory"},
      {KVT_ERROR_CORRUPT, "corrupt or inconsistent data"},
      {KVT_ERROR_VERSION, "unsupported format version"},
      {KVT_ERROR_READ, "read error or file cut short"},
      {KVT_ERROR_CHUNK_ORDER, "chunk before the INFO chunk"},
      {KVT_ERROR_TOO_LARGE, "more pattern and sample data than the player accepts"},
      {KVT_ERROR_ARGUMENT, "bad argument"},
      {KVT_ERROR_SONG, "no such song"},
  };
  // The text is compared by content and exactly, so rewording a message means changing this table
  // too.
  for (const auto& [code, text] : texts) EXPECT_STREQ(kvt_error_text(code), text) << code;
}

TEST(ModuleQueries, NullsAndNumbersOutOfRangeAreRefused) {
  Module m(write_module(minimal_module()));
  // A typed null keeps the calls in the table alike for the missing module and the real one.
  const kvt_module* none = nullptr;
  const kvt_module* module = m.handle;
  kvt_module_info info;
  kvt_song_info song;
  kvt_instrument_info instrument;
  kvt_envelope_info envelope;
  kvt_echo_info echo;
  kvt_cell cell;
  kvt_song_length length;
  int32_t frames = 0;
  uint32_t flags = 0;
  int rows = 0;
  struct Case {
    const char* name;
    // The calls are stored and run later. They capture the result variables by reference, so those
    // are declared before the table and outlive it.
    std::function<kvt_error()> call;
    kvt_error expected;
  };
  // The minimal module has one song, one instrument, one pattern of 64 rows, four channels and no
  // volume envelope, which sets the limits used here. A song number out of range gives
  // KVT_ERROR_SONG; the other bad numbers give KVT_ERROR_ARGUMENT. The KVT_OK cases at the end
  // hold the upper limits in place: channel 3, row 63 and 192000 Hz are still accepted.
  const Case cases[] = {
      {"info of null", [&] { return kvt_module_get_info(none, &info); }, KVT_ERROR_ARGUMENT},
      {"info into null", [&] { return kvt_module_get_info(module, nullptr); }, KVT_ERROR_ARGUMENT},
      {"song of null", [&] { return kvt_module_get_song(none, 0, &song); }, KVT_ERROR_ARGUMENT},
      {"song into null", [&] { return kvt_module_get_song(module, 0, nullptr); }, KVT_ERROR_ARGUMENT},
      {"song 1 of 1", [&] { return kvt_module_get_song(module, 1, &song); }, KVT_ERROR_SONG},
      {"song -1", [&] { return kvt_module_get_song(module, -1, &song); }, KVT_ERROR_SONG},
      {"instrument of null", [&] { return kvt_module_get_instrument(none, 0, &instrument); }, KVT_ERROR_ARGUMENT},
      {"instrument into null", [&] { return kvt_module_get_instrument(module, 0, nullptr); }, KVT_ERROR_ARGUMENT},
      {"instrument 1 of 1", [&] { return kvt_module_get_instrument(module, 1, &instrument); }, KVT_ERROR_ARGUMENT},
      {"sample of null", [&] { return kvt_module_get_sample_length(none, 0, &frames); }, KVT_ERROR_ARGUMENT},
      {"sample into null", [&] { return kvt_module_get_sample_length(module, 0, nullptr); }, KVT_ERROR_ARGUMENT},
      {"sample -1", [&] { return kvt_module_get_sample_length(module, -1, &frames); }, KVT_ERROR_ARGUMENT},
      {"envelope of null", [&] { return kvt_module_get_envelope(none, KVT_ENVELOPE_VOLUME, 0, &envelope); }, KVT_ERROR_ARGUMENT},
      {"envelope 0 of none", [&] { return kvt_module_get_envelope(module, KVT_ENVELOPE_VOLUME, 0, &envelope); }, KVT_ERROR_ARGUMENT},
      {"envelope of kind 2", [&] { return kvt_module_get_envelope(module, static_cast<kvt_envelope_kind>(2), 0, &envelope); }, KVT_ERROR_ARGUMENT},
      {"echo of null", [&] { return kvt_module_get_echo(none, &echo); }, KVT_ERROR_ARGUMENT},
      {"echo into null", [&] { return kvt_module_get_echo(module, nullptr); }, KVT_ERROR_ARGUMENT},
      {"channel echo of null", [&] { return kvt_module_get_channel_echo(none, 0, &flags); }, KVT_ERROR_ARGUMENT},
      {"channel echo 4 of 4", [&] { return kvt_module_get_channel_echo(module, 4, &flags); }, KVT_ERROR_ARGUMENT},
      {"channel echo into null", [&] { return kvt_module_get_channel_echo(module, 0, nullptr); }, KVT_ERROR_ARGUMENT},
      {"rows of null", [&] { return kvt_module_get_pattern_rows(none, 0, &rows); }, KVT_ERROR_ARGUMENT},
      {"rows into null", [&] { return kvt_module_get_pattern_rows(module, 0, nullptr); }, KVT_ERROR_ARGUMENT},
      {"rows of pattern -1", [&] { return kvt_module_get_pattern_rows(module, -1, &rows); }, KVT_ERROR_ARGUMENT},
      {"cell of null", [&] { return kvt_module_get_cell(none, 0, 0, 0, &cell); }, KVT_ERROR_ARGUMENT},
      {"cell into null", [&] { return kvt_module_get_cell(module, 0, 0, 0, nullptr); }, KVT_ERROR_ARGUMENT},
      {"cell of pattern 1", [&] { return kvt_module_get_cell(module, 1, 0, 0, &cell); }, KVT_ERROR_ARGUMENT},
      {"cell of row -1", [&] { return kvt_module_get_cell(module, 0, -1, 0, &cell); }, KVT_ERROR_ARGUMENT},
      {"cell of channel -1", [&] { return kvt_module_get_cell(module, 0, 0, -1, &cell); }, KVT_ERROR_ARGUMENT},
      {"length of null", [&] { return kvt_module_song_length(none, 0, 44100, &length); }, KVT_ERROR_ARGUMENT},
      {"length into null", [&] { return kvt_module_song_length(module, 0, 44100, nullptr); }, KVT_ERROR_ARGUMENT},
      {"length of song 1", [&] { return kvt_module_song_length(module, 1, 44100, &length); }, KVT_ERROR_SONG},
      {"length at 7999 Hz", [&] { return kvt_module_song_length(module, 0, 7999, &length); }, KVT_ERROR_ARGUMENT},
      {"length at 192000 Hz", [&] { return kvt_module_song_length(module, 0, 192000, &length); }, KVT_OK},
      {"channel echo 3", [&] { return kvt_module_get_channel_echo(module, 3, &flags); }, KVT_OK},
      {"cell of the last row and channel", [&] { return kvt_module_get_cell(module, 0, 63, 3, &cell); }, KVT_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;

  // Starts as an unusable pointer, so the null check shows that a refused creation clears the
  // result.
  kvt_player* player = reinterpret_cast<kvt_player*>(1);
  EXPECT_EQ(kvt_player_new(none, nullptr, &player), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(player, nullptr);
  EXPECT_EQ(kvt_player_new(module, nullptr, nullptr), KVT_ERROR_ARGUMENT);
  ASSERT_EQ(kvt_player_new(module, nullptr, &player), KVT_OK);  // null config: the defaults
  kvt_player_free(player);
  // Freeing null and initialising a null config return nothing to compare; the test is that they
  // come back at all.
  kvt_player_free(nullptr);
  kvt_module_free(nullptr);
  kvt_player_config_init(nullptr);
  // This call returns a frame number, so its errors come back negated to stay apart from valid
  // frames.
  EXPECT_EQ(kvt_player_end_frame(nullptr), -KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_set_gain_step(nullptr, 0), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_set_fade(nullptr, 0), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_get_channel(nullptr, 0, nullptr), KVT_ERROR_ARGUMENT);
}

}  // namespace
