// Fetch-instrument node: passes pulls and resets to the last node of the instrument chain and
// takes no tags; and whole chains pulled the way the mixer pulls them.
#include <gtest/gtest.h>

#include <vector>

#include "engine/dsp/dsp.h"
#include "tests/engine/dsp/test_nodes.h"
#include "tests/support/alloc_testing.h"

using namespace kv3;

namespace {

TEST(FetchInstr, ConstructorSetsTypeAndLeavesLinksNull) {
  TestList instruments;
  DspNode* fetch = dsp_fetchinstr_new(&instruments.list);
  ASSERT_NE(fetch, nullptr);
  EXPECT_EQ(fetch->node_type, DSPTYPE_FETCHINSTR);
  EXPECT_EQ(fetch->succ, nullptr);
  EXPECT_EQ(fetch->pred, nullptr);
  // The node was added to no list, so the test disposes of it by hand.
  fetch->dispose(fetch);
}

TEST(FetchInstr, ConstructorReturnsNullWhenMemoryIsExhausted) {
  TestList instruments;
  kv3::alloc_reset_counters();
  kv3::alloc_fail_at(1);
  EXPECT_EQ(dsp_fetchinstr_new(&instruments.list), nullptr);
  EXPECT_EQ(kv3::alloc_live_blocks(), 0);
  kv3::alloc_reset_counters();
}

TEST(FetchInstr, ProcessPullsTheLastInstrumentNodeAndPassesItsResult) {
  SourceLog first_log;
  SourceLog last_log;
  // The source ends at frame 30: the first pull of 20 stays inside it and gives 1, the second
  // would reach frame 40 and gives 0.
  last_log.end = 30;
  ProbeNode first = scripted_probe(&first_log, true);
  ProbeNode last = scripted_probe(&last_log, true);
  TestList instruments;
  instruments.add(&first.node);
  instruments.add(&last.node);
  TestList effects;
  DspNode* fetch = effects.add(dsp_fetchinstr_new(&instruments.list));

  int32_t result = -1;
  const std::vector<Frame16> out = pull_stereo(fetch, 20, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out[19], (Frame16{last_log.left(19), last_log.right(19)}));
  pull_stereo(fetch, 20, &result);
  EXPECT_EQ(result, 0);
  pull_stereo(fetch, 0, &result);
  // The last entry shows that a request for 0 frames is passed on too, unlike in the panoramizer,
  // which pulls nothing for it.
  EXPECT_EQ(last_log.pulls, (std::vector<int32_t>{20, 20, 0}));
  EXPECT_TRUE(first_log.pulls.empty());
}

TEST(FetchInstr, ResetGoesToTheLastInstrumentNode) {
  SourceLog log;
  ProbeNode last = scripted_probe(&log, true);
  TestList instruments;
  instruments.add(&last.node);
  TestList effects;
  DspNode* fetch = effects.add(dsp_fetchinstr_new(&instruments.list));
  fetch->reset(fetch);
  EXPECT_EQ(log.resets, 1);
}

TEST(FetchInstr, TakesNoTagsAndAnswersNothing) {
  SourceLog log;
  ProbeNode last = scripted_probe(&log, true);
  TestList instruments;
  instruments.add(&last.node);
  TestList effects;
  DspNode* fetch = effects.add(dsp_fetchinstr_new(&instruments.list));
  send_tags(fetch, {{DSPTAG_STEP, 1}, {DSPTAG_PAN, 5}, {DSPTAG_ECHOMIX, 3}, {DSPTAG_ECHOKIND, 1}});
  EXPECT_EQ(log.attr_calls, 0);
  for (uint32_t tag = 0; tag <= 16; ++tag) {
    // A marker value: it must still be there afterwards, since a node that answers 0 may not write
    // to the output.
    int32_t out = -7;
    EXPECT_EQ(fetch->get_attr(fetch, tag, &out), 0) << "tag " << tag;
    EXPECT_EQ(out, -7);
  }
}

// An instrument chain as the engine builds it: sampled instrument, resampler, panoramizer.
struct Channel {
  // Members are destroyed in reverse order, so the table and the sample, whose addresses the nodes
  // are given, outlive the lists declared after them.
  int16_t pan_table[128] = {};
  std::vector<int16_t> sample;
  TestList instruments;
  TestList effects;

