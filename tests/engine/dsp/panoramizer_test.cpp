// Panoramizer node: the delay table, the delayed side per pan value, continuity across pieces of
// 1024 frames, reset and results.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/dsp/dsp.h"
#include "tests/engine/dsp/test_nodes.h"
#include "tests/support/alloc_testing.h"

using namespace kv3;

namespace {

// A panoramizer behind a test source, with the delay table of a mixing rate.
struct Panoramizer {
  // The order of these members matters: the source is built from the address of log, and the
  // table, log and source are all destroyed after the list that links the nodes.
  int16_t table[128] = {};
  SourceLog log;
  ProbeNode source = scripted_probe(&log, false);
  TestList list;
  DspNode* node;
  explicit Panoramizer(uint32_t mix_rate = 44100) {
    generate_panoramizer_phase_table(table, mix_rate);
    list.add(&source.node);
    node = list.add(dsp_panoramizer_new(table));
  }
  void set_pan(int32_t pan) { send_tags(node, {{DSPTAG_PAN, pan}}); }
};

// Input frame i delayed by `delay` frames, with silence before the first input frame.
int16_t delayed(int64_t i, int32_t delay) { return i >= delay ? noise_sample(i - delay) : 0; }

// first_frame is the position in the whole input, so a check can go on where earlier pulls of the
// same node stopped.
void expect_delays(const std::vector<Frame16>& out, int64_t first_frame, int32_t left_delay,
                   int32_t right_delay) {
  for (std::size_t j = 0; j < out.size(); ++j) {
    const int64_t i = first_frame + static_cast<int64_t>(j);
    ASSERT_EQ(out[j], (Frame16{delayed(i, left_delay), delayed(i, right_delay)})) << "frame " << i;
  }
}

TEST(PanoramizerTable, DelayGrowsWithTheSquareOfThePanUpToAThirdOfAMillisecond) {
  struct Case {
    uint32_t mix_rate;
    int32_t magnitude;
    int16_t delay;
  };
  // The cases sit on both sides of a step, such as 34 and 35 at 44100 Hz, where the delay goes
  // from 0 to 1. Half the pan gives about a quarter of the delay: at 192000 Hz, 15 frames against
  // 63.
  for (const Case& c : {Case{44100, 1, 0}, Case{44100, 34, 0}, Case{44100, 35, 1},
                        Case{44100, 60, 3}, Case{44100, 61, 3}, Case{44100, 59, 2},
                        Case{44100, 127, 13}, Case{44100, 128, 14}, Case{192000, 16, 0},
                        Case{192000, 17, 1}, Case{192000, 64, 15}, Case{192000, 128, 63},
                        Case{8000, 90, 0}, Case{8000, 91, 1}, Case{8000, 128, 2}}) {
    int16_t table[128] = {};
    generate_panoramizer_phase_table(table, c.mix_rate);
    // Magnitude 1 is at index 0; a centred pan has no entry.
    EXPECT_EQ(table[c.magnitude - 1], c.delay) << c.mix_rate << " Hz, pan " << c.magnitude;
  }
}

TEST(Panoramizer, ConstructorSetsTypeAndLeavesLinksNull) {
  const int16_t table[128] = {};
  DspNode* node = dsp_panoramizer_new(table);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->node_type, DSPTYPE_PANORAMIZER);
  EXPECT_EQ(node->succ, nullptr);
  EXPECT_EQ(node->pred, nullptr);
  node->dispose(node);
}

TEST(Panoramizer, ConstructorReturnsNullWhenMemoryIsExhausted) {
  const int16_t table[128] = {};
  kv3::alloc_reset_counters();
  kv3::alloc_fail_at(1);
  EXPECT_EQ(dsp_panoramizer_new(table), nullptr);
  EXPECT_EQ(kv3::alloc_live_blocks(), 0);
  kv3::alloc_reset_counters();
}

TEST(Panoramizer, DelaysTheSideAwayFromThePanAt44100Hz) {
  struct Case {
    int32_t pan;
    int32_t left_delay;
    int32_t right_delay;
  };
  // The lowest value has no positive counterpart in 32 bits, so a node that negated it before
  // limiting it would overflow.
  const int32_t lowest = std::numeric_limits<int32_t>::min();
  const int32_t highest = std::numeric_limits<int32_t>::max();
  for (const Case& c : {Case{0, 0, 0}, Case{-128, 0, 14}, Case{128, 14, 0}, Case{-34, 0, 0},
                        Case{34, 0, 0}, Case{35, 1, 0}, Case{-35, 0, 1}, Case{-100, 0, 8},
                        // Pans beyond the hard sides count as the hard sides.
                        Case{129, 14, 0}, Case{-129, 0, 14}, Case{1000, 14, 0},
                        Case{highest, 14, 0}, Case{lowest, 0, 14}}) {
    // A new node for each case starts with silence as its history, which the first delayed frames
    // must show.
    Panoramizer p;
    p.set_pan(c.pan);
    SCOPED_TRACE(c.pan);
    expect_delays(pull_stereo(p.node, 200), 0, c.left_delay, c.right_delay);
  }
}

