// Envelope stepping: sections, holds at sustain points and the last point, loops, key-offs and
// sections whose positions do not increase, on a channel whose chain is a probe.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/player_internal.h"
#include "tests/engine/hand_engine.h"
#include "tests/engine/render_rig.h"

using namespace kv3;
using namespace writer;

namespace {

// Most tests here trigger a note on a hand-filled engine, call step_envelopes once per tick and
// compare the channel's output with a sequence worked out by hand. Outputs share one scale on
// which 16384 is full: a volume point counts 256 per unit and a panning point 128. Position and
// pending barriers live in the channel, so a test can run some ticks, call key_off and run on from
// there. The last tests write a module, render it through Player and look for the same factors in
// the sound.
enum class Kind { volume, panning };

// A channel playing instrument 1 with one envelope of the given kind, just triggered.
struct EnvelopeRig {
  // Must stay declared before the reference below, which binds to an element of its channel
  // vector.
  HandEngine hand{2};
  KV3Channel& channel = hand.channels[0];

  // The order matters: publish_envelopes stores pointers into the vectors, so it has to follow the
  // push, and the channel needs its envelope index and its probe before the trigger.
  EnvelopeRig(const KV3Envelope& envelope, Kind kind) {
    if (kind == Kind::volume) {
      hand.volume_envelopes.push_back(envelope);
      channel.venv = 0;
    } else {
      hand.panning_envelopes.push_back(envelope);
      channel.penv = 0;
    }
    hand.publish_envelopes();
    hand.attach_probe(0);
    trigger_note(&hand.module, &channel);
  }

