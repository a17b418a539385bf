// Effect commands, played through the engine: each case is a small module built with the
// module writer, run tick by tick, and the channel state (or which ticks sound) compared with
// exact values. Speed 6 unless a case sets another, so scaled values are 6 x the unit value.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/player.h"
#include "engine/player_internal.h"
#include "tests/engine/playing_module.h"
#include "tests/support/module_fixtures.h"

using namespace kv3;
using namespace writer;

namespace {

// Both figures have to agree with the engine's output rate. A tick at tempo 125 lasts 2.5 / 125 s
// = 0.02 s, which at 44100 Hz is 882 frames, so a call asking for that many frames covers one
// tick.
constexpr uint32_t MIX_RATE = 44100;
constexpr uint32_t TICK_FRAMES = 882;  // one tick at tempo 125 and 44100 Hz
// The cases don't set this speed. It is what the module plays at until an effect 15 changes it,
// and IgnoredEffects checks the engine's value against it.
constexpr int32_t SPEED = 6;
// An octave is 96 units and a semitone 8, so C of octave 4 is 4 x 96 = 384 units, or 2304 once
// scaled by speed 6. By the same count C-1 is 96 and C-9 is 864, the two ends at which the pitch
// slides stop.
constexpr int32_t C4 = 384 * SPEED;   // scaled pitch of C of octave 4
constexpr int32_t START_VOLUME = 32;  // the test instrument's default volume

// Two channels, one pattern of `rows` rows, one instrument: a 64-frame sample of constant
// 10000 at volume 32, centre panning, sounding at its own rate on C-4 (one input frame per
// output frame). `looped` loops all 64 frames, so a note sounds until something stops it.
ModuleSpec test_module(uint16_t rows, bool looped = false) {
  // The first pattern, sample and instrument are changed in place, so minimal_module must already
  // hold one of each. The sample is constant and not zero so that a sounding note cannot be
  // mistaken for silence, and its 64 frames end well inside the 882 of a tick. The countdown cases
  // rely on that: an unlooped note marks just the tick that triggers it.
  ModuleSpec tune = minimal_module();
  tune.num_channels = 2;
  tune.patterns[0].num_rows = rows;
  tune.samples[0] = sample16(std::vector<int32_t>(64, 10000));
  tune.instruments[0].volume = START_VOLUME;
  tune.instruments[0].base_rate = MIX_RATE;
  if (looped) {
    // Flag value 1 turns the loop on. The loop covers the whole sample, so the output stays at the
    // constant level with no gap at the wrap.
    tune.instruments[0].flags = 1;
    tune.instruments[0].loop_start = 0;
    tune.instruments[0].loop_length = 64;
  }
  return tune;
}

// A module loaded and an engine playing it; ticks are run with the scheduler directly or
// rendered with KV3_Mix one tick per call.
class Playing : public PlayingModule {
 public:
  using PlayingModule::PlayingModule;

