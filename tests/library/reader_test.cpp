// Loading through a caller's reader: an error is never taken as the end of the data, a reader
// that hands out fewer bytes than asked (a pipe, a socket) loads the same module, and a source
// that never ends is refused after a bounded read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/library/api_fixtures.h"
#include "tests/support/module_fixtures.h"

namespace {

using namespace api_fixtures;
using Bytes = std::vector<uint8_t>;

kvt_error load_through(MemoryReader& source, kvt_module** module) {
  const kvt_reader reader{&source, MemoryReader::read};
  return kvt_module_load_reader(&reader, module);
}

Bytes demo_bytes() { return file_bytes(std::string(KORVATUNE_SOURCE_DIR) + "/examples/demo.kvt"); }

// Everything the metadata calls report, cell by cell, and the first frames of every song.
std::vector<int64_t> fingerprint(const kvt_module* module) {
  std::vector<int64_t> values;
  kvt_module_info info;
  EXPECT_EQ(kvt_module_get_info(module, &info), KVT_OK);
  values.insert(values.end(), {info.num_songs, info.num_patterns, info.num_instruments, info.num_samples,
                               info.num_channels, info.num_volume_envelopes, info.num_panning_envelopes});
  for (int p = 0; p < info.num_patterns; ++p) {
    int rows = 0;
    EXPECT_EQ(kvt_module_get_pattern_rows(module, p, &rows), KVT_OK);
    values.push_back(rows);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < info.num_channels; ++c) {
        kvt_cell cell;
        EXPECT_EQ(kvt_module_get_cell(module, p, r, c, &cell), KVT_OK);
        values.insert(values.end(), {cell.note, cell.octave, cell.instrument, cell.effect1, cell.param1,
                                     cell.effect2, cell.param2});
      }
    }
  }
  for (int s = 0; s < info.num_samples; ++s) {
    int32_t frames = 0;
    EXPECT_EQ(kvt_module_get_sample_length(module, s, &frames), KVT_OK);
    values.push_back(frames);
  }
  for (int song = 0; song < info.num_songs; ++song) {
    Player player(module, config_for(song, 4096, 0));
    const std::vector<int16_t> frames = player.render(200000);
    values.insert(values.end(), frames.begin(), frames.end());
  }
  return values;
}

// An error at any call fails the load with the read error: none of the demo's reads, the one
// that would find the end of the file included, gives a module.
TEST(Reader, AnErrorAtAnyCallFailsTheLoad) {
  const Bytes bytes = demo_bytes();
  ASSERT_FALSE(bytes.empty());
  MemoryReader whole(bytes);
  kvt_module* module = nullptr;
  ASSERT_EQ(load_through(whole, &module), KVT_OK);
  kvt_module_free(module);
  const int calls = whole.reads;
  ASSERT_GT(calls, 50);
  for (int n = 1; n <= calls; ++n) {
    MemoryReader source(bytes);
    source.fail_at = n;
    EXPECT_EQ(load_through(source, &module), KVT_ERROR_READ) << "call " << n << " of " << calls;
    EXPECT_EQ(module, nullptr) << "call " << n;
    kvt_module_free(module);
  }
}

// A reader that hands out at most a few bytes a call, as pipes and sockets do, gives the
// module that the whole bytes give; so does one failing after the end was found.
TEST(Reader, ShortReadsLoadTheSameModule) {
  const Bytes bytes = demo_bytes();
  Module whole(bytes);
  ASSERT_NE(whole.handle, nullptr);
  const std::vector<int64_t> expected = fingerprint(whole.handle);
  for (const int32_t most : {1, 7, 4096, 65535}) {
    MemoryReader source(bytes);
    source.most = most;
    kvt_module* module = nullptr;
    ASSERT_EQ(load_through(source, &module), KVT_OK) << most << " bytes a call";
    EXPECT_TRUE(fingerprint(module) == expected) << most << " bytes a call";
    kvt_module_free(module);
  }
}

// A file cut inside a chunk still gives the read error when the reader hands it out in
// pieces: the end is the reader's 0, never a short piece.
TEST(Reader, ShortReadsOfACutFileFailAsTheCutFileDoes) {
  const Bytes bytes = demo_bytes();
  for (const std::size_t cut : {std::size_t{5}, std::size_t{12}, std::size_t{100}, bytes.size() / 2,
                                bytes.size() - 1}) {
    const Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    kvt_module* module = nullptr;
    const kvt_error expected = kvt_module_load_memory(part.data(), part.size(), &module);
    ASSERT_NE(expected, KVT_OK);
    MemoryReader source(part);
    source.most = 3;
    EXPECT_EQ(load_through(source, &module), expected) << cut;
    EXPECT_EQ(module, nullptr);
  }
}

// An endless source: a header, then zeros (an endless list of empty chunks), or one chunk
// header after another that declares 2^31 - 1 bytes of body. Both are refused as too large
// after a bounded read; the second before the body that would pass the input limit is read.
struct EndlessSource {
  bool huge_chunks;       // false: zeros after the header
  int calls = 0;
  uint64_t delivered = 0;
};

int32_t read_endless(void* context, void* buffer, int32_t count) {
  auto* source = static_cast<EndlessSource*>(context);
  auto* out = static_cast<uint8_t*>(buffer);
  static const uint8_t header[8] = {'K', 'V', 'T', '0', 3, 0x10, 0, 0};
  static const uint8_t huge_chunk[8] = {'X', 'T', 'R', 'A', 0x7F, 0xFF, 0xFF, 0xFF};
  if (++source->calls == 1 && count == 8) {
    std::memcpy(out, header, 8);
  } else if (!source->huge_chunks) {
    std::memset(out, 0, static_cast<std::size_t>(count));
  } else if (count == 8) {
    // Skips of a body of 2^31 - 1 bytes come in pieces of 512 and a last one of 511: every
    // 8-byte read is a chunk header. The skipped bytes are left as they are.
    std::memcpy(out, huge_chunk, 8);
  }
  source->delivered += static_cast<uint64_t>(count);
  return count;
}

TEST(Reader, AnEndlessSourceIsRefusedAfterABoundedRead) {
  struct Case {
    const char* name;
    bool huge_chunks;
    uint64_t most_read;
  };
  const Case cases[] = {
      {"zeros", false, 8 * (uint64_t{65536} + 2)},
      {"huge unknown chunks", true, 8 + 2 * 8 + (uint64_t{1} << 31)},
  };
  for (const Case& c : cases) {
    EndlessSource source{c.huge_chunks};
    const kvt_reader reader{&source, read_endless};
    kvt_module* module = nullptr;
    EXPECT_EQ(kvt_module_load_reader(&reader, &module), KVT_ERROR_TOO_LARGE) << c.name;
    EXPECT_EQ(module, nullptr);
    EXPECT_LE(source.delivered, c.most_read) << c.name;
  }
}

}  // namespace
