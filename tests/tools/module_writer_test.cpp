// The module writer's bytes: header, chunk framing, the cell packer and the record layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "module_factory/module_writer.h"

using namespace writer;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads four bytes, most significant first, the byte order of the chunk length fields. The caller
// must make sure that at + 3 is inside the vector.
uint32_t be32(const Bytes& bytes, std::size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
         uint32_t{bytes[at + 3]};
}

struct ChunkSeen {
  std::string id;
  uint32_t length;
};

// Walks the file from offset 8, just past the header, stepping 8 + length bytes a chunk. Only the
// 8-byte chunk head has to fit: a chunk whose length runs past the end is still listed, and fewer
// than 8 trailing bytes are passed over without a trace.
std::vector<ChunkSeen> chunks_of(const Bytes& file) {
  std::vector<ChunkSeen> seen;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const uint32_t length = be32(file, at + 4);
    seen.push_back({std::string(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4), length});
    at += 8 + length;
  }
  return seen;
}

TEST(ModuleWriter, MinimalModuleHasHeaderAndRequiredChunksInOrder) {
  const Bytes file = write_module(minimal_module());
  const Bytes header = {'K', 'V', 'T', '0', 3, 0x10, 0, 0};
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), header);
  const std::vector<ChunkSeen> seen = chunks_of(file);
  ASSERT_EQ(seen.size(), 5u);
  const char* ids[] = {"INFO", "SONG", "INST", "PATT", "SMPL"};
  // SMPL is an 8-byte record head plus 64 values of 2 bytes, 136 in all. The five bodies come to
  // 314 bytes, so with 5 chunk heads and the header the file has 314 + 40 + 8 = 362 bytes.
  const uint32_t lengths[] = {10, 44 + 2 + 2, 50, 6 + 64, 8 + 64 * 2};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].id, ids[i]);
    EXPECT_EQ(seen[i].length, lengths[i]) << ids[i];
  }
  // The sum catches what chunks_of lets through: stray bytes after the last chunk, or a last
  // length that reaches beyond the file.
  std::size_t total = 8;
  for (const ChunkSeen& c : seen) total += 8 + c.length;
  EXPECT_EQ(total, file.size());
}

TEST(ModuleWriter, InfoCountsFollowRecordsUnlessOverridden) {
  ModuleSpec tune = minimal_module();
  tune.num_channels = 6;
  // The module still holds one pattern, so the 9 in the fourth 16-bit count can only come from
  // this override, while the fifth count follows num_channels.
  tune.info_patterns = 9;
  EXPECT_EQ(chunk_body(tune, "INFO"), (Bytes{0, 1, 0, 1, 0, 1, 0, 9, 0, 6}));
}