  // Renders `count` ticks and marks each 'X' when any frame of it is not silent, else '.'.
  std::string sounding_ticks(int count) {
    // The marks line up with ticks only while the tempo is 125, because a fixed number of frames
    // is asked for each time. At another tempo a call would straddle two ticks and a mark would
    // mix them.
    std::string marks;
    std::vector<Frame16> frames(TICK_FRAMES);
    for (int i = 0; i < count; ++i) {
      KV3_Mix(&engine(), TICK_FRAMES, frames.data());
      bool loud = false;
      // Both sides of all frames are looked at, since a 64-frame note fills only the start of the
      // tick and the rest of the buffer is silent.
      for (const Frame16& frame : frames) loud = loud || frame.left != 0 || frame.right != 0;
      marks += loud ? 'X' : '.';
    }
    return marks;
  }
};

// Names a piece of engine state so that a case table can hold it as plain data. Failure messages
// print the numeric value, so the position in this list is what identifies a field there.
enum class Field {
  Volume,
  Pan,
  Pitch,
  VolumeSlide,
  PanSlide,
  PitchSlide,
  PortaSlide,
  PortaTarget,
  VibSpeed,
  VibDepth,
  Arp1,
  Arp2,
  GlobalVolume,
  GlobalVolumeSlide,
  RetrigInterval,
  Backwards,
  Active,
};

// Values come back as the engine stores them. Volume, pan and pitch are therefore multiplied by
// the speed, while the portamento target, vibrato speed and global volume are not. The two global
// fields come from the engine and ignore channel_index.
int32_t read_field(Playing& playing, int channel_index, Field field) {
  const KV3Channel& channel = playing.channel(channel_index);
  switch (field) {
    case Field::Volume:
      return channel.volume;
    case Field::Pan:
      return channel.pan;
    case Field::Pitch:
      return channel.pitch;
    case Field::VolumeSlide:
      return channel.volume_slide;
    case Field::PanSlide:
      return channel.pan_slide;
    case Field::PitchSlide:
      return channel.pitch_slide;
    case Field::PortaSlide:
      return channel.porta_slide;
    case Field::PortaTarget:
      return channel.porta_target;
    case Field::VibSpeed:
      return channel.vib_speed;
    case Field::VibDepth:
      return channel.vib_depth;
    case Field::Arp1:
      return channel.arp[1];
    case Field::Arp2:
      return channel.arp[2];
    case Field::GlobalVolume:
      return playing.engine().global_volume;
    case Field::GlobalVolumeSlide:
      return playing.engine().global_volume_slide;
    case Field::RetrigInterval:
      return channel.retrig_interval;
    case Field::Backwards:
      return channel.backwards;
    case Field::Active:
      return channel.active;
  }
  // Each enumerator returns from its own case, so this is reached only by a value outside the
  // enumeration. With no default label in the switch, a compiler can warn when a new enumerator is
  // left out.
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Slides: a note on row 0 with the effect, then the watched value after each tick of the row
// and after the next row's first tick (whose slide stage is the row's last step).

struct SlideCase {
  const char* name;
  CellSpec cell;  // row 0, channel 0
  Field field;
  // The length of this list decides how many ticks are run. The first entry is the value before
  // any slide has acted, because slides begin on the second tick of a row.
  std::vector<int32_t> per_tick;  // after ticks 0..5 of row 0 and tick 0 of row 1
};

// GoogleTest finds this overload through the namespace of its argument and prints the case name in
// failures instead of a dump of the object. It must stay in the same namespace as the struct.
void PrintTo(const SlideCase& c, std::ostream* os) { *os << c.name; }

// Only the TEST_P below uses this fixture. The plain TESTs that share its name derive from
// ::testing::Test and are reported as EffectSlides, while the table cases are reported under
// Cases/EffectSlides, so both can coexist.
class EffectSlides : public ::testing::TestWithParam<SlideCase> {};

TEST_P(EffectSlides, MoveTheValueTickByTick) {
  const SlideCase& c = GetParam();
  ModuleSpec tune = test_module(4);
  tune.patterns[0].cell(0, 0) = c.cell;
  Playing playing(tune);
  // A fatal assertion, because nothing after it makes sense if the module did not load or the
  // engine did not start.
  ASSERT_TRUE(playing.ready());
  std::vector<int32_t> seen;
  for (std::size_t i = 0; i < c.per_tick.size(); ++i) {
    // One tick, then one reading, so entry i is the state after tick i. Running several ticks at
    // once would hide a clamp that is reached halfway.
    playing.ticks(1);
    seen.push_back(read_field(playing, 0, c.field));
  }
  EXPECT_EQ(seen, c.per_tick);
}

// The note is C-4 on instrument 1, the starting point for the expected values. Effect 0 is the
// arpeggio, so the default second column is an arpeggio without offsets, which the cases treat as
// an empty column.
CellSpec note_with(uint8_t effect1, uint8_t param1, uint8_t effect2 = 0, uint8_t param2 = 0) {
  return play(4, 0, 1).fx1(effect1, param1).fx2(effect2, param2);
}

// A coarse amount is multiplied by the speed and applied per tick: volume slide 0x0F takes 15 x 6
// = 90, so 192 goes to 102, 12 and then stops at 0. An F digit marks a fine slide, applied
// unscaled: 0xFF adds 15 per tick, which over six ticks is 90, or 15 volume units. Two columns
// sum: +6 and -1 give 5 per tick. Portamento 0xEF adds 239 x 6 = 1434, so the third step would
// pass 864 x 6 and is held there. Pan 0xF0 starts at 112 x 6 = 672 and stops at 128 x 6 = 768.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectSlides,
    ::testing::Values(
        // Volume slide (effect 10); the note starts at volume 32, scaled 192.
        SlideCase{"VolumeSlide0x0FDownBy15PerTick",
                  note_with(10, 0x0F),
                  Field::Volume,
                  {192, 102, 12, 0, 0, 0, 0}},
        SlideCase{"VolumeSlide0xF0UpBy15PerTick",
                  note_with(10, 0xF0),
                  Field::Volume,
                  {192, 282, 372, 384, 384, 384, 384}},
        SlideCase{"VolumeSlide0xFFFineUpBy15OverTheRow",
                  note_with(10, 0xFF),
                  Field::Volume,
                  {192, 207, 222, 237, 252, 267, 282}},
        SlideCase{"VolumeSlide0xF1FineDownBy1OverTheRow",
                  note_with(10, 0xF1),
                  Field::Volume,
                  {192, 191, 190, 189, 188, 187, 186}},
        SlideCase{"VolumeSlide0x1FFineUpBy1OverTheRow",
                  note_with(10, 0x1F),
                  Field::Volume,
                  {192, 193, 194, 195, 196, 197, 198}},
        SlideCase{"VolumeSlide0x23DoesNothing",
                  note_with(10, 0x23),
                  Field::Volume,
                  {192, 192, 192, 192, 192, 192, 192}},
        SlideCase{"VolumeSlidesOfBothColumnsAddUp",
                  note_with(10, 0x10, 10, 0xF1),
                  Field::Volume,
                  {192, 197, 202, 207, 212, 217, 222}},
        // Panning slide (effect 25) from the centre.
        SlideCase{"PanSlide0x20RightBy2PerTick",
                  note_with(25, 0x20),
                  Field::Pan,
                  {0, 12, 24, 36, 48, 60, 72}},
        SlideCase{"PanSlide0x03LeftBy3PerTick",
                  note_with(25, 0x03),
                  Field::Pan,
                  {0, -18, -36, -54, -72, -90, -108}},
        SlideCase{
            "PanSlide0x23DoesNothing", note_with(25, 0x23), Field::Pan, {0, 0, 0, 0, 0, 0, 0}},
        SlideCase{"PanSlideStopsAtHardRight",
                  note_with(8, 0xF0, 25, 0x80),
                  Field::Pan,
                  {672, 720, 768, 768, 768, 768, 768}},
        // Portamento up and down (effects 1 and 2) from C-4.
        SlideCase{"PortaUp0x03By3PerTick",
                  note_with(1, 0x03),
                  Field::Pitch,
                  {C4, C4 + 18, C4 + 36, C4 + 54, C4 + 72, C4 + 90, C4 + 108}},
        SlideCase{"PortaUp0xF3FineBy3OverTheRow",
                  note_with(1, 0xF3),
                  Field::Pitch,
                  {C4, C4 + 3, C4 + 6, C4 + 9, C4 + 12, C4 + 15, C4 + 18}},
        SlideCase{"PortaDown0x03By3PerTick",
                  note_with(2, 0x03),
                  Field::Pitch,
                  {C4, C4 - 18, C4 - 36, C4 - 54, C4 - 72, C4 - 90, C4 - 108}},
        SlideCase{"PortaDown0xF3FineBy3OverTheRow",
                  note_with(2, 0xF3),
                  Field::Pitch,
                  {C4, C4 - 3, C4 - 6, C4 - 9, C4 - 12, C4 - 15, C4 - 18}},
        SlideCase{"PortaUp0xF0IsAFineSlideOfNothing",
                  note_with(1, 0xF0),
                  Field::Pitch,
                  {C4, C4, C4, C4, C4, C4, C4}},
        SlideCase{"PortaDown0xF0IsAFineSlideOfNothing",
                  note_with(2, 0xF0),
                  Field::Pitch,
                  {C4, C4, C4, C4, C4, C4, C4}},
        SlideCase{"PortaUp0xEFIsTheLargestCoarseStep",
                  note_with(1, 0xEF),
                  Field::Pitch,
                  {C4, C4 + 1434, C4 + 2868, 864 * SPEED, 864 * SPEED, 864 * SPEED, 864 * SPEED}},
        SlideCase{
            "PortaDownStopsAtC1",
            play(1, 1, 1).fx1(2, 0x10),
            Field::Pitch,
            {104 * SPEED, 96 * SPEED, 96 * SPEED, 96 * SPEED, 96 * SPEED, 96 * SPEED, 96 * SPEED}},
        // Global volume slide (effect 17): unscaled, the amount on every tick.
        SlideCase{"GlobalVolumeSlide0x03DownBy3PerTick",
                  note_with(17, 0x03),
                  Field::GlobalVolume,
                  {64, 61, 58, 55, 52, 49, 46}},
        SlideCase{"GlobalVolumeSlide0x20UpBy2PerTick",
                  note_with(16, 0x20, 17, 0x20),
                  Field::GlobalVolume,
                  {32, 34, 36, 38, 40, 42, 44}},
        SlideCase{"GlobalVolumeSlide0x22DoesNothing",
                  note_with(16, 0x20, 17, 0x22),
                  Field::GlobalVolume,
                  {32, 32, 32, 32, 32, 32, 32}},
        SlideCase{"GlobalVolumeSlideStopsAt64",
                  note_with(16, 60, 17, 0x30),
                  Field::GlobalVolume,
                  {60, 63, 64, 64, 64, 64, 64}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EffectSlides, TonePortamentoMovesTowardsTheTargetAndStaysOnIt) {
  // C-4 sounds; then a tone portamento to D-4 (400 units, 2400 scaled) at 4 units per tick,
  // and a row later back down towards the same target from above.
  ModuleSpec tune = test_module(4);
  // Only this row names an instrument. The later notes carry instrument 0 and effect 3, so they
  // give a target pitch and do not start from it.
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[0].cell(1, 0) = play(4, 2, 0).fx1(3, 0x04);
  tune.patterns[0].cell(2, 0) = play(3, 11, 0).fx1(3, 0x08);
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  // Plays out row 0, so the first reading of the loop below falls on tick 0 of row 1.
  playing.ticks(6);
  std::vector<int32_t> up;
  for (int i = 0; i < 6; ++i) {
    playing.ticks(1);
    up.push_back(playing.channel(0).pitch);
  }
  // Tick 0 of row 1 still carries no slide; the pitch reaches 2400 and stays there.
  EXPECT_EQ(up, (std::vector<int32_t>{C4, C4 + 24, C4 + 48, C4 + 72, 2400, 2400}));
  // The target is kept in plain units, 4 x 96 + 2 x 8 = 400, although the pitch it is compared
  // with is scaled: 400 x 6 = 2400.
  EXPECT_EQ(playing.channel(0).porta_target, 400);
  std::vector<int32_t> down;
  for (int i = 0; i < 6; ++i) {
    playing.ticks(1);
    down.push_back(playing.channel(0).pitch);
  }
  // Row 2 slides down by 8 per tick towards B-3 (376 units, 2256 scaled).
  EXPECT_EQ(down, (std::vector<int32_t>{2400, 2352, 2304, 2256, 2256, 2256}));
  // The sign holds the direction, here 8 x 6 = 48 downwards. It is still set after the pitch has
  // stopped at 2256, so it is the comparison with the target, not a cleared slide, that holds the
  // pitch.
  EXPECT_EQ(playing.channel(0).porta_slide, -48);
}

// The limit comes from 32767 / 31 = 1057.03. C-11 is 11 x 96 = 1056 units, scaled 32736, and fits.
// C#-11 is 1064 units, scaled 32984, which read as a signed 16-bit number is 32984 - 65536 =
// -32552, below the current pitch of 11904, hence the downward slide of -31.
TEST(EffectSlides, TonePortamentoDirectionComparesTheTargetIn16Bits) {
  // At speed 31 a target above 1057 units no longer fits the 16-bit comparison value: it
  // reads as negative, so the slide goes down, and the slide stage, which stops at the
  // 32-bit target, jumps onto it at once (and clamps it to C-9).
  struct Case {
    const char* name;
    uint8_t octave, note;
    // The magnitude is parameter 1 x speed 31 in all the cases, so only the sign tells which way
    // the comparison went.
    int32_t porta_slide;  // after row 1's first tick
    int32_t pitch;        // after its second tick
  };
  const Case cases[] = {
      {"C-5 glides up", 5, 0, 31, 384 * 31 + 31},
      {"C-11, 32736 scaled, still glides up", 11, 0, 31, 384 * 31 + 31},
      {"C#-11, 32984 scaled, jumps to the clamped target", 11, 1, -31, 864 * 31},
  };
  for (const Case& c : cases) {
    ModuleSpec tune = test_module(4);
    tune.patterns[0].cell(0, 0) = play(4, 0, 1);
    // The speed command sits on channel 1 because it must already hold on row 0. The note on
    // channel 0 is then scaled by 31 from its start, and row 1 inherits the speed without a
    // command of its own.
    tune.patterns[0].cell(0, 1) = effect(15, 31);
    tune.patterns[0].cell(1, 0) = play(c.octave, c.note, 0).fx1(3, 0x01);
    Playing playing(tune);
    ASSERT_TRUE(playing.ready());
    // Row 0 lasts 31 ticks at this speed, and one more tick reads row 1. That tick sets the
    // direction but moves nothing, which is why the pitch is still 384 x 31 below.
    playing.ticks(31 + 1);
    EXPECT_EQ(playing.channel(0).porta_slide, c.porta_slide) << c.name;
    EXPECT_EQ(playing.channel(0).pitch, 384 * 31) << c.name;
    // The second tick is the first on which the slide stage acts. It adds 31 in the upward cases,
    // while in the downward one the pitch is already below the 32-bit target, so the stage lands
    // on the target and the limit brings it to 864 x 31 = 26784.
    playing.ticks(1);
    EXPECT_EQ(playing.channel(0).pitch, c.pitch) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// State after the first tick of the last of a few rows on channel 0: immediate commands,
// settings for the per-tick stages and the parameter memories.

struct RowStateCase {
  const char* name;
  // Must hold at least one row, since the test plays rows.size() - 1 whole rows before the one it
  // checks. Earlier rows prepare a memory or a sounding note.
  std::vector<CellSpec> rows;  // channel 0, rows 0..n-1
  // Only the fields listed here are compared, so a case says nothing about the others.
  std::vector<std::pair<Field, int32_t>> expected;
};

void PrintTo(const RowStateCase& c, std::ostream* os) { *os << c.name; }

class EffectRowState : public ::testing::TestWithParam<RowStateCase> {};

TEST_P(EffectRowState, SetsTheChannelOnTheRowsFirstTick) {
  const RowStateCase& c = GetParam();
  // The pattern has one row more than the case, so the row under test is not the pattern's last
  // and no order change is involved.
  ModuleSpec tune = test_module(static_cast<uint16_t>(c.rows.size() + 1));
  for (std::size_t row = 0; row < c.rows.size(); ++row) {
    tune.patterns[0].cell(static_cast<uint32_t>(row), 0) = c.rows[row];
  }
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  // Whole rows before the last one, then a single tick of it: two rows make 6 + 1 = 7 ticks. This
  // counts on speed 6 throughout, so a case with a speed change or a pattern delay on an earlier
  // row would be read at the wrong tick.
  playing.ticks(static_cast<int>(c.rows.size() - 1) * SPEED + 1);
  for (const auto& [field, value] : c.expected) {
    EXPECT_EQ(read_field(playing, 0, field), value) << "field " << static_cast<int>(field);
  }
}

// Set panning stores (parameter - 128) x 6, so 0xFF gives 127 x 6 = 762. The coarse form uses its
// digit as the high one, so E8F acts like 0xF0 and gives 112 x 6 = 672. EA4 gives (32 + 4) x 6 =
// 216. Two-column cases rely on the first column acting first: volume 3 less 5 stops at 0. Global
// volume starts at 64, so the 64 and 65 cases first set 20, otherwise an ignored command would
// look like an accepted one. E40 stops a running channel, but a note in the same cell still ends
// up active.
INSTANTIATE_TEST_SUITE_P(
    Immediate, EffectRowState,
    ::testing::Values(
        RowStateCase{"SetPanning0x80Centres", {note_with(8, 0x80)}, {{Field::Pan, 0}}},
        RowStateCase{"SetPanning0x00IsHardLeft", {note_with(8, 0x00)}, {{Field::Pan, -768}}},
        RowStateCase{"SetPanning0xFFIs127", {note_with(8, 0xFF)}, {{Field::Pan, 762}}},
        RowStateCase{"CoarsePanningE88Centres", {note_with(14, 0x88)}, {{Field::Pan, 0}}},
        RowStateCase{"CoarsePanningE80IsHardLeft", {note_with(14, 0x80)}, {{Field::Pan, -768}}},
        RowStateCase{"CoarsePanningE8FIs112", {note_with(14, 0x8F)}, {{Field::Pan, 672}}},
        RowStateCase{"SetVolume64", {note_with(12, 64)}, {{Field::Volume, 384}}},
        RowStateCase{"SetVolume0", {note_with(12, 0)}, {{Field::Volume, 0}}},
        RowStateCase{"SetVolume65IsIgnored", {note_with(12, 65)}, {{Field::Volume, 192}}},
        RowStateCase{"SetGlobalVolume32", {note_with(16, 32)}, {{Field::GlobalVolume, 32}}},
        RowStateCase{"SetGlobalVolume64",
                     {note_with(16, 20), effect(16, 64)},
                     {{Field::GlobalVolume, 64}}},
        RowStateCase{"SetGlobalVolume65IsIgnored",
                     {note_with(16, 20), effect(16, 65)},
                     {{Field::GlobalVolume, 20}}},
        RowStateCase{"FineVolumeUpEA4", {note_with(14, 0xA4)}, {{Field::Volume, 216}}},
        RowStateCase{
            "FineVolumeUpStopsAt64", {note_with(12, 60, 14, 0xAF)}, {{Field::Volume, 384}}},
        RowStateCase{"FineVolumeDownEB4", {note_with(14, 0xB4)}, {{Field::Volume, 168}}},
        RowStateCase{"FineVolumeDownStopsAt0", {note_with(12, 3, 14, 0xB5)}, {{Field::Volume, 0}}},
        RowStateCase{"FinePortaUpE13", {note_with(14, 0x13)}, {{Field::Pitch, C4 + 18}}},
        RowStateCase{
            "FinePortaUpStopsAtC9", {play(9, 0, 1).fx1(14, 0x1F)}, {{Field::Pitch, 864 * SPEED}}},
        RowStateCase{"FinePortaDownE23", {note_with(14, 0x23)}, {{Field::Pitch, C4 - 18}}},
        RowStateCase{
            "FinePortaDownStopsAtC1", {play(1, 0, 1).fx1(14, 0x2F)}, {{Field::Pitch, 96 * SPEED}}},
        RowStateCase{"Arpeggio0x37",
                     {note_with(0, 0x37)},
                     {{Field::Arp1, 3 * 8 * SPEED}, {Field::Arp2, 7 * 8 * SPEED}}},
        RowStateCase{"ArpeggioLastsOneRow",
                     {note_with(0, 0x37), CellSpec{}},
                     {{Field::Arp1, 0}, {Field::Arp2, 0}}},
        RowStateCase{"Vibrato0x37",
                     {note_with(4, 0x37)},
                     {{Field::VibSpeed, 3}, {Field::VibDepth, 7 * SPEED}}},
        RowStateCase{
            "PlayBackwardsWhateverTheArgument", {note_with(14, 0x3A)}, {{Field::Backwards, 1}}},
        RowStateCase{"RetriggerInterval", {note_with(14, 0x95)}, {{Field::RetrigInterval, 5}}},
        RowStateCase{"ChannelOffE40", {play(4, 0, 1), effect(14, 0x40)}, {{Field::Active, 0}}},
        RowStateCase{
            "ChannelOffOnlyForE40", {play(4, 0, 1), effect(14, 0x41)}, {{Field::Active, 1}}},
        RowStateCase{"ChannelOffDoesNotStopTheNoteOfItsCell",
                     {play(4, 0, 1), note_with(14, 0x40)},
                     {{Field::Active, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A zero parameter recalls the last one given to the same effect, and the crossed cases show that
// the memories are separate: effect 1 followed by effect 2 with zero gives no slide. Fine
// parameters are recalled as fine, so 0xF2 comes back as -2, not -12. Effects 5 and 6 take their
// portamento speed and vibrato settings from effects 3 and 4, but each remembers a volume slide of
// its own. Portamento 0x05 gives 5 x 6 = 30 towards C-5, 5 x 96 = 480 units. When the pitch
// already equals the target the slide is positive, yet the pitch does not move.
INSTANTIATE_TEST_SUITE_P(
    Memories, EffectRowState,
    ::testing::Values(
        RowStateCase{"VolumeSlideZeroRecallsTheLastParameter",
                     {note_with(10, 0x02), effect(10, 0)},
                     {{Field::VolumeSlide, -12}}},
        RowStateCase{"PanSlideZeroRecallsTheLastParameter",
                     {note_with(25, 0x30), effect(25, 0)},
                     {{Field::PanSlide, 18}}},
        RowStateCase{"PortaUpZeroRecallsTheLastParameter",
                     {note_with(1, 0x03), effect(1, 0)},
                     {{Field::PitchSlide, 18}}},
        RowStateCase{"PortaDownHasAMemoryOfItsOwn",
                     {note_with(1, 0x03), effect(2, 0)},
                     {{Field::PitchSlide, 0}}},
        RowStateCase{"PortaDownZeroRecallsAFineParameter",
                     {note_with(2, 0xF2), effect(2, 0)},
                     {{Field::PitchSlide, -2}}},
        RowStateCase{"VibratoZeroRecallsSpeedAndDepth",
                     {note_with(4, 0x37), effect(4, 0)},
                     {{Field::VibSpeed, 3}, {Field::VibDepth, 42}}},
        RowStateCase{"GlobalVolumeSlideZeroRecallsTheLastParameter",
                     {note_with(17, 0x02), effect(17, 0)},
                     {{Field::GlobalVolumeSlide, -2}}},
        RowStateCase{"TonePortamentoZeroRecallsItsSpeed",
                     {play(4, 0, 1), play(5, 0, 0).fx1(3, 0x05), effect(3, 0)},
                     {{Field::PortaSlide, 30}, {Field::PortaTarget, 480}}},
        RowStateCase{"TonePortamentoOnItsTargetSlidesUp",
                     {play(4, 0, 1), play(4, 0, 0).fx1(3, 0x04)},
                     {{Field::PortaSlide, 24}, {Field::Pitch, C4}}},
        RowStateCase{"Effect5SlidesAtTheSpeedOfEffect3",
                     {play(4, 0, 1), play(5, 0, 0).fx1(3, 0x05), effect(5, 0x01)},
                     {{Field::PortaSlide, 30}, {Field::VolumeSlide, -6}}},
        RowStateCase{"Effect5BeforeAnyEffect3DoesNotSlideThePitch",
                     {play(4, 0, 1), effect(5, 0x20)},
                     {{Field::PortaSlide, 0}, {Field::VolumeSlide, 12}}},
        RowStateCase{"Effect5KeepsItsOwnVolumeSlideMemory",
                     {note_with(10, 0x04), effect(5, 0)},
                     {{Field::VolumeSlide, 0}}},
        RowStateCase{"Effect5ZeroRecallsItsVolumeSlide",
                     {note_with(5, 0x02), effect(5, 0)},
                     {{Field::VolumeSlide, -12}}},
        RowStateCase{"VolumeSlideDoesNotRecallEffect5",
                     {note_with(5, 0x02), effect(10, 0)},
                     {{Field::VolumeSlide, 0}}},
        RowStateCase{"Effect6VibratesWithTheParametersOfEffect4",
                     {note_with(4, 0x37), effect(6, 0x01)},
                     {{Field::VibSpeed, 3}, {Field::VibDepth, 42}, {Field::VolumeSlide, -6}}},
        RowStateCase{"Effect6ZeroRecallsItsVolumeSlide",
                     {note_with(6, 0x20), effect(6, 0)},
                     {{Field::VibSpeed, 0}, {Field::VibDepth, 0}, {Field::VolumeSlide, 12}}},
        RowStateCase{"Effect6DoesNotRecallEffect5",
                     {note_with(5, 0x02), effect(6, 0)},
                     {{Field::VolumeSlide, 0}}},
        RowStateCase{"PanSlideDoesNotRecallTheVolumeSlide",
                     {note_with(10, 0x30), effect(25, 0)},
                     {{Field::PanSlide, 0}}},
        RowStateCase{"Effect6KeepsItsOwnVolumeSlideMemory",
                     {note_with(10, 0x20), effect(6, 0)},
                     {{Field::VolumeSlide, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EffectRowState, AmountsFollowTheSpeedOfTheirRow) {
  // Speed 3 set on the same row: slides, arpeggio, vibrato depth and volumes use 3.
  ModuleSpec tune = test_module(2);
  // Channel 0 comes before the channel that sets the speed, yet its amounts are expected to use 3.
  // The row's speed therefore has to be settled before the amounts of either channel are scaled.
  tune.patterns[0].cell(0, 0) = note_with(10, 0x20, 0, 0x12);
  tune.patterns[0].cell(0, 1) = play(4, 0, 1).fx1(15, 3).fx2(4, 0x25);
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  playing.ticks(1);
  // The volume is 32 x 3 = 96 instead of 192. The speed cancels out over a row: a smaller step per
  // unit is matched by fewer ticks.
  EXPECT_EQ(playing.channel(0).volume, START_VOLUME * 3);
  EXPECT_EQ(playing.channel(0).volume_slide, 2 * 3);
  EXPECT_EQ(playing.channel(0).arp[1], 1 * 8 * 3);
  EXPECT_EQ(playing.channel(0).arp[2], 2 * 8 * 3);
  EXPECT_EQ(playing.channel(1).vib_depth, 5 * 3);
  EXPECT_EQ(playing.channel(1).pitch, 384 * 3);
}

// Effects without a meaning leave the channel and the engine exactly as an empty column does.
class IgnoredEffects : public ::testing::TestWithParam<std::pair<uint8_t, uint8_t>> {};

TEST_P(IgnoredEffects, ChangeNothing) {
  const auto [number, param] = GetParam();
  ModuleSpec plain = test_module(2);
  plain.patterns[0].cell(0, 0) = play(4, 0, 1);
  // Copied after the note is placed, so the two modules differ in the second effect column and
  // nowhere else.
  ModuleSpec with_effect = plain;
  with_effect.patterns[0].cell(0, 0).fx2(number, param);
  Playing a(plain);
  Playing b(with_effect);
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  // Three ticks go past the first tick, where immediate commands act, and take in two on which the
  // per-tick stages run, so either kind of effect would show. Both engines must run the same
  // number.
  a.ticks(3);
  b.ticks(3);
  // Written out by hand, so a new enumerator is compared here only after it is added to this list.
  const Field fields[] = {Field::Volume,         Field::Pan,       Field::Pitch,
                          Field::VolumeSlide,    Field::PanSlide,  Field::PitchSlide,
                          Field::PortaSlide,     Field::VibSpeed,  Field::VibDepth,
                          Field::Arp1,           Field::Arp2,      Field::GlobalVolume,
                          Field::RetrigInterval, Field::Backwards, Field::Active};
  for (Field field : fields) {
    EXPECT_EQ(read_field(a, 0, field), read_field(b, 0, field)) << static_cast<int>(field);
  }
  const KV3Channel& ca = a.channel(0);
  const KV3Channel& cb = b.channel(0);
  // The countdowns and the sample offset have no enumerator in Field, so they are compared
  // directly. A delay, a cut or an offset would leave its trace in them.
  EXPECT_EQ(ca.trigger_countdown, cb.trigger_countdown);
  EXPECT_EQ(ca.cut_countdown, cb.cut_countdown);
  EXPECT_EQ(ca.sample_offset, cb.sample_offset);
  // The row delay, tempo and speed have known resting values and are checked as numbers. The jump,
  // break and loop state is compared with the plain engine instead, so the test does not depend on
  // which values stand for idle.
  EXPECT_EQ(b.engine().row_delay, 0);
  EXPECT_EQ(b.engine().jump_order, a.engine().jump_order);
  EXPECT_EQ(b.engine().break_row, a.engine().break_row);
  EXPECT_EQ(b.engine().loop_jump, a.engine().loop_jump);
  EXPECT_EQ(b.engine().tempo, 125);
  EXPECT_EQ(b.engine().speed, SPEED);
}

// The pairs mix numbers between and beyond the working effects, up to the largest a byte can hold,
// with forms of effect 14 picked by the high digit of its parameter. The parameters are not zero,
// so an effect that did act would have an amount to act with.
INSTANTIATE_TEST_SUITE_P(
    Numbers, IgnoredEffects,
    ::testing::Values(std::pair<uint8_t, uint8_t>{7, 0x37}, std::pair<uint8_t, uint8_t>{18, 0x37},
                      std::pair<uint8_t, uint8_t>{24, 0x37}, std::pair<uint8_t, uint8_t>{26, 0x37},
                      std::pair<uint8_t, uint8_t>{30, 0x37}, std::pair<uint8_t, uint8_t>{36, 0x37},
                      std::pair<uint8_t, uint8_t>{255, 0x37}, std::pair<uint8_t, uint8_t>{14, 0x05},
                      std::pair<uint8_t, uint8_t>{14, 0x57}, std::pair<uint8_t, uint8_t>{14, 0xF7}),
    [](const auto& info) {
      // GoogleTest needs names that are unique and free of punctuation, and the pairs carry none,
      // so one is built from the numbers. The parameter appears in decimal: effect 14 with 0x57
      // becomes Effect14Param87.
      return "Effect" + std::to_string(info.param.first) + "Param" +
             std::to_string(info.param.second);
    });

// ---------------------------------------------------------------------------------------------
// Sample offsets and direction: where the note's sample starts, read back from the chain.

struct OffsetCase {
  const char* name;
  CellSpec cell;
  int32_t sample_length;
  // One tick is enough for a note triggered on tick 0. A delayed note needs its delay plus one, so
  // that the tick that triggers it has run.
  int ticks;         // ticks to run before reading the position
  int32_t position;  // the sampled instrument's cursor after the trigger
};

void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class EffectSampleStart : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(EffectSampleStart, PlacesTheTriggeredNote) {
  const OffsetCase& c = GetParam();
  ModuleSpec tune = test_module(2);
  // The content does not matter here, only the length, which decides where offsets stop and where
  // a backwards note begins. The usual 64 frames would be shorter than the smallest offset step of
  // 256.
  tune.samples[0] = sample16(std::vector<int32_t>(static_cast<std::size_t>(c.sample_length), 1));
  tune.patterns[0].cell(0, 0) = c.cell;
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  playing.ticks(c.ticks);
  // Starts at a value that none of the cases expects. The return value is asserted as well, so the
  // comparison below works on a cursor that was really reported.
  int32_t position = -1;
  // The cursor is still where the trigger put it, because the ticks are run by the scheduler
  // without rendering audio. Had a tick been rendered, a forward note would already have advanced
  // by up to 882 frames.
  ASSERT_EQ(dsp_list_get_attr(&playing.channel(0).instr_chain, DSPTAG_POSITION, &position), 1);
  EXPECT_EQ(position, c.position);
}

// Effect 9 counts in steps of 256 frames and E7 in steps of 65536, and they sum: 2 x 256 + 65536 =
// 66048. That case needs a sample of 70000 frames, since an offset beyond the end is held there,
// as 0x20 x 256 = 8192 is at 5000. Played backwards, the offset is taken from the end: 5000 - 256
// = 4744. The delayed note triggers on tick 2 and still starts at 3 x 256 = 768.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectSampleStart,
    ::testing::Values(
        OffsetCase{"NoOffsetStartsAtFrame0", play(4, 0, 1), 5000, 1, 0},
        OffsetCase{"Offset0x01Is256Frames", note_with(9, 0x01), 5000, 1, 256},
        OffsetCase{"OffsetsOfBothColumnsAddUp", note_with(9, 0x01, 9, 0x10), 5000, 1, 4352},
        OffsetCase{"HighOffsetE7AddsToEffect9", note_with(9, 0x02, 14, 0x71), 70000, 1, 66048},
        OffsetCase{"OffsetPastTheEndStopsAtTheEnd", note_with(9, 0x20), 5000, 1, 5000},
        OffsetCase{"BackwardsStartsAtTheEnd", note_with(14, 0x30), 5000, 1, 5000},
        OffsetCase{"BackwardsOffsetCountsFromTheEnd", note_with(14, 0x30, 9, 0x01), 5000, 1, 4744},
        OffsetCase{"DelayedNoteKeepsTheOffsetOfItsRow", note_with(14, 0xD2, 9, 0x03), 5000, 3,
                   768}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Countdowns: which ticks of a row sound. A short unlooped note is heard only on the tick that
// triggers it; a looped one sounds until it is cut or switched off.

struct SoundingCase {
  const char* name;
  std::vector<CellSpec> rows;  // channel 0
  // Chooses what a mark means: without the loop it shows a trigger, with the loop it shows that
  // the note has not been silenced.
  bool looped;
  // The length sets how many ticks are rendered. Adjacent literals join into one string, and each
  // is laid out as one row of six ticks, or twelve where a pattern delay plays the row twice.
  std::string sounding;  // one mark per tick from the start
};

void PrintTo(const SoundingCase& c, std::ostream* os) { *os << c.name; }

class EffectCountdowns : public ::testing::TestWithParam<SoundingCase> {};

TEST_P(EffectCountdowns, SoundOnTheExpectedTicks) {
  const SoundingCase& c = GetParam();
  // Eight rows are 48 ticks and the longest case renders 18, so the pattern does not come round
  // and trigger row 0 again.
  ModuleSpec tune = test_module(8, c.looped);
  for (std::size_t row = 0; row < c.rows.size(); ++row) {
    tune.patterns[0].cell(static_cast<uint32_t>(row), 0) = c.rows[row];
  }
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  EXPECT_EQ(playing.sounding_ticks(static_cast<int>(c.sounding.size())), c.sounding);
}

// Ticks count from 0 within a row. E92 triggers on 0, 2 and 4. Together with a delay of 1 the same
// interval counts from the delayed trigger and gives 1, 3 and 5. ED7 asks for tick 7 of a six-tick
// row, so the note is not heard at all. EC2 leaves ticks 0 and 1 and silences the rest, but does
// not end the note: setting the volume on the next row makes it heard again. With EE1 the row
// lasts 12 ticks; the retrigger runs on through 6, 8 and 10, and the cut is not undone when the
// repeat begins.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectCountdowns,
    ::testing::Values(SoundingCase{"PlainNoteOnTick0",
                                   {play(4, 0, 1)},
                                   false,
                                   "X....."
                                   "......"},
                      SoundingCase{"RetriggerEveryTwoTicks",
                                   {note_with(14, 0x92)},
                                   false,
                                   "X.X.X."
                                   "......"},
                      SoundingCase{"RetriggerEveryTick",
                                   {note_with(14, 0x91)},
                                   false,
                                   "XXXXXX"
                                   "......"},
                      SoundingCase{"RetriggerWithoutNoteDoesNothing",
                                   {play(4, 0, 1), effect(14, 0x92)},
                                   false,
                                   "X....."
                                   "......"},
                      SoundingCase{"NoteDelayED3",
                                   {note_with(14, 0xD3)},
                                   false,
                                   "...X.."
                                   "......"},
                      SoundingCase{"NoteDelayPastTheRowNeverSounds",
                                   {note_with(14, 0xD7)},
                                   false,
                                   "......"
                                   "......"},
                      SoundingCase{"NoteDelayWithoutNoteRestartsTheChain",
                                   {play(4, 0, 1), effect(14, 0xD2)},
                                   false,
                                   "X....."
                                   "..X..."},
                      SoundingCase{"NoteDelayWithRetrigger",
                                   {note_with(14, 0xD1, 14, 0x92)},
                                   false,
                                   ".X.X.X"
                                   "......"},
                      SoundingCase{"NoteCutEC2",
                                   {note_with(14, 0xC2)},
                                   true,
                                   "XX...."
                                   "......"},
                      SoundingCase{
                          "NoteCutEC0SilencesTick0", {note_with(14, 0xC0)}, true, "......"},
                      SoundingCase{"NoteCutLastsOneRow",
                                   {note_with(14, 0xC2), effect(12, 32)},
                                   true,
                                   "XX...."
                                   "XXXXXX"},
                      SoundingCase{"ChannelOffE40StopsAtOnce",
                                   {play(4, 0, 1), effect(14, 0x40)},
                                   true,
                                   "XXXXXX"
                                   "......"
                                   "......"},
                      SoundingCase{"ChannelOffE41DoesNothing",
                                   {play(4, 0, 1), effect(14, 0x41)},
                                   true,
                                   "XXXXXX"
                                   "XXXXXX"},
                      SoundingCase{"ChannelOffWithANoteOnItsRowPlaysTheNote",
                                   {play(4, 0, 1), note_with(14, 0x40)},
                                   true,
                                   "XXXXXX"
                                   "XXXXXX"},
                      SoundingCase{"PatternDelayKeepsARetriggerRunning",
                                   {note_with(14, 0x92, 14, 0xE1)},
                                   false,
                                   "X.X.X.X.X.X."
                                   "......"},
                      SoundingCase{"PatternDelayKeepsACutInForce",
                                   {note_with(14, 0xC2, 14, 0xE1)},
                                   true,
                                   "XX.........."
                                   "......"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Position commands. Speed 1, so every tick is a row; channel 1 of every row sets its volume
// to a number naming the row, so the rows played can be read back tick by tick.

constexpr int ROWS_PER_PATTERN = 8;

struct PositionCase {
  const char* name;
  // The order list holds pattern numbers, and position jumps give an index into this list, not a
  // pattern. One case starts its list with pattern 1 so that order 0 and pattern 0 cannot be
  // confused.
  std::vector<uint16_t> orders;
  int num_patterns;
  // Placed on channel 0 because channel 1 of every row is taken by the row's name and speed.
  std::vector<std::tuple<int, int, CellSpec>> cells;  // pattern, row, channel 0 cell
  // One entry per tick, which also sets how long the test runs. A row held by a pattern delay
  // appears once per repeat: EE2 on row 1 gives row 1 three times in succession.
  std::vector<std::pair<int, int>> heard;             // pattern and row heard on each tick
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

// Volume 1 + pattern x 8 + row names a row; 64 rows at most.
int32_t row_name(int pattern, int row) { return 1 + pattern * ROWS_PER_PATTERN + row; }

class EffectPositions : public ::testing::TestWithParam<PositionCase> {};

TEST_P(EffectPositions, PlayTheRowsInOrder) {
  const PositionCase& c = GetParam();
  ModuleSpec tune = test_module(ROWS_PER_PATTERN);
  tune.songs[0].orders = c.orders;
  // Replaces the pattern that test_module prepared, so the row count has to be set again on each
  // new one.
  tune.patterns.assign(static_cast<std::size_t>(c.num_patterns), PatternSpec{});
  for (int pattern = 0; pattern < c.num_patterns; ++pattern) {
    PatternSpec& p = tune.patterns[static_cast<std::size_t>(pattern)];
    p.num_rows = ROWS_PER_PATTERN;
    for (int row = 0; row < ROWS_PER_PATTERN; ++row) {
      // At speed 1 the stored volume equals the number written, so it can be compared with the
      // row's name directly. The speed is set on each row, so it holds wherever playback starts or
      // lands. Volumes above 64 are ignored, which is what limits the names; three patterns reach
      // 1 + 2 x 8 + 7 = 24.
      p.cell(static_cast<uint32_t>(row), 1) =
          effect(12, static_cast<uint8_t>(row_name(pattern, row)), 15, 1);
    }
  }
  for (const auto& [pattern, row, cell] : c.cells) {
    tune.patterns[static_cast<std::size_t>(pattern)].cell(static_cast<uint32_t>(row), 0) = cell;
  }
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  std::vector<int32_t> expected;
  std::vector<int32_t> seen;
  for (const auto& [pattern, row] : c.heard) {
    expected.push_back(row_name(pattern, row));
    // Each tick reads a new row or repeats a held one, and its volume is taken at once, before the
    // next tick can replace it.
    playing.ticks(1);
    seen.push_back(playing.channel(1).volume);
  }
  EXPECT_EQ(seen, expected);
}

using Rows = std::vector<std::pair<int, int>>;

// Both ends are included, so rows_of(0, 1, 1) is a single row. A last row below the first gives an
// empty list.
Rows rows_of(int pattern, int first, int last) {
  Rows rows;
  for (int row = first; row <= last; ++row) rows.emplace_back(pattern, row);
  return rows;
}

// Joins the stretches in the order given. Stretches that overlap are kept as they are, which is
// how a repeated section is written down.
Rows played(std::initializer_list<Rows> parts) {
  Rows rows;
  for (const Rows& part : parts) rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

// E60 marks a start and E6x goes back x times, so E62 plays its section 1 + 2 = 3 times. In the
// case where the start is forgotten, row 2 loops once to row 1 and finishes, dropping that start;
// the E61 on row 4 then goes back to row 0 of order 0. On the next pass that count is still open,
// so E60 on row 1 is ignored and row 2 merely finishes the count. Playback runs on to row 4, which
// starts again from row 0. Break digits are read as decimal, so 0x99 means 99 and is held at row
// 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectPositions,
    ::testing::Values(
        PositionCase{"PositionJumpGoesToTheOrderEntry",
                     {0, 1, 2},
                     3,
                     {{0, 2, effect(11, 2)}},
                     played({rows_of(0, 0, 2), rows_of(2, 0, 7)})},
        PositionCase{"PositionJumpPastTheOrdersGoesToOrder0",
                     {1, 2},
                     3,
                     {{1, 1, effect(11, 5)}},
                     played({rows_of(1, 0, 1), rows_of(1, 0, 1)})},
        PositionCase{"PatternBreakReadsDecimalDigits",
                     {0, 1},
                     2,
                     {{0, 0, effect(13, 0x05)}},
                     played({rows_of(0, 0, 0), rows_of(1, 5, 7)})},
        PositionCase{"PatternBreak0x99StopsAtTheLastRow",
                     {0, 1},
                     2,
                     {{0, 1, effect(13, 0x99)}},
                     played({rows_of(0, 0, 1), rows_of(1, 7, 7)})},
        PositionCase{"PatternBreakWithANonDecimalDigitGoesToRow0",
                     {0, 1},
                     2,
                     {{0, 1, effect(13, 0x1A)}},
                     played({rows_of(0, 0, 1), rows_of(1, 0, 2)})},
        PositionCase{"PatternBreakOnTheLastRowMovesOnePattern",
                     {0, 1, 2},
                     3,
                     {{0, 7, effect(13, 0x02)}},
                     played({rows_of(0, 0, 7), rows_of(1, 2, 3)})},
        PositionCase{"JumpWithBreakGoesToTheRowOfTheTarget",
                     {0, 1, 2},
                     3,
                     {{0, 1, effect(11, 2, 13, 0x03)}},
                     played({rows_of(0, 0, 1), rows_of(2, 3, 4)})},
        PositionCase{"PatternLoopRepeatsTheSection",
                     {0},
                     1,
                     {{0, 1, effect(14, 0x60)}, {0, 3, effect(14, 0x62)}},
                     played({rows_of(0, 0, 3), rows_of(0, 1, 3), rows_of(0, 1, 4)})},
        PositionCase{"PatternLoopForgetsItsStartWhenDone",
                     {0, 1},
                     2,
                     {{1, 1, effect(14, 0x60)}, {1, 2, effect(14, 0x61)}, {1, 4, effect(14, 0x61)}},
                     played({rows_of(0, 0, 7), rows_of(1, 0, 2), rows_of(1, 1, 4), rows_of(0, 0, 7),
                             rows_of(1, 0, 2), rows_of(1, 3, 4), rows_of(0, 0, 1)})},
        // The second column's E60 is ignored while the loop counts, and only takes the
        // loop start once the loop is done.
        PositionCase{"PatternLoopStartIsKeptWhileCounting",
                     {0},
                     1,
                     {{0, 1, effect(14, 0x60)}, {0, 3, effect(14, 0x62, 14, 0x60)}},
                     played({rows_of(0, 0, 3), rows_of(0, 1, 3), rows_of(0, 1, 4)})},
        PositionCase{"PatternDelayHoldsTheRow",
                     {0},
                     1,
                     {{0, 1, effect(14, 0xE2)}},
                     played({rows_of(0, 0, 1), rows_of(0, 1, 1), rows_of(0, 1, 2)})},
        PositionCase{"PatternDelayOverridesAStopOnItsRow",
                     {0},
                     1,
                     {{0, 1, effect(15, 0, 14, 0xE1)}},
                     played({rows_of(0, 0, 1), rows_of(0, 1, 4)})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EffectPositions, JumpOnTheLastRowOfTheLastOrderPlaysTheTargetRowOnceThenStops) {
  // The row advance has wrapped the order list before the jump is applied, so the song ends.
  ModuleSpec tune = test_module(2);
  tune.songs[0].orders = {0, 1};
  tune.patterns.assign(2, PatternSpec{});
  for (int pattern = 0; pattern < 2; ++pattern) {
    tune.patterns[static_cast<std::size_t>(pattern)].num_rows = 2;
    for (uint32_t row = 0; row < 2; ++row) {
      tune.patterns[static_cast<std::size_t>(pattern)].cell(row, 1) =
          effect(12, static_cast<uint8_t>(row_name(pattern, static_cast<int>(row))), 15, 1);
    }
  }
  // The last row of the last order jumps to order 1, the pattern it is already in. Without the
  // wrap before the jump this would go round between the two rows of pattern 1 and not end.
  tune.patterns[1].cell(1, 0) = effect(11, 1);
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  std::vector<int32_t> played;
  std::vector<int32_t> stops;
  for (int tick = 0; tick < 7; ++tick) {
    // The tick is run directly because its result is needed: 0 while the song goes on and 1 once
    // it has ended.
    stops.push_back(run_tick(&playing.engine()));
    played.push_back(playing.channel(1).volume);
  }
  // In numbers this is 1, 2, 9, 10, 9, 9, 9. The jump target is read on the fifth tick, and the
  // last two ticks come after the end, where the volume simply stays as it was.
  EXPECT_EQ(played,
            (std::vector<int32_t>{row_name(0, 0), row_name(0, 1), row_name(1, 0), row_name(1, 1),
                                  row_name(1, 0), row_name(1, 0), row_name(1, 0)}));
  // The target row itself still returns 0, so the end is reported one tick after it, and again on
  // the tick that follows.
  EXPECT_EQ(stops, (std::vector<int32_t>{0, 0, 0, 0, 0, 1, 1}));
}

// The counterpart of the case above: the jump is on row 1 of 3, so the row advance has not wrapped
// the order list when it is applied. Rows 0 and 1 alternate, and 50 ticks at speed 1 make 25
// passes, each of which must leave the song running.
TEST(EffectPositions, JumpOnAnEarlierRowKeepsTheSongGoing) {
  ModuleSpec tune = test_module(3);
  tune.patterns[0].cell(0, 1) = effect(15, 1);
  tune.patterns[0].cell(1, 0) = effect(11, 0);
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  for (int tick = 0; tick < 50; ++tick) ASSERT_EQ(run_tick(&playing.engine()), 0) << tick;
}

}  // namespace
