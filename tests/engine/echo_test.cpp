// Echo management through the engine: which channels carry an echo of which kind after the
// echo commands, and which parameters reach the nodes. A channel's chain is pulled directly
// after the ticks, so each channel's echo can be heard on its own: every note is a constant
// 10000 at centre panning, so before the first repeat the output is 10000 x dry / 256, and
// each repeat steps it at a multiple of the delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/player.h"
#include "engine/player_internal.h"
#include "tests/engine/playing_module.h"
#include "tests/support/alloc_testing.h"
#include "tests/support/module_fixtures.h"

using namespace kv3;
using namespace writer;

namespace {

constexpr uint32_t MIX_RATE = 44100;
constexpr int32_t SPEED = 6;

// `channels` channels; one pattern of 4 rows; a looped 64-frame sample of constant 10000
// sounding at its own rate on C-4. `echo_at_start` lists the channels whose echo flag is set.
// The module's echo settings (delay 10 units = 882 frames, feedback 128, mix 64, cross 255)
// differ from an echo node's construction values (delay 64 units, mix 128).
ModuleSpec echo_module(uint16_t channels, const std::vector<int>& echo_at_start) {
  ModuleSpec tune = minimal_module();
  tune.num_channels = channels;
  tune.patterns[0].num_rows = 4;
  tune.samples[0] = sample16(std::vector<int32_t>(64, 10000));
  tune.instruments[0].base_rate = MIX_RATE;
  tune.instruments[0].flags = 1;
  tune.instruments[0].loop_start = 0;
  tune.instruments[0].loop_length = 64;
  EchoSpec echo;
  echo.channel_bytes.assign(channels, 1);
  for (int channel : echo_at_start) echo.channel_bytes[static_cast<std::size_t>(channel)] = 0;
  echo.delay = 10;
  echo.feedback = 128;
  echo.mix = 64;
  echo.cross = 255;
  tune.echo = echo;
  return tune;
}

class Playing : public PlayingModule {
 public:
  using PlayingModule::PlayingModule;

  int32_t kind(int index) { return channel_echo_kind(&channel(index)); }

  int nodes(int index) {
    int count = 0;
    DspList* chain = &channel(index).fx_chain;
    for (DspNode* node = dsp_list_first(chain); node->succ != nullptr; node = node->succ) ++count;
    return count;
  }

