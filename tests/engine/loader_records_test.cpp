// What the loader makes of each record kind: unpacked cells, converted samples, decoded and
// linked envelopes, echo settings, and chunks that occur more than once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/loader.h"
#include "engine/pattern_rows.h"
#include "module_factory/module_writer.h"
#include "tests/support/module_fixtures.h"

using namespace writer;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Pattern unpacking ----

struct PlacedCell {
  // Row and channel count from 0 here, while the packed stream numbers channels from 1. Channel
  // byte 1 in NoteOnly therefore lands in channel 0, and byte 4 in LastRowAndChannel in channel 3.
  uint32_t row;
  uint32_t channel;
  KV3Cell cell;
};

// One packed stream for a four-channel pattern. Listing only the cells with content still checks
// the whole pattern, because the test compares every position and treats an unlisted one as all
// zero.
struct UnpackCase {
  const char* name;
  uint16_t rows;
  Bytes packed;
  std::vector<PlacedCell> expected;  // every other cell is empty
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// UnpackCase. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.name; }

class Unpacker : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(Unpacker, FillsExactlyTheNamedFields) {
  const UnpackCase& c = GetParam();
  ModuleSpec tune = minimal_module();
  tune.patterns[0].num_rows = c.rows;
  tune.patterns[0].packed = c.packed;
  int32_t error = 0;
  ModulePtr module(load_module_spec(tune, &error));
  ASSERT_NE(module, nullptr) << error;
  const KV3Pattern& pattern = *module->patterns[0];
  ASSERT_EQ(pattern.num_rows, c.rows);
  std::vector<KV3Cell> expected(static_cast<std::size_t>(c.rows) * 4, KV3Cell{});
  for (const PlacedCell& p : c.expected) expected[p.row * 4 + p.channel] = p.cell;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const KV3Cell got = kv3::pattern_cell(&pattern, static_cast<uint32_t>(i / 4), static_cast<uint16_t>(i % 4));
    const KV3Cell& want = expected[i];
    EXPECT_TRUE(got.note == want.note && got.octave == want.octave && got.instrument == want.instrument &&
                got.effect1 == want.effect1 && got.param1 == want.param1 && got.effect2 == want.effect2 &&
                got.param2 == want.param2 && got.reserved == 0)
        << "row " << i / 4 << " channel " << i % 4;
  }
}

