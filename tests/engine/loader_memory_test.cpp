// The loader's memory: every failing allocation gives code 2 and leaks nothing, partly built
// modules unload cleanly, and a small file cannot make the loader reserve what it does not hold.
#include <gtest/gtest.h>

#include <vector>

#include "engine/alloc.h"
#include "engine/loader.h"
#include "engine/pattern_rows.h"
#include "module_factory/module_writer.h"
#include "tests/support/alloc_testing.h"
#include "tests/support/module_fixtures.h"

using namespace writer;

namespace {

using Bytes = std::vector<uint8_t>;

// Every chunk kind, several records of each, and a repeated INST chunk.
ModuleSpec rich_module() {
  ModuleSpec tune = minimal_module();
  tune.name = "rich";
  tune.num_channels = 6;
  tune.samples = {sample8(std::vector<int32_t>(9000, 3)), sample16({1, 2, 3, 4}),
                  sample32({0x10000, 0x20000}), SampleSpec{2, {}, std::nullopt}};
  tune.instruments = {InstrumentSpec{"a", 1, 64, 8363, 100, 50, 0, 1},
                      InstrumentSpec{"b", 2, 40, 22050, 0, 0, -64, 0},
                      InstrumentSpec{"c", 3, 20, 44100, 0, 2, 64, 2}};
  PatternSpec pattern;
  pattern.num_rows = 16;
  pattern.cell(0, 0) = play(4, 0, 1);
  pattern.cell(3, 5) = effect(10, 0x0F);
  tune.patterns = {pattern, PatternSpec{}, pattern};
  tune.songs = {SongSpec{"one", {0, 1, 2}}, SongSpec{"two", {2}}};
  EnvelopeSpec envelope;
  envelope.instrument = 2;
  envelope.points = {{0, 64}, {10, 0}};
  tune.volume_envelopes = {envelope, EnvelopeSpec{}};
  envelope.instrument = 3;
  tune.panning_envelopes = {EnvelopeSpec{}, envelope};
  tune.echo = EchoSpec{std::nullopt, {0, 1, 0, 1, 0, 1}, 32, 100, 200, 50};
  tune.chunks = default_layout(tune);
  tune.chunks.insert(tune.chunks.begin() + 4, chunk("INST"));
  return tune;
}

TEST(LoaderMemory, EveryFailingAllocationGivesCode2AndLeaksNothing) {
  const Bytes file = write_module(rich_module());
  bool loaded = false;
  std::size_t failing = 1;
  for (; failing < 1000 && !loaded; ++failing) {
    kv3::alloc_reset_counters();
    kv3::alloc_fail_at(failing);
    int32_t error = 0;
    KV3Module* module = load_module_bytes(file, &error);
    if (module != nullptr) {
      loaded = true;
      EXPECT_GT(kv3::alloc_calls(), 30u);
      EXPECT_LT(kv3::alloc_calls(), failing);  // the load needed fewer allocations
      KV3_Unload(module);
    } else {
      EXPECT_EQ(error, 2) << "allocation " << failing;
    }
    EXPECT_EQ(kv3::alloc_live_blocks(), 0) << "allocation " << failing;
  }
  EXPECT_TRUE(loaded);
  kv3::alloc_reset_counters();
}

TEST(LoaderMemory, LoadedModuleUnloadsEverything) {
  kv3::alloc_reset_counters();
  KV3Module* module = load_module_spec(rich_module(), nullptr);
  ASSERT_NE(module, nullptr);
  EXPECT_GT(kv3::alloc_live_blocks(), 30);
  KV3_Unload(module);
  EXPECT_EQ(kv3::alloc_live_blocks(), 0);
}

TEST(LoaderMemory, FailureHalfWayThroughPatternsReleasesThoseRead) {
  ModuleSpec tune = minimal_module();
  tune.patterns.resize(8);
  tune.patterns[5].num_rows = 0;
  kv3::alloc_reset_counters();
  EXPECT_EQ(load_error_code(tune), 3);
  EXPECT_EQ(kv3::alloc_live_blocks(), 0);
}

TEST(LoaderMemory, UnloadSkipsAbsentTablesEntriesAndBuffers) {
  kv3::alloc_reset_counters();
  auto* module = kv3::alloc_array<KV3Module>(1);
  module->num_instruments = 3;  // no table
  module->num_samples = 2;
  module->samples = kv3::alloc_array<KV3Sample*>(2);
  module->samples[1] = kv3::alloc_array<KV3Sample>(1);  // a record without data
  module->num_songs = 2;
  module->songs = kv3::alloc_array<KV3Song*>(2);
  module->songs[0] = kv3::alloc_array<KV3Song>(1);
  module->songs[0]->name = kv3::alloc_array<char>(4);  // read half way: no orders
  module->num_patterns = 8;
  module->patterns = kv3::alloc_array<KV3Pattern*>(8);
  for (int i = 0; i < 5; ++i) {
    module->patterns[i] = kv3::alloc_array<KV3Pattern>(1);
    module->patterns[i]->row_starts = kv3::alloc_array<uint32_t>(5);
    if (i < 3) module->patterns[i]->entries = kv3::alloc_array<KV3CellEntry>(4);
  }
  module->num_channels = 4;
  module->num_volume_envelopes = 2;
  module->volume_envelopes = kv3::alloc_array<KV3Envelope>(2);
  KV3_Unload(module);
  EXPECT_EQ(kv3::alloc_live_blocks(), 0);
}

// A sample's data only counts against the body once its header has been read.
ModuleSpec module_with_sample(uint32_t flags, int32_t declared_frames, std::optional<int32_t> body_length) {
  ModuleSpec tune = minimal_module();
  tune.samples[0] = SampleSpec{flags, {}, declared_frames};
  tune.chunks = default_layout(tune);
  tune.chunks.back().declared_length = body_length;
  return tune;
}

struct HugeSampleCase {
  const char* name;
  uint32_t flags;
  int32_t frames;
  std::optional<int32_t> body_length;  // the chunk's length field; absent: the 8 header bytes
  int32_t code;
};

void PrintTo(const HugeSampleCase& c, std::ostream* os) { *os << c.name; }

class HugeDeclaredSample : public ::testing::TestWithParam<HugeSampleCase> {};

// The load ends with the code a machine with memory to spare would give, having made exactly
// the allocations of a load that stops at the same sample header (no data buffer).
TEST_P(HugeDeclaredSample, GivesItsCodeWithoutAllocatingData) {
  const HugeSampleCase& c = GetParam();
  kv3::alloc_reset_counters();
  EXPECT_EQ(load_error_code(module_with_sample(c.flags, c.frames, c.body_length)), c.code);
  const std::size_t calls = kv3::alloc_calls();
  kv3::alloc_reset_counters();
  EXPECT_EQ(load_error_code(module_with_sample(3, 1, c.body_length)), 3);  // invalid width code
  EXPECT_EQ(calls, kv3::alloc_calls());
  EXPECT_EQ(kv3::alloc_live_blocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HugeDeclaredSample,
    ::testing::Values(HugeSampleCase{"SixteenBitShortBody", 2, 0x7FFFFFFF, std::nullopt, 3},
                      HugeSampleCase{"SixteenBitLongBodyShortFile", 2, 0x7FFFFFFF, 0x7FFFFFFF, 3},
                      HugeSampleCase{"EightBitShortBody", 1, 0x7FFFFFFF, std::nullopt, 3},
                      HugeSampleCase{"EightBitLongBodyShortFile", 1, 0x7FFFFFFF, 0x7FFFFFFF, 5},
                      HugeSampleCase{"ThirtyTwoBitLongBodyShortFile", 4, 0x7FFFFFFF, 0x7FFFFFFF, 5},
                      HugeSampleCase{"ThirtyTwoBitBodyJustTooShort", 4, 0x20000000, 0x7FFFFFFF, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A pattern whose one packed byte ends its first row stores three row starts (12 bytes: the
// row the byte ends and the one in which the bytes stop); with a
// 16-bit sample whose chunk claims to hold it, at exactly 1 GiB together the data is allocated
// (and the file then ends, 5); one frame more is refused as too large (7).
TEST(LoaderMemory, StoredCellsAndSampleDataAbove1GiBAreRefused) {
  const uint64_t stored = 3 * sizeof(uint32_t);
  const auto frames_at_limit = static_cast<int32_t>(((uint64_t{1} << 30) - stored) / 2);
  for (const auto& [frames, code] : {std::pair{frames_at_limit, 5}, std::pair{frames_at_limit + 1, 7}}) {
    ModuleSpec tune = module_with_sample(2, frames, 0x7FFFFFFF);
    tune.num_channels = 254;
    tune.patterns[0].num_rows = 65535;
    tune.patterns[0].packed = Bytes{0};
    kv3::alloc_reset_counters();
    EXPECT_EQ(load_error_code(tune), code) << frames;
    EXPECT_EQ(kv3::alloc_live_blocks(), 0);
  }
}

// A pattern takes what its packed bytes give, not rows x channels: 65535 patterns of 65535
// rows x 254 channels, 8 bytes of file each (0.5 MB), load in under 6 MB, records and tables
// included (dense cells would be 8.7 TB), and 8 such patterns with one cell in every row
// (2.6 MB of file; 1065 MB as dense cells) in about 7 MB.
TEST(LoaderMemory, PatternsTakeTheSpaceTheirPackedBytesTake) {
  ModuleSpec empty_rows = minimal_module();
  empty_rows.num_channels = 254;
  PatternSpec huge;
  huge.num_rows = 65535;
  huge.packed = Bytes{0, 0};
  empty_rows.patterns.assign(65535, huge);

  ModuleSpec cell_per_row = minimal_module();
  cell_per_row.num_channels = 254;
  PatternSpec full;
  full.num_rows = 65535;
  for (uint32_t row = 0; row < 65535; ++row) full.cell(row, row % 254) = play(4, row % 12, 1);
  cell_per_row.patterns.assign(8, full);
  cell_per_row.songs[0].orders = {0, 1, 2, 3, 4, 5, 6, 7};

  for (const ModuleSpec* tune : {&empty_rows, &cell_per_row}) {
    const Bytes file = write_module(*tune);
    kv3::alloc_reset_counters();
    int32_t error = 0;
    ModulePtr module(load_module_bytes(file, &error));
    ASSERT_NE(module, nullptr) << error;
    EXPECT_LT(kv3::alloc_peak_bytes(), 16 * file.size()) << file.size();
    const KV3Pattern* last = module->patterns[module->num_patterns - 1];
    const KV3Cell cell = kv3::pattern_cell(last, 65534, 65534 % 254);
    EXPECT_EQ(cell.octave, tune == &cell_per_row ? 4 : 0);
    EXPECT_EQ(kv3::pattern_cell(last, 65534, 0).octave, 0);
  }
}

}  // namespace
