// Row processing and note triggering: cells, key-offs, instrument defaults and the per-tick
// countdowns, first on engines filled in by hand whose chains are probes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/player_internal.h"
#include "tests/engine/hand_engine.h"
#include "tests/engine/render_rig.h"
#include "tests/support/alloc_testing.h"

using namespace kv3;
using namespace writer;

namespace {

// Stands both for an envelope link that is not set and for a barrier that is not set, so a barrier
// that has been released reads back as N.
constexpr uint16_t N = KV3_NONE;

// The barriers are envelope point numbers. A key-off clears at most one of the three, so each
// case's after columns differ from its before columns in one place or in none.
struct BarrierCase {
  const char* name;
  uint16_t sustain_a, sustain_b, loop_end;               // before
  uint16_t after_a, after_b, after_loop_end;             // after one key-off
};

// The set barrier with the lowest point number goes first, and an unset one must never win the
// comparison. With A at 4 and the loop end at 2, the loop end becomes N and A stays 4. On a tie
// the loop end goes before A, and A before B: with all three on 2, only the loop end is cleared,
// and it would take two more key-offs to release A and then B.
TEST(KeyOff, ReleasesTheBarrierTheEnvelopeMeetsFirst) {
  const BarrierCase cases[] = {
      {"nothing set: nothing changes", N, N, N, N, N, N},
      {"only a loop end", N, N, 2, N, N, N},
      {"only sustain A", 3, N, N, N, N, N},
      {"only sustain B", N, 3, N, N, N, N},
      {"sustain A before the loop end", 1, N, 3, N, N, 3},
      {"loop end before sustain A", 4, N, 2, 4, N, N},
      {"sustain A before sustain B", 1, 5, N, N, 5, N},
      {"sustain B before the loop end", N, 2, 5, N, N, 5},
      {"loop end before sustain B", N, 5, 2, N, 5, N},
      {"equal A and B: A goes first", 2, 2, N, N, 2, N},
      {"equal loop end and A: the loop end goes first", 2, N, 2, 2, N, N},
      {"equal loop end and B: the loop end goes first", N, 2, 2, N, 2, N},
      {"all three on one point: the loop end goes first", 2, 2, 2, 2, 2, N},
  };
  for (const BarrierCase& c : cases) {
    HandEngine hand;
    hand.volume_envelopes.push_back(make_envelope({{0, 64}, {4, 0}}));
    hand.publish_envelopes();
    KV3Channel& channel = hand.channels[0];
    // The link to a volume envelope matters here: without one, key_off takes its other path and
    // silences the channel instead of releasing a barrier.
    channel.venv = 0;
    channel.venv_state.sustain_a = c.sustain_a;
    channel.venv_state.sustain_b = c.sustain_b;
    channel.venv_state.loop_end = c.loop_end;
    channel.active = 1;
    key_off(&channel);
    EXPECT_EQ(channel.venv_state.sustain_a, c.after_a) << c.name;
    EXPECT_EQ(channel.venv_state.sustain_b, c.after_b) << c.name;
    EXPECT_EQ(channel.venv_state.loop_end, c.after_loop_end) << c.name;
    // With a volume envelope the channel stays active even when no barrier was left to release;
    // the envelope goes on shaping the sound.
    EXPECT_EQ(channel.active, 1) << c.name;
  }
}

// One key-off serves both envelopes, and each picks its barrier from its own state. The volume
// envelope has only A at 1, so A goes; the panning envelope has its loop end at 1 before A at 3,
// so there the loop end goes and A stays.
TEST(KeyOff, ReleasesThePanningEnvelopeByTheSameRule) {
  HandEngine hand;
  hand.volume_envelopes.push_back(make_envelope({{0, 64}, {4, 0}}));
  hand.panning_envelopes.push_back(make_envelope({{0, 0}, {4, 64}}));
  hand.publish_envelopes();
  KV3Channel& channel = hand.channels[0];
  channel.venv = 0;
  channel.penv = 0;
  channel.venv_state.sustain_a = 1;
  channel.venv_state.sustain_b = N;
  channel.venv_state.loop_end = N;
  channel.penv_state.sustain_a = 3;
  channel.penv_state.sustain_b = N;
  channel.penv_state.loop_end = 1;
  key_off(&channel);
  EXPECT_EQ(channel.venv_state.sustain_a, N);
  EXPECT_EQ(channel.penv_state.loop_end, N);
  EXPECT_EQ(channel.penv_state.sustain_a, 3);
}

TEST(KeyOff, WithoutVolumeEnvelopeSilencesAndDetachesThePanningEnvelope) {
  HandEngine hand;
  hand.panning_envelopes.push_back(make_envelope({{0, 0}, {4, 64}}));
  hand.publish_envelopes();
  KV3Channel& channel = hand.channels[0];
  channel.penv = 0;
  channel.penv_state.loop_end = 1;
  channel.active = 1;
  channel.pitch = 2304;
  key_off(&channel);
  EXPECT_EQ(channel.active, 0);
  EXPECT_EQ(channel.penv, N);
  EXPECT_EQ(channel.penv_state.loop_end, 1);  // the state is left alone
  // The pitch outlives the key-off, so a later trigger that brings no note of its own can still
  // play the chain at the last pitch.
  EXPECT_EQ(channel.pitch, 2304);
}

// Instrument numbers given to start_note count from 1 and envelope links count from 0, with N for
// none. A link to an envelope whose on flag is 0 must reach the channel as N, so that the rest of
// the player needs to test only the link.
TEST(StartNote, EnvelopeSwitchedOffIsNotInUse) {
  HandEngine hand;
  hand.volume_envelopes.push_back(make_envelope({{0, 64}, {4, 0}}));
  hand.volume_envelopes.push_back(make_envelope({{0, 64}, {4, 0}}));
  hand.panning_envelopes.push_back(make_envelope({{0, 0}, {4, 64}}));
  hand.volume_envelopes[1].on = 0;
  hand.panning_envelopes[0].on = 0;
  hand.publish_envelopes();
  hand.instrument.volume_envelope = 1;   // off
  hand.instrument.panning_envelope = 0;  // off
  hand.instrument2.volume_envelope = 0;  // on
  hand.instrument2.panning_envelope = N;
  KV3Channel& channel = hand.channels[0];
  start_note(&hand.engine, &channel, 1);
  EXPECT_EQ(channel.venv, N);
  EXPECT_EQ(channel.penv, N);
  // The second start replaces the first one's links: envelope 0 is on, so venv becomes 0, which is
  // a valid link and not an empty one.
  start_note(&hand.engine, &channel, 2);
  EXPECT_EQ(channel.venv, 0);
  EXPECT_EQ(channel.penv, N);
  // start_note built real nodes here instead of probes. Starting a note disposes of the chain
  // before it, so only the last chain is left for the test to free.
  dsp_list_dispose_all(&channel.instr_chain);
}

// The rig has instruments 1 and 2, so 3 is out of range. The old chain is disposed of even though
// nothing can replace it, which is why the channel must also end with instrument 0 and inactive:
// no state may point at a chain that is gone.
TEST(StartNote, InstrumentNumberAboveTheCountBuildsNothingAndKeepsTheLinks) {
  HandEngine hand;
  int32_t disposed = 0;
  ProbeNode& probe = hand.attach_probe(0);
  probe.disposed = &disposed;
  KV3Channel& channel = hand.channels[0];
  channel.active = 1;
  // 7 matches no envelope of this rig; it is a marker that shows whether the failed start wrote
  // the link.
  channel.venv = 7;
  EXPECT_EQ(start_note(&hand.engine, &channel, 3), 0);
  EXPECT_EQ(disposed, 1);  // the old chain is gone
  EXPECT_TRUE(dsp_list_empty(&channel.instr_chain));
  EXPECT_EQ(channel.instrument, 0);
  EXPECT_EQ(channel.active, 0);
  EXPECT_EQ(channel.venv, 7);
}

// Unlike a number out of range, an instrument that exists hands over its envelope links before its
// sample is looked at. The start still fails with 0 and leaves instrument 0, but venv is now
// envelope 0.
TEST(StartNote, SampleWithoutDataBuildsNothingButTakesTheLinks) {
  HandEngine hand;
  hand.volume_envelopes.push_back(make_envelope({{0, 64}, {4, 0}}));
  hand.publish_envelopes();
  hand.instrument2.volume_envelope = 0;
  hand.sample.length = 0;
  hand.sample.data = nullptr;
  KV3Channel& channel = hand.channels[0];
  EXPECT_EQ(start_note(&hand.engine, &channel, 2), 0);
  EXPECT_EQ(channel.instrument, 0);
  EXPECT_EQ(channel.venv, 0);
}

TEST(StartNote, InstrumentOfAnotherTypeBuildsNothingButTakesTheLinks) {
  HandEngine hand;
  hand.volume_envelopes.push_back(make_envelope({{0, 64}, {4, 0}}));
  hand.panning_envelopes.push_back(make_envelope({{0, 0}, {4, 64}}));
  hand.publish_envelopes();
  hand.instrument2.type = 2;
  hand.instrument2.volume_envelope = 0;
  hand.instrument2.panning_envelope = 0;
  KV3Channel& channel = hand.channels[0];
  kv3::alloc_reset_counters();
  EXPECT_EQ(start_note(&hand.engine, &channel, 2), 0);
  EXPECT_EQ(kv3::alloc_calls(), 0u);
  EXPECT_TRUE(dsp_list_empty(&channel.instr_chain));
  EXPECT_EQ(channel.instrument, 0);
  EXPECT_EQ(channel.venv, 0);
  EXPECT_EQ(channel.penv, 0);
}

// The channel's direction of 5 reaches the probe as 1. The sample offset is used up by the
// trigger: 300 is sent as the position and then cleared, so a retrigger later in the same row
// starts at 0 unless something sets it again.
TEST(TriggerNote, ResetsTheChainAndSendsDirectionThenPosition) {
  HandEngine hand;
  ProbeNode& probe = hand.attach_probe(0);
  KV3Channel& channel = hand.channels[0];
  channel.backwards = 5;
  channel.sample_offset = 300;
  channel.vib_pos = 17;
  channel.venv_value = 12;
  channel.penv_value = 34;
  trigger_note(&hand.module, &channel);
  EXPECT_EQ(probe.resets, 1);
  EXPECT_EQ(probe.backwards, 1);
  EXPECT_EQ(probe.position, 300);
  EXPECT_EQ(channel.active, 1);
  EXPECT_EQ(channel.vib_pos, 0);
  EXPECT_EQ(channel.sample_offset, 0);
  EXPECT_EQ(channel.backwards, 5);  // the row's direction holds for its later triggers
  // Without envelopes in use the values left by the last note, 12 and 34, must not leak into the
  // new one; the trigger puts the starting values back.
  EXPECT_EQ(channel.venv_value, 0x4000);
  EXPECT_EQ(channel.penv_value, 0);
}

// key_off clears barriers in the channel's state, so this copy from the envelope is what arms them
// again for the next note. The position goes back to the start as well: countdown 5 and point 2
// both become 0.
TEST(TriggerNote, CopiesTheBarriersOfTheEnvelopesInUse) {
  HandEngine hand;
  KV3Envelope volume = make_envelope({{0, 64}, {2, 32}, {4, 0}, {6, 0}});
  volume.sustain_a = 1;
  volume.sustain_b = 2;
  volume.loop_start = 0;
  volume.loop_end = 3;
  hand.volume_envelopes.push_back(volume);
  hand.publish_envelopes();
  hand.attach_probe(0);
  KV3Channel& channel = hand.channels[0];
  channel.venv = 0;
  channel.venv_state.countdown = 5;
  channel.venv_state.point = 2;
  channel.penv_state.sustain_a = 9;  // no panning envelope: its barriers are not copied
  trigger_note(&hand.module, &channel);
  EXPECT_EQ(channel.venv_state.countdown, 0);
  EXPECT_EQ(channel.venv_state.point, 0);
  EXPECT_EQ(channel.venv_state.sustain_a, 1);
  EXPECT_EQ(channel.venv_state.sustain_b, 2);
  EXPECT_EQ(channel.venv_state.loop_end, 3);
  EXPECT_EQ(channel.penv_state.sustain_a, 9);
}

// Ticks on which run_countdowns triggered channel 0 and on which its volume was cut.
struct CountdownRun {
  std::vector<int> triggers;
  std::vector<int> cuts;
};

// Channel 0 needs its probe attached first. A trigger is recognised by the probe's reset count,
// since trigger_note resets the chain once; ticks are numbered from 0.
CountdownRun run_ticks(HandEngine& hand, int ticks) {
  CountdownRun run;
  KV3Channel& channel = hand.channels[0];
  for (int tick = 0; tick < ticks; ++tick) {
    const int32_t resets = hand.probes[0].resets;
    // Full volume, 64 times speed 6, is put back before each tick. A cut leaves the volume at 0,
    // so without this a single cut would be logged on all the ticks after it, and a cut that
    // repeats could not be told from one that does not.
    channel.volume = 64 * 6;
    run_countdowns(&hand.engine);
    if (hand.probes[0].resets != resets) run.triggers.push_back(tick);
    if (channel.volume == 0) run.cuts.push_back(tick);
  }
  return run;
}

struct CountdownCase {
  const char* name;
  int32_t trigger_countdown;
  int32_t retrig_interval;
  int32_t cut_countdown;
  std::vector<int> triggers;
  std::vector<int> cuts;
};

// A trigger fires when its countdown is at 0, and a non-zero interval then arms the next one:
// delay 1 with interval 3 gives ticks 1 and 4, and the next, 7, lies past the six ticks run. A cut
// does not fire once but holds: cut 3 silences ticks 3, 4 and 5. The cut comes after the trigger
// within a tick, so with both at 0 the note is triggered and still ends at volume 0.
TEST(RunCountdowns, DelayRetriggerAndCutWorkAtTickResolution) {
  const CountdownCase cases[] = {
      {"a note sounds on its row's first tick", 0, 0, KV3_COUNTDOWN_NONE, {0}, {}},
      {"nothing pending", KV3_COUNTDOWN_NONE, 0, KV3_COUNTDOWN_NONE, {}, {}},
      {"note delay 3", 3, 0, KV3_COUNTDOWN_NONE, {3}, {}},
      {"retrigger every 2 ticks", 0, 2, KV3_COUNTDOWN_NONE, {0, 2, 4}, {}},
      {"retrigger every tick", 0, 1, KV3_COUNTDOWN_NONE, {0, 1, 2, 3, 4, 5}, {}},
      {"delay 1 with retrigger 3", 1, 3, KV3_COUNTDOWN_NONE, {1, 4}, {}},
      {"cut 0 after the trigger of the same tick", 0, 0, 0, {0}, {0, 1, 2, 3, 4, 5}},
      {"cut 3 on the fourth tick and after", 0, 0, 3, {0}, {3, 4, 5}},
  };
  for (const CountdownCase& c : cases) {
    HandEngine hand;
    hand.attach_probe(0);
    KV3Channel& channel = hand.channels[0];
    channel.trigger_countdown = c.trigger_countdown;
    channel.retrig_interval = c.retrig_interval;
    channel.cut_countdown = c.cut_countdown;
    const CountdownRun run = run_ticks(hand, 6);
    EXPECT_EQ(run.triggers, c.triggers) << c.name;
    EXPECT_EQ(run.cuts, c.cuts) << c.name;
  }
}

// Both countdowns are due at once, yet a channel with an empty chain is skipped whole: nothing is
// counted down, the volume is not cut and the channel does not become active.
TEST(RunCountdowns, ChannelWithoutChainKeepsItsCountdowns) {
  HandEngine hand;
  KV3Channel& channel = hand.channels[1];
  channel.trigger_countdown = 0;
  channel.cut_countdown = 0;
  channel.volume = 64 * 6;
  run_countdowns(&hand.engine);
  EXPECT_EQ(channel.trigger_countdown, 0);
  EXPECT_EQ(channel.cut_countdown, 0);
  EXPECT_EQ(channel.volume, 64 * 6);
  EXPECT_EQ(channel.active, 0);
}

// Signed overflow is undefined in C++, so the step below INT32_MIN has to be computed in a way
// that wraps: -2147483648 becomes 2147483647.
TEST(RunCountdowns, CountdownsWrapInsteadOfOverflowing) {
  HandEngine hand;
  hand.attach_probe(0);
  KV3Channel& channel = hand.channels[0];
  channel.trigger_countdown = INT32_MIN;
  channel.cut_countdown = INT32_MIN;
  run_countdowns(&hand.engine);
  EXPECT_EQ(channel.trigger_countdown, INT32_MAX);
  EXPECT_EQ(channel.cut_countdown, INT32_MAX);
  EXPECT_EQ(channel.volume, 0);
}

// Volume, panning and pitch are kept on the channel multiplied by the speed. Instrument 2 has
// volume 32 and panning -64, which at speed 3 become 96 and -192.
TEST(ApplyInstrumentDefaults, TakesTheChannelsInstrumentScaledBySpeed) {
  HandEngine hand;
  hand.engine.speed = 3;
  hand.attach_probe(0, 2);
  KV3Channel& channel = hand.channels[0];
  // The last three values are the barriers; the others are all non-zero so that a reset shows.
  // Because the barriers survive, one released by a key-off stays released until the next trigger
  // copies it anew.
  channel.venv_state = EnvelopeState{4, 2, 4, 100, 50, 1, 2, 3};
  channel.penv_state = EnvelopeState{4, 2, 4, 100, 50, 1, 2, 3};
  apply_instrument_defaults(&hand.engine, &channel);
  EXPECT_EQ(channel.volume, 32 * 3);
  EXPECT_EQ(channel.pan, -64 * 3);
  for (const EnvelopeState* state : {&channel.venv_state, &channel.penv_state}) {
    EXPECT_EQ(state->countdown, 0);
    EXPECT_EQ(state->point, 0);
    EXPECT_EQ(state->sustain_a, 1);  // the barriers are not refreshed
    EXPECT_EQ(state->sustain_b, 2);
    EXPECT_EQ(state->loop_end, 3);
  }
}

// An empty chain means there is no instrument to take defaults from, so neither the volume nor the
// envelope positions may change.
TEST(ApplyInstrumentDefaults, ChannelWithoutChainIsLeftAlone) {
  HandEngine hand;
  KV3Channel& channel = hand.channels[0];
  channel.volume = 7;
  channel.venv_state.point = 3;
  apply_instrument_defaults(&hand.engine, &channel);
  EXPECT_EQ(channel.volume, 7);
  EXPECT_EQ(channel.venv_state.point, 3);
}

// Nothing is clamped at this stage. Even at speed 31 the products, 2031585 and -1015808, fit in 32
// bits.
TEST(ApplyInstrumentDefaults, VolumeAndPanningAboveTheirRangesAreTakenAsStored) {
  HandEngine hand;
  hand.engine.speed = 31;
  hand.instrument.volume = 65535;
  hand.instrument.panning = -32768;
  hand.attach_probe(0, 1);
  apply_instrument_defaults(&hand.engine, &hand.channels[0]);
  EXPECT_EQ(hand.channels[0].volume, 65535 * 31);
  EXPECT_EQ(hand.channels[0].pan, -32768 * 31);
}

// The row only arms the trigger by setting its countdown to 0; run_countdowns fires it. F-5 is
// semitone 5 * 12 + 4 = 64, at 8 steps a semitone and speed 6 a pitch of 3072. With no instrument
// number in the cell, the volume and the chain stay as they were.
TEST(ProcessRow, NoteWithoutInstrumentRetriggersTheChainAtTheNewPitch) {
  HandEngine hand;
  hand.attach_probe(0, 2);
  KV3Channel& channel = hand.channels[0];
  channel.volume = 10 * 6;
  hand.set_cell(0, 0, KV3Cell{4, 5, 0, 0, 0, 0, 0, 0});  // F-5
  process_row(&hand.engine);
  EXPECT_EQ(channel.pitch, (5 * 12 + 4) * 8 * 6);
  EXPECT_EQ(channel.trigger_countdown, 0);
  EXPECT_EQ(channel.volume, 10 * 6);
  EXPECT_EQ(channel.instrument, 2);
  EXPECT_EQ(hand.engine.row, 1);  // the row advance ends the row
}

// Without a note the number in the cell only asks for a reset. The cell says 1, but the volume and
// panning come from instrument 2, whose chain is playing, and no trigger is armed.
TEST(ProcessRow, InstrumentWithoutNoteResetsToTheChannelsInstrument) {
  HandEngine hand;
  hand.attach_probe(0, 2);
  KV3Channel& channel = hand.channels[0];
  channel.pitch = 1234;
  channel.venv_state.point = 3;
  hand.set_cell(0, 0, KV3Cell{0, 0, 1, 0, 0, 0, 0, 0});  // instrument 1, no note
  process_row(&hand.engine);
  EXPECT_EQ(channel.instrument, 2);  // nothing was started
  EXPECT_EQ(channel.volume, 32 * 6);
  EXPECT_EQ(channel.pan, -64 * 6);
  EXPECT_EQ(channel.venv_state.point, 0);
  EXPECT_EQ(channel.pitch, 1234);
  EXPECT_EQ(channel.trigger_countdown, KV3_COUNTDOWN_NONE);
}

TEST(ProcessRow, ToneportamentoNoteOnlySetsTheTarget) {
  // The first cell has effect 3 in the first column, the second has effect 5 in the other; either
  // one turns the note into a target.
  for (const KV3Cell cell : {KV3Cell{2, 3, 1, 3, 0, 0, 0, 0}, KV3Cell{2, 3, 1, 0, 0, 5, 0, 0}}) {
    HandEngine hand;
    int32_t disposed = 0;
    hand.attach_probe(0, 2).disposed = &disposed;
    KV3Channel& channel = hand.channels[0];
    channel.pitch = 2304;
    hand.set_cell(0, 0, cell);
    process_row(&hand.engine);
    // The target is stored without the speed factor that the pitch carries: D-3 gives 38 * 8 =
    // 304, while the current pitch 2304 is C-4, 48 * 8, times speed 6.
    EXPECT_EQ(channel.porta_target, (3 * 12 + 2) * 8);
    EXPECT_EQ(channel.pitch, 2304);
    EXPECT_EQ(channel.trigger_countdown, KV3_COUNTDOWN_NONE);
    EXPECT_EQ(disposed, 0);  // the chain that plays is kept
    EXPECT_EQ(channel.instrument, 2);
    EXPECT_EQ(channel.volume, 32 * 6);  // the defaults of the chain's instrument
  }
}

// B-15 is semitone 191, giving 191 * 8 * 6 = 9168. The row stores it as it is; the limit is
// applied on later ticks.
TEST(ProcessRow, NoteAboveC9IsStoredUnclamped) {
  HandEngine hand;
  hand.attach_probe(0);
  hand.set_cell(0, 0, KV3Cell{11, 15, 0, 0, 0, 0, 0, 0});  // B-15
  process_row(&hand.engine);
  EXPECT_EQ(hand.channels[0].pitch, (15 * 12 + 11) * 8 * 6);
}

// Octave 0 marks an empty note and is tested before the key-off range, so note 13 is a key-off
// only with a non-zero octave. The channel has no volume envelope, so a key-off shows as active
// dropping to 0. A key-off must not touch the pitch or arm a trigger.
TEST(ProcessRow, KeyOffNotesAndEmptyOctaves) {
  struct Case {
    const char* name;
    KV3Cell cell;
    int32_t active;
    int32_t trigger_countdown;
  } cases[] = {
      {"note 12 with octave 1 is a key-off", {12, 1, 0, 0, 0, 0, 0, 0}, 0, KV3_COUNTDOWN_NONE},
      {"note 15 with octave 15 is a key-off", {15, 15, 0, 0, 0, 0, 0, 0}, 0, KV3_COUNTDOWN_NONE},
      {"any note with octave 0 is ignored", {7, 0, 0, 0, 0, 0, 0, 0}, 1, KV3_COUNTDOWN_NONE},
      {"note 13 with octave 0 is ignored", {13, 0, 0, 0, 0, 0, 0, 0}, 1, KV3_COUNTDOWN_NONE},
  };
  for (const Case& c : cases) {
    HandEngine hand;
    hand.attach_probe(0);
    KV3Channel& channel = hand.channels[0];
    channel.active = 1;
    channel.pitch = 2304;
    hand.set_cell(0, 0, c.cell);
    process_row(&hand.engine);
    EXPECT_EQ(channel.active, c.active) << c.name;
    EXPECT_EQ(channel.trigger_countdown, c.trigger_countdown) << c.name;
    EXPECT_EQ(channel.pitch, 2304) << c.name;
  }
}

// These fields belong to one row. If they were not cleared before the cells are read, the delay,
// cut, retrigger, direction or offset of one row would act again in the next.
TEST(ProcessRow, ResetsThePerRowTriggerStateOfEveryChannel) {
  HandEngine hand;
  for (KV3Channel& channel : hand.channels) {
    channel.cut_countdown = 1;
    channel.trigger_countdown = 2;
    channel.retrig_interval = 3;
    channel.backwards = 1;
    channel.sample_offset = 256;
  }
  process_row(&hand.engine);
  for (const KV3Channel& channel : hand.channels) {
    EXPECT_EQ(channel.cut_countdown, KV3_COUNTDOWN_NONE);
    EXPECT_EQ(channel.trigger_countdown, KV3_COUNTDOWN_NONE);
    EXPECT_EQ(channel.retrig_interval, 0);
    EXPECT_EQ(channel.backwards, 0);
    EXPECT_EQ(channel.sample_offset, 0);
  }
}

// ---- Through the writer and KV3_Mix ----------------------------------------------------------

TEST(PlayRows, NoteSoundsFromItsRowsFirstFrame) {
  ModuleSpec tune = ramp_module();
  tune.patterns[0].cell(0, 1) = play(4, 0, 1);
  Player player(tune);
  // 1000 frames run past the first tick boundary at frame 882, so a gap or a restart between ticks
  // would break the sequence too.
  const std::vector<Frame16> out = player.render(1000);
  EXPECT_EQ(lefts(out, 0, 1000), ramp_values(1, 1000));
  EXPECT_EQ(rights(out, 0, 1000), ramp_values(1, 1000));
}

struct CountdownEffectCase {
  const char* name;
  CellSpec cell;
  std::vector<std::pair<uint32_t, int32_t>> frames;  // frame, expected left sample
};

// In effect 14 the high digit of the parameter picks the action and the low digit counts ticks. A
// note started at frame s outputs f - s + 1 at frame f: with delay 1 and retrigger 4 it starts at
// 882, has reached 3528 at frame 4409 and is back at 1 at frame 4410. A cut works through the
// volume, so the silence lasts into the next row although the countdown is cleared there.
TEST(PlayRows, NoteDelayCutAndRetriggerCountTicks) {
  const CountdownEffectCase cases[] = {
      {"note delay 3 starts on the fourth tick",
       play(4, 0, 1).fx1(14, 0xD3),
       {{0, 0}, {3 * TICK_FRAMES - 1, 0}, {3 * TICK_FRAMES, 1}, {3 * TICK_FRAMES + 9, 10}}},
      {"note cut 2 silences from the third tick",
       play(4, 0, 1).fx1(14, 0xC2),
       {{0, 1}, {2 * TICK_FRAMES - 1, 2 * TICK_FRAMES}, {2 * TICK_FRAMES, 0},
        {ROW_FRAMES + 100, 0}}},
      {"note cut 0 silences on the first tick, after the trigger",
       play(4, 0, 1).fx1(14, 0xC0),
       {{0, 0}, {500, 0}, {ROW_FRAMES - 1, 0}}},
      {"retrigger every 2 ticks restarts the sample",
       play(4, 0, 1).fx1(14, 0x92),
       {{0, 1}, {2 * TICK_FRAMES - 1, 2 * TICK_FRAMES}, {2 * TICK_FRAMES, 1},
        {4 * TICK_FRAMES, 1}, {4 * TICK_FRAMES + 5, 6}}},
      {"note delay 1 with retrigger 4 in the other column",
       play(4, 0, 1).fx1(14, 0xD1).fx2(14, 0x94),
       {{TICK_FRAMES - 1, 0}, {TICK_FRAMES, 1}, {5 * TICK_FRAMES - 1, 4 * TICK_FRAMES},
        {5 * TICK_FRAMES, 1}}},
  };
  for (const CountdownEffectCase& c : cases) {
    ModuleSpec tune = ramp_module();
    tune.patterns[0].cell(0, 0) = c.cell;
    Player player(tune);
    const std::vector<Frame16> out = player.render(ROW_FRAMES + 200);
    for (const auto& [frame, value] : c.frames) {
      EXPECT_EQ(out[frame].left, value) << c.name << ", frame " << frame;
    }
  }
}

// A delay arms the trigger even where the cell has no note. Row 1 starts at frame 5292, so the
// ramp runs on to 7056 at frame 7055, still short of its loop at 8000, and restarts at 1 on the
// third tick.
TEST(PlayRows, NoteDelayInARowWithoutNoteRestartsTheChain) {
  ModuleSpec tune = ramp_module();
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[0].cell(1, 0) = effect(14, 0xD2);
  Player player(tune);
  const std::vector<Frame16> out = player.render(2 * ROW_FRAMES);
  EXPECT_EQ(out[ROW_FRAMES + 2 * TICK_FRAMES - 1].left,
            static_cast<int32_t>(ROW_FRAMES + 2 * TICK_FRAMES));
  EXPECT_EQ(out[ROW_FRAMES + 2 * TICK_FRAMES].left, 1);
}

TEST(PlayRows, InstrumentWithoutNoteRestoresItsVolumeAndKeepsPlaying) {
  ModuleSpec tune = ramp_module();
  tune.patterns[0].cell(0, 0) = play(4, 0, 1).fx1(12, 32);  // half volume
  tune.patterns[0].cell(1, 0) = play(0, 0, 1);               // instrument only
  Player player(tune);
  const std::vector<Frame16> out = player.render(ROW_FRAMES + 100);
  // Row 0 ends with 5243 to 5292, each halved and rounded down. From frame 5292 on the values
  // continue at 5293 at full volume, so the instrument number changes the volume at once but does
  // not restart the sample.
  EXPECT_EQ(lefts(out, ROW_FRAMES - 50, ROW_FRAMES),
            ramp_values(ROW_FRAMES - 49, 50, [](int32_t v) { return v >> 1; }));
  EXPECT_EQ(lefts(out, ROW_FRAMES, ROW_FRAMES + 100), ramp_values(ROW_FRAMES + 1, 100));
}

TEST(PlayRows, NoteWithoutInstrumentRestartsAtTheNewPitchKeepingTheVolume) {
  ModuleSpec tune = ramp_module();
  tune.patterns[0].cell(0, 0) = play(4, 0, 1).fx1(12, 32);
  tune.patterns[0].cell(1, 0) = play(5, 0, 0);  // C-5: two input frames per output frame
  Player player(tune);
  // Passing 0 as the first value hands the function the frame index itself, since -1 % 8000 is -1
  // in C++ and 1 is added after it. Frame 3 reads sample value 7, which at half volume gives 3.
  const std::vector<Frame16> out = player.render(ROW_FRAMES + 100);
  // Frames 1, 3, 5 ... of the restarted ramp at half volume.
  EXPECT_EQ(lefts(out, ROW_FRAMES, ROW_FRAMES + 100),
            ramp_values(0, 100, [](int32_t i) { return (2 * i + 1) >> 1; }));
  EXPECT_EQ(player.channel(0).volume, 32 * 6);
}

TEST(PlayRows, KeyOffWithoutVolumeEnvelopeSilencesAtOnce) {
  ModuleSpec tune = ramp_module();
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  // The key_off that takes a number makes a cell for the writer; the one that takes a channel
  // pointer, used further up, releases the channel.
  tune.patterns[0].cell(1, 0) = key_off(4);
  Player player(tune);
  const std::vector<Frame16> out = player.render(2 * ROW_FRAMES);
  EXPECT_EQ(out[ROW_FRAMES - 1].left, static_cast<int32_t>(ROW_FRAMES));
  EXPECT_EQ(lefts(out, ROW_FRAMES, 2 * ROW_FRAMES), zeros(ROW_FRAMES));
  EXPECT_EQ(player.channel(0).active, 0);
  EXPECT_EQ(player.channel(0).instrument, 1);  // the chain stays for a later trigger
}

// The instrument number makes row 1 build a fresh chain, but a key-off arms no trigger, so the
// chain stays silent for the whole row. The delay of 0 in row 2 then starts it at sample value 1,
// at the pitch still held from row 0.
TEST(PlayRows, KeyOffWithInstrumentBuildsASilentChain) {
  ModuleSpec tune = ramp_module();
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  CellSpec release = key_off(4);
  release.instrument = 1;
  tune.patterns[0].cell(1, 0) = release;
  tune.patterns[0].cell(2, 0) = effect(14, 0xD0);  // a delay of 0 triggers the new chain
  Player player(tune);
  const std::vector<Frame16> out = player.render(3 * ROW_FRAMES);
  EXPECT_EQ(lefts(out, ROW_FRAMES, 2 * ROW_FRAMES), zeros(ROW_FRAMES));
  EXPECT_EQ(lefts(out, 2 * ROW_FRAMES, 2 * ROW_FRAMES + 10), ramp_values(1, 10));
}

TEST(PlayRows, NoteAboveC9IsClampedFromTheSecondTick) {
  ModuleSpec tune = ramp_module();
  tune.patterns[0].cell(0, 0) = play(11, 0, 1);  // C-11
  Player player(tune);
  player.render(1);
  // One frame is enough to run the first tick, which leaves the row's pitch unlimited at 6336. The
  // next 882 frames reach the first frame of the second tick, where it is limited to 5184, or 864
  // = 9 * 12 * 8 at speed 6, which is C-9.
  EXPECT_EQ(player.channel(0).pitch, 11 * 12 * 8 * 6);
  player.render(TICK_FRAMES);
  EXPECT_EQ(player.channel(0).pitch, 864 * 6);
}

// The module has one instrument, so number 9 starts nothing. The note of row 0 ends all the same,
// because its chain is disposed of before the number is found to be out of range.
TEST(PlayRows, InstrumentAboveTheCountLeavesTheChannelSilent) {
  ModuleSpec tune = ramp_module();
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[0].cell(1, 0) = play(4, 0, 9);
  Player player(tune);
  const std::vector<Frame16> out = player.render(2 * ROW_FRAMES);
  EXPECT_EQ(lefts(out, ROW_FRAMES, 2 * ROW_FRAMES), zeros(ROW_FRAMES));
  EXPECT_EQ(player.channel(0).instrument, 0);
  EXPECT_TRUE(dsp_list_empty(&player.channel(0).instr_chain));
}

TEST(PlayRows, NoteStartsAllocateNothingOnceTheChainIsBuiltExceptForNewChains) {
  ModuleSpec tune = ramp_module();
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[0].cell(1, 0) = play(4, 2, 0);  // retrigger: no new nodes
  tune.patterns[0].cell(2, 0) = play(4, 4, 1);  // new chain
  Player player(tune);
  player.render(ROW_FRAMES + 10);
  const long live = kv3::alloc_live_blocks();
  const std::size_t calls = kv3::alloc_calls();
  player.render(ROW_FRAMES - 10);  // through row 1
  EXPECT_EQ(kv3::alloc_calls(), calls);
  player.render(10);  // row 2 replaces the chain
  EXPECT_GT(kv3::alloc_calls(), calls);
  EXPECT_EQ(kv3::alloc_live_blocks(), live);
}

}  // namespace