struct PackCase {
  const char* name;
  // Each key is {row, channel}, both from 0; the packed bytes number channels from 1.
  std::vector<std::pair<std::pair<uint32_t, uint32_t>, CellSpec>> cells;
  uint16_t rows;
  Bytes packed;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name for a parameter
// instead of dumping its bytes.
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

class CellPacker : public ::testing::TestWithParam<PackCase> {};

TEST_P(CellPacker, EmitsChannelMaskAndNonzeroFields) {
  const PackCase& c = GetParam();
  PatternSpec pattern;
  pattern.num_rows = c.rows;
  for (const auto& [where, cell] : c.cells) pattern.cell(where.first, where.second) = cell;
  EXPECT_EQ(pack_cells(pattern), c.packed);
}

// A packed cell is channel + 1, a mask, then the fields whose mask bits are set, from bit 0: note,
// instrument, first effect, its parameter, second effect, its parameter. A zero byte ends each
// row. In AllFields, channel 1 gives 2, the mask is 0x3F and octave 3 with note 1 gives 0x31.
// RowsAndChannelsInOrder lists its cells out of order on purpose: the output must be sorted by
// row, then channel.
INSTANTIATE_TEST_SUITE_P(
    Cases, CellPacker,
    ::testing::Values(
        PackCase{"EmptyRowsAreZeroBytes", {}, 3, {0, 0, 0}},
        PackCase{"NoteOnly", {{{0, 0}, play(2, 5, 0)}}, 1, {1, 0x01, 0x25, 0}},
        PackCase{"AllFields",
                 {{{0, 1}, play(3, 1, 7).fx1(0x0A, 0x20).fx2(0x0F, 0x06)}},
                 1,
                 {2, 0x3F, 0x31, 7, 0x0A, 0x20, 0x0F, 0x06, 0}},
        PackCase{"ParamWithoutEffect", {{{0, 3}, effect(0, 0x37)}}, 1, {4, 0x08, 0x37, 0}},
        PackCase{"RowsAndChannelsInOrder",
                 {{{1, 2}, effect(0, 0, 9, 1)}, {{0, 1}, play(4, 0, 1)}, {{1, 0}, key_off(1)}},
                 3,
                 {2, 0x03, 0x40, 1, 0, 1, 0x01, 0x1F, 3, 0x30, 9, 1, 0, 0}},
        PackCase{"EmptyCellIsSkipped", {{{0, 0}, CellSpec{}}}, 1, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleWriter, RawPackedBytesReplaceCells) {
  PatternSpec pattern;
  pattern.cell(0, 0) = play(4, 0, 1);
  // The cell above would pack to 1, 0x03, 0x40, 1, 0, so the shorter result proves that the raw
  // bytes were used.
  pattern.packed = Bytes{1, 0x40, 0};
  EXPECT_EQ(pack_cells(pattern), (Bytes{1, 0x40, 0}));
}

TEST(ModuleWriter, SampleWidthsWriteBigEndianValues) {
  ModuleSpec tune = minimal_module();
  tune.samples = {sample8({-128, 1}), sample16({-2, 0x1234}), sample32({0x0001FFFF, -65536})};
  // The third member overrides the value count: the record declares 0x7FFFFFFF values of 2 bytes
  // and no data follows.
  tune.samples.push_back(SampleSpec{2, {}, 0x7FFFFFFF});
  const Bytes expected = {0, 0, 0, 1, 0, 0, 0, 2, 0x80, 0x01,
                          0, 0, 0, 2, 0, 0, 0, 2, 0xFF, 0xFE, 0x12, 0x34,
                          0, 0, 0, 4, 0, 0, 0, 2, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                          0, 0, 0, 2, 0x7F, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(chunk_body(tune, "SMPL"), expected);
}

TEST(ModuleWriter, InstrumentRecordIsFiftyBytes) {
  ModuleSpec tune = minimal_module();
  // After the name, padded to 30 bytes, come 20 bytes of numbers: two 16-bit, three 32-bit and two
  // 16-bit fields. The -1 is written in two's complement as 0xFF, 0xFF.
  tune.instruments[0] = InstrumentSpec{"AB", 2, 0x40, 0x00012345, 7, 0x10000, -1, 0x8001};
  Bytes expected = {'A', 'B'};
  expected.resize(30, 0);
  const Bytes tail = {0, 2, 0, 0x40, 0, 1, 0x23, 0x45, 0, 0, 0, 7, 0, 1, 0, 0, 0xFF, 0xFF, 0x80, 0x01};
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(chunk_body(tune, "INST"), expected);
}

TEST(ModuleWriter, EnvelopeRecordCarriesFlagsIndicesAndThirtyTwoPoints) {
  ModuleSpec tune = minimal_module();
  EnvelopeSpec envelope;
  envelope.instrument = 3;
  envelope.sustain_a_on = true;
  envelope.sustain_a = 1;
  envelope.loop_on = true;
  envelope.loop_start = 0;
  envelope.loop_end = 2;
  // The extra bits are merged with the flags from the switches: 0x10 and 0x07 make the 0x17
  // expected below.
  envelope.extra_flags = 0x10;
  envelope.points = {{0, 64}, {10, -5}, {0x800, 0}};
  tune.volume_envelopes = {envelope};
  const Bytes body = chunk_body(tune, "VENV");
  ASSERT_EQ(body.size(), 2u + 136u);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 10), (Bytes{0, 1, 0, 3, 0x17, 2, 1, 0, 2, 0}));
  EXPECT_EQ(Bytes(body.begin() + 10, body.begin() + 22),
            (Bytes{0, 0, 0, 64, 0, 10, 0xFF, 0xFB, 0x08, 0x00, 0, 0}));
  // A record is 8 bytes of head and 32 points of 4 bytes, 136 in all. Three points take 12 bytes,
  // so the 29 unused ones must be 116 zero bytes.
  EXPECT_EQ(Bytes(body.begin() + 22, body.end()), Bytes(136 - 20, 0));
}

TEST(ModuleWriter, EchoChunkDefaultsToNoEchoOnEveryChannel) {
  ModuleSpec tune = minimal_module();
  tune.num_channels = 2;
  tune.echo = EchoSpec{};
  EXPECT_EQ(chunk_body(tune, "DSPE"), (Bytes{0, 2, 1, 1, 0, 64, 0, 128, 0, 128, 0, 255}));
  // Three channel bytes against a declared count of 2: the count is written as given and all three
  // bytes still follow, which moves the delay one byte further on.
  tune.echo->channel_bytes = {0, 5, 0};
  tune.echo->channel_count = 2;
  tune.echo->delay = 0x1234;
  EXPECT_EQ(chunk_body(tune, "DSPE"), (Bytes{0, 2, 0, 5, 0, 0x12, 0x34, 0, 128, 0, 128, 0, 255}));
}

TEST(ModuleWriter, ChunkLayoutOptions) {
  ModuleSpec tune = minimal_module();
  ChunkEntry surplus = chunk("INFO");
  surplus.surplus = {0xAA, 0xBB};
  ChunkEntry cut = chunk("SONG");
  cut.body_size = 3;
  ChunkEntry negative = raw_chunk("XTRA", {1, 2});
  negative.declared_length = -1;
  // An explicit chunk list replaces the default layout. Surplus bytes count towards the length (10
  // + 2 = 12), a cut body declares its cut size, and a declared length of -1 is written as
  // 0xFFFFFFFF whatever the body holds.
  tune.chunks = {raw_chunk("info", {}), surplus, cut, negative};
  const Bytes file = write_module(tune);
  const Bytes expected = {'K', 'V', 'T', '0', 3, 0x10, 0, 0,
                          'i', 'n', 'f', 'o', 0, 0, 0, 0,
                          'I', 'N', 'F', 'O', 0, 0, 0, 12, 0, 1, 0, 1, 0, 1, 0, 1, 0, 4, 0xAA, 0xBB,
                          'S', 'O', 'N', 'G', 0, 0, 0, 3, 's', 'o', 'n',
                          'X', 'T', 'R', 'A', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2};
  EXPECT_EQ(file, expected);
  // Truncation applies to the finished file: 10 bytes leave the header and the first two letters
  // of a chunk id.
  tune.truncate_at = 10;
  EXPECT_EQ(write_module(tune), Bytes(expected.begin(), expected.begin() + 10));
}

TEST(ModuleWriter, TextFieldsAreCutOrPadded) {
  ModuleSpec tune = minimal_module();
  // Text that fills all 44 bytes has no terminating zero; shorter text is padded with zeros.
  tune.name = std::string(50, 'x');
  const Bytes body = chunk_body(tune, "NAME");
  EXPECT_EQ(body, Bytes(44, 'x'));
  tune.name = "hi";
  Bytes padded = {'h', 'i'};
  padded.resize(44, 0);
  EXPECT_EQ(chunk_body(tune, "NAME"), padded);
  EXPECT_EQ(default_layout(tune).front().id, (std::array<uint8_t, 4>{'N', 'A', 'M', 'E'}));
}

}  // namespace
