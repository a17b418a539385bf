// KV3_LoadFrom as a whole: the fields of a loaded module, the error code of every failing
// check, and KV3_Unload.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/loader.h"
#include "engine/pattern_rows.h"
#include "module_factory/module_writer.h"
#include "tests/support/alloc_testing.h"
#include "tests/support/module_fixtures.h"

using namespace writer;

namespace {

using Bytes = std::vector<uint8_t>;

// A complete eight-byte header with an accepted version and no chunks after it. It passes the
// header checks and fails with 3 because nothing was declared, unlike the five-byte file, which
// fails with 5.
Bytes header_only() { return {'K', 'V', 'T', '0', 3, 0, 0, 0}; }

Bytes info_with(uint16_t instruments, uint16_t samples, uint16_t songs, uint16_t patterns, uint16_t channels) {
  return minimal_module_edited([=](ModuleSpec& s) {
    s.info_instruments = instruments;
    s.info_samples = samples;
    s.info_songs = songs;
    s.info_patterns = patterns;
    s.num_channels = channels;
  });
}

TEST(Loader, MinimalModuleFields) {
  int32_t error = -1;
  ModulePtr module(load_module_spec(minimal_module(), &error));
  ASSERT_NE(module, nullptr) << error;
  const KV3Module& m = *module;
  EXPECT_EQ(m.name, nullptr);
  EXPECT_EQ(m.version, 3);
  EXPECT_EQ(m.revision, 10);
  EXPECT_EQ(m.num_instruments, 1);
  EXPECT_EQ(m.num_samples, 1);
  EXPECT_EQ(m.num_songs, 1);
  EXPECT_EQ(m.num_patterns, 1);
  EXPECT_EQ(m.num_channels, 4);
  EXPECT_EQ(m.num_volume_envelopes, 0);
  EXPECT_EQ(m.num_panning_envelopes, 0);
  EXPECT_EQ(m.volume_envelopes, nullptr);
  EXPECT_EQ(m.panning_envelopes, nullptr);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(m.channel_echo[c], 0u);
  EXPECT_EQ(m.echo_delay, 64);
  EXPECT_EQ(m.echo_feedback, 128);
  EXPECT_EQ(m.echo_mix, 128);
  EXPECT_EQ(m.echo_cross, 255);

  const KV3Instrument& instrument = *m.instruments[0];
  EXPECT_STREQ(instrument.name, "instrument");
  EXPECT_EQ(instrument.volume, 64);
  EXPECT_EQ(instrument.panning, 0);
  EXPECT_EQ(instrument.type, 1);
  EXPECT_EQ(instrument.volume_envelope, KV3_NONE);
  EXPECT_EQ(instrument.panning_envelope, KV3_NONE);
  EXPECT_EQ(instrument.base_rate, 8363u);
  EXPECT_EQ(instrument.sample_index, 0);
  EXPECT_EQ(instrument.loop_start, 0u);
  EXPECT_EQ(instrument.loop_length, 0u);
  EXPECT_EQ(instrument.flags, 0);

  const KV3Sample& sample = *m.samples[0];
  ASSERT_EQ(sample.length, 64);
  EXPECT_EQ(sample.data[0], -8192);
  EXPECT_EQ(sample.data[63], 63 * 256 - 8192);

  const KV3Song& song = *m.songs[0];
  EXPECT_STREQ(song.name, "song");
  ASSERT_EQ(song.num_orders, 1);
  EXPECT_EQ(song.orders[0], 0);

  const KV3Pattern& pattern = *m.patterns[0];
  EXPECT_EQ(pattern.num_rows, 64);
  for (int i = 0; i < 64 * 4; ++i) {
    const KV3Cell cell = kv3::pattern_cell(&pattern, static_cast<uint32_t>(i / 4), static_cast<uint16_t>(i % 4));
    EXPECT_EQ(cell.note | cell.octave | cell.instrument | cell.effect1 | cell.param1 | cell.effect2 |
                  cell.param2 | cell.reserved,
              0);
  }
}

TEST(Loader, InstrumentRecordFieldsAreStoredAsRead) {
  ModuleSpec tune = minimal_module();
  // The added sample has 200 frames, so the loop of the new instrument, which ends at 10 + 100 =
  // 110, fits inside it and is kept as given.
  tune.samples.push_back(sample16(std::vector<int32_t>(200, 5)));
  // Volume 0x0146 is 326, far above the usual 64, and is neither clamped nor cut to a byte.
  // Panning -128 shows that the field is signed.
  tune.instruments.push_back(InstrumentSpec{"second", 2, 0x0146, 44100, 10, 100, -128, 0xFFF1});
  ModulePtr module(load_module_spec(tune, nullptr));
  ASSERT_NE(module, nullptr);
  const KV3Instrument& second = *module->instruments[1];
  EXPECT_STREQ(second.name, "second");
  EXPECT_EQ(second.sample_index, 1);
  EXPECT_EQ(second.volume, 0x0146);
  EXPECT_EQ(second.base_rate, 44100u);
  EXPECT_EQ(second.loop_start, 10u);
  EXPECT_EQ(second.loop_length, 100u);
  EXPECT_EQ(second.panning, -128);
  EXPECT_EQ(second.flags, 0xFFF1);  // bits 2-15 kept as read
}

struct RevisionCase {
  uint8_t byte;
  uint16_t revision;
};

// The result is high nibble * 10 + low nibble, with no check that the nibbles are decimal digits:
// 0x23 gives 23, and 0xFA gives 15 * 10 + 10 = 160.
TEST(Loader, RevisionIsReadAsTwoBcdDigits) {
  for (const RevisionCase c : {RevisionCase{0x23, 23}, RevisionCase{0x00, 0}, RevisionCase{0x99, 99},
                               RevisionCase{0xFA, 160}}) {
    ModuleSpec tune = minimal_module();
    tune.revision = c.byte;
    ModulePtr module(load_module_spec(tune, nullptr));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->revision, c.revision) << int{c.byte};
  }
}