// In the stream, 0 ends a row; any other byte names a channel and is followed by a mask. Mask bit
// 0 announces a byte whose low nibble fills the cell's first member and high nibble the second;
// bits 1 to 5 announce one byte each for the third to seventh. In FieldsInMaskBitOrder, 0x2A has
// bits 1, 3 and 5 set, so 0x11, 0x22 and 0x33 go to members three, five and seven. A stream may
// stop early: what was written stays, and the remaining cells are empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, Unpacker,
    ::testing::Values(
        UnpackCase{"NoteOnly", 4, {1, 0x01, 0x25, 0}, {{0, 0, {5, 2, 0, 0, 0, 0, 0, 0}}}},
        UnpackCase{"AllFields", 4, {2, 0x3F, 0x31, 7, 0x0A, 0x20, 0x0F, 0x06},
                   {{0, 1, {1, 3, 7, 10, 32, 15, 6, 0}}}},
        UnpackCase{"MaskWithoutFieldsCarriesNoData", 4, {1, 0x40, 2, 0x01, 0x25},
                   {{0, 1, {5, 2, 0, 0, 0, 0, 0, 0}}}},
        UnpackCase{"MaskBitsSixAndSevenIgnored", 4, {3, 0xC2, 9, 0}, {{0, 2, {0, 0, 9, 0, 0, 0, 0, 0}}}},
        UnpackCase{"FieldsInMaskBitOrder", 4, {4, 0x2A, 0x11, 0x22, 0x33}, {{0, 3, {0, 0, 0x11, 0, 0x22, 0, 0x33, 0}}}},
        UnpackCase{"SixtyFourZeroBytesAreSixtyFourEmptyRows", 64, Bytes(64, 0), {}},
        UnpackCase{"ZeroEndsEvenAnEmptyRow", 4, {0, 0, 1, 0x01, 0x47}, {{2, 0, {7, 4, 0, 0, 0, 0, 0, 0}}}},
        UnpackCase{"BytesAfterTheLastRowIgnored", 2, {0, 0, 9, 9, 9}, {}},
        UnpackCase{"StreamEndingInsideAnEntryKeepsWrittenFields", 4, {1, 0x3F, 0x31, 7},
                   {{0, 0, {1, 3, 7, 0, 0, 0, 0, 0}}}},
        UnpackCase{"StreamEndingAfterChannelByte", 4, {1}, {}},
        UnpackCase{"ChannelNamedTwiceKeepsEarlierFields", 4, {1, 0x03, 0x31, 7, 1, 0x05, 0x42, 10, 0},
                   {{0, 0, {2, 4, 7, 10, 0, 0, 0, 0}}}},
        UnpackCase{"NoteByteNibblesStoredAsRead", 4, {1, 0x01, 0x1F, 2, 0x01, 0xC5},
                   {{0, 0, {15, 1, 0, 0, 0, 0, 0, 0}}, {0, 1, {5, 12, 0, 0, 0, 0, 0, 0}}}},
        UnpackCase{"LastRowAndChannel", 3, {0, 0, 4, 0x08, 0xFF, 0}, {{2, 3, {0, 0, 0, 0, 0xFF, 0, 0, 0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Unpacker, WriterCellsRoundTrip) {
  ModuleSpec tune = minimal_module();
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[0].cell(0, 3) = effect(10, 0x20, 15, 6);
  tune.patterns[0].cell(63, 2) = key_off(2);
  tune.patterns[0].cell(17, 1) = play(9, 11, 255).fx1(1, 2);
  ModulePtr module(load_module_spec(tune, nullptr));
  ASSERT_NE(module, nullptr);
  const KV3Pattern* stored = module->patterns[0];
  const KV3Cell a = kv3::pattern_cell(stored, 0, 0);
  EXPECT_EQ(a.octave, 4);
  EXPECT_EQ(a.note, 0);
  EXPECT_EQ(a.instrument, 1);
  const KV3Cell b = kv3::pattern_cell(stored, 0, 3);
  EXPECT_EQ(b.effect1, 10);
  EXPECT_EQ(b.param1, 0x20);
  EXPECT_EQ(b.effect2, 15);
  EXPECT_EQ(b.param2, 6);
  const KV3Cell c = kv3::pattern_cell(stored, 63, 2);
  EXPECT_EQ(c.octave, 2);
  EXPECT_EQ(c.note, 15);
  const KV3Cell d = kv3::pattern_cell(stored, 17, 1);
  EXPECT_EQ(d.octave, 9);
  EXPECT_EQ(d.note, 11);
  EXPECT_EQ(d.instrument, 255);
  EXPECT_EQ(d.effect1, 1);
  EXPECT_EQ(d.param1, 2);
}

// ---- Sample conversion ----

std::vector<int16_t> loaded_sample(const SampleSpec& sample) {
  // Swaps the minimal module's only sample for the given one and returns what the loader made of
  // it.
  ModuleSpec tune = minimal_module();
  tune.samples[0] = sample;
  ModulePtr module(load_module_spec(tune, nullptr));
  // A failed load gives an empty vector, so the caller's comparison with its non-empty expectation
  // fails instead of this helper reading through a null pointer.
  if (module == nullptr) return {};
  const KV3Sample& s = *module->samples[0];
  // The values are copied out because the module is local to this call and the result has to
  // outlive it.
  return std::vector<int16_t>(s.data, s.data + s.length);
}

// Scaling is a plain multiplication, so the range is not stretched to the full 16 bits: -128 gives
// -32768, but 127 gives 127 * 256 = 32512, not 32767.
TEST(SampleConversion, EightBitValuesTimes256) {
  EXPECT_EQ(loaded_sample(sample8({-128, -1, 0, 1, 127})), (std::vector<int16_t>{-32768, -256, 0, 256, 32512}));
}

// Values pass through unchanged, including both extremes. 0x1234 is there to expose a swapped byte
// order, which would turn it into 0x3412.
TEST(SampleConversion, SixteenBitValuesBigEndian) {
  EXPECT_EQ(loaded_sample(sample16({-32768, 32767, 0x1234, -2})), (std::vector<int16_t>{-32768, 32767, 0x1234, -2}));
}

// The low half is cut off without rounding: 0x0001FFFF gives 1 and 0x0000FFFF gives 0, although
// both lie just below the next step. The sign comes from the top half, so 0xFFFF0000 and -1 both
// give -1.
TEST(SampleConversion, ThirtyTwoBitValuesKeepTheirTopSixteenBits) {
  EXPECT_EQ(loaded_sample(sample32({0x0001FFFF, static_cast<int32_t>(0xFFFF0000u), static_cast<int32_t>(0x80000000u),
                                    0x7FFFFFFF, -1, 0x0000FFFF})),
            (std::vector<int16_t>{1, -1, -32768, 32767, -1, 0}));
}

// Both samples take up 20000 bytes of data, 20000 frames of one byte and 5000 frames of four, so a
// mistake where one converted piece meets the next would show as a wrong value.
TEST(SampleConversion, LongSamplesCrossConversionPieces) {
  std::vector<int32_t> bytes8(20000);
  std::vector<int16_t> expected8(20000);
  std::vector<int32_t> words32(5000);
  std::vector<int16_t> expected32(5000);
  for (int i = 0; i < 20000; ++i) {
    // The byte values run from -128 to 127 and start over every 256 frames, so each possible 8-bit
    // value is converted many times.
    bytes8[i] = i % 256 - 128;
    expected8[i] = static_cast<int16_t>((i % 256 - 128) * 256);
  }
  for (int i = 0; i < 5000; ++i) {
    // The wanted value goes in the top half and 0xBEEF in the low half, which must leave no trace.
    // The cast to unsigned comes before the shift because the value may be negative: -30000
    // becomes 0x8AD0BEEF. From i = 4829 the sum passes 32767, and both this word and the expected
    // value wrap alike, 32777 to -32759. No two frames share a value, so a dropped or repeated one
    // is noticed.
    words32[i] = static_cast<int32_t>(static_cast<uint32_t>(i * 13 - 30000) << 16 | 0xBEEFu);
    expected32[i] = static_cast<int16_t>(i * 13 - 30000);
  }
  EXPECT_EQ(loaded_sample(sample8(bytes8)), expected8);
  EXPECT_EQ(loaded_sample(sample32(words32)), expected32);
}

TEST(SampleConversion, WidthsMixWithinOneChunk) {
  ModuleSpec tune = minimal_module();
  // Each sample record carries its own width. The frameless record in second place has width code
  // 0, which is accepted because there is nothing to convert, and its data pointer stays null. The
  // records after it must still be found at the right place: 1 * 256 gives 256, 0x00020000 gives
  // 2, and 3 stays 3.
  tune.samples = {sample8({1}), SampleSpec{0, {}, std::nullopt}, sample32({0x00020000}), sample16({3})};
  ModulePtr module(load_module_spec(tune, nullptr));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->samples[0]->data[0], 256);
  EXPECT_EQ(module->samples[1]->data, nullptr);
  EXPECT_EQ(module->samples[2]->data[0], 2);
  EXPECT_EQ(module->samples[3]->data[0], 3);
}

// ---- Envelope decoding ----

struct EnvelopeExpect {
  // The cases fill these by position, so the order matters. The instrument is the number as stored
  // in the envelope, counted from 1, while the point fields are indices from 0. A switched-off
  // loop or sustain point is expected as KV3_NONE, not 0, because 0 is a valid point index.
  uint16_t instrument, last_point, loop_start, loop_end, sustain_a, sustain_b, on;
  std::vector<KV3EnvelopePoint> points;  // the first points; all later slots are zero
};

// One envelope record and what should become of it. The version and the panning switch belong to
// the case because they decide which point values are accepted and whether they are transformed.
struct EnvelopeCase {
  const char* name;
  uint8_t version;
  bool panning;
  EnvelopeSpec envelope;
  int32_t code;             // 0: the module loads and the envelope reads as `expected`
  EnvelopeExpect expected;
};

void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }

// The edit runs after the points are in place, so it can resize them or override what they imply.
// The default edit is an empty function, which must be tested before the call because invoking it
// would throw. Unless an edit sets last_point, the cases expect the index of the final point:
// three points give 2.
EnvelopeSpec envelope_of(std::vector<EnvelopePointSpec> points, const std::function<void(EnvelopeSpec&)>& edit = {}) {
  EnvelopeSpec e;
  e.points = std::move(points);
  if (edit) edit(e);
  return e;
}

constexpr uint16_t N = KV3_NONE;

class EnvelopeDecoding : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeDecoding, DecodesRecord) {
  const EnvelopeCase& c = GetParam();
  ModuleSpec tune = minimal_module();
  tune.version = c.version;
  // Cases link to instruments 2 and 3. With the single instrument of the minimal module they would
  // fail for naming a missing one, which is not what they test.
  tune.instruments.resize(3);
  (c.panning ? tune.panning_envelopes : tune.volume_envelopes) = {c.envelope};
  int32_t error = 0;
  ModulePtr module(load_module_spec(tune, &error));
  // A refused file must give both a null module and the right code. The return keeps the
  // comparisons below from running, as these cases leave their expectation empty.
  if (c.code != 0) {
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(error, c.code);
    return;
  }
  ASSERT_NE(module, nullptr) << error;
  const KV3Envelope& e = c.panning ? module->panning_envelopes[0] : module->volume_envelopes[0];
  const EnvelopeExpect& x = c.expected;
  EXPECT_EQ(e.instrument, x.instrument);
  EXPECT_EQ(e.last_point, x.last_point);
  EXPECT_EQ(e.loop_start, x.loop_start);
  EXPECT_EQ(e.loop_end, x.loop_end);
  EXPECT_EQ(e.sustain_a, x.sustain_a);
  EXPECT_EQ(e.sustain_b, x.sustain_b);
  EXPECT_EQ(e.on, x.on);
  // Every slot is visited, not just those up to the last point, so leftovers from ignored points
  // or from a switched-off envelope are caught.
  for (std::size_t i = 0; i < KV3_ENVELOPE_POINTS; ++i) {
    const KV3EnvelopePoint want = i < x.points.size() ? x.points[i] : KV3EnvelopePoint{0, 0};
    EXPECT_EQ(e.points[i].position, want.position) << "point " << i;
    EXPECT_EQ(e.points[i].value, want.value) << "point " << i;
  }
}

// Version 2 panning points are read as 0 to 64 and become (value - 32) * 4: 0 gives -128, 16 gives
// -64 and 64 gives 128. Version 3 panning accepts -128 to 128 unchanged, volume 0 to 64. Checks
// cover just what is in use: a switched-off envelope may hold value 99, and points past last_point
// or a disabled sustain index may be out of range. Enabled indices must not pass last_point, and a
// loop must start before it ends. Instrument numbers 0 and above 255 mean no link.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeDecoding,
    ::testing::Values(
        EnvelopeCase{"OffEnvelopeHasZeroPointsAndStaysLinked", 3, false,
                     envelope_of({{5, 64}, {9, 99}}, [](EnvelopeSpec& e) { e.on = false; e.instrument = 3; e.sustain_a_on = true; e.sustain_a = 30; }),
                     0, {3, 1, N, N, N, N, 0, {}}},
        EnvelopeCase{"VolumePoints", 3, false, envelope_of({{0, 0}, {10, 64}, {2048, 32}}), 0,
                     {N, 2, N, N, N, N, 1, {{0, 0}, {10, 64}, {2048, 32}}}},
        EnvelopeCase{"VolumePointAbove64", 3, false, envelope_of({{0, 65}}), 3, {}},
        EnvelopeCase{"VolumePointNegative", 3, false, envelope_of({{0, -1}}), 3, {}},
        EnvelopeCase{"VersionTwoVolumeNotTransformed", 2, false, envelope_of({{0, 16}}), 0,
                     {N, 0, N, N, N, N, 1, {{0, 16}}}},
        EnvelopeCase{"PositionAbove2048", 3, false, envelope_of({{2049, 0}}), 3, {}},
        EnvelopeCase{"VersionTwoPanningTransform", 2, true, envelope_of({{0, 0}, {1, 16}, {2, 32}, {3, 64}}), 0,
                     {N, 3, N, N, N, N, 1, {{0, -128}, {1, -64}, {2, 0}, {3, 128}}}},
        EnvelopeCase{"VersionTwoPanningAbove64", 2, true, envelope_of({{0, 65}}), 3, {}},
        EnvelopeCase{"VersionTwoPanningNegative", 2, true, envelope_of({{0, -1}}), 3, {}},
        EnvelopeCase{"VersionThreePanningAsRead", 3, true, envelope_of({{0, -128}, {1, 128}, {2, 7}}), 0,
                     {N, 2, N, N, N, N, 1, {{0, -128}, {1, 128}, {2, 7}}}},
        EnvelopeCase{"VersionThreePanningBelowMinus128", 3, true, envelope_of({{0, -129}}), 3, {}},
        EnvelopeCase{"VersionThreePanningAbove128", 3, true, envelope_of({{0, 129}}), 3, {}},
        EnvelopeCase{"LastPointAbove31UsesAllSlots", 3, false,
                     envelope_of({{1, 1}}, [](EnvelopeSpec& e) { e.last_point = 40; e.points.resize(32, {7, 8}); }), 0,
                     {N, 31, N, N, N, N, 1, [] { std::vector<KV3EnvelopePoint> p(32, {7, 8}); p[0] = {1, 1}; return p; }()}},
        EnvelopeCase{"PointsAboveLastPointIgnored", 3, false,
                     envelope_of({{1, 10}, {2, 20}, {3, 99}, {5000, -7}}, [](EnvelopeSpec& e) { e.last_point = 1; }), 0,
                     {N, 1, N, N, N, N, 1, {{1, 10}, {2, 20}}}},
        EnvelopeCase{"SustainPointsSwapped", 3, false,
                     envelope_of(std::vector<EnvelopePointSpec>(7, {0, 0}), [](EnvelopeSpec& e) {
                       // Both points are enabled in descending order and come back ascending: 5
                       // and 2 are stored as sustain_a 2 and sustain_b 5. Seven points make 6 the
                       // last index, so neither is out of range.
                       e.sustain_a_on = e.sustain_b_on = true;
                       e.sustain_a = 5;
                       e.sustain_b = 2;
                     }),
                     0, {N, 6, N, N, 2, 5, 1, {}}},
        EnvelopeCase{"SustainAAloneKept", 3, false,
                     envelope_of(std::vector<EnvelopePointSpec>(7, {0, 0}), [](EnvelopeSpec& e) { e.sustain_a_on = true; e.sustain_a = 6; e.sustain_b = 99; }),
                     0, {N, 6, N, N, 6, N, 1, {}}},
        EnvelopeCase{"SustainBAloneKept", 3, false,
                     envelope_of(std::vector<EnvelopePointSpec>(7, {0, 0}), [](EnvelopeSpec& e) { e.sustain_b_on = true; e.sustain_b = 0; }),
                     0, {N, 6, N, N, N, 0, 1, {}}},
        EnvelopeCase{"SustainAPastLastPoint", 3, false,
                     envelope_of(std::vector<EnvelopePointSpec>(7, {0, 0}), [](EnvelopeSpec& e) { e.sustain_a_on = true; e.sustain_a = 7; }), 3, {}},
        EnvelopeCase{"SustainBPastLastPoint", 3, false,
                     envelope_of(std::vector<EnvelopePointSpec>(7, {0, 0}), [](EnvelopeSpec& e) { e.sustain_b_on = true; e.sustain_b = 7; }), 3, {}},
        EnvelopeCase{"LoopStartEqualToEnd", 3, false,
                     envelope_of(std::vector<EnvelopePointSpec>(7, {0, 0}), [](EnvelopeSpec& e) { e.loop_on = true; e.loop_start = 4; e.loop_end = 4; }), 3, {}},
        EnvelopeCase{"LoopInside", 3, false,
                     envelope_of(std::vector<EnvelopePointSpec>(7, {0, 0}), [](EnvelopeSpec& e) { e.loop_on = true; e.loop_start = 3; e.loop_end = 4; }),
                     0, {N, 6, 3, 4, N, N, 1, {}}},
        EnvelopeCase{"LoopEndPastLastPoint", 3, false,
                     envelope_of(std::vector<EnvelopePointSpec>(7, {0, 0}), [](EnvelopeSpec& e) { e.loop_on = true; e.loop_start = 3; e.loop_end = 7; }), 3, {}},
        EnvelopeCase{"LoopBytesIgnoredWhenOff", 3, false,
                     envelope_of({{0, 0}}, [](EnvelopeSpec& e) { e.loop_start = 9; e.loop_end = 2; e.extra_flags = 0xF0; }),
                     0, {N, 0, N, N, N, N, 1, {}}},
        EnvelopeCase{"InstrumentZeroAttachesToNone", 3, false, envelope_of({{0, 0}}, [](EnvelopeSpec& e) { e.instrument = 0; }), 0,
                     {N, 0, N, N, N, N, 1, {}}},
        EnvelopeCase{"InstrumentAbove255AttachesToNone", 3, false, envelope_of({{0, 0}}, [](EnvelopeSpec& e) { e.instrument = 256; }), 0,
                     {N, 0, N, N, N, N, 1, {}}},
        EnvelopeCase{"InstrumentKept", 3, true, envelope_of({{0, 0}}, [](EnvelopeSpec& e) { e.instrument = 2; }), 0,
                     {2, 0, N, N, N, N, 1, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Links are stored on the instrument as an index into the envelope table, and envelopes are
// applied in table order, so the last one naming an instrument decides.
TEST(EnvelopeLinks, LaterEnvelopeNamingAnInstrumentWins) {
  ModuleSpec tune = minimal_module();
  tune.instruments.resize(3);
  EnvelopeSpec to2;
  to2.instrument = 2;
  EnvelopeSpec off_to3;
  off_to3.instrument = 3;
  off_to3.on = false;
  EnvelopeSpec unattached;
  // Instrument number 2 is instruments[1]. Volume envelopes 0 and 2 both name it, so it ends with
  // 2. Envelope 3 is switched off, yet instrument number 3 is still linked to it. Volume and
  // panning links are kept apart, which is why the same envelope can appear in both lists with
  // different indices.
  tune.volume_envelopes = {to2, unattached, to2, off_to3};
  tune.panning_envelopes = {unattached, to2};
  ModulePtr module(load_module_spec(tune, nullptr));
  ASSERT_NE(module, nullptr);
  // The overruled envelope 0 stays in the table. Dropping it would shift the indices that the
  // instruments hold.
  EXPECT_EQ(module->num_volume_envelopes, 4);
  EXPECT_EQ(module->num_panning_envelopes, 2);
  EXPECT_EQ(module->instruments[0]->volume_envelope, KV3_NONE);
  EXPECT_EQ(module->instruments[1]->volume_envelope, 2);
  EXPECT_EQ(module->instruments[2]->volume_envelope, 3);
  EXPECT_EQ(module->instruments[0]->panning_envelope, KV3_NONE);
  EXPECT_EQ(module->instruments[1]->panning_envelope, 1);
  EXPECT_EQ(module->instruments[2]->panning_envelope, KV3_NONE);
}

// ---- Echo settings ----

TEST(EchoSettings, ZeroByteStartsChannelWithEchoAndLowBytesAreKept) {
  ModuleSpec tune = minimal_module();
  // The channel bytes work in reverse: 0 turns echo on, while 1 and 255 both turn it off. The four
  // settings are 16-bit words of which the low byte is kept, so 0x1234 becomes 0x34 and 0xFF01
  // becomes 0x01.
  tune.echo = EchoSpec{std::nullopt, {0, 1, 255, 0}, 0x1234, 0xFF01, 0x0080, 0x00FE};
  ModulePtr module(load_module_spec(tune, nullptr));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->channel_echo[0], 1u);
  EXPECT_EQ(module->channel_echo[1], 0u);
  EXPECT_EQ(module->channel_echo[2], 0u);
  EXPECT_EQ(module->channel_echo[3], 1u);
  EXPECT_EQ(module->echo_delay, 0x34);
  EXPECT_EQ(module->echo_feedback, 0x01);
  EXPECT_EQ(module->echo_mix, 0x80);
  EXPECT_EQ(module->echo_cross, 0xFE);
}

TEST(EchoSettings, TwoEchoChunksAccumulateChannelBits) {
  ModuleSpec tune = minimal_module();
  tune.echo = EchoSpec{std::nullopt, {0, 1, 1, 1}, 10, 20, 30, 40};
  // Copied from the first module so that its echo body is written for the same four channels; a
  // differing channel count would be refused.
  ModuleSpec second = tune;
  second.echo = EchoSpec{std::nullopt, {1, 1, 0, 1}, 11, 21, 31, 41};
  tune.chunks = default_layout(tune);
  // The second body turns echo on for channel 2 and has 1 for channel 0. That 1 does not clear the
  // bit set by the first body, so both channels end with echo. The other settings do not
  // accumulate: the later 11 and 41 replace 10 and 40.
  tune.chunks.push_back(raw_chunk("DSPE", chunk_body(second, "DSPE")));
  ModulePtr module(load_module_spec(tune, nullptr));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->channel_echo[0], 1u);
  EXPECT_EQ(module->channel_echo[1], 0u);
  EXPECT_EQ(module->channel_echo[2], 1u);
  EXPECT_EQ(module->channel_echo[3], 0u);
  EXPECT_EQ(module->echo_delay, 11);
  EXPECT_EQ(module->echo_cross, 41);
}

// ---- Chunks that occur more than once ----

TEST(RepeatedChunks, LaterChunkReplacesEarlierRecords) {
  ModuleSpec first = minimal_module();
  first.name = "first";
  ModuleSpec second = minimal_module();
  second.name = "second";
  second.songs[0] = SongSpec{"song 2", {0, 0}};
  second.instruments[0].name = "instrument 2";
  second.instruments[0].volume = 33;
  second.patterns[0].num_rows = 2;
  second.patterns[0].cell(1, 1) = play(5, 3, 1);
  second.samples[0] = sample8({-1, 1});
  second.volume_envelopes = {EnvelopeSpec{}};
  second.volume_envelopes[0].instrument = 1;
  first.volume_envelopes = {EnvelopeSpec{}, EnvelopeSpec{}};
  first.volume_envelopes[1].instrument = 1;
  first.chunks = default_layout(first);
  const auto repeat = [&](const char(&id)[5]) { first.chunks.push_back(raw_chunk(id, chunk_body(second, id))); };
  repeat("NAME");
  repeat("SONG");
  repeat("INST");
  repeat("PATT");
  repeat("SMPL");
  repeat("VENV");
  ModulePtr module(load_module_spec(first, nullptr));
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(module->name, "second");
  EXPECT_STREQ(module->songs[0]->name, "song 2");
  EXPECT_EQ(module->songs[0]->num_orders, 2);
  EXPECT_STREQ(module->instruments[0]->name, "instrument 2");
  EXPECT_EQ(module->instruments[0]->volume, 33);
  ASSERT_EQ(module->patterns[0]->num_rows, 2);
  EXPECT_EQ(kv3::pattern_cell(module->patterns[0], 1, 1).octave, 5);
  ASSERT_EQ(module->samples[0]->length, 2);
  EXPECT_EQ(module->samples[0]->data[0], -256);
  EXPECT_EQ(module->num_volume_envelopes, 1);
  EXPECT_EQ(module->instruments[0]->volume_envelope, 0);
}

TEST(RepeatedChunks, EmptyEnvelopeChunkDropsEarlierEnvelopes) {
  ModuleSpec tune = minimal_module();
  tune.volume_envelopes = {EnvelopeSpec{}};
  tune.volume_envelopes[0].instrument = 1;
  tune.chunks = default_layout(tune);
  // The body is just the two-byte count, zero. It still counts as a replacement: the table becomes
  // null and the link made by the earlier chunk is gone.
  tune.chunks.push_back(raw_chunk("VENV", {0, 0}));
  ModulePtr module(load_module_spec(tune, nullptr));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->num_volume_envelopes, 0);
  EXPECT_EQ(module->volume_envelopes, nullptr);
  EXPECT_EQ(module->instruments[0]->volume_envelope, KV3_NONE);
}

TEST(RepeatedChunks, SecondInfoStartsTablesAfresh) {
  ModuleSpec tune = minimal_module();
  tune.echo = EchoSpec{std::nullopt, {0, 0, 0, 0}, 1, 2, 3, 4};
  tune.chunks = default_layout(tune);
  // Nothing follows this second INFO, so the records read under the first one no longer count and
  // the module is incomplete, although every chunk is present once.
  tune.chunks.push_back(chunk("INFO"));
  EXPECT_EQ(load_error_code(tune), 3);  // the tables of the second INFO are empty

  ModuleSpec wide = minimal_module();
  wide.num_channels = 2;
  // The first INFO declares four channels and its echo chunk turns them all on. The second
  // declares two, so the pattern body is taken from the two-channel module; the other bodies do
  // not depend on the channel count and are reused.
  tune.chunks = {chunk("INFO"), chunk("SONG"), chunk("INST"), chunk("PATT"), chunk("SMPL"), chunk("DSPE"),
                 raw_chunk("INFO", chunk_body(wide, "INFO")), chunk("SONG"), chunk("INST"),
                 raw_chunk("PATT", chunk_body(wide, "PATT")), chunk("SMPL")};
  ModulePtr module(load_module_spec(tune, nullptr));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->num_channels, 2);
  // The first echo chunk set this channel's bit and the values 1, 2, 3 and 4. None survives the
  // second INFO: the settings are back at what a module without an echo chunk has.
  EXPECT_EQ(module->channel_echo[0], 0u);
  EXPECT_EQ(module->channel_echo[1], 0u);
  EXPECT_EQ(module->echo_delay, 64);
  EXPECT_EQ(module->echo_feedback, 128);
  EXPECT_EQ(module->echo_mix, 128);
  EXPECT_EQ(module->echo_cross, 255);
}

}  // namespace