  // The envelope's outputs on the next `ticks` ticks.
  std::vector<int32_t> run(int ticks, Kind kind) {
    std::vector<int32_t> values;
    for (int i = 0; i < ticks; ++i) {
      // The output is read after the step, so the first element is the first point's own value. A
      // later call goes on from the tick where the last one ended.
      step_envelopes(&hand.engine);
      values.push_back(kind == Kind::volume ? channel.venv_value : channel.penv_value);
    }
    return values;
  }
  std::vector<int32_t> volume(int ticks) { return run(ticks, Kind::volume); }
};

using Values = std::vector<int32_t>;

TEST(Envelopes, VolumeSectionThenHoldAtTheLastPoint) {
  EnvelopeRig rig(make_envelope({{0, 64}, {4, 0}}), Kind::volume);
  // 64 * 256 = 16384 falls by 4096 a tick. Position 4 is reached on the fifth tick, and its value
  // then repeats.
  EXPECT_EQ(rig.volume(7), (Values{16384, 12288, 8192, 4096, 0, 0, 0}));
}

TEST(Envelopes, PanningGlidesThroughTheCentreWithSeventeenBitDelta) {
  // The ends are -16384 and 16384, so the difference is 32768, one more than a signed 16-bit value
  // holds. Each output is the start plus 32768 * elapsed / 10, truncated: tick 1 gives -16384 +
  // 3276 = -13108. Tick 5 is exactly 0, where adding a rounded 3276 five times would give -4.
  EnvelopeRig rig(make_envelope({{0, -128}, {10, 128}}), Kind::panning);
  EXPECT_EQ(rig.run(12, Kind::panning), (Values{-16384, -13108, -9831, -6554, -3277, 0, 3276,
                                                6553, 9830, 13107, 16384, 16384}));
}

TEST(Envelopes, FallingSectionsTruncateTowardsZero) {
  struct Case {
    const char* name;
    Kind kind;
    std::vector<KV3EnvelopePoint> points;
    Values values;
  };
  // -16384 / 3 is -5461 (not -5462), -32768 / 3 is -10922 and -65536 / 3 is -21845.
  const Case cases[] = {
      {"volume 64 to 0 over 3 ticks", Kind::volume, {{0, 64}, {3, 0}},
       {16384, 10923, 5462, 0, 0}},
      {"panning right to left over 3 ticks", Kind::panning, {{0, 128}, {3, -128}},
       {16384, 5462, -5461, -16384, -16384}},
  };
  // Truncation applies to the offset from the section's start, not to the output: 16384 - 5461 =
  // 10923, then 16384 - 10922 = 5462.
  for (const Case& c : cases) {
    EnvelopeRig rig(make_envelope(c.points), c.kind);
    EXPECT_EQ(rig.run(static_cast<int>(c.values.size()), c.kind), c.values) << c.name;
  }
}

TEST(Envelopes, TriggerStartsFromFullVolumeAndCentreBeforeTheFirstStep) {
  EnvelopeRig rig(make_envelope({{0, 0}, {4, 64}}), Kind::volume);
  // The first point is 0, so full volume here cannot come from the envelope. The first step
  // replaces it.
  EXPECT_EQ(rig.channel.venv_value, 0x4000);
  EXPECT_EQ(rig.channel.penv_value, 0);
  EXPECT_EQ(rig.volume(1), (Values{0}));
}

TEST(Envelopes, SustainHoldsUntilKeyOffThenTheNextSectionStarts) {
  KV3Envelope envelope = make_envelope({{0, 0}, {2, 64}, {4, 32}});
  // Sustain and loop fields hold point indices, not tick positions; point 1 is the one at position
  // 2.
  envelope.sustain_a = 1;
  EnvelopeRig rig(envelope, Kind::volume);
  EXPECT_EQ(rig.volume(5), (Values{0, 8192, 16384, 16384, 16384}));
  key_off(&rig.channel);
  EXPECT_EQ(rig.channel.venv_state.sustain_a, KV3_NONE);
  // The released section begins with its own first value, so 16384 appears once more before the
  // fall to 8192 over two ticks.
  EXPECT_EQ(rig.volume(4), (Values{16384, 12288, 8192, 8192}));
}

TEST(Envelopes, LoopTurnsBackAfterItsLastSectionUntilKeyOff) {
  KV3Envelope envelope = make_envelope({{0, 0}, {1, 64}, {2, 32}, {3, 16}});
  envelope.loop_start = 1;
  envelope.loop_end = 3;
  EnvelopeRig rig(envelope, Kind::volume);
  // Reaching point 3 means going to point 1 within the same tick, so the loop end's own value,
  // 4096, is not output while looping. The period is 3 - 1 = 2 ticks.
  EXPECT_EQ(rig.volume(7), (Values{0, 16384, 8192, 16384, 8192, 16384, 8192}));
  key_off(&rig.channel);
  EXPECT_EQ(rig.volume(3), (Values{4096, 4096, 4096}));
}

// Each key-off removes just one barrier, in the order loop end, sustain A, sustain B. With both
// sustains on point 2, clearing A changes nothing audible because B still holds there.
TEST(Envelopes, LoopEndAndBothSustainsOnOnePointNeedThreeKeyOffs) {
  KV3Envelope envelope = make_envelope({{0, 0}, {2, 64}, {4, 32}, {6, 0}});
  envelope.loop_start = 1;
  envelope.loop_end = 2;
  envelope.sustain_a = 2;
  envelope.sustain_b = 2;
  EnvelopeRig rig(envelope, Kind::volume);
  // The loop test comes first, so the envelope never holds at point 2 while the loop end stands.
  EXPECT_EQ(rig.volume(8), (Values{0, 8192, 16384, 12288, 16384, 12288, 16384, 12288}));
  key_off(&rig.channel);  // the loop end goes first
  EXPECT_EQ(rig.channel.venv_state.loop_end, KV3_NONE);
  EXPECT_EQ(rig.volume(3), (Values{8192, 8192, 8192}));
  key_off(&rig.channel);  // then sustain A
  EXPECT_EQ(rig.channel.venv_state.sustain_a, KV3_NONE);
  EXPECT_EQ(rig.volume(2), (Values{8192, 8192}));
  key_off(&rig.channel);  // then sustain B, and the envelope goes on
  EXPECT_EQ(rig.channel.venv_state.sustain_b, KV3_NONE);
  EXPECT_EQ(rig.volume(4), (Values{8192, 4096, 0, 0}));
}

TEST(Envelopes, InactiveChannelKeepsItsValuesAndState) {
  EnvelopeRig rig(make_envelope({{0, 64}, {4, 0}}), Kind::volume);
  EXPECT_EQ(rig.volume(2), (Values{16384, 12288}));
  rig.channel.active = 0;
  // These steps leave the old value in place and use up no envelope time: once active again, the
  // channel continues with 8192, the tick after 12288.
  EXPECT_EQ(rig.volume(3), (Values{12288, 12288, 12288}));
  rig.channel.active = 1;
  EXPECT_EQ(rig.volume(2), (Values{8192, 4096}));
}

TEST(Envelopes, InstrumentDefaultsRestartFromTheFirstPointKeepingTheBarriers) {
  KV3Envelope envelope = make_envelope({{0, 0}, {2, 64}, {4, 32}});
  envelope.sustain_a = 1;
  EnvelopeRig rig(envelope, Kind::volume);
  // Four ticks reach the hold at point 1; after the key-off, one more enters the next section, so
  // the restart happens in mid-envelope.
  rig.volume(4);
  key_off(&rig.channel);
  rig.volume(1);
  apply_instrument_defaults(&rig.hand.engine, &rig.channel);
  // The cleared sustain stays cleared: the envelope runs through point 1.
  EXPECT_EQ(rig.volume(6), (Values{0, 8192, 16384, 12288, 8192, 8192}));
}

struct EmptySectionCase {
  const char* name;
  std::vector<KV3EnvelopePoint> points;
  Values values;
};

// A section's length is the difference between neighbouring positions, so after {4, 0} and {2, 32}
// the section to {6, 64} still lasts 4 ticks. The start value of a skipped section is not output:
// in the first case tick 4 gives 32 * 256 = 8192, not 0.
TEST(Envelopes, SectionsWithoutLengthAreSkippedWithinTheTick) {
  const EmptySectionCase cases[] = {
      {"zero length: the next point's value follows at once",
       {{0, 64}, {4, 0}, {4, 32}, {8, 64}},
       {16384, 12288, 8192, 4096, 8192, 10240, 12288, 14336, 16384, 16384}},
      {"negative length",
       {{0, 64}, {4, 0}, {2, 32}, {6, 64}},
       {16384, 12288, 8192, 4096, 8192, 10240, 12288, 14336, 16384, 16384}},
      {"two empty sections in a row",
       {{0, 0}, {0, 64}, {0, 16}, {2, 32}},
       {4096, 6144, 8192, 8192}},
      {"an empty last section holds at the last point",
       {{0, 64}, {2, 0}, {2, 32}},
       {16384, 8192, 8192, 8192}},
  };
  for (const EmptySectionCase& c : cases) {
    EnvelopeRig rig(make_envelope(c.points), Kind::volume);
    EXPECT_EQ(rig.volume(static_cast<int>(c.values.size())), c.values) << c.name;
  }
}

TEST(Envelopes, LoopOfEmptySectionsHoldsAfterAtMostSixtyFourSkips) {
  KV3Envelope envelope = make_envelope({{0, 64}, {0, 32}, {0, 0}});
  envelope.loop_start = 0;
  envelope.loop_end = 2;
  EnvelopeRig rig(envelope, Kind::volume);
  // Points 0 and 1 take turns at the loop's top; after 64 skips point 0 holds.
  EXPECT_EQ(rig.volume(3), (Values{16384, 16384, 16384}));
  EXPECT_EQ(rig.channel.venv_state.countdown, 0);
  EXPECT_EQ(rig.channel.venv_state.point, 0);
}

// Set up by hand because the rig gives a channel one kind of envelope only. Using channel 1 also
// shows that stepping reaches beyond the first channel.
TEST(Envelopes, VolumeAndPanningStepTogether) {
  HandEngine hand(2);
  hand.volume_envelopes.push_back(make_envelope({{0, 64}, {2, 32}}));
  hand.panning_envelopes.push_back(make_envelope({{0, 0}, {2, 128}}));
  hand.publish_envelopes();
  hand.attach_probe(1);
  KV3Channel& channel = hand.channels[1];
  channel.venv = 0;
  channel.penv = 0;
  trigger_note(&hand.module, &channel);
  const int32_t volumes[] = {16384, 12288, 8192};
  const int32_t pannings[] = {0, 8192, 16384};
  for (int tick = 0; tick < 3; ++tick) {
    step_envelopes(&hand.engine);
    EXPECT_EQ(channel.venv_value, volumes[tick]) << tick;
    EXPECT_EQ(channel.penv_value, pannings[tick]) << tick;
  }
}

// ---- Through the writer and KV3_Mix ----------------------------------------------------------

EnvelopeSpec envelope_for(uint16_t instrument, std::vector<EnvelopePointSpec> points) {
  EnvelopeSpec envelope;
  // Instruments are numbered from 1 here: number 1 ends up as instruments[0] of the loaded module.
  envelope.instrument = instrument;
  envelope.points = std::move(points);
  return envelope;
}

// The ramp scaled by a 14-bit factor, for the frames of one tick.
std::vector<int32_t> scaled_tick(uint32_t tick, int32_t factor) {
  // The ramp starts at 1 and runs on across ticks, since the envelope scales the sample without
  // restarting it. The shift makes 16384 unity; with 8192, a ramp value of 3 gives 24576 >> 14 =
  // 1.
  return ramp_values(static_cast<int32_t>(tick * TICK_FRAMES) + 1, TICK_FRAMES,
                     [factor](int32_t v) { return (v * factor) >> 14; });
}

TEST(PlayEnvelopes, VolumeEnvelopeScalesEachTick) {
  ModuleSpec tune = ramp_module();
  tune.volume_envelopes.push_back(envelope_for(1, {{0, 64}, {4, 0}}));
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  Player player(tune);
  const std::vector<Frame16> out = player.render(ROW_FRAMES);
  const int32_t factors[] = {16384, 12288, 8192, 4096, 0, 0};
  for (uint32_t tick = 0; tick < 6; ++tick) {
    // One factor covers the whole tick; the level changes only at tick boundaries.
    EXPECT_EQ(lefts(out, tick * TICK_FRAMES, (tick + 1) * TICK_FRAMES),
              scaled_tick(tick, factors[tick]))
        << "tick " << tick;
  }
}

TEST(PlayEnvelopes, SustainHoldsUntilTheKeyOffRow) {
  ModuleSpec tune = ramp_module();
  EnvelopeSpec envelope = envelope_for(1, {{0, 0}, {2, 64}, {4, 32}});
  envelope.sustain_a_on = true;
  envelope.sustain_a = 1;
  tune.volume_envelopes.push_back(envelope);
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  // This overload makes a pattern cell, unlike the engine's key_off, which takes a channel.
  tune.patterns[0].cell(1, 0) = key_off(4);
  Player player(tune);
  const std::vector<Frame16> out = player.render(2 * ROW_FRAMES);
  // The 12288 on the second tick of row 1 shows that the key-off acts before the envelope steps on
  // the row's first tick. Acting after it, the hold would last one tick longer.
  const int32_t factors[] = {0, 8192, 16384, 16384, 16384, 16384,   // row 0
                             16384, 12288, 8192, 8192, 8192, 8192};  // row 1: released
  for (uint32_t tick = 0; tick < 12; ++tick) {
    EXPECT_EQ(lefts(out, tick * TICK_FRAMES, (tick + 1) * TICK_FRAMES),
              scaled_tick(tick, factors[tick]))
        << "tick " << tick;
  }
  EXPECT_EQ(player.channel(0).active, 1);  // a key-off with a volume envelope only releases
}

TEST(PlayEnvelopes, EnvelopeSwitchedOffPlaysAsWithoutEnvelope) {
  ModuleSpec plain = ramp_module();
  plain.patterns[0].cell(0, 0) = play(4, 0, 1);
  plain.patterns[0].cell(1, 0) = key_off(4);
  plain.patterns[0].cell(2, 0) = play(4, 0, 0);
  // Copied once the cells are set, so the two modules differ only in their envelopes.
  ModuleSpec switched_off = plain;
  // Stored with all points zero: in use it would silence the instrument.
  EnvelopeSpec volume = envelope_for(1, {{0, 0}, {4, 64}});
  volume.on = false;
  EnvelopeSpec panning = envelope_for(1, {{0, -128}, {4, 128}});
  panning.on = false;
  switched_off.volume_envelopes.push_back(volume);
  switched_off.panning_envelopes.push_back(panning);

  Player reference(plain);
  Player player(switched_off);
  // The instrument still refers to the stored envelope, so what follows tests the switch and not a
  // missing link.
  ASSERT_EQ(player.module->instruments[0]->volume_envelope, 0);
  const std::vector<Frame16> expected = reference.render(3 * ROW_FRAMES);
  const std::vector<Frame16> out = player.render(3 * ROW_FRAMES);
  EXPECT_EQ(lefts(out, 0, 3 * ROW_FRAMES), lefts(expected, 0, 3 * ROW_FRAMES));
  // The panning envelope starts at -128, so its use would show as a difference between the sides.
  EXPECT_EQ(rights(out, 0, 3 * ROW_FRAMES), rights(expected, 0, 3 * ROW_FRAMES));
  // Matching the reference would also hold if both players were wrong in the same way, so these
  // two checks pin the actual sound.
  EXPECT_EQ(lefts(out, 0, 100), ramp_values(1, 100));                   // full volume
  EXPECT_EQ(lefts(out, ROW_FRAMES, 2 * ROW_FRAMES), zeros(ROW_FRAMES));  // key-off silences
  EXPECT_EQ(player.channel(0).venv, KV3_NONE);
  EXPECT_EQ(player.channel(0).penv, KV3_NONE);
}

}  // namespace