TEST(Loader, TextFieldsEndAtNulOrFillTheField) {
  ModuleSpec tune = minimal_module();
  // This name and the instrument name below fill their fields completely and leave no room for a
  // NUL. Reading them back as C strings works only if the loader adds the terminator itself.
  tune.name = std::string(44, 'T');
  tune.instruments[0].name = std::string(30, 'I');
  // The explicit length of 5 keeps the embedded NUL and the letters after it; without it the
  // string would end at "ab" before reaching the writer.
  tune.songs[0].name = std::string("ab\0cd", 5);
  ModulePtr module(load_module_spec(tune, nullptr));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(std::string(module->name), std::string(44, 'T'));
  EXPECT_EQ(std::string(module->instruments[0]->name), std::string(30, 'I'));
  EXPECT_STREQ(module->songs[0]->name, "ab");
}

TEST(Loader, SampleNumberZeroOrTooLargeSelectsFirstSample) {
  // With two samples in the module, 3 is the first number past the end. Such numbers do not fail
  // the load but fall back to index 0, as does 0, which names no sample.
  for (uint16_t number : {0, 3, 0xFFFF}) {
    ModuleSpec tune = minimal_module();
    tune.samples.push_back(sample16({1, 2}));
    tune.instruments[0].sample = number;
    ModulePtr module(load_module_spec(tune, nullptr));
    ASSERT_NE(module, nullptr) << number;
    EXPECT_EQ(module->instruments[0]->sample_index, 0) << number;
  }
}

