// The engine's lifecycle, master gain, mixing loop and tick scheduler, on modules built with
// the module writer. Mixing tests feed channels from a small node that writes constant frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/alloc.h"
#include "engine/player.h"
#include "engine/player_internal.h"
#include "tests/support/alloc_testing.h"
#include "tests/support/module_fixtures.h"
#include "tests/support/probe_node.h"

using namespace kv3;
using namespace writer;

namespace {

// A module of `num_channels` empty channels: one pattern per entry of `pattern_rows` (its row
// count), played in the given order.
ModuleSpec empty_song(uint16_t num_channels, const std::vector<uint16_t>& pattern_rows,
                     const std::vector<uint16_t>& orders) {
  // Starting from minimal_module() keeps the fields a test does not care about at values the
  // loader accepts. Its song list must already hold an entry, because songs[0] is changed in place
  // below.
  ModuleSpec file = minimal_module();
  file.num_channels = num_channels;
  file.patterns.clear();
  for (const uint16_t rows : pattern_rows) {
    PatternSpec pattern;
    pattern.num_rows = rows;
    file.patterns.push_back(pattern);
  }
  // Entries index the patterns in the order of pattern_rows. With rows {64, 32, 16} and orders {2,
  // 0, 1}, order 0 plays the 16-row pattern.
  file.songs[0].orders = orders;
  return file;
}

// The engine keeps the module's pointer in engine->module, so the module must outlive it. Tests
// declare the ModulePtr before the EnginePtr, and locals are destroyed in reverse order, engine
// first. A failed load is recorded as a test failure but still returns null.
ModulePtr load(const ModuleSpec& file) {
  int32_t error = 0;
  ModulePtr module(load_module_spec(file, &error));
  EXPECT_NE(module, nullptr) << "loader error " << error;
  return module;
}

// `capacity` defaults to one second at the fixed 44100 Hz rate. A test that asks KV3_Mix for more
// frames in one call passes a larger one, as the 60000-frame test at the end does.
EnginePtr new_engine(const KV3Module* module, uint32_t capacity = 44100) {
  EnginePtr engine(KV3_NewEngine(module, 44100, capacity));
  EXPECT_NE(engine, nullptr);
  return engine;
}

// A probe on the engine's allocator that writes one constant frame and returns `result`.
ProbeNode* constant_node(Frame16 frame, int32_t result = 1) {
  // The caller must put the node on one of the engine's chains, which then owns it:
  // KV3_DisposeEngine disposes it with the chain. A `result` of 0 makes the mixer clear the
  // channel's active flag after the frames of that pull are added.
  ProbeNode* self = new_probe_node();
  self->writes_frame = true;
  self->frame = frame;
  self->result = result;
  return self;
}

// Gives a channel a sounding chain ending in `node`, with the given mix gains.
void feed_channel(KV3Channel* channel, ProbeNode* node, int16_t left_gain, int16_t right_gain) {
  // Appends to the chain and does not replace it, so a channel is fed once per engine. The gains
  // go straight into the channel without passing through the scheduler; tests that check exact
  // output also call hold_tick() so that no tick runs between this setup and the mixing.
  dsp_list_add_tail(&channel->instr_chain, &node->node);
  channel->instrument = 1;
  channel->active = 1;
  channel->venv = KV3_NONE;
  channel->penv = KV3_NONE;
  channel->left_gain = left_gain;
  channel->right_gain = right_gain;
}

// Keeps the scheduler out of the next `frames` frames, so only mixing and conversion run.
void hold_tick(KV3Engine* engine, uint32_t frames) {
  // tick_left counts the frames still to mix before the next scheduler run. Set to 100, a 5-frame
  // KV3_Mix call takes it to 95 and no tick runs.
  engine->tick_left = static_cast<int32_t>(frames);
}

// The walk stops at the node whose succ is null, and that end node is not reported. A list without
// real nodes therefore gives an empty vector.
std::vector<int32_t> node_types(DspList* list) {
  std::vector<int32_t> types;
  for (DspNode* node = dsp_list_first(list); node->succ != nullptr; node = node->succ) {
    types.push_back(static_cast<int32_t>(node->node_type));
  }
  return types;
}

// Runs `ticks` scheduler runs and returns the results, one per tick.
std::vector<int32_t> run_ticks(KV3Engine* engine, int ticks) {
  // Calls the scheduler directly, without mixing between ticks, so tick_left is not counted down
  // and each run is a whole tick. A result of 1 means that the tick fell on a row boundary where
  // the song was stopped.
  std::vector<int32_t> results;
  for (int tick = 0; tick < ticks; ++tick) results.push_back(run_tick(engine));
  return results;
}

int count_of(const std::vector<int32_t>& values, int32_t wanted) {
  int count = 0;
  for (const int32_t value : values) count += value == wanted ? 1 : 0;
  return count;
}

// ---------------------------------------------------------------------------------------------
// Creation and disposal

TEST(NewEngine, RefusesBadArgumentsWithoutAllocating) {
  const ModulePtr module = load(empty_song(4, {64}, {0}));
  struct Case {
    const char* name;
    const KV3Module* module;
    uint32_t mix_rate;
    uint32_t capacity;
  };
  const Case cases[] = {
      {"null module", nullptr, 44100, 1024},
      {"capacity 0", module.get(), 44100, 0},
      {"rate 7999", module.get(), 7999, 1024},
      {"rate 192001", module.get(), 192001, 1024},
      {"rate 0", module.get(), 0, 1024},
      {"rate far above", module.get(), 0xFFFFFFFFu, 1024},
  };
  for (const Case& c : cases) {
    kv3::alloc_reset_counters();
    EXPECT_EQ(KV3_NewEngine(c.module, c.mix_rate, c.capacity), nullptr) << c.name;
    EXPECT_EQ(kv3::alloc_calls(), 0u) << c.name;
  }
}

// Both ends of the rate range are inclusive, and a capacity of one frame is enough. The pan table
// depends on the rate, so it is compared with one generated for the same rate instead of with
// fixed numbers.
TEST(NewEngine, AcceptsTheLowestAndHighestRates) {
  const ModulePtr module = load(empty_song(4, {64}, {0}));
  for (const uint32_t rate : {8000u, 192000u}) {
    EnginePtr engine(KV3_NewEngine(module.get(), rate, 1));
    ASSERT_NE(engine, nullptr) << rate;
    EXPECT_EQ(engine->mix_rate, rate);
    int16_t table[KV3_PAN_TABLE_SIZE] = {};
    generate_panoramizer_phase_table(table, rate);
    for (int index = 0; index < KV3_PAN_TABLE_SIZE; ++index) {
      EXPECT_EQ(engine->pan_table[index], table[index]) << rate << " entry " << index;
    }
  }
}

TEST(NewEngine, StartsAtTheFirstOrderWithTheStartValues) {
  // The first order is deliberately not pattern 0: order 0 must be looked up to give pattern 2, so
  // an engine that used the order number as the pattern number would fail here.
  ModuleSpec file = empty_song(4, {64, 32, 16}, {2, 0, 1});
  // The echo is optional in the spec, so it has to be given a value before its fields can be set.
  // The four settings differ, which makes two swapped fields show up in the channel checks.
  file.echo = EchoSpec{};
  file.echo->delay = 10;
  file.echo->feedback = 20;
  file.echo->mix = 30;
  file.echo->cross = 40;
  const ModulePtr module = load(file);
  const EnginePtr engine = new_engine(module.get());
  ASSERT_NE(engine, nullptr);

  EXPECT_EQ(engine->module, module.get());
  EXPECT_EQ(engine->pattern, 2);
  EXPECT_EQ(engine->song, 0);
  EXPECT_EQ(engine->row, 0);
  EXPECT_EQ(engine->order, 0);
  EXPECT_EQ(engine->tick, 0);
  EXPECT_EQ(engine->speed, 6);
  EXPECT_EQ(engine->tempo, 125);
  EXPECT_EQ(engine->tick_frac, 0);
  EXPECT_EQ(engine->tick_left, 0);
  EXPECT_EQ(engine->row_delay, 0);
  EXPECT_EQ(engine->song_end, 0);
  EXPECT_EQ(engine->break_row, -1);
  EXPECT_EQ(engine->jump_order, -1);
  EXPECT_EQ(engine->loop_jump, -1);
  EXPECT_EQ(engine->loop_count, 0);
  EXPECT_EQ(engine->loop_order, 0);
  EXPECT_EQ(engine->loop_row, 0);
  EXPECT_EQ(engine->global_volume, 64);
  EXPECT_EQ(engine->global_volume_slide, 0);
  EXPECT_EQ(engine->global_volume_memory, 0);
  EXPECT_NE(engine->scratch, nullptr);
  EXPECT_NE(engine->accum, nullptr);
  // Volume, pan and pitch are held multiplied by the speed, so their limits scale with it too. At
  // speed 6 that gives 64 x 6 = 384, 128 x 6 = 768, 96 x 6 = 576 and 864 x 6 = 5184.
  EXPECT_EQ(engine->volume_min, 0);
  EXPECT_EQ(engine->volume_max, 384);
  EXPECT_EQ(engine->pan_min, -768);
  EXPECT_EQ(engine->pan_max, 768);
  EXPECT_EQ(engine->pitch_min, 576);
  EXPECT_EQ(engine->pitch_max, 5184);
  EXPECT_EQ(engine->arp_tick, 0);
  // Without a volume step the gain is 65536 divided by the channel count, here 65536 / 4. The clip
  // limit is the largest accumulator value whose product with the gain still fits in 32 bits:
  // 0x7fffffff / 16384 = 131071.
  EXPECT_EQ(engine->gain, 16384);
  EXPECT_EQ(engine->clip_limit, 131071);
  EXPECT_EQ(KV3_SongStopped(engine.get()), 0);
  // The panoramizer delays at 44100 Hz: none up to pan 34, 1 frame at 35, 14 at 128.
  EXPECT_EQ(engine->pan_table[33], 0);
  // The table is indexed by pan distance minus one, so entry 34 belongs to pan 35.
  EXPECT_EQ(engine->pan_table[34], 1);
  EXPECT_EQ(engine->pan_table[127], 14);

  for (int index = 0; index < 4; ++index) {
    KV3Channel& channel = engine->channels[index];
    EXPECT_EQ(channel.instrument, 0);
    EXPECT_EQ(channel.active, 0);
    EXPECT_TRUE(dsp_list_empty(&channel.instr_chain)) << index;
    EXPECT_EQ(node_types(&channel.fx_chain), std::vector<int32_t>{DSPTYPE_FETCHINSTR}) << index;
    // The target is kept without the speed factor, unlike pitch and its limits. This 576 equals
    // pitch_min above by number only: at speed 6 it stands for a pitch of 576 x 6 = 3456.
    EXPECT_EQ(channel.porta_target, 576);
    EXPECT_EQ(channel.pitch, 0);
    EXPECT_EQ(channel.volume, 0);
    EXPECT_EQ(channel.pan, 0);
    EXPECT_EQ(channel.trigger_countdown, 0x7fffffff);
    EXPECT_EQ(channel.cut_countdown, 0x7fffffff);
    // Each channel gets its own copy of the module's echo settings, even though its fx chain holds
    // no echo node.
    EXPECT_EQ(channel.echo_delay, 10);
    EXPECT_EQ(channel.echo_feedback, 20);
    EXPECT_EQ(channel.echo_mix, 30);
    EXPECT_EQ(channel.echo_cross, 40);
  }

  const KV3Position position = KV3_GetPosition(engine.get());
  EXPECT_EQ(position.order, 0);
  EXPECT_EQ(position.pattern, 2);
  EXPECT_EQ(position.row, 0);
  EXPECT_EQ(position.speed, 6);
  EXPECT_EQ(position.tempo, 125);
}

// The echo has to stand behind the fetch node, because it works on the frames the fetch node
// brings in. Only channel 2 has a 0 byte, so the other three keep a bare fetch node.
TEST(NewEngine, EchoFlagAddsAKindOneEchoBehindTheFetchNode) {
  ModuleSpec file = empty_song(4, {64}, {0});
  file.echo = EchoSpec{};
  file.echo->channel_bytes = {1, 1, 0, 1};  // 0: echo from the start
  const ModulePtr module = load(file);
  const EnginePtr engine = new_engine(module.get());
  for (int index = 0; index < 4; ++index) {
    KV3Channel& channel = engine->channels[index];
    EXPECT_TRUE(dsp_list_empty(&channel.instr_chain)) << index;
    const std::vector<int32_t> expected =
        index == 2 ? std::vector<int32_t>{DSPTYPE_FETCHINSTR, DSPTYPE_ECHO}
                   : std::vector<int32_t>{DSPTYPE_FETCHINSTR};
    EXPECT_EQ(node_types(&channel.fx_chain), expected) << index;
  }
  int32_t kind = 0;
  EXPECT_EQ(dsp_list_get_attr(&engine->channels[2].fx_chain, DSPTAG_ECHOKIND, &kind), 1);
  EXPECT_EQ(kind, 1);
}

// One channel is fed and its fetch node is pulled by hand, without the mixer. A fetch node tied to
// another channel's chain would not return this frame, and the unequal sides would reveal a left
// and right swap.
TEST(NewEngine, FetchNodeOfEveryChannelPullsItsOwnInstrumentChain) {
  const ModulePtr module = load(empty_song(2, {64}, {0}));
  const EnginePtr engine = new_engine(module.get());
  feed_channel(&engine->channels[1], constant_node({123, -45}), KV3_GAIN_UNITY, KV3_GAIN_UNITY);
  Frame16 frames[3] = {};
  // The module has no echo on this channel, so the last node of the fx chain is the fetch node
  // itself.
  DspNode* fetch = dsp_list_last(&engine->channels[1].fx_chain);
  EXPECT_EQ(fetch->process(fetch, frames, 3), 1);
  for (const Frame16& frame : frames) {
    EXPECT_EQ(frame.left, 123);
    EXPECT_EQ(frame.right, -45);
  }
}

TEST(NewEngine, FailedAllocationsReturnNullAndLeakNothing) {
  const ModulePtr module = load(empty_song(4, {64}, {0}));
  // engine, accum, scratch, echo switch list, channels, then one fetch node per channel.
  kv3::alloc_reset_counters();
  KV3_DisposeEngine(KV3_NewEngine(module.get(), 44100, 1024));
  const std::size_t calls = kv3::alloc_calls();
  EXPECT_EQ(calls, 9u);
  EXPECT_EQ(kv3::alloc_live_blocks(), 0);
  for (std::size_t fail = 1; fail <= calls; ++fail) {
    kv3::alloc_reset_counters();
    kv3::alloc_fail_at(fail);
    EXPECT_EQ(KV3_NewEngine(module.get(), 44100, 1024), nullptr) << "failing call " << fail;
    EXPECT_EQ(kv3::alloc_live_blocks(), 0) << "failing call " << fail;
  }
  kv3::alloc_reset_counters();
}

TEST(NewEngine, FailedEchoLeavesTheChannelWithoutEchoButOtherFailuresRefuse) {
  ModuleSpec file = empty_song(4, {64}, {0});
  file.echo = EchoSpec{};
  file.echo->channel_bytes = {0, 1, 0, 1};
  const ModulePtr module = load(file);
  // engine, accum, scratch, echo switch list, channels; fetch 0, echo 0 (node, ring); fetch 1;
  // fetch 2, echo 2 (node, ring); fetch 3.
  struct Case {
    std::size_t fail;
    bool created;
    bool echo0;
    bool echo2;
  };
  const Case cases[] = {
      {1, false, false, false}, {2, false, false, false}, {3, false, false, false},
      {4, false, false, false}, {5, false, false, false}, {6, false, false, false},
      {7, true, false, true},   {8, true, false, true},   {9, false, false, false},
      {10, false, false, false}, {11, true, true, false}, {12, true, true, false},
      {13, false, false, false}, {14, true, true, true},
  };
  for (const Case& c : cases) {
    kv3::alloc_reset_counters();
    kv3::alloc_fail_at(c.fail);
    KV3Engine* engine = KV3_NewEngine(module.get(), 44100, 256);
    EXPECT_EQ(engine != nullptr, c.created) << "failing call " << c.fail;
    if (engine != nullptr) {
      EXPECT_EQ(node_types(&engine->channels[0].fx_chain).size(), c.echo0 ? 2u : 1u) << c.fail;
      EXPECT_EQ(node_types(&engine->channels[2].fx_chain).size(), c.echo2 ? 2u : 1u) << c.fail;
      KV3_DisposeEngine(engine);
    }
    EXPECT_EQ(kv3::alloc_live_blocks(), 0) << "failing call " << c.fail;
  }
  kv3::alloc_reset_counters();
}

TEST(DisposeEngine, AcceptsNull) { KV3_DisposeEngine(nullptr); }

TEST(DisposeEngine, DisposesEveryNodeOnceAndFreesEverything) {
  const ModulePtr module = load(empty_song(4, {64}, {0}));
  kv3::alloc_reset_counters();
  KV3Engine* engine = KV3_NewEngine(module.get(), 44100, 1024);
  ASSERT_NE(engine, nullptr);
  int32_t disposals[4][2] = {};
  for (int index = 0; index < 4; ++index) {
    ProbeNode* instr = constant_node({0, 0});
    instr->disposed = &disposals[index][0];
    feed_channel(&engine->channels[index], instr, 0, 0);
    ProbeNode* fx = constant_node({0, 0});
    fx->disposed = &disposals[index][1];
    dsp_list_add_tail(&engine->channels[index].fx_chain, &fx->node);
  }
  // The engine's five blocks, the fetch nodes and the probes.
  EXPECT_EQ(kv3::alloc_live_blocks(), 5 + 4 + 8);
  KV3_DisposeEngine(engine);
  for (int index = 0; index < 4; ++index) {
    EXPECT_EQ(disposals[index][0], 1) << index;
    EXPECT_EQ(disposals[index][1], 1) << index;
  }
  EXPECT_EQ(kv3::alloc_live_blocks(), 0);
  kv3::alloc_reset_counters();
}

// ---------------------------------------------------------------------------------------------
// Master gain

TEST(SetVolume, GainAndClipLimitFollowStepAndChannelCount) {
  struct Case {
    uint16_t channels;
    int32_t step;
    int32_t gain;
    int32_t clip_limit;
  };
  // Six steps double the gain, and it is divided by the channel count after scaling. Step 16
  // scales 65536 to 416128, which over 6 channels gives 69354; scaling the already rounded 10922
  // would give about 69350. The clip limit is 0x7fffffff / gain, rounded down. From step -85 down
  // the gain is 0, and the limit is set to 0x7fffffff, as there is nothing to divide by.
  const Case cases[] = {
      {4, 0, 16384, 131071},      {4, 16, 104032, 20642},    {4, -1, 14596, 147128},
      {4, -6, 8192, 262143},      {4, -85, 0, 0x7fffffff},   {4, -86, 0, 0x7fffffff},
      {6, 0, 10922, 196620},      {6, 16, 69354, 30964},     {6, -1, 9731, 220684},
      {6, -6, 5461, 393240},      {6, -85, 0, 0x7fffffff},
      {8, 0, 8192, 262143},       {8, 16, 52016, 41285},     {8, -1, 7298, 294256},
      {8, -6, 4096, 524287},      {8, -85, 0, 0x7fffffff},
  };
  for (const Case& c : cases) {
    const ModulePtr module = load(empty_song(c.channels, {64}, {0}));
    const EnginePtr engine = new_engine(module.get(), 16);
    // Creation must leave the same gain and limit as an explicit step 0, so the values are checked
    // before KV3_SetVolume can overwrite them.
    if (c.step == 0) {
      EXPECT_EQ(engine->gain, c.gain) << c.channels << " channels at creation";
      EXPECT_EQ(engine->clip_limit, c.clip_limit) << c.channels << " channels at creation";
    }
    KV3_SetVolume(engine.get(), c.step);
    EXPECT_EQ(engine->gain, c.gain) << c.channels << " channels, step " << c.step;
    EXPECT_EQ(engine->clip_limit, c.clip_limit) << c.channels << " channels, step " << c.step;
  }
}

// ---------------------------------------------------------------------------------------------
// Mixing loop

TEST(Mix, CountZeroDoesNothing) {
  // A new engine has tick_left 0, which means a tick is due at once. A request for no frames must
  // still not run it: tick and row stay at 0, and the output buffer is not written.
  const ModulePtr module = load(empty_song(4, {64}, {0}));
  const EnginePtr engine = new_engine(module.get());
  Frame16 out[1] = {{111, 222}};
  EXPECT_EQ(KV3_Mix(engine.get(), 0, out), 0u);
  EXPECT_EQ(out[0].left, 111);
  EXPECT_EQ(out[0].right, 222);
  EXPECT_EQ(engine->tick_left, 0);
  EXPECT_EQ(engine->tick, 0);
  EXPECT_EQ(engine->row, 0);
}

// At tempo 125 a tick lasts 44100 x 2.5 / 125 = 882 frames. The call mixes one whole tick and 118
// frames of the second, leaving 882 - 118 = 764. The row already reads 1 because the position
// moves on as soon as a row has been processed, in the row's first tick.
TEST(Mix, FirstThousandFramesRunTwoTicksAndLeave764) {
  const ModulePtr module = load(empty_song(4, {64}, {0}));
  const EnginePtr engine = new_engine(module.get());
  std::vector<int32_t> requests;
  ProbeNode* node = constant_node({1, 1});
  node->requests = &requests;
  // Gains of 0 do not keep the chain from being pulled, and this test looks at the sizes of the
  // pulls, not at the sound.
  feed_channel(&engine->channels[0], node, 0, 0);
  std::vector<Frame16> out(1000);
  EXPECT_EQ(KV3_Mix(engine.get(), 1000, out.data()), 1000u);
  EXPECT_EQ(engine->tick_left, 764);
  EXPECT_EQ(engine->tick, 2);
  EXPECT_EQ(engine->row, 1);
  EXPECT_EQ(requests, (std::vector<int32_t>{882, 118}));
  // The rest of that tick, then whole ticks: runs never cross a tick boundary.
  requests.clear();
  out.resize(2000);
  EXPECT_EQ(KV3_Mix(engine.get(), 2000, out.data()), 2000u);
  // 764 frames finish the open tick, 882 fill the next and 354 begin a third, which is left with
  // 882 - 354 = 528.
  EXPECT_EQ(requests, (std::vector<int32_t>{764, 882, 354}));
  EXPECT_EQ(engine->tick_left, 528);
}

TEST(Mix, AddsEveryActiveChannelWithItsGains) {
  const ModulePtr module = load(empty_song(4, {64}, {0}));
  const EnginePtr engine = new_engine(module.get());
  // Gains count in units of 1/16384, so 0x2000 is a half and 0x6000 is one and a half: 1000
  // becomes 500 and -2000 becomes -3000.
  feed_channel(&engine->channels[0], constant_node({1000, -2000}), 0x2000, 0x6000);
  feed_channel(&engine->channels[2], constant_node({-3, 7}), 0x2000, -0x4000);
  // Not active: never pulled, adds nothing.
  std::vector<int32_t> silent_requests;
  ProbeNode* silent = constant_node({30000, 30000});
  silent->requests = &silent_requests;
  feed_channel(&engine->channels[3], silent, KV3_GAIN_UNITY, KV3_GAIN_UNITY);
  // Has to come after feed_channel(), which sets the flag to 1.
  engine->channels[3].active = 0;
  hold_tick(engine.get(), 100);

  Frame16 out[5] = {};
  EXPECT_EQ(KV3_Mix(engine.get(), 5, out), 5u);
  EXPECT_TRUE(silent_requests.empty());
  for (int index = 0; index < 5; ++index) {
    // 500 + ((-3 x 0x2000) >> 14 = -2); -3000 + ((7 x -0x4000) >> 14 = -7).
    EXPECT_EQ(engine->accum[index].left, 498) << index;
    EXPECT_EQ(engine->accum[index].right, -3007) << index;
    // Master gain 16384: (498 x 16384) >> 16 = 124; (-3007 x 16384) >> 16 = -752.
    EXPECT_EQ(out[index].left, 124) << index;
    EXPECT_EQ(out[index].right, -752) << index;
  }
  EXPECT_EQ(engine->tick_left, 95);
}

// A chain that returns 0 has still delivered its last frames, so they must be added before the
// channel is switched off. The first call gives 100 + 5 = 105 and -100 + 6 = -94; the second no
// longer pulls the ended chain and gives 5 and 6.
TEST(Mix, ChainResultBecomesTheActiveFlagAfterItsFramesAreAdded) {
  const ModulePtr module = load(empty_song(2, {64}, {0}));
  const EnginePtr engine = new_engine(module.get());
  KV3_SetVolume(engine.get(), 6);  // gain 65536: output equals the accumulators
  std::vector<int32_t> ending_requests;
  ProbeNode* ending = constant_node({100, -100}, 0);
  ending->requests = &ending_requests;
  feed_channel(&engine->channels[0], ending, KV3_GAIN_UNITY, KV3_GAIN_UNITY);
  feed_channel(&engine->channels[1], constant_node({5, 6}, 1), KV3_GAIN_UNITY, KV3_GAIN_UNITY);
  hold_tick(engine.get(), 100);

  Frame16 out[4] = {};
  EXPECT_EQ(KV3_Mix(engine.get(), 4, out), 4u);
  EXPECT_EQ(engine->channels[0].active, 0);
  EXPECT_EQ(engine->channels[1].active, 1);
  EXPECT_EQ(out[3].left, 105);
  EXPECT_EQ(out[3].right, -94);
  EXPECT_EQ(KV3_Mix(engine.get(), 4, out), 4u);
  EXPECT_EQ(ending_requests, std::vector<int32_t>{4});
  EXPECT_EQ(out[0].left, 5);
  EXPECT_EQ(out[0].right, 6);
}

// Sets channel c's constant frame so that the 8 channels together add up to `left` and
// `right` in the accumulators; each channel adds between -32768 and 32768.
void drive_accumulators(KV3Engine* engine, int32_t left, int32_t right) {
  // Each channel takes as much of the remaining value as it can carry, and later channels get what
  // is left. 41286 becomes 32768 on channel 0, 8518 on channel 1 and 0 on the other six.
  int32_t left_rest = left;
  int32_t right_rest = right;
  for (int index = 0; index < 8; ++index) {
    const int32_t left_part = left_rest > 32768 ? 32768 : left_rest < -32768 ? -32768 : left_rest;
    const int32_t right_part =
        right_rest > 32768 ? 32768 : right_rest < -32768 ? -32768 : right_rest;
    left_rest -= left_part;
    right_rest -= right_part;
    // +32768 is -32768 at gain -1.0.
    const bool left_flip = left_part == 32768;
    const bool right_flip = right_part == 32768;
    // A 16-bit frame cannot hold +32768, so that part is stored as -32768 and its gain is negated,
    // which multiplies back to +32768.
    const Frame16 frame{static_cast<int16_t>(left_flip ? -32768 : left_part),
                        static_cast<int16_t>(right_flip ? -32768 : right_part)};
    feed_channel(&engine->channels[index], constant_node(frame),
                 static_cast<int16_t>(left_flip ? -KV3_GAIN_UNITY : KV3_GAIN_UNITY),
                 static_cast<int16_t>(right_flip ? -KV3_GAIN_UNITY : KV3_GAIN_UNITY));
  }
  // A remainder means that the value lies beyond 8 x 32768 = 262144 on one side. The assertion
  // leaves this helper but not the calling test, which goes on with its own checks.
  ASSERT_EQ(left_rest, 0);
  ASSERT_EQ(right_rest, 0);
}

TEST(Mix, ClipsBeyondTheClipLimitToPlusMinus32767) {
  struct Case {
    int32_t step;   // master level on 8 channels
    int32_t value;  // accumulator value, left; the right side gets -value
    int16_t left;
    int16_t right;
  };
  // Up to the limit, output is (value x gain) >> 16, and the shift rounds down: 262143 x 8192
  // gives 32767, the negative value -32768. One step past the limit both sides are set to plus or
  // minus 32767, so the right side moves from -32768 to -32767. At step 16, a value of 100 gives
  // 79 and -100 gives -80 by the same rounding.
  const Case cases[] = {
      // step 0: gain 8192, clip_limit 262143
      {0, 262143, 32767, -32768},
      {0, 262144, 32767, -32767},
      {0, 1000, 125, -125},
      {0, 1, 0, -1},
      {0, 0, 0, 0},
      // step 16: gain 52016, clip_limit 41285
      {16, 41285, 32767, -32768},
      {16, 41286, 32767, -32767},
      {16, 100, 79, -80},
      // step 24: gain 131072, clip_limit 16383, whose product is below 32767
      {24, 16383, 32766, -32766},
      {24, 16384, 32767, -32767},
      // step -85: gain 0, clip_limit 0x7fffffff: silence
      {-85, 262144, 0, 0},
  };
  for (const Case& c : cases) {
    const ModulePtr module = load(empty_song(8, {64}, {0}));
    // A fresh engine for each case, because drive_accumulators() appends nodes and a second call
    // would stack them on the old chains.
    const EnginePtr engine = new_engine(module.get());
    KV3_SetVolume(engine.get(), c.step);
    drive_accumulators(engine.get(), c.value, -c.value);
    hold_tick(engine.get(), 10);
    Frame16 out[2] = {};
    EXPECT_EQ(KV3_Mix(engine.get(), 2, out), 2u);
    EXPECT_EQ(engine->accum[1].left, c.value);
    EXPECT_EQ(out[1].left, c.left) << "step " << c.step << ", value " << c.value;
    EXPECT_EQ(out[1].right, c.right) << "step " << c.step << ", value " << -c.value;
  }
}

// ---------------------------------------------------------------------------------------------
// Tick scheduler

TEST(TickScheduler, TickLengthFollowsTempoWithCarriedRemainder) {
  struct Case {
    int32_t tempo;
    std::vector<int32_t> frames;
  };
  // A tick lasts 44100 x 2.5 / tempo frames, and the fraction is carried on. Tempo 128 gives about
  // 861.33: the carried parts pass a whole frame at the fourth tick and again at the seventh,
  // which are 862 long. Dropping the remainder would make the song run fast.
  const Case cases[] = {
      {125, {882, 882, 882, 882, 882, 882, 882}},
      {128, {861, 861, 861, 862, 861, 861, 862}},
      {32, {3445, 3445, 3445, 3446, 3445, 3445, 3446}},
      {255, {432, 432, 433, 432, 432, 433, 432}},
  };
  for (const Case& c : cases) {
    const ModulePtr module = load(empty_song(4, {64}, {0}));
    const EnginePtr engine = new_engine(module.get());
    // Row 0 of this song is empty, so the tempo written here is not replaced when the first tick
    // processes the row.
    engine->tempo = c.tempo;
    std::vector<int32_t> frames;
    for (std::size_t tick = 0; tick < c.frames.size(); ++tick) {
      run_tick(engine.get());
      frames.push_back(engine->tick_left);
    }
    EXPECT_EQ(frames, c.frames) << "tempo " << c.tempo;
  }
}

// Commands are applied before the tick length is worked out, so the first tick already uses tempo
// 140. Speed 3 then wraps the tick counter on the third run.
TEST(TickScheduler, SpeedAndTempoOfARowGovernThatRow) {
  ModuleSpec file = empty_song(4, {64}, {0});
  file.patterns[0].cell(0, 0) = effect(15, 3);
  file.patterns[0].cell(0, 1) = effect(15, 140);
  const ModulePtr module = load(file);
  const EnginePtr engine = new_engine(module.get());
  std::vector<int32_t> frames;
  std::vector<int32_t> ticks;
  for (int tick = 0; tick < 4; ++tick) {
    run_tick(engine.get());
    frames.push_back(engine->tick_left);
    ticks.push_back(engine->tick);
  }
  EXPECT_EQ(engine->speed, 3);
  EXPECT_EQ(engine->tempo, 140);
  // At tempo 140 a tick is 787.5 frames. The extra frame is expected on the third tick, not on the
  // second where two halves first add up, so the pattern is not a plain 787, 788 alternation.
  EXPECT_EQ(frames, (std::vector<int32_t>{787, 787, 788, 787}));
  EXPECT_EQ(ticks, (std::vector<int32_t>{1, 2, 0, 1}));
  EXPECT_EQ(engine->row, 2);  // the fourth tick started row 1
  EXPECT_EQ(engine->volume_max, 192);
  EXPECT_EQ(engine->pitch_max, 2592);
}

// Columns are read left to right and channels in rising order, and the last write wins. Speed goes
// 3, 4, 5, 31 and tempo goes 200, 150. The two are kept apart: a later speed does not disturb an
// earlier tempo.
TEST(TickScheduler, LaterColumnsAndChannelsOverrideTheSpeedAndTempo) {
  ModuleSpec file = empty_song(4, {64}, {0});
  file.patterns[0].cell(0, 0) = effect(15, 3, 15, 4);
  file.patterns[0].cell(0, 1) = effect(15, 200, 15, 5);
  file.patterns[0].cell(0, 2) = effect(1, 2, 15, 150);
  file.patterns[0].cell(0, 3) = effect(15, 31, 14, 0x15);
  const ModulePtr module = load(file);
  const EnginePtr engine = new_engine(module.get());
  run_tick(engine.get());
  EXPECT_EQ(engine->speed, 31);
  EXPECT_EQ(engine->tempo, 150);
  EXPECT_EQ(engine->row_delay, 0);
}

TEST(TickScheduler, SpeedTempoParameterRanges) {
  struct Case {
    uint8_t param;
    int32_t speed, tempo, row_delay;
  };
  // Parameters 1 to 31 set the speed and 32 to 255 the tempo. 0 changes neither; it puts the
  // largest row delay in place, which is how a stopped song is represented.
  const Case cases[] = {
      {0, 6, 125, 0x7fffffff}, {1, 1, 125, 0}, {31, 31, 125, 0}, {32, 6, 32, 0},
      {255, 6, 255, 0},
  };
  for (const Case& c : cases) {
    ModuleSpec file = empty_song(4, {64}, {0});
    file.patterns[0].cell(0, 2) = effect(15, c.param);
    const ModulePtr module = load(file);
    const EnginePtr engine = new_engine(module.get());
    run_tick(engine.get());
    EXPECT_EQ(engine->speed, c.speed) << "parameter " << int{c.param};
    EXPECT_EQ(engine->tempo, c.tempo) << "parameter " << int{c.param};
    EXPECT_EQ(engine->row_delay, c.row_delay) << "parameter " << int{c.param};
  }
}

TEST(TickScheduler, SlideStageClampsEveryTick) {
  struct Case {
    const char* name;
    int32_t volume, volume_slide, pan, pan_slide, pitch, pitch_slide, porta_slide;
    int16_t porta_target;
    int32_t volume_after, pan_after, pitch_after;
  };
  // At speed 6: volume 0..384, pan -768..768, pitch 576..5184.
  const Case cases[] = {
      {"inside", 100, 6, 0, -12, 2304, 6, 0, 576, 106, -12, 2310},
      {"above the maximum", 380, 10, 760, 20, 5180, 10, 0, 576, 384, 768, 5184},
      {"below the minimum", 3, -10, -760, -20, 580, -10, 0, 576, 0, -768, 576},
      {"pitch 0 rises to C of octave 1", 0, 0, 0, 0, 0, 0, 0, 576, 0, 0, 576},
      {"portamento up stops at the target", 0, 0, 0, 0, 2300, 0, 6, 384, 0, 0, 2304},
      {"portamento down stops at the target", 0, 0, 0, 0, 2310, 0, -24, 384, 0, 0, 2304},
      {"portamento then slide", 0, 0, 0, 0, 2280, 3, 12, 384, 0, 0, 2295},
  };
  // Portamento runs before the pitch slide and stops at porta_target x speed. Going up, 2300 + 6
  // would be 2306 and is held at 384 x 6 = 2304. In the last case 2280 + 12 = 2292, still short of
  // the target, and the slide of 3 then gives 2295.
  for (const Case& c : cases) {
    const ModulePtr module = load(empty_song(4, {64}, {0}));
    const EnginePtr engine = new_engine(module.get());
    // At tick 0 a row would start, clearing the slides and rescaling the values. Any later tick
    // within the row leaves just the slide stage to observe.
    engine->tick = 1;  // not a row boundary
    KV3Channel& channel = engine->channels[1];
    channel.volume = c.volume;
    channel.volume_slide = static_cast<int16_t>(c.volume_slide);
    channel.pan = c.pan;
    channel.pan_slide = static_cast<int16_t>(c.pan_slide);
    channel.pitch = c.pitch;
    channel.pitch_slide = static_cast<int16_t>(c.pitch_slide);
    channel.porta_slide = static_cast<int16_t>(c.porta_slide);
    channel.porta_target = c.porta_target;
    EXPECT_EQ(run_tick(engine.get()), 0);
    EXPECT_EQ(channel.volume, c.volume_after) << c.name;
    EXPECT_EQ(channel.pan, c.pan_after) << c.name;
    EXPECT_EQ(channel.pitch, c.pitch_after) << c.name;
    // The slide amount survives the tick, so it is applied again on the next one until a row start
    // clears it.
    EXPECT_EQ(channel.volume_slide, c.volume_slide) << c.name;
  }
}

// Global volume is not multiplied by the speed: its range is 0 to 64 and the slide is added as it
// stands, even at speed 6.
TEST(TickScheduler, GlobalVolumeSlidesWithinZeroTo64) {
  struct Case {
    int16_t volume, slide, expected;
  };
  const Case cases[] = {{40, 5, 45}, {60, 10, 64}, {3, -5, 0}, {64, 0, 64}};
  for (const Case& c : cases) {
    const ModulePtr module = load(empty_song(4, {64}, {0}));
    const EnginePtr engine = new_engine(module.get());
    engine->tick = 1;
    engine->global_volume = c.volume;
    engine->global_volume_slide = c.slide;
    run_tick(engine.get());
    EXPECT_EQ(engine->global_volume, c.expected) << c.volume << " + " << c.slide;
  }
}

TEST(TickScheduler, RowStartResetsTheRowAndRescalesToTheNewSpeed) {
  ModuleSpec file = empty_song(4, {64}, {0});
  // The speed command sits on the last channel while channel 0 is checked, so the values can be
  // scaled up again only after the commands of the whole row have been read.
  file.patterns[0].cell(0, 3) = effect(15, 3);
  const ModulePtr module = load(file);
  const EnginePtr engine = new_engine(module.get());
  KV3Channel& channel = engine->channels[0];
  channel.volume = 380;
  channel.volume_slide = 3;  // slides first: 383, then 383 / 6 = 63
  channel.pan = -767;        // -767 / 6 = -127
  channel.pitch = 2300;
  channel.porta_slide = 6;   // stops at 384 x 6 = 2304, then 384
  channel.porta_target = 384;
  channel.pitch_slide = 0;
  channel.pan_slide = 0;
  channel.arp[1] = 5;
  channel.arp[2] = 7;
  channel.vib_depth = 9;
  channel.vib_speed = 4;
  engine->global_volume_slide = 2;
  engine->arp_tick = 2;

  // The order within this tick matters: slide, divide by the old speed 6, read the row, multiply
  // by the new speed 3. Volume goes 380, 383, 63, 189. Both the slide and the remainder of the
  // division are settled before the new speed applies.
  run_tick(engine.get());
  EXPECT_EQ(channel.volume, 63 * 3);
  // The division drops the fraction towards zero: -767 / 6 is -127 and not -128, which leaves
  // -381.
  EXPECT_EQ(channel.pan, -127 * 3);
  EXPECT_EQ(channel.pitch, 384 * 3);
  EXPECT_EQ(channel.volume_slide, 0);
  EXPECT_EQ(channel.pan_slide, 0);
  EXPECT_EQ(channel.pitch_slide, 0);
  EXPECT_EQ(channel.porta_slide, 0);
  EXPECT_EQ(channel.arp[1], 0);
  EXPECT_EQ(channel.arp[2], 0);
  EXPECT_EQ(channel.vib_depth, 0);
  EXPECT_EQ(channel.vib_speed, 0);
  EXPECT_EQ(engine->global_volume, 64);
  EXPECT_EQ(engine->global_volume_slide, 0);
  EXPECT_EQ(engine->arp_tick, 1);  // cleared, then advanced at the end of the tick
  EXPECT_EQ(engine->volume_max, 192);
  EXPECT_EQ(engine->pan_min, -384);
  EXPECT_EQ(engine->pan_max, 384);
  EXPECT_EQ(engine->pitch_min, 288);
  EXPECT_EQ(engine->pitch_max, 2592);
}

TEST(TickScheduler, ArpTickCyclesThroughThreeSteps) {
  const ModulePtr module = load(empty_song(4, {64}, {0}));
  const EnginePtr engine = new_engine(module.get());
  std::vector<int32_t> steps;
  for (int tick = 0; tick < 8; ++tick) {
    run_tick(engine.get());
    steps.push_back(engine->arp_tick);
  }
  // Each row start clears it before it advances: rows of 6 ticks.
  EXPECT_EQ(steps, (std::vector<int32_t>{1, 2, 0, 1, 2, 0, 1, 2}));
}

TEST(TickScheduler, PendingPositionChangesAtARowStart) {
  // Patterns of 4, 64 and 8 rows, played in that order.
  struct Case {
    const char* name;
    int32_t order, row;              // position at the row start
    int32_t jump, brk, loop;         // pending requests, -1 none
    int32_t loop_order, loop_row;
    int32_t song_end;
    int32_t order_after, row_after;  // after the row was processed and the row advanced
    int32_t row_delay_after;
  };
  // A loop wins over a jump, and a jump over the order step of a break. A break at row 0 stays on
  // its pattern, as the row advance has already moved there. The row expected is one past the row
  // played: a break to 80 is cut to row 63 of the 64-row pattern, and the advance then gives order
  // 2, row 0.
  const Case cases[] = {
      {"break beyond the pattern goes to its last row", 0, 2, -1, 80, -1, 0, 0, 0, 2, 0, 0},
      {"break after the last row stays on the new pattern", 1, 0, -1, 5, -1, 0, 0, 0, 1, 6, 0},
      {"break inside a pattern moves one pattern", 0, 2, -1, 5, -1, 0, 0, 0, 1, 6, 0},
      {"break on the last order wraps without ending", 2, 3, -1, 1, -1, 0, 0, 0, 0, 2, 0},
      {"jump beyond the order count goes to order 0", 1, 7, 9, -1, -1, 0, 0, 0, 0, 1, 0},
      {"jump to the order count goes to order 0", 1, 7, 3, -1, -1, 0, 0, 0, 0, 1, 0},
      {"jump to the last order", 0, 1, 2, -1, -1, 0, 0, 0, 2, 1, 0},
      {"break to the row count goes to the last row", 0, 2, -1, 64, -1, 0, 0, 0, 2, 0, 0},
      {"jump with break does not move twice", 0, 2, 1, 3, -1, 0, 0, 0, 1, 4, 0},
      {"loop wins over jump and break", 0, 2, 1, 3, 0, 2, 5, 0, 2, 6, 0},
      {"a wrapped order list stops after the row", 0, 0, 2, -1, -1, 0, 0, 1, 2, 1,
       0x7fffffff},
  };
  for (const Case& c : cases) {
    const ModulePtr module = load(empty_song(4, {4, 64, 8}, {0, 1, 2}));
    const EnginePtr engine = new_engine(module.get());
    engine->order = c.order;
    // The order list is {0, 1, 2}, so order and pattern numbers agree and one value serves for
    // both.
    engine->pattern = c.order;
    engine->row = c.row;
    engine->jump_order = c.jump;
    engine->break_row = c.brk;
    engine->loop_jump = c.loop;
    engine->loop_order = c.loop_order;
    engine->loop_row = c.loop_row;
    engine->song_end = c.song_end;
    EXPECT_EQ(run_tick(engine.get()), 0) << c.name;
    EXPECT_EQ(engine->order, c.order_after) << c.name;
    EXPECT_EQ(engine->pattern, c.order_after) << c.name;
    EXPECT_EQ(engine->row, c.row_after) << c.name;
    EXPECT_EQ(engine->row_delay, c.row_delay_after) << c.name;
    // Requests are used up at the row start even when another one took precedence, so a jump
    // overruled by a loop does not come back on the next row.
    EXPECT_EQ(engine->jump_order, -1) << c.name;
    EXPECT_EQ(engine->break_row, -1) << c.name;
    EXPECT_EQ(engine->loop_jump, -1) << c.name;
    EXPECT_EQ(engine->song_end, 0) << c.name;
  }
}

TEST(TickScheduler, BreakTargetRowIsTheRowProcessed) {
  // Breaks to rows 64 and beyond land on row 63 of the 64-row pattern; the speed commands of
  // rows 62 and 63 show which row was processed.
  struct Case {
    int32_t break_row;
    int32_t speed;
  };
  const Case cases[] = {{80, 7}, {64, 7}, {63, 7}, {62, 5}};
  for (const Case& c : cases) {
    ModuleSpec file = empty_song(4, {4, 64}, {0, 1});
    file.patterns[1].cell(62, 2) = effect(15, 5);
    file.patterns[1].cell(63, 2) = effect(15, 7);
    const ModulePtr module = load(file);
    const EnginePtr engine = new_engine(module.get());
    // Away from row 0 the break moves on to order 1, the pattern with the speed commands. At row 0
    // it would stay on order 0.
    engine->row = 2;
    engine->break_row = c.break_row;
    run_tick(engine.get());
    EXPECT_EQ(engine->speed, c.speed) << "break to row " << c.break_row;
  }
}

// The list starts with pattern 1, so the 3-row pattern plays first and the 2-row pattern after it.
// Stepping past the last order returns to order 0 and sets song_end, which does not stop the song
// by itself; the next row start turns it into a stop.
TEST(TickScheduler, RowAdvanceWrapsTheOrderListAndMarksTheSongEnd) {
  const ModulePtr module = load(empty_song(4, {2, 3}, {1, 0}));
  const EnginePtr engine = new_engine(module.get());
  struct Step {
    int32_t order, pattern, row, song_end;
  };
  const Step expected[] = {{0, 1, 1, 0}, {0, 1, 2, 0}, {1, 0, 0, 0}, {1, 0, 1, 0},
                           {0, 1, 0, 1}};
  for (const Step& step : expected) {
    advance_row(engine.get());
    EXPECT_EQ(engine->order, step.order);
    EXPECT_EQ(engine->pattern, step.pattern);
    EXPECT_EQ(engine->row, step.row);
    EXPECT_EQ(engine->song_end, step.song_end);
  }
}

TEST(TickScheduler, PatternDelayHoldsTheRowForItsBoundaries) {
  const ModulePtr module = load(empty_song(4, {64}, {0}));
  const EnginePtr engine = new_engine(module.get());
  run_tick(engine.get());   // row 0 starts
  engine->row_delay = 2;    // as the row's pattern delay would set it
  KV3Channel& channel = engine->channels[0];
  // Set after the row has started, since a row start would clear it.
  channel.volume_slide = 1;
  // Row 0 has 5 ticks left after its first, and the delay of 2 holds it for two more rows of 6.
  // The position already reads row 1 throughout, because it moved on when row 0 was processed.
  const std::vector<int32_t> results = run_ticks(engine.get(), 5 + 12);
  EXPECT_EQ(count_of(results, 1), 0);
  EXPECT_EQ(engine->row, 1);
  EXPECT_EQ(engine->row_delay, 0);
  // Nothing is reset at a held boundary: the slide went on for all 17 ticks.
  EXPECT_EQ(channel.volume, 17);
  // The 18th tick is a real row start. It slides once more to 18 before the slide is cleared, and
  // 18 / 6 x 6 leaves the volume as it was.
  EXPECT_EQ(run_tick(engine.get()), 0);
  EXPECT_EQ(engine->row, 2);
  EXPECT_EQ(channel.volume_slide, 0);
  EXPECT_EQ(channel.volume, 18);
}

TEST(TickScheduler, DelaysUpTo15HoldAndAbove15Stop) {
  struct Case {
    int32_t row_delay;
    int stops;  // boundaries that reported the song stopped
    int32_t row;
  };
  // Each boundary takes one off the delay, and a boundary that finds more than 15 reports a stop.
  // 16 therefore stops once, falls to 15 and then holds like an ordinary delay. The stop value
  // 0x7fffffff counts down the same way but stays above 15 for any practical length of play.
  const Case cases[] = {{1, 0, 1}, {15, 0, 1}, {16, 1, 1}};
  for (const Case& c : cases) {
    const ModulePtr module = load(empty_song(4, {64}, {0}));
    const EnginePtr engine = new_engine(module.get());
    run_tick(engine.get());  // row 0 starts
    engine->row_delay = c.row_delay;
    const std::vector<int32_t> results = run_ticks(engine.get(), 5 + 6 * c.row_delay);
    EXPECT_EQ(count_of(results, 1), c.stops) << c.row_delay;
    EXPECT_EQ(engine->row_delay, 0) << c.row_delay;
    EXPECT_EQ(engine->row, c.row) << c.row_delay;
    EXPECT_EQ(run_tick(engine.get()), 0) << c.row_delay;
    EXPECT_EQ(engine->row, 2) << c.row_delay;
  }
}

// A stop and a pattern delay share the row_delay field, so a delay written later in the row
// replaces the stop.
TEST(TickScheduler, PatternDelayOverridesAStopInTheSameRow) {
  ModuleSpec file = empty_song(4, {64}, {0});
  file.patterns[0].cell(0, 0) = effect(15, 0);
  const ModulePtr module = load(file);
  const EnginePtr engine = new_engine(module.get());
  run_tick(engine.get());
  EXPECT_EQ(engine->row_delay, 0x7fffffff);
  engine->row_delay = 3;  // the pattern delay of the same row, set by its row processing
  // Five ticks finish row 0, 3 x 6 hold it and 6 x 10 play rows 1 to 10, which leaves the position
  // at row 11.
  const std::vector<int32_t> results = run_ticks(engine.get(), 5 + 3 * 6 + 6 * 10);
  EXPECT_EQ(count_of(results, 1), 0);
  EXPECT_EQ(engine->row, 11);
  EXPECT_EQ(KV3_SongStopped(engine.get()), 0);
}

TEST(TickScheduler, JumpOnTheLastRowOfTheSongPlaysItsTargetOnceThenStops) {
  const ModulePtr module = load(empty_song(4, {2, 2}, {0, 1}));
  const EnginePtr engine = new_engine(module.get());
  // Rows: order 0 rows 0, 1, then order 1 rows 0, 1; the 19th tick starts the last row.
  EXPECT_EQ(count_of(run_ticks(engine.get(), 19), 1), 0);
  // Processing the last row has already wrapped the position and set song_end, although five ticks
  // of that row are still to come.
  EXPECT_EQ(engine->song_end, 1);
  // Requested after the row has started, because a row start takes up pending requests. The sixth
  // tick from here plays order 1, row 0 and turns song_end into a stop; the twelfth is the
  // boundary that reports it.
  engine->jump_order = 1;  // as a position jump on that row would set it
  std::vector<int32_t> results = run_ticks(engine.get(), 12);
  EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(engine->order, 1);
  EXPECT_EQ(engine->row, 1);
  EXPECT_NE(KV3_SongStopped(engine.get()), 0);
}

// The jump leaves order 1 before its last row is processed, so the order list does not wrap and
// song_end stays clear. Without the jump the song would stop well within these 240 ticks, which
// are 40 rows.
TEST(TickScheduler, JumpOnAnEarlierRowLoopsTheSongForEver) {
  const ModulePtr module = load(empty_song(4, {2, 2}, {0, 1}));
  const EnginePtr engine = new_engine(module.get());
  int stops = 0;
  for (int tick = 0; tick < 240; ++tick) {
    // The results are 0 or 1, so their sum counts the stops. Once row 0 of order 1 has been
    // processed, tick and row both read 1, which is when the jump below is placed.
    stops += run_tick(engine.get());
    // A position jump to order 1 in order 1, row 0, requested each time that row is processed.
    if (engine->tick == 1 && engine->order == 1 && engine->row == 1) engine->jump_order = 1;
  }
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(engine->row_delay, 0);
  EXPECT_EQ(KV3_SongStopped(engine.get()), 0);
}

// ---------------------------------------------------------------------------------------------
// How the song ends, seen from KV3_Mix

TEST(Mix, StopsShortOneTickAfterTheBoundaryFollowingTheSongsEnd) {
  const ModulePtr module = load(empty_song(4, {2}, {0}));
  const EnginePtr engine = new_engine(module.get());
  std::vector<int32_t> requests;
  ProbeNode* node = constant_node({1000, 1000});
  node->requests = &requests;
  feed_channel(&engine->channels[0], node, KV3_GAIN_UNITY, KV3_GAIN_UNITY);
  // Filled with a non-zero frame so that silence written by the engine differs from frames left
  // untouched.
  std::vector<Frame16> out(20000, Frame16{1, 1});
  // Rows 0, 1, then row 0 again (the song's end turns into a stop), then the stop boundary
  // and one tick after it: 19 ticks of 882 frames.
  EXPECT_EQ(KV3_Mix(engine.get(), 10000, out.data()), 10000u);
  EXPECT_EQ(KV3_SongStopped(engine.get()), 0);
  // The whole run is 19 x 882 = 16758 frames and 10000 are already delivered, so this call returns
  // 6758. The rest of the requested buffer must be cleared, overwriting what the first call left
  // there.
  EXPECT_EQ(KV3_Mix(engine.get(), 20000, out.data()), 16758u - 10000u);
  EXPECT_NE(KV3_SongStopped(engine.get()), 0);
  for (std::size_t index = 6758; index < out.size(); ++index) {
    ASSERT_EQ(out[index].left, 0) << index;
    ASSERT_EQ(out[index].right, 0) << index;
  }
  const KV3Position position = KV3_GetPosition(engine.get());
  EXPECT_EQ(position.order, 0);
  EXPECT_EQ(position.row, 1);
  // Stopped: every later row boundary ends the call the same way; the chain is still pulled.
  requests.clear();
  // The last call ended after the first tick of a held row. Five ticks finish that row and the
  // sixth is the next boundary, after which the call ends short again.
  EXPECT_EQ(KV3_Mix(engine.get(), 20000, out.data()), 6u * 882u);
  EXPECT_EQ(requests, (std::vector<int32_t>{882, 882, 882, 882, 882, 882}));
  // No row boundary falls within the next 100 frames, so a short request is served in full even
  // though the song is stopped.
  EXPECT_EQ(KV3_Mix(engine.get(), 100, out.data()), 100u);
}

TEST(Mix, SpeedCommandZeroStopsOneRowLater) {
  ModuleSpec file = empty_song(4, {64}, {0});
  file.patterns[0].cell(10, 1) = effect(15, 0);
  const ModulePtr module = load(file);
  // The capacity is raised to match the single 60000-frame request below. The song stops after 67
  // x 882 = 59094 frames, inside that request.
  const EnginePtr engine = new_engine(module.get(), 60000);
  std::vector<Frame16> out(60000);
  // Rows 0..10 (66 ticks), the stop boundary, one tick.
  EXPECT_EQ(KV3_Mix(engine.get(), 60000, out.data()), 67u * 882u);
  // The command on row 10 stops the song at the boundary after it, with the position already moved
  // on to row 11, a row that is not processed.
  EXPECT_EQ(engine->row, 11);
  EXPECT_NE(KV3_SongStopped(engine.get()), 0);
}

}  // namespace
