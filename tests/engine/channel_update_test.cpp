// Per-tick pitch, volume and panning: pitch_to_step on its worked steps, the channel gains at
// every panning, and what update_channels sends to a chain, on engines filled in by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/player_internal.h"
#include "tests/engine/hand_engine.h"
#include "tests/engine/render_rig.h"

using namespace kv3;
using namespace writer;

namespace {

struct StepCase {
  const char* name;
  int32_t speed;
  uint32_t base_rate;
  uint16_t pitch;
  uint32_t step;
};

TEST(PitchToStep, WorkedSteps) {
  const StepCase cases[] = {
      {"C-4 plays at half the mixing rate", 6, 22050, 2304, 32768},
      {"three sixths of a unit above C-4", 6, 22050, 2307, 32886},
      {"one semitone above C-4", 6, 22050, 2352, 34716},
      {"C-1", 6, 22050, 576, 4096},
      {"C-9", 6, 22050, 5184, 1048576},
      {"speed 1 uses the one-entry fine table", 1, 44100, 384, 65536},
      {"one unit below C-1 gives no step", 6, 22050, 575, 0},
      {"pitch 0 gives no step", 6, 22050, 0, 0},
      {"speed 31 at C-4", 31, 22050, 384 * 31, 32768},
      {"the top of the 16-bit pitch at speed 1", 1, 192000, 65535, 0},
      // 19 octaves above C-1 the shift count reaches 0; one more and it would be negative.
      {"19 octaves above C-1: no shift", 1, 2000, 96 + 19 * 96 + 95, 386763453},
      {"20 octaves above C-1 gives no step", 1, 2000, 96 + 20 * 96, 0},
  };
  for (const StepCase& c : cases) {
    HandEngine hand;
    hand.engine.speed = c.speed;
    EXPECT_EQ(pitch_to_step(&hand.engine, c.base_rate, c.pitch), c.step) << c.name;
  }
}

TEST(PitchToStep, EachOctaveDoublesTheStep) {
  HandEngine hand;
  for (uint16_t octave = 1; octave <= 8; ++octave) {
    const uint16_t pitch = static_cast<uint16_t>(octave * 96 * 6);
    EXPECT_EQ(pitch_to_step(&hand.engine, 22050, pitch + 96 * 6),
              2 * pitch_to_step(&hand.engine, 22050, pitch))
        << "octave " << octave;
  }
}

struct GainCase {
  const char* name;
  int32_t speed;
  int32_t volume;   // scaled by speed
  int32_t pan;      // scaled by speed
  int16_t venv_value;
  int16_t penv_value;
  int16_t global_volume;
  int16_t left;
  int16_t right;
};

TEST(ChannelGains, FollowVolumePanningEnvelopesAndGlobalVolume) {
  const GainCase cases[] = {
      {"full volume at centre", 6, 64 * 6, 0, 0x4000, 0, 64, 0x4000, 0x4000},
      {"hard right", 6, 64 * 6, 128 * 6, 0x4000, 0, 64, 0, 0x4000},
      {"hard left", 6, 64 * 6, -128 * 6, 0x4000, 0, 64, 0x4000, 0},
      {"half right halves the left side", 6, 64 * 6, 64 * 6, 0x4000, 0, 64, 0x2000, 0x4000},
      {"half left halves the right side", 6, 64 * 6, -64 * 6, 0x4000, 0, 64, 0x4000, 0x2000},
      {"panning envelope ignored at hard right", 6, 64 * 6, 128 * 6, 0x4000, -0x4000, 64, 0,
       0x4000},
      {"panning envelope ignored at hard left", 6, 64 * 6, -128 * 6, 0x4000, 0x4000, 64, 0x4000,
       0},
      {"envelope half right from centre", 6, 64 * 6, 0, 0x4000, 0x2000, 64, 0x2000, 0x4000},
      {"envelope half left from centre", 6, 64 * 6, 0, 0x4000, -0x2000, 64, 0x4000, 0x2000},
      {"full-left envelope brings half right to centre", 6, 64 * 6, 64 * 6, 0x4000, -0x4000, 64,
       0x4000, 0x4000},
      {"full-right envelope brings half right to hard right", 6, 64 * 6, 64 * 6, 0x4000, 0x4000,
       64, 0, 0x4000},
      {"volume 0", 6, 0, 40 * 6, 0x4000, 0x1000, 64, 0, 0},
      {"global volume 0", 6, 64 * 6, -40 * 6, 0x4000, 0x1000, 0, 0, 0},
      {"half volume, half global volume", 6, 32 * 6, 0, 0x4000, 0, 32, 0x1000, 0x1000},
      {"volume envelope at half", 6, 64 * 6, 0, 0x2000, 0, 64, 0x2000, 0x2000},
      {"a dropped fraction of a unit: volume 64 x 6 - 1", 6, 64 * 6 - 1, 0, 0x4000, 0, 64, 16341,
       16341},
      {"speed 1", 1, 64, 32, 0x4000, 0, 64, 0x3000, 0x4000},
      // pan14 = -389 x 128 / 6 = -8298 (towards zero, not -8299): right 16384 x 8086 >> 14.
      {"a dropped fraction of a left pan goes towards the centre", 6, 64 * 6, -64 * 6 - 5,
       0x4000, 0, 64, 0x4000, 8086},
      // 12288 x -4097 >> 14 = -3073 (rounded down, not -3072): pan_out 1023.
      {"a left-going panning envelope rounds down", 6, 64 * 6, 32 * 6, 0x4000, -4097, 64, 15361,
       0x4000},
      // Row-start values taken from instruments as read, before the slide stage clamps them:
      // computed wide, stored as the 16-bit gains.
      {"volume 65535 wraps in the 16-bit gain", 6, 65535 * 6, 0, 0x4000, 0, 64, -256, -256},
      {"panning 32767 wraps in the 16-bit gain", 6, 64 * 6, 32767 * 6, 0x4000, 0, 64, 16512,
       0x4000},
      {"panning -32768 with a panning envelope", 6, 64 * 6, -32768 * 6, 0x4000, 0x4000, 64,
       0x4000, -32768},
      // pan14 3840000: room 16384 - 3840000 is -22528 in 16 bits, pan_out 3828736.
      {"room is a 16-bit value", 6, 32 * 6, 30000 * 6, 0x4000, 0x2000, 64, -5632, 0x2000},
  };
  for (const GainCase& c : cases) {
    HandEngine hand(2);
    hand.engine.speed = c.speed;
    hand.engine.global_volume = c.global_volume;
    KV3Channel& channel = hand.channels[1];
    channel.volume = c.volume;
    channel.pan = c.pan;
    channel.venv_value = c.venv_value;
    channel.penv_value = c.penv_value;
    update_channels(&hand.engine);
    EXPECT_EQ(channel.left_gain, c.left) << c.name;
    EXPECT_EQ(channel.right_gain, c.right) << c.name;
  }
}

TEST(UpdateChannels, ComputesGainsForChannelsWithoutChain) {
  HandEngine hand(2);
  hand.channels[0].volume = 64 * 6;
  hand.channels[0].active = 0;
  update_channels(&hand.engine);
  EXPECT_EQ(hand.channels[0].left_gain, 0x4000);
  EXPECT_EQ(hand.channels[0].right_gain, 0x4000);
  EXPECT_EQ(hand.channels[1].left_gain, 0);
}

TEST(UpdateChannels, SendsStepAndPanToTheChain) {
  HandEngine hand(2);
  ProbeNode& probe = hand.attach_probe(1);
  hand.channels[1].pitch = 2304;
  hand.channels[1].pan = -100 * 6 - 5;  // the division truncates towards zero
  hand.channels[1].penv_value = 0x4000;  // the pan tag leaves the panning envelope out
  update_channels(&hand.engine);
  EXPECT_EQ(probe.step, 32768);
  EXPECT_EQ(probe.pan, -100);
  EXPECT_EQ(hand.probes[0].step_count, 0);  // channel 0 has no chain
}

TEST(UpdateChannels, InstrumentOfAnotherTypeGetsNoStep) {
  HandEngine hand(2);
  hand.instrument2.type = 2;
  ProbeNode& probe = hand.attach_probe(0, 2);
  hand.channels[0].pitch = 2304;
  update_channels(&hand.engine);
  EXPECT_EQ(probe.step_count, 0);
  EXPECT_EQ(probe.pan, 0);  // the pan tag goes to every chain
}

TEST(UpdateChannels, PanTagStaysWithinThePanoramizerTable) {
  // An instrument panning stored as read reaches the pan unclamped on its row's first tick.
  const int32_t pans[] = {300 * 6, -32768 * 6, 129 * 6, -129 * 6, 128 * 6, -128 * 6};
  const int32_t tags[] = {128, -128, 128, -128, 128, -128};
  for (int i = 0; i < 6; ++i) {
    HandEngine hand(2);
    ProbeNode& probe = hand.attach_probe(0);
    hand.channels[0].pitch = 2304;
    hand.channels[0].pan = pans[i];
    update_channels(&hand.engine);
    EXPECT_EQ(probe.pan, tags[i]) << pans[i];
  }
}

TEST(UpdateChannels, ArpeggioFollowsArpTick) {
  HandEngine hand(2);
  ProbeNode& probe = hand.attach_probe(0);
  KV3Channel& channel = hand.channels[0];
  channel.pitch = 2304;
  channel.arp[1] = 4 * 8 * 6;
  channel.arp[2] = 7 * 8 * 6;
  const int32_t expected[] = {32768, 41285, 49096, 32768, 41285, 49096};
  for (int tick = 0; tick < 6; ++tick) {
    hand.engine.arp_tick = static_cast<uint8_t>(tick % 3);
    update_channels(&hand.engine);
    EXPECT_EQ(probe.step, expected[tick]) << "tick " << tick;
  }
}

TEST(UpdateChannels, VibratoBelowOctaveOneSendsStepZero) {
  HandEngine hand(2);
  ProbeNode& probe = hand.attach_probe(0);
  KV3Channel& channel = hand.channels[0];
  channel.pitch = 96 * 6;         // C-1, the lowest pitch the slides allow
  channel.vib_depth = 15 * 6;     // depth 15
  channel.vib_speed = 8;          // an eighth of a period per tick
  // Phases 0, 8, ... 56: vibrato 0, 63, 90, 63, 0, -64, -90, -64 (rounded down).
  const int32_t expected[] = {4096, 4418, 4564, 4418, 4096, 0, 0, 0, 4096};
  for (int tick = 0; tick < 9; ++tick) {
    update_channels(&hand.engine);
    EXPECT_EQ(probe.step, expected[tick]) << "tick " << tick;
  }
  EXPECT_EQ(channel.vib_pos, 8);
}

// ---- Through the writer and KV3_Mix ----------------------------------------------------------

TEST(PlayPanning, HardSidesSilenceTheFarSide) {
  for (const int16_t panning : {int16_t{128}, int16_t{-128}}) {
    ModuleSpec tune = ramp_module();
    tune.instruments[0].panning = panning;
    tune.patterns[0].cell(0, 0) = play(4, 0, 1);
    Player player(tune);
    const std::vector<Frame16> out = player.render(2000);
    const std::vector<int32_t> near = panning > 0 ? rights(out, 0, 2000) : lefts(out, 0, 2000);
    const std::vector<int32_t> far = panning > 0 ? lefts(out, 0, 2000) : rights(out, 0, 2000);
    EXPECT_EQ(near, ramp_values(1, 2000)) << panning;
    EXPECT_EQ(far, zeros(2000)) << panning;
  }
}

TEST(PlayPanning, HalfRightHalvesAndDelaysTheLeftSide) {
  ModuleSpec tune = ramp_module();
  tune.instruments[0].panning = 64;  // the panoramizer delays the left side by 3 frames
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  Player player(tune);
  const std::vector<Frame16> out = player.render(1000);
  EXPECT_EQ(lefts(out, 0, 3), zeros(3));
  EXPECT_EQ(lefts(out, 3, 1000), ramp_values(1, 997, [](int32_t v) { return v >> 1; }));
  EXPECT_EQ(rights(out, 0, 1000), ramp_values(1, 1000));
}

TEST(PlayPanning, PanningEnvelopeMovesTheGainsButNotThePanoramizer) {
  ModuleSpec tune = ramp_module();
  EnvelopeSpec envelope;
  envelope.instrument = 1;
  envelope.points = {{0, -128}, {10, 128}};
  tune.panning_envelopes.push_back(envelope);
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  Player player(tune);
  const std::vector<Frame16> out = player.render(11 * TICK_FRAMES);
  // Tick 0: full left; tick 5: centre; tick 10: full right. No delay on either side.
  EXPECT_EQ(lefts(out, 0, 10), ramp_values(1, 10));
  EXPECT_EQ(rights(out, 0, 10), zeros(10));
  const int32_t centre = 5 * TICK_FRAMES;
  EXPECT_EQ(lefts(out, centre, centre + 10), ramp_values(centre + 1, 10));
  EXPECT_EQ(rights(out, centre, centre + 10), ramp_values(centre + 1, 10));
  const int32_t right = 10 * TICK_FRAMES;
  EXPECT_EQ(lefts(out, right, right + 10), zeros(10));
  EXPECT_EQ(rights(out, right, right + 10), ramp_values(right + 1, 10));
  // Tick 1, pan -13108: the right side at (0x4000 - 13108) / 0x4000.
  EXPECT_EQ(rights(out, TICK_FRAMES, TICK_FRAMES + 3),
            ramp_values(TICK_FRAMES + 1, 3, [](int32_t v) { return (v * 3276) >> 14; }));
}

TEST(PlayPanning, VolumeAndPanningBeyondTheirRangesAreClampedFromTheSecondTick) {
  // The loader stores instrument volumes and pannings as read; the first tick's gains wrap in
  // their 16-bit store, and the slide stage clamps the values from the next tick on.
  ModuleSpec tune = ramp_module();
  tune.instruments[0].volume = 65535;
  tune.instruments[0].panning = 32767;
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  Player player(tune);
  const std::vector<Frame16> out = player.render(2 * TICK_FRAMES);
  EXPECT_EQ(player.channel(0).volume, 64 * 6);
  EXPECT_EQ(player.channel(0).pan, 128 * 6);
  EXPECT_EQ(lefts(out, TICK_FRAMES, 2 * TICK_FRAMES), zeros(TICK_FRAMES));
  EXPECT_EQ(rights(out, TICK_FRAMES, 2 * TICK_FRAMES), ramp_values(TICK_FRAMES + 1, TICK_FRAMES));
}

}  // namespace