TEST(Panoramizer, LastPanTagOfAListIsInForce) {
  Panoramizer p;
  // The step tag between the pans is ignored and the second pan replaces the first: 35 delays the
  // left side by one frame, with nothing left of the 14 on the right.
  send_tags(p.node, {{DSPTAG_PAN, -128}, {DSPTAG_STEP, 9}, {DSPTAG_PAN, 35}});
  expect_delays(pull_stereo(p.node, 100), 0, 1, 0);
}

TEST(Panoramizer, ServesLongRequestsInPiecesOf1024WithoutGaps) {
  Panoramizer p;
  p.set_pan(-128);
  // The delay reaches across the pieces: the right side of frame 1024 is input frame 1010, which
  // came with the piece before.
  expect_delays(pull_stereo(p.node, 3000), 0, 0, 14);
  EXPECT_EQ(p.log.pulls, (std::vector<int32_t>{1024, 1024, 952}));
}

TEST(Panoramizer, ShortPiecesKeepTheHistoryContinuous) {
  // Pieces of 1 and 13 are shorter than the delay of 14, so the history has to be built up over
  // several calls. 1025 is split inside the node into 1024 and 1.
  for (const std::vector<int32_t>& pieces :
       {std::vector<int32_t>{1}, {13}, {63, 64, 65}, {1025, 2}}) {
    Panoramizer p;
    p.set_pan(128);
    expect_delays(pull_in_pieces<Frame16>(p.node, 3000, pieces), 0, 14, 0);
  }
}

TEST(Panoramizer, ResetClearsTheHistoryAndKeepsTheDelay) {
  Panoramizer p;
  p.set_pan(-128);
  pull_stereo(p.node, 500);
  p.node->reset(p.node);
  EXPECT_EQ(p.log.resets, 1);
  const std::vector<Frame16> out = pull_stereo(p.node, 40);
  for (int32_t j = 0; j < 40; ++j) {
    // The source goes on at input frame 500 after the reset. The late side gives 14 silent frames
    // instead of inputs 486 to 499, then starts with frame 500.
    const int16_t right = j < 14 ? 0 : noise_sample(500 + j - 14);
    ASSERT_EQ(out[static_cast<std::size_t>(j)], (Frame16{noise_sample(500 + j), right})) << j;
  }
}

TEST(Panoramizer, ResetWithoutARealPredecessorOnlyClearsTheHistory) {
  const int16_t table[128] = {};
  TestList list;
  DspNode* node = list.add(dsp_panoramizer_new(table));
  node->reset(node);  // the head sentinel before it is not reset
  SUCCEED();
}

TEST(Panoramizer, PanChangeSwitchesTheDelayAtTheCallBoundary) {
  // From 14 frames late to on time: the right side skips input frames 86..99.
  Panoramizer skipping;
  skipping.set_pan(-128);
  pull_stereo(skipping.node, 100);
  skipping.set_pan(0);
  expect_delays(pull_stereo(skipping.node, 50), 100, 0, 0);

  // From on time to 14 frames late: the right side repeats input frames 86..99.
  Panoramizer repeating;
  // The node must record history even while its delay is 0, because these frames are asked for
  // only after the pan has changed.
  pull_stereo(repeating.node, 100);
  repeating.set_pan(-128);
  expect_delays(pull_stereo(repeating.node, 50), 100, 0, 14);
}

TEST(Panoramizer, ReturnsTheResultOfItsLatestPull) {
  Panoramizer p;
  // The first 1000 frames end before 1500 and give 1; the second request runs past it and gives 0.
  p.log.end = 1500;
  int32_t result = -1;
  pull_stereo(p.node, 1000, &result);
  EXPECT_EQ(result, 1);
  pull_stereo(p.node, 1000, &result);
  EXPECT_EQ(result, 0);
}

TEST(Panoramizer, ZeroFramesPullNothingAndReturnOne) {
  Panoramizer p;
  // A source that has already ended would answer 0 to a pull, so the 1 below comes from the node
  // itself.
  p.log.end = 0;
  Frame16 untouched{11, 12};
  EXPECT_EQ(p.node->process(p.node, &untouched, 0), 1);
  EXPECT_EQ(untouched, (Frame16{11, 12}));
  EXPECT_TRUE(p.log.pulls.empty());
}

TEST(Panoramizer, TakesOnlyThePanTag) {
  Panoramizer p;
  p.set_pan(-128);
  // None of these tags is the pan, and one even carries a valid pan value; the delay of 14 set
  // before must survive them and the empty list that follows.
  send_tags(p.node, {{DSPTAG_STEP, 5}, {8, 1}, {9, 100}, {DSPTAG_ECHOMIX, 3}, {DSPTAG_ECHOKIND, 1},
                     {1234, -128}});
  send_tags(p.node, {});
  expect_delays(pull_stereo(p.node, 100), 0, 0, 14);
  for (uint32_t tag = 0; tag <= 16; ++tag) {
    int32_t value = -7;
    EXPECT_EQ(p.node->get_attr(p.node, tag, &value), 0) << tag;
    EXPECT_EQ(value, -7);
  }
}

}  // namespace