TEST(Loader, CountsAndOrderEntriesAreBigEndianWords) {
  ModuleSpec tune = minimal_module();
  PatternSpec one_row;
  one_row.num_rows = 1;
  // 300 needs both bytes of a word: it is 0x012C, so a reader that keeps one byte sees 44 and one
  // that swaps them sees 11265. One-row patterns keep the file small.
  tune.patterns.assign(300, one_row);
  std::vector<uint16_t> orders(300);
  // Orders run down from 299 to 0. Each names an existing pattern, and no entry equals its own
  // position, so a list filled with indices instead of file data would not pass.
  for (uint16_t k = 0; k < 300; ++k) orders[k] = static_cast<uint16_t>(299 - k);
  tune.songs[0].orders = orders;
  ModulePtr module(load_module_spec(tune, nullptr));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->num_patterns, 300);
  ASSERT_EQ(module->songs[0]->num_orders, 300);
  EXPECT_EQ(std::vector<uint16_t>(module->songs[0]->orders, module->songs[0]->orders + 300), orders);
}

TEST(Loader, LoopIsNormalised) {
  ModuleSpec tune = minimal_module();
  // The first sample has 100 frames and the second has none. An instrument on the empty sample
  // cannot keep a loop, whatever its record says.
  tune.samples = {sample16(std::vector<int32_t>(100, 0)), SampleSpec{2, {}, std::nullopt}};
  tune.instruments.resize(4);
  tune.instruments[0] = InstrumentSpec{"", 1, 64, 8000, 20, 0, 0, 0x0005};   // type 1, length 0
  tune.instruments[1] = InstrumentSpec{"", 1, 64, 8000, 20, 30, 0, 0x0004};  // type 0 with a loop
  tune.instruments[2] = InstrumentSpec{"", 2, 64, 8000, 5, 7, 0, 0x0002};    // empty sample
  tune.instruments[3] = InstrumentSpec{"", 1, 64, 8000, 20, 30, 0, 0x0003};  // kept
  ModulePtr module(load_module_spec(tune, nullptr));
  ASSERT_NE(module, nullptr);
  // The low two bits of the flags hold the loop type and are cleared together with start and
  // length when no loop remains; higher bits stay. So 0x0005 with length 0 becomes 0x0004. The
  // last instrument loops from 20 to 50 within 100 frames and keeps everything.
  const struct {
    uint16_t flags;
    uint32_t start, length;
  } expected[4] = {{0x0004, 0, 0}, {0x0004, 0, 0}, {0x0000, 0, 0}, {0x0003, 20, 30}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(module->instruments[i]->flags, expected[i].flags) << i;
    EXPECT_EQ(module->instruments[i]->loop_start, expected[i].start) << i;
    EXPECT_EQ(module->instruments[i]->loop_length, expected[i].length) << i;
  }
  EXPECT_EQ(module->samples[1]->length, 0);
  EXPECT_EQ(module->samples[1]->data, nullptr);
}