  Channel(int32_t length, int32_t loop_start, int32_t loop_length, int32_t loop_type,
          bool with_echo) {
    generate_panoramizer_phase_table(pan_table, 44100);
    // The vector must be complete before data() is taken below; a later push_back could move the
    // samples away from the pointer.
    for (int32_t i = 0; i < length; ++i) sample.push_back(noise_sample(i));
    // The order of these calls is the order of the signal. The panoramizer has to come last,
    // because the fetch node pulls the last node of this list.
    instruments.add(dsp_sampled_instr_new(sample.data(), loop_start, loop_length, length, loop_type));
    instruments.add(dsp_resampler20_new());
    instruments.add(dsp_panoramizer_new(pan_table));
    effects.add(dsp_fetchinstr_new(&instruments.list));
    if (with_echo) effects.add(dsp_echo_new(44100, 1));
  }
  DspNode* mixer_end() { return dsp_list_last(&effects.list); }
};

TEST(Chain, ZeroFramesReturnOneOnEveryKind) {
  Channel channel(100, 0, 0, 0, false);
  std::vector<DspNode*> nodes;
  for (DspList* list : {&channel.instruments.list, &channel.effects.list}) {
    // The tail sentinel has no successor, so the walk stops before it and collects real nodes
    // alone.
    for (DspNode* node = dsp_list_first(list); node->succ != nullptr; node = node->succ) {
      nodes.push_back(node);
    }
  }
  DspNode* echo = channel.effects.add(dsp_echo_new(44100, 1));
  nodes.push_back(echo);
  for (DspNode* node : nodes) {
    Frame16 untouched[2] = {{11, 12}, {13, 14}};
    EXPECT_EQ(node->process(node, untouched, 0), 1) << "node type " << node->node_type;
    EXPECT_EQ(untouched[0], (Frame16{11, 12}));
    EXPECT_EQ(untouched[1], (Frame16{13, 14}));
  }
}

TEST(Chain, EndsWithTheSampleWithoutEchoAndGoesOnWithOne) {
  // 1000 frames: the resampler's first pull of 1016 runs past the end.
  Channel plain(1000, 0, 0, 0, false);
  int32_t result = -1;
  // All 882 frames lie within the sample, yet the result is already 0: it reports how far the
  // chain has read ahead, not what it has delivered.
  pull_stereo(plain.mixer_end(), 882, &result);
  EXPECT_EQ(result, 0);

  Channel echoed(1000, 0, 0, 0, true);
  pull_stereo(echoed.mixer_end(), 882, &result);
  EXPECT_EQ(result, 1);
  pull_stereo(echoed.mixer_end(), 882, &result);
  EXPECT_EQ(result, 1);
}

TEST(Chain, PlaysTheSampleThroughAllNodesAtUnitStepAndCentrePan) {
  Channel channel(5000, 0, 0, 0, false);
  const std::vector<Frame16> out =
      pull_in_pieces<Frame16>(channel.mixer_end(), 3000, {882, 1, 1024, 513});
  for (int32_t i = 0; i < 3000; ++i) {
    // Without tags the step is one frame and the pan is centred, so nothing is interpolated or
    // delayed and both sides carry the exact input sample.
    ASSERT_EQ(out[static_cast<std::size_t>(i)], (Frame16{noise_sample(i), noise_sample(i)})) << i;
  }
}

TEST(Chain, NoNodeAllocatesWhileProcessing) {
  Channel channel(3000, 1000, 2000, 1, true);
  const DspTag tags[] = {{DSPTAG_STEP, 0x1C5A3}, {DSPTAG_PAN, -100}, {DSPTAG_DONE, 0}};
  dsp_list_set_attrs(&channel.instruments.list, tags);
  std::vector<Frame16> out(44100);
  kv3::alloc_reset_counters();
  for (int32_t n : {882, 1, 44100, 7}) channel.mixer_end()->process(channel.mixer_end(), out.data(), n);
  channel.instruments.list.tail.pred->reset(channel.instruments.list.tail.pred);
  channel.mixer_end()->process(channel.mixer_end(), out.data(), 882);
  EXPECT_EQ(kv3::alloc_calls(), 0u);
}

}  // namespace