  // Pulls `frames` frames from the end of the channel's effect chain, as the mixer does, and
  // returns the left side as runs of equal values: (first frame, value). The right side must
  // equal the left throughout (the input is centred and equal on both sides).
  std::vector<std::pair<int, int>> runs(int index, int frames) {
    std::vector<Frame16> buffer(static_cast<std::size_t>(frames));
    DspNode* last = dsp_list_last(&channel(index).fx_chain);
    last->process(last, buffer.data(), frames);
    std::vector<std::pair<int, int>> result;
    for (int frame = 0; frame < frames; ++frame) {
      const Frame16& f = buffer[static_cast<std::size_t>(frame)];
      EXPECT_EQ(f.left, f.right) << "frame " << frame;
      if (result.empty() || result.back().second != f.left) result.emplace_back(frame, f.left);
    }
    return result;
  }
};

using Runs = std::vector<std::pair<int, int>>;

constexpr int LISTEN_FRAMES = 2000;
// Without echo: the plain note.
const Runs DRY = {{0, 10000}};
// An echo with its construction values: dry 128, first repeat only after 5645 frames.
const Runs CONSTRUCTION = {{0, 5000}};
// An echo with the module's settings: dry 192; repeats at 882 and 1764 frames.
const Runs MODULE_SETTINGS = {{0, 7500}, {882, 8750}, {1764, 9370}};

// ---------------------------------------------------------------------------------------------
// Effect 31 on channel 0 of a two-channel module, after a set-up row.

struct SwitchCase {
  const char* name;
  std::vector<int> echo_at_start;  // kind 1 echoes from the module's flags
  CellSpec setup0;                 // row 0, channels 0 and 1
  CellSpec setup1;
  uint8_t param;  // effect 31 on channel 0, row 1
  int32_t kind0;  // echo kinds afterwards
  int32_t kind1;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class EchoSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(EchoSwitch, AddsAndRemovesByKind) {
  const SwitchCase& c = GetParam();
  ModuleSpec tune = echo_module(2, c.echo_at_start);
  tune.patterns[0].cell(0, 0) = c.setup0;
  tune.patterns[0].cell(0, 1) = c.setup1;
  tune.patterns[0].cell(1, 0) = effect(31, c.param);
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  playing.ticks(SPEED + 1);
  EXPECT_EQ(playing.kind(0), c.kind0);
  EXPECT_EQ(playing.kind(1), c.kind1);
  // The fetch-instrument node, plus the echo node when there is one.
  EXPECT_EQ(playing.nodes(0), c.kind0 > 0 ? 2 : 1);
  EXPECT_EQ(playing.nodes(1), c.kind1 > 0 ? 2 : 1);
}

const CellSpec NO_CELL{};
const CellSpec OWN_ECHO = effect(31, 0x20);  // a kind 2 echo on row 0

INSTANTIATE_TEST_SUITE_P(
    Cases, EchoSwitch,
    ::testing::Values(
        SwitchCase{"AddKind1ToThisChannel", {}, NO_CELL, NO_CELL, 0x00, 1, 0},
        SwitchCase{"AddKind1ToEveryChannel", {}, NO_CELL, NO_CELL, 0x10, 1, 1},
        SwitchCase{"AddKind1ToEveryChannelKeepsAKind2", {}, NO_CELL, OWN_ECHO, 0x10, 1, 2},
        SwitchCase{"AddKind2ToThisChannel", {}, NO_CELL, NO_CELL, 0x20, 2, 0},
        SwitchCase{"RemoveKind1FromThisChannel", {0, 1}, NO_CELL, NO_CELL, 0x01, 0, 1},
        SwitchCase{"RemoveKind1FromEveryChannel", {0, 1}, NO_CELL, NO_CELL, 0x11, 0, 0},
        SwitchCase{"RemoveKind1FromEveryChannelKeepsAKind2", {0}, NO_CELL, OWN_ECHO, 0x11, 0, 2},
        SwitchCase{"RemoveKind2FromThisChannel", {}, OWN_ECHO, OWN_ECHO, 0x21, 0, 2},
        SwitchCase{"AddKind1OverAKind2ChangesNothing", {}, OWN_ECHO, NO_CELL, 0x00, 2, 0},
        SwitchCase{"AddKind2OverAKind1ChangesNothing", {0}, NO_CELL, NO_CELL, 0x20, 1, 0},
        SwitchCase{"RemoveKind1LeavesAKind2", {}, OWN_ECHO, NO_CELL, 0x01, 2, 0},
        SwitchCase{"RemoveKind2LeavesAKind1", {0}, NO_CELL, NO_CELL, 0x21, 1, 0},
        SwitchCase{"Param0x02DoesNothing", {0}, NO_CELL, NO_CELL, 0x02, 1, 0},
        SwitchCase{"Param0x12DoesNothing", {0}, NO_CELL, NO_CELL, 0x12, 1, 0},
        SwitchCase{"Param0x30DoesNothing", {}, NO_CELL, NO_CELL, 0x30, 0, 0},
        SwitchCase{"Param0xFFDoesNothing", {0, 1}, NO_CELL, NO_CELL, 0xFF, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EchoSwitch, FailedEchoCreationLeavesTheChannelWithoutEcho) {
  ModuleSpec tune = echo_module(2, {});
  tune.patterns[0].cell(0, 0) = effect(31, 0x00);
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  kv3::alloc_reset_counters();
  kv3::alloc_fail_at(1);
  playing.ticks(1);
  kv3::alloc_fail_at(0);
  EXPECT_EQ(playing.kind(0), 0);
  EXPECT_EQ(playing.nodes(0), 1);
  EXPECT_EQ(kv3::alloc_live_blocks(), 0);
}

// ---------------------------------------------------------------------------------------------
// Parameters: a new echo keeps its construction values until an echo parameter command, which
// always sends all four of the channel's parameters.

TEST(EchoParameters, EchoesFromTheModuleFlagsStartWithConstructionValues) {
  ModuleSpec tune = echo_module(2, {0, 1});
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[0].cell(0, 1) = play(4, 0, 1);
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  playing.ticks(1);
  EXPECT_EQ(playing.runs(0, LISTEN_FRAMES), CONSTRUCTION);
  EXPECT_EQ(playing.runs(1, LISTEN_FRAMES), CONSTRUCTION);
  EXPECT_EQ(playing.channel(0).echo_delay, 10);
  EXPECT_EQ(playing.channel(0).echo_mix, 64);
}

TEST(EchoParameters, EchoesAddedByEffect31StartWithConstructionValues) {
  ModuleSpec tune = echo_module(2, {});
  tune.patterns[0].cell(0, 0) = play(4, 0, 1).fx1(31, 0x00);
  tune.patterns[0].cell(0, 1) = play(4, 0, 1).fx1(31, 0x20);
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  playing.ticks(1);
  EXPECT_EQ(playing.runs(0, LISTEN_FRAMES), CONSTRUCTION);
  EXPECT_EQ(playing.runs(1, LISTEN_FRAMES), CONSTRUCTION);
}

struct ParameterCase {
  const char* name;
  uint8_t effect;  // 32..35 on channel 0, row 0, with the note
  uint8_t param;
  int32_t delay;  // channel 0's four fields afterwards
  int32_t feedback;
  int32_t mix;
  int32_t cross;
  Runs heard;  // channel 0's echo
};

void PrintTo(const ParameterCase& c, std::ostream* os) { *os << c.name; }

class EchoParameterCommand : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(EchoParameterCommand, SetsItsFieldAndSendsAllFour) {
  const ParameterCase& c = GetParam();
  ModuleSpec tune = echo_module(2, {0});
  tune.patterns[0].cell(0, 0) = play(4, 0, 1).fx1(c.effect, c.param);
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  playing.ticks(1);
  const KV3Channel& channel = playing.channel(0);
  EXPECT_EQ(channel.echo_delay, c.delay);
  EXPECT_EQ(channel.echo_feedback, c.feedback);
  EXPECT_EQ(channel.echo_mix, c.mix);
  EXPECT_EQ(channel.echo_cross, c.cross);
  EXPECT_EQ(playing.runs(0, LISTEN_FRAMES), c.heard);
}

// A second repeat sees the cross-feed: for equal sides the ring takes the input at
// (256 - feedback) / 256 and the delayed frame at feedback x (2 x cross - 256) / 65536.
INSTANTIATE_TEST_SUITE_P(
    Cases, EchoParameterCommand,
    ::testing::Values(
        ParameterCase{"DelayCommandWithTheModuleDelay", 32, 10, 10, 128, 64, 255, MODULE_SETTINGS},
        ParameterCase{"DelayCommandMovesTheRepeats",
                      32,
                      5,
                      5,
                      128,
                      64,
                      255,
                      {{0, 7500}, {441, 8750}, {882, 9370}, {1323, 9677}, {1764, 9830}}},
        ParameterCase{
            "FeedbackCommand", 33, 200, 10, 200, 64, 255, {{0, 7500}, {882, 8046}, {1764, 8470}}},
        ParameterCase{"MixCommand", 34, 0, 10, 128, 0, 255, DRY},
        ParameterCase{
            "CrossCommand", 35, 0, 10, 128, 64, 0, {{0, 7500}, {882, 8750}, {1764, 8125}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EchoParameters, CommandOnAChannelWithoutEchoSetsEveryKind1Echo) {
  // Channels 0 and 5 have kind 1 echoes, channel 6 its own; channel 3 has none. Its delay
  // command on row 0 and its feedback command on row 1 give channels 0 and 5 channel 3's four
  // parameters each time; channel 6 keeps the module's values and its node its construction.
  ModuleSpec tune = echo_module(8, {0, 5});
  for (uint32_t c = 0; c < 8; ++c) tune.patterns[0].cell(0, c) = play(4, 0, 1);
  tune.patterns[0].cell(0, 6).fx1(31, 0x20);
  tune.patterns[0].cell(0, 3).fx1(32, 5);
  tune.patterns[0].cell(1, 3) = effect(33, 200);
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  playing.ticks(SPEED + 1);
  EXPECT_EQ(playing.kind(3), 0);
  for (int c : {0, 3, 5}) {
    const KV3Channel& channel = playing.channel(c);
    EXPECT_EQ(channel.echo_delay, 5) << c;
    EXPECT_EQ(channel.echo_feedback, 200) << c;
    EXPECT_EQ(channel.echo_mix, 64) << c;
    EXPECT_EQ(channel.echo_cross, 255) << c;
  }
  EXPECT_EQ(playing.channel(6).echo_delay, 10);
  EXPECT_EQ(playing.channel(6).echo_feedback, 128);
  const Runs shared = {{0, 7500}, {441, 8046}, {882, 8470}, {1323, 8799}, {1764, 9053}};
  EXPECT_EQ(playing.runs(0, LISTEN_FRAMES), shared);
  EXPECT_EQ(playing.runs(5, LISTEN_FRAMES), shared);
  EXPECT_EQ(playing.runs(6, LISTEN_FRAMES), CONSTRUCTION);
  EXPECT_EQ(playing.runs(3, LISTEN_FRAMES), DRY);
  EXPECT_EQ(playing.runs(1, LISTEN_FRAMES), DRY);
}

TEST(EchoParameters, CommandOnAKind2ChannelReachesOnlyItsOwnEcho) {
  ModuleSpec tune = echo_module(4, {0, 1});
  for (uint32_t c = 0; c < 4; ++c) tune.patterns[0].cell(0, c) = play(4, 0, 1);
  tune.patterns[0].cell(0, 2).fx1(31, 0x20);
  tune.patterns[0].cell(1, 2) = effect(34, 0);
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  playing.ticks(SPEED + 1);
  EXPECT_EQ(playing.channel(2).echo_mix, 0);
  EXPECT_EQ(playing.channel(0).echo_mix, 64);
  EXPECT_EQ(playing.channel(1).echo_mix, 64);
  EXPECT_EQ(playing.runs(2, LISTEN_FRAMES), DRY);
  EXPECT_EQ(playing.runs(0, LISTEN_FRAMES), CONSTRUCTION);
  EXPECT_EQ(playing.runs(1, LISTEN_FRAMES), CONSTRUCTION);
}

TEST(EchoParameters, ARemovedAndAddedEchoStartsAfresh) {
  ModuleSpec tune = echo_module(2, {0});
  tune.patterns[0].cell(0, 0) = play(4, 0, 1).fx1(32, 10);
  tune.patterns[0].cell(1, 0) = effect(31, 0x01);
  tune.patterns[0].cell(2, 0) = effect(31, 0x00);
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  playing.ticks(1);
  EXPECT_EQ(playing.runs(0, LISTEN_FRAMES), MODULE_SETTINGS);
  playing.ticks(SPEED);
  EXPECT_EQ(playing.kind(0), 0);
  playing.ticks(SPEED);
  EXPECT_EQ(playing.kind(0), 1);
  EXPECT_EQ(playing.runs(0, LISTEN_FRAMES), CONSTRUCTION);
}

// A channel's removed echo node is kept and made new by its next echo_add: after a ring that
// was written all round, the echo that comes back reads silence, with construction values and
// of the kind asked for.
TEST(EchoParameters, AnEchoRemovedWithAFullRingComesBackEmptyAndOfTheNewKind) {
  ModuleSpec tune = echo_module(2, {0});
  tune.patterns[0].cell(0, 0) = play(4, 0, 1).fx1(32, 10);
  tune.patterns[0].cell(1, 0) = effect(31, 0x01);
  tune.patterns[0].cell(2, 0) = effect(31, 0x20);
  tune.patterns[0].cell(3, 0) = effect(31, 0x21, 31, 0x10);
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  playing.ticks(1);
  playing.runs(0, 30000);  // more than the 22738-frame ring
  playing.ticks(SPEED);
  EXPECT_EQ(playing.kind(0), 0);
  EXPECT_EQ(playing.nodes(0), 1);
  playing.ticks(SPEED);
  EXPECT_EQ(playing.kind(0), 2);
  // Each repeat after 5645 frames, the construction delay, halves the distance to 10000.
  EXPECT_EQ(playing.runs(0, 30000), (Runs{{0, 5000}, {5645, 7500}, {11290, 8750}, {16935, 9375},
                                          {22580, 9687}, {28225, 9843}}));
  playing.ticks(SPEED);
  EXPECT_EQ(playing.kind(0), 1);
  EXPECT_EQ(playing.kind(1), 1);
  EXPECT_EQ(playing.runs(0, LISTEN_FRAMES), CONSTRUCTION);
}

// ---------------------------------------------------------------------------------------------
// Switches of every channel's shared echo among the other echo commands of one row, as the
// channels meet them cell by cell: which kind each channel ends with, which parameters it
// took and what its echo plays. Row 0 starts the notes (and sets up), row 1 is the one tested.

struct RowCase {
  const char* name;
  std::vector<int> echo_at_start;
  std::vector<std::pair<int, CellSpec>> setup;  // row 0 cells besides the notes
  std::vector<std::pair<int, CellSpec>> row;    // row 1
  std::vector<int32_t> kinds;                   // each channel's echo kind afterwards
  std::vector<int32_t> delays;                  // and its delay field
  std::vector<int32_t> mixes;                   // and its mix field
  std::vector<Runs> heard;                      // and its echo's output
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class EchoSwitchRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(EchoSwitchRow, EndsAsTheCellsOneByOneLeaveIt) {
  const RowCase& c = GetParam();
  ModuleSpec tune = echo_module(4, c.echo_at_start);
  for (uint32_t channel = 0; channel < 4; ++channel) tune.patterns[0].cell(0, channel) = play(4, 0, 1);
  for (const auto& [channel, cell] : c.setup) {
    CellSpec& target = tune.patterns[0].cell(0, static_cast<uint32_t>(channel));
    target.effect1 = cell.effect1;
    target.param1 = cell.param1;
    target.effect2 = cell.effect2;
    target.param2 = cell.param2;
  }
  for (const auto& [channel, cell] : c.row) tune.patterns[0].cell(1, static_cast<uint32_t>(channel)) = cell;
  Playing playing(tune);
  ASSERT_TRUE(playing.ready());
  playing.ticks(SPEED + 1);
  for (int channel = 0; channel < 4; ++channel) {
    const auto index = static_cast<std::size_t>(channel);
    EXPECT_EQ(playing.kind(channel), c.kinds[index]) << "channel " << channel;
    EXPECT_EQ(playing.nodes(channel), c.kinds[index] > 0 ? 2 : 1) << "channel " << channel;
    EXPECT_EQ(playing.channel(channel).echo_delay, c.delays[index]) << "channel " << channel;
    EXPECT_EQ(playing.channel(channel).echo_mix, c.mixes[index]) << "channel " << channel;
    EXPECT_EQ(playing.runs(channel, LISTEN_FRAMES), c.heard[index]) << "channel " << channel;
  }
}

const CellSpec ADD_ALL = effect(31, 0x10);
const CellSpec REMOVE_ALL = effect(31, 0x11);
const CellSpec REMOVE_THEN_ADD_ALL = effect(31, 0x11, 31, 0x10);
const CellSpec ADD_THEN_REMOVE_ALL = effect(31, 0x10, 31, 0x11);
// Repeats at 441 frames: the module's settings with delay 5.
const Runs DELAY_5 = {{0, 7500}, {441, 8750}, {882, 9370}, {1323, 9677}, {1764, 9830}};
const Runs FEEDBACK_200 = {{0, 7500}, {882, 8046}, {1764, 8470}};

INSTANTIATE_TEST_SUITE_P(
    Cases, EchoSwitchRow,
    ::testing::Values(
        RowCase{"ACommandAfterTheSwitchReachesEveryNewEcho",
                {},
                {},
                {{1, ADD_ALL}, {2, effect(32, 5)}},
                {1, 1, 1, 1},
                {5, 5, 5, 5},
                {64, 64, 64, 64},
                {DELAY_5, DELAY_5, DELAY_5, DELAY_5}},
        RowCase{"ACommandBeforeTheSwitchLeavesTheNewEchoesAsMade",
                {},
                {},
                {{1, effect(32, 5)}, {2, ADD_ALL}},
                {1, 1, 1, 1},
                {10, 5, 10, 10},
                {64, 64, 64, 64},
                {CONSTRUCTION, CONSTRUCTION, CONSTRUCTION, CONSTRUCTION}},
        RowCase{"AnEchoThatStaysTakesTheCommandOfANewOne",
                {0},
                {},
                {{1, ADD_ALL}, {2, effect(33, 200)}},
                {1, 1, 1, 1},
                {10, 10, 10, 10},
                {64, 64, 64, 64},
                {FEEDBACK_200, FEEDBACK_200, FEEDBACK_200, FEEDBACK_200}},
        RowCase{"AnEchoThatStaysKeepsItsValuesWithoutACommand",
                {0},
                {},
                {{1, ADD_ALL}, {3, ADD_ALL}},
                {1, 1, 1, 1},
                {10, 10, 10, 10},
                {64, 64, 64, 64},
                {CONSTRUCTION, CONSTRUCTION, CONSTRUCTION, CONSTRUCTION}},
        RowCase{"AddRemoveAddLeavesNewEchoesAndAnOwnEchoAlone",
                {},
                {{3, OWN_ECHO}},
                {{0, ADD_ALL}, {1, REMOVE_ALL}, {2, ADD_ALL}},
                {1, 1, 1, 2},
                {10, 10, 10, 10},
                {64, 64, 64, 64},
                {CONSTRUCTION, CONSTRUCTION, CONSTRUCTION, CONSTRUCTION}},
        RowCase{"AddThenRemoveInEveryCellLeavesNoSharedEcho",
                {0, 1},
                {},
                {{0, ADD_THEN_REMOVE_ALL}, {1, ADD_THEN_REMOVE_ALL}, {2, ADD_THEN_REMOVE_ALL},
                 {3, ADD_THEN_REMOVE_ALL}},
                {0, 0, 0, 0},
                {10, 10, 10, 10},
                {64, 64, 64, 64},
                {DRY, DRY, DRY, DRY}},
        RowCase{"RemoveThenAddInEveryCellRenewsEchoesThatTookACommand",
                {0, 1},
                {{0, effect(32, 5)}},
                {{0, REMOVE_THEN_ADD_ALL}, {1, REMOVE_THEN_ADD_ALL}, {2, REMOVE_THEN_ADD_ALL},
                 {3, REMOVE_THEN_ADD_ALL}},
                {1, 1, 1, 1},
                {5, 5, 10, 10},
                {64, 64, 64, 64},
                {CONSTRUCTION, CONSTRUCTION, CONSTRUCTION, CONSTRUCTION}},
        RowCase{"ARemovalAfterACommandThenNewEchoesThatTakeALaterOne",
                {0},
                {},
                {{0, effect(32, 5)}, {1, REMOVE_ALL}, {2, ADD_ALL}, {3, effect(34, 0)}},
                {1, 1, 1, 1},
                {10, 10, 10, 10},
                {0, 0, 0, 0},
                {DRY, DRY, DRY, DRY}},
        RowCase{"OwnEchoesAndPerChannelSwitchesBetweenSwitchesOfEvery",
                {0},
                {{2, OWN_ECHO}},
                {{0, ADD_ALL}, {1, effect(31, 0x01)}, {2, effect(31, 0x21, 31, 0x10)},
                 {3, REMOVE_ALL}},
                {0, 0, 0, 0},
                {10, 10, 10, 10},
                {64, 64, 64, 64},
                {DRY, DRY, DRY, DRY}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A channel with an echo never reports the end of its sound, so it is pulled on every run and
// the output does not depend on how the frames are asked for.

TEST(EchoRendering, OutputDoesNotDependOnTheRequestSizes) {
  ModuleSpec tune = echo_module(2, {1});
  tune.patterns[0].num_rows = 16;  // longer than the second rendered
  tune.instruments[0].flags = 0;    // unlooped: each note ends after 8 frames
  tune.samples[0] = sample16({12000, -9000, 4000, 30000, -30000, 100, 0, 7});
  tune.patterns[0].cell(0, 0) = play(4, 0, 1).fx1(31, 0x20);
  tune.patterns[0].cell(0, 1) = play(4, 7, 1).fx1(32, 3);
  tune.patterns[0].cell(2, 0) = play(3, 5, 1).fx1(34, 200);
  tune.patterns[0].cell(2, 1) = play(5, 2, 1).fx1(33, 230);
  constexpr uint32_t TOTAL = 44100;
  std::vector<std::vector<Frame16>> renders;
  for (uint32_t request : {1u, 7u, 881u, 882u, 883u, 4096u, 44100u}) {
    Playing playing(tune);
    ASSERT_TRUE(playing.ready());
    std::vector<Frame16> out(TOTAL);
    for (uint32_t done = 0; done < TOTAL;) {
      const uint32_t count = std::min(request, TOTAL - done);
      ASSERT_EQ(KV3_Mix(&playing.engine(), count, out.data() + done), count);
      done += count;
    }
    renders.push_back(std::move(out));
  }
  int64_t energy = 0;
  for (const Frame16& frame : renders[0]) energy += frame.left * frame.left;
  EXPECT_GT(energy, 0);
  for (std::size_t i = 1; i < renders.size(); ++i) {
    for (uint32_t frame = 0; frame < TOTAL; ++frame) {
      ASSERT_EQ(renders[i][frame].left, renders[0][frame].left) << i << " " << frame;
      ASSERT_EQ(renders[i][frame].right, renders[0][frame].right) << i << " " << frame;
    }
  }
}

}  // namespace