// The file is held as a function, so its bytes are built when the case runs and not while the
// tests are being registered.
struct CodeCase {
  const char* name;
  std::function<Bytes()> file;
  int32_t code;  // 0: loads
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class LoaderCodes : public ::testing::TestWithParam<CodeCase> {};

// Whatever the code, the load leaves nothing allocated behind.
TEST_P(LoaderCodes, GivesCode) {
  kv3::alloc_reset_counters();
  EXPECT_EQ(load_error_code(GetParam().file()), GetParam().code);
  EXPECT_EQ(kv3::alloc_live_blocks(), 0);
}

const auto set_loop = [](uint32_t start, uint32_t length) {
  return [=] {
    return minimal_module_edited([=](ModuleSpec& s) {
      s.samples[0] = sample16(std::vector<int32_t>(100, 0));
      s.instruments[0].flags = 1;
      s.instruments[0].loop_start = start;
      s.instruments[0].loop_length = length;
    });
  };
};

const auto base_rate = [](uint32_t rate) {
  return [=] { return minimal_module_edited([=](ModuleSpec& s) { s.instruments[0].base_rate = rate; }); };
};

const auto before_info = [](const char (&id)[5], const Bytes& body) {
  return [&id, body] {
    return minimal_module_laid_out([&](ModuleSpec&, std::vector<ChunkEntry>& chunks) {
      chunks.insert(chunks.begin(), raw_chunk(id, body));
    });
  };
};

INSTANTIATE_TEST_SUITE_P(
    Header, LoaderCodes,
    ::testing::Values(
        CodeCase{"EmptyFile", [] { return Bytes{}; }, 5},
        CodeCase{"ShortHeader", [] { return Bytes{'K', 'V', 'T', '0', 3}; }, 5},
        CodeCase{"HeaderOnly", header_only, 3},
        CodeCase{"MagicLastByteDiffers", [] { return minimal_module_edited([](ModuleSpec& s) { s.magic[3] = '1'; }); }, 3},
        CodeCase{"MagicCheckedBeforeVersion",
                 [] { return minimal_module_edited([](ModuleSpec& s) { s.magic[0] = 'k'; s.version = 9; }); }, 3},
        CodeCase{"Version1", [] { return minimal_module_edited([](ModuleSpec& s) { s.version = 1; }); }, 4},
        CodeCase{"Version4", [] { return minimal_module_edited([](ModuleSpec& s) { s.version = 4; }); }, 4},
        CodeCase{"Version2", [] { return minimal_module_edited([](ModuleSpec& s) { s.version = 2; }); }, 0},
        CodeCase{"AnyRevision", [] { return minimal_module_edited([](ModuleSpec& s) { s.revision = 0xFF; }); }, 0},
        CodeCase{"ChunkHeaderCutShort",
                 [] { Bytes b = write_module(minimal_module()); b.insert(b.end(), {'X', 'Y', 'Z'}); return b; }, 5},
        CodeCase{"FileCutInsideBody",
                 [] { Bytes b = write_module(minimal_module()); b.pop_back(); return b; }, 5}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ChunkOrder, LoaderCodes,
    ::testing::Values(
        CodeCase{"NameBeforeInfo", [] { return minimal_module_edited([](ModuleSpec& s) { s.name = "title"; }); }, 0},
        CodeCase{"SongBeforeInfo", before_info("SONG", {}), 6},
        CodeCase{"InstBeforeInfo", before_info("INST", {1, 2, 3}), 6},
        CodeCase{"PattBeforeInfo", before_info("PATT", {}), 6},
        CodeCase{"SmplBeforeInfo", before_info("SMPL", {}), 6},
        CodeCase{"VenvBeforeInfo", before_info("VENV", {0, 0}), 6},
        CodeCase{"PenvBeforeInfo", before_info("PENV", {0, 0}), 6},
        CodeCase{"DspeBeforeInfo", before_info("DSPE", {}), 6},
        CodeCase{"UnknownBeforeInfoIsSkipped", before_info("ZZZZ", {'S', 'O', 'N', 'G', 0, 0, 0, 0}), 0},
        CodeCase{"LowerCaseIdIsUnknown", before_info("song", {1, 2, 3}), 0},
        CodeCase{"MixedCaseIdIsUnknown", before_info("Info", {}), 0},
        CodeCase{"EmptyUnknownChunk", before_info("XTRA", {}), 0},
        CodeCase{"NegativeLengthSkipsNothing",
                 [] {
                   return minimal_module_laid_out([](ModuleSpec&, std::vector<ChunkEntry>& chunks) {
                     ChunkEntry negative = raw_chunk("XTRA", {});
                     negative.declared_length = static_cast<int32_t>(0x80000000u);
                     chunks.insert(chunks.begin() + 2, negative);
                   });
                 },
                 0},
        CodeCase{"NegativeLengthInfo",
                 [] {
                   return minimal_module_laid_out([](ModuleSpec&, std::vector<ChunkEntry>& chunks) {
                     chunks[0].declared_length = -1;
                   });
                 },
                 3},
        CodeCase{"OnlyName", [] { return minimal_module_laid_out([](ModuleSpec& s, std::vector<ChunkEntry>& chunks) {
                   s.name = "x";
                   chunks = {chunk("NAME")};
                 }); }, 3},
        CodeCase{"SurplusAfterEveryBody",
                 [] {
                   return minimal_module_laid_out([](ModuleSpec&, std::vector<ChunkEntry>& chunks) {
                     for (ChunkEntry& c : chunks) c.surplus = Bytes(700, 0xEE);
                   });
                 },
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Info, LoaderCodes,
    ::testing::Values(
        CodeCase{"ThreeChannels", [] { return info_with(1, 1, 1, 1, 3); }, 3},
        CodeCase{"ZeroChannels", [] { return info_with(1, 1, 1, 1, 0); }, 3},
        CodeCase{"TwoChannels", [] { return info_with(1, 1, 1, 1, 2); }, 0},
        CodeCase{"Channels254", [] { return info_with(1, 1, 1, 1, 254); }, 0},
        CodeCase{"Channels256", [] { return info_with(1, 1, 1, 1, 256); }, 3},
        CodeCase{"ZeroInstruments", [] { return info_with(0, 1, 1, 1, 4); }, 3},
        CodeCase{"Instruments256", [] { return info_with(256, 1, 1, 1, 4); }, 3},
        CodeCase{"ZeroSamples", [] { return info_with(1, 0, 1, 1, 4); }, 3},
        CodeCase{"Samples256", [] { return info_with(1, 256, 1, 1, 4); }, 3},
        CodeCase{"ZeroSongs", [] { return info_with(1, 1, 0, 1, 4); }, 3},
        CodeCase{"Songs256", [] { return info_with(1, 1, 256, 1, 4); }, 3},
        CodeCase{"ZeroPatterns", [] { return info_with(1, 1, 1, 0, 4); }, 3},
        CodeCase{"InfoBodyOfNineBytes",
                 [] { return minimal_module_laid_out([](ModuleSpec&, std::vector<ChunkEntry>& chunks) { chunks[0].body_size = 9; }); },
                 3}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Records, LoaderCodes,
    ::testing::Values(
        CodeCase{"OrderCountZero", [] { return minimal_module_edited([](ModuleSpec& s) { s.songs[0].orders.clear(); }); }, 5},
        CodeCase{"OrderEqualToPatternCount", [] { return minimal_module_edited([](ModuleSpec& s) { s.songs[0].orders = {0, 1}; }); }, 3},
        CodeCase{"OrderBelowPatternCount",
                 [] { return minimal_module_edited([](ModuleSpec& s) { s.patterns.push_back(PatternSpec{}); s.songs[0].orders = {1, 0, 1}; }); }, 0},
        CodeCase{"FewerSongsThanInfo", [] { return minimal_module_edited([](ModuleSpec& s) { s.info_songs = 2; }); }, 3},
        CodeCase{"SongOrdersCutByBody",
                 [] { return minimal_module_laid_out([](ModuleSpec&, std::vector<ChunkEntry>& chunks) { chunks[1].body_size = 47; }); }, 3},
        CodeCase{"FewerInstrumentsThanInfo", [] { return minimal_module_edited([](ModuleSpec& s) { s.info_instruments = 2; }); }, 3},
        CodeCase{"LoopEndsAtSampleEnd", set_loop(90, 10), 0},
        CodeCase{"LoopPastSampleEnd", set_loop(90, 11), 3},
        CodeCase{"LoopStartAtSampleEnd", set_loop(100, 1), 3},
        CodeCase{"LoopSumWouldOverflow", set_loop(1, 0xFFFFFFFFu), 3},
        CodeCase{"BaseRate1999", base_rate(1999), 3},
        CodeCase{"BaseRate2000", base_rate(2000), 0},
        CodeCase{"BaseRate192000", base_rate(192000), 0},
        CodeCase{"BaseRate192001", base_rate(192001), 3},
        CodeCase{"FewerPatternsThanInfo", [] { return minimal_module_edited([](ModuleSpec& s) { s.info_patterns = 2; }); }, 3},
        CodeCase{"RowCountZero", [] { return minimal_module_edited([](ModuleSpec& s) { s.patterns[0].num_rows = 0; }); }, 3},
        CodeCase{"PackedSizeZero", [] { return minimal_module_edited([](ModuleSpec& s) { s.patterns[0].packed = Bytes{}; }); }, 3},
        CodeCase{"PackedDataCutByBody",
                 [] { return minimal_module_laid_out([](ModuleSpec&, std::vector<ChunkEntry>& chunks) { chunks[3].body_size = 69; }); }, 3},
        CodeCase{"ChannelByteAboveChannels", [] { return minimal_module_edited([](ModuleSpec& s) { s.patterns[0].packed = Bytes{5, 0}; }); }, 3},
        CodeCase{"ChannelByteEqualToChannels", [] { return minimal_module_edited([](ModuleSpec& s) { s.patterns[0].packed = Bytes{4, 0}; }); }, 0},
        CodeCase{"FewerSamplesThanInfo", [] { return minimal_module_edited([](ModuleSpec& s) { s.info_samples = 2; }); }, 3},
        CodeCase{"NegativeFrameCount", [] { return minimal_module_edited([](ModuleSpec& s) { s.samples[0].declared_length = -1; }); }, 3},
        CodeCase{"WidthCode3", [] { return minimal_module_edited([](ModuleSpec& s) { s.samples[0].flags = 3; }); }, 3},
        CodeCase{"WidthCode0", [] { return minimal_module_edited([](ModuleSpec& s) { s.samples[0].flags = 0; }); }, 3},
        CodeCase{"WidthBitsAboveTwoIgnored", [] { return minimal_module_edited([](ModuleSpec& s) { s.samples[0].flags = 0xFFFFFFFA; }); }, 0},
        CodeCase{"EmptySampleWidthNotLookedAt",
                 [] { return minimal_module_edited([](ModuleSpec& s) { s.samples[0] = SampleSpec{7, {}, std::nullopt}; }); }, 0},
        CodeCase{"SixteenBitDataCutByBody",
                 [] { return minimal_module_laid_out([](ModuleSpec&, std::vector<ChunkEntry>& chunks) { chunks[4].body_size = 135; }); }, 3},
        CodeCase{"EightBitDataCutByBody",
                 [] {
                   return minimal_module_laid_out([](ModuleSpec& s, std::vector<ChunkEntry>& chunks) {
                     s.samples[0] = sample8(std::vector<int32_t>(64, 1));
                     chunks[4].body_size = 8 + 63;
                   });
                 },
                 3},
        CodeCase{"EightBitDataCutByFile",
                 [] {
                   ModuleSpec s = minimal_module();
                   s.samples[0] = sample8(std::vector<int32_t>(64, 1));
                   s.truncate_at = write_module(s).size() - 1;
                   return write_module(s);
                 },
                 5},
        CodeCase{"ThirtyTwoBitDataCutByBody",
                 [] {
                   return minimal_module_laid_out([](ModuleSpec& s, std::vector<ChunkEntry>& chunks) {
                     s.samples[0] = sample32(std::vector<int32_t>(64, 1));
                     chunks[4].body_size = 8 + 255;
                   });
                 },
                 3},
        CodeCase{"NoSampleChunk", [] { return minimal_module_laid_out([](ModuleSpec&, std::vector<ChunkEntry>& chunks) { chunks.pop_back(); }); }, 3},
        CodeCase{"NoInstrumentChunk",
                 [] { return minimal_module_laid_out([](ModuleSpec&, std::vector<ChunkEntry>& chunks) { chunks.erase(chunks.begin() + 2); }); }, 3},
        CodeCase{"NoPatternChunk",
                 [] { return minimal_module_laid_out([](ModuleSpec&, std::vector<ChunkEntry>& chunks) { chunks.erase(chunks.begin() + 3); }); }, 3},
        CodeCase{"NoSongChunk",
                 [] { return minimal_module_laid_out([](ModuleSpec&, std::vector<ChunkEntry>& chunks) { chunks.erase(chunks.begin() + 1); }); }, 3}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Optional, LoaderCodes,
    ::testing::Values(
        CodeCase{"EnvelopeCount256", [] { return minimal_module_edited([](ModuleSpec& s) { s.chunks = default_layout(s); s.chunks.push_back(raw_chunk("VENV", {1, 0})); }); }, 3},
        CodeCase{"EnvelopeCountZero", [] { return minimal_module_edited([](ModuleSpec& s) { s.chunks = default_layout(s); s.chunks.push_back(raw_chunk("PENV", {0, 0})); }); }, 0},
        CodeCase{"EnvelopeRecordCutByBody",
                 [] { return minimal_module_edited([](ModuleSpec& s) {
                   s.volume_envelopes = {EnvelopeSpec{}};
                   s.chunks = default_layout(s);
                   s.chunks.back().body_size = 2 + 135;
                 }); }, 3},
        CodeCase{"EnvelopeNamesMissingInstrument",
                 [] { return minimal_module_edited([](ModuleSpec& s) {
                   s.instruments.resize(8);
                   s.volume_envelopes = {EnvelopeSpec{}};
                   s.volume_envelopes[0].instrument = 9;
                 }); }, 3},
        CodeCase{"PanningEnvelopeNamesMissingInstrument",
                 [] { return minimal_module_edited([](ModuleSpec& s) {
                   s.panning_envelopes = {EnvelopeSpec{}};
                   s.panning_envelopes[0].instrument = 2;
                 }); }, 3},
        CodeCase{"EchoChannelCountDiffers",
                 [] { return minimal_module_edited([](ModuleSpec& s) { s.echo = EchoSpec{}; s.echo->channel_count = 2; }); }, 3},
        CodeCase{"EchoChannelCountHighByteDiffers",
                 [] { return minimal_module_edited([](ModuleSpec& s) { s.echo = EchoSpec{}; s.echo->channel_count = 0x0104; }); }, 3},
        CodeCase{"EchoTailCutByBody",
                 [] { return minimal_module_edited([](ModuleSpec& s) {
                   s.echo = EchoSpec{};
                   s.chunks = default_layout(s);
                   s.chunks.back().body_size = 2 + 4 + 7;
                 }); }, 3},
        CodeCase{"AllOptionalChunks",
                 [] { return minimal_module_edited([](ModuleSpec& s) {
                   s.volume_envelopes = {EnvelopeSpec{}};
                   s.panning_envelopes = {EnvelopeSpec{}};
                   s.echo = EchoSpec{};
                 }); }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Loader, ErrorVariableUntouchedOnSuccess) {
  // -1 is not among the codes the loader reports, so finding it afterwards shows that nothing was
  // written. Callers must look at the returned pointer first, because the variable says nothing
  // after a success.
  int32_t error = -1;
  ModulePtr module(load_module_spec(minimal_module(), &error));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(error, -1);
}

// An empty file is certain to fail, which takes the loader through its error path with nowhere to
// store the code.
TEST(Loader, NullErrorPlaceOnFailure) {
  EXPECT_EQ(load_module_bytes(Bytes{}, nullptr), nullptr);
}

// There is nothing to compare: the test passes if the call returns. It lets callers unload the
// result of a failed load without checking it.
TEST(Loader, UnloadAcceptsNull) { KV3_Unload(nullptr); }

// Covers codes that no case above produces, 1, 2 and 7 among them. 0 and 8 lie just outside the
// known range and must still give a text, so the result can be printed without a null check.
TEST(Loader, ErrorTexts) {
  EXPECT_STREQ(KV3_LoadErrorText(1), "cannot open the file");
  EXPECT_STREQ(KV3_LoadErrorText(2), "out of memory");
  EXPECT_STREQ(KV3_LoadErrorText(3), "corrupt or inconsistent data");
  EXPECT_STREQ(KV3_LoadErrorText(4), "unsupported format version");
  EXPECT_STREQ(KV3_LoadErrorText(5), "read error or file cut short");
  EXPECT_STREQ(KV3_LoadErrorText(6), "chunk before the INFO chunk");
  EXPECT_STREQ(KV3_LoadErrorText(0), "unknown error");
  EXPECT_STREQ(KV3_LoadErrorText(7), "larger than the player accepts");
  EXPECT_STREQ(KV3_LoadErrorText(8), "unknown error");
}

}  // namespace
