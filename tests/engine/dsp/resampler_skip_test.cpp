// Resampler over a sampled instrument at large steps, where it reads only the input frames
// its output needs: compared with the same chain pulled window by window (the instrument
// behind a forwarding node the resampler does not recognise), it must give the same frames,
// results and instrument state after every call, and leave the same window for the calls that
// follow at small steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/dsp/dsp.h"
#include "engine/dsp/dsp_wavetable.h"
#include "engine/dsp/fast_paths.h"
#include "tests/engine/dsp/test_nodes.h"

namespace {

// Passes every process call on to a sampled instrument that is not in any list.
struct Forwarder {
  DspNode node;
  DspNode* inner;
};

int32_t forwarder_process(DspNode* node, void* buffer, int32_t frames) {
  DspNode* inner = reinterpret_cast<Forwarder*>(node)->inner;
  return inner->process(inner, buffer, frames);
}

Forwarder make_forwarder(DspNode* inner) {
  Forwarder forwarder{};
  forwarder.node.process = forwarder_process;
  forwarder.node.dispose = [](DspNode*) {};
  forwarder.node.set_attrs = [](DspNode*, const DspTag*) {};
  forwarder.node.get_attr = [](DspNode*, uint32_t, int32_t*) -> int32_t { return 0; };
  forwarder.node.reset = [](DspNode*) {};
  forwarder.inner = inner;
  return forwarder;
}

struct SkipCase {
  const char* name;
  int32_t length;     // sample frames
  int32_t loop_type;  // 0 none, 1 forward, 2 ping-pong
  int32_t loop_start;
  int32_t loop_frames;
  int32_t backwards;
  int32_t first_passes;  // passes of the first loop point after the note start
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

constexpr int32_t kUnlimited = 2147483647;

const SkipCase kSkipCases[] = {
    {"Forward1Frame", 24, 1, 7, 1, 0, kUnlimited},
    {"Forward2Frames", 24, 1, 7, 2, 0, kUnlimited},
    {"Forward3Frames", 24, 1, 7, 3, 0, kUnlimited},
    {"PingPong1Frame", 24, 2, 7, 1, 0, kUnlimited},
    {"PingPong2Frames", 24, 2, 7, 2, 0, kUnlimited},
    {"PingPong3Frames", 24, 2, 7, 3, 0, kUnlimited},
    {"ForwardLongLoop", 6000, 1, 100, 5000, 0, kUnlimited},
    {"PingPongLongLoopBackwards", 6000, 2, 300, 4000, 1, kUnlimited},
    {"ForwardLoopWhosePassesRunOut", 5000, 1, 10, 3, 0, 200000},
    {"UnloopedLong", 300000, 0, 0, 0, 0, kUnlimited},
    {"UnloopedShort", 900, 0, 0, 0, 0, kUnlimited},
    {"UnloopedBackwards", 200000, 0, 0, 0, 1, kUnlimited},
};

std::vector<int16_t> wave(int32_t length) {
  std::vector<int16_t> data;
  for (int32_t i = 0; i < length; ++i) data.push_back(noise_sample(i));
  return data;
}

// Two identical chains: `direct` lets the resampler see the sampled instrument, `plain` hides
// it behind a forwarder.
struct Chains {
  std::vector<int16_t> data;
  DspNode* direct_source;
  DspNode* plain_source;
  Forwarder forwarder;
  TestList direct;
  TestList plain;
  DspNode* direct_resampler;
  DspNode* plain_resampler;

  explicit Chains(const SkipCase& c)
      : data(wave(c.length)),
        direct_source(instrument(c)),
        plain_source(instrument(c)),
        forwarder(make_forwarder(plain_source)) {
    direct.add(direct_source);
    direct_resampler = direct.add(dsp_resampler20_new());
    plain.add(&forwarder.node);
    plain_resampler = plain.add(dsp_resampler20_new());
  }
  ~Chains() { plain_source->dispose(plain_source); }
  Chains(const Chains&) = delete;
  Chains& operator=(const Chains&) = delete;

  DspNode* instrument(const SkipCase& c) {
    DspNode* node =
        dsp_sampled_instr_new(data.data(), c.loop_start, c.loop_frames, c.length, c.loop_type);
    start(node, c.backwards, 0);
    reinterpret_cast<SampledInstrNode*>(node)->loops[0].passes = c.first_passes;
    return node;
  }

  static void start(DspNode* node, int32_t backwards, int32_t offset) {
    send_tags(node, {{DSPTAG_BACKWARDS, backwards}, {DSPTAG_POSITION, offset}});
  }

  // A tag that moves the instrument's cursor without a note start, sent down both chains in
  // list order (the instrument first) as the engine sends tags.
  void move_cursor(int32_t position) {
    send_tags(direct_source, {{DSPTAG_POSITION, position}});
    send_tags(direct_resampler, {{DSPTAG_POSITION, position}});
    send_tags(plain_source, {{DSPTAG_POSITION, position}});
    send_tags(plain_resampler, {{DSPTAG_POSITION, position}});
  }

  void set_step(uint32_t step) {
    for (DspNode* node : {direct_resampler, plain_resampler}) {
      send_tags(node, {{DSPTAG_STEP, static_cast<int32_t>(step)}});
    }
  }

  // A note start: both chains reset and their instruments repositioned.
  void restart(int32_t backwards, int32_t offset) {
    direct_resampler->reset(direct_resampler);
    plain_resampler->reset(plain_resampler);
    start(direct_source, backwards, offset);
    start(plain_source, backwards, offset);
  }

  void expect_same(int32_t frames, const std::string& where) {
    int32_t direct_result = -1;
    int32_t plain_result = -1;
    const std::vector<int16_t> got = pull_mono(direct_resampler, frames, &direct_result);
    const std::vector<int16_t> expected = pull_mono(plain_resampler, frames, &plain_result);
    ASSERT_EQ(got, expected) << where;
    EXPECT_EQ(direct_result, plain_result) << where;
    const auto* a = reinterpret_cast<const SampledInstrNode*>(direct_source);
    const auto* b = reinterpret_cast<const SampledInstrNode*>(plain_source);
    EXPECT_EQ(a->position, b->position) << where;
    EXPECT_EQ(a->direction, b->direction) << where;
    EXPECT_EQ(a->loops[0].passes, b->loops[0].passes) << where;
    EXPECT_EQ(a->loops[1].passes, b->loops[1].passes) << where;
  }
};

// From just below the step at which frames are passed over, to the largest; the last four
// wrap the 32-bit cursor round, so that it moves back on some frames.
const uint32_t kSteps[] = {(32u << 16) - 1,
                           32u << 16,
                           (139u << 16) + 12345,
                           (1007u << 16) + 65535,
                           1008u << 16,
                           (1008u << 16) + 1,
                           2016u << 16,
                           (2016u << 16) + 40000,
                           (16800u << 16) + 777,
                           0xFFFFFFFFu - (1008u << 16) + 1,
                           0xFFFFFFFFu - (1008u << 16) + 2,
                           0xFFFFFFFFu - (500u << 16),
                           0xFFFFFFFFu};

// Request sizes: single frames, a few, a tick, and more than a window.
const std::vector<int32_t> kRequests = {1, 2, 7, 61, 432, 1, 882, 3, 4096};

class ResamplerSkip : public testing::TestWithParam<SkipCase> {};

TEST_P(ResamplerSkip, ReadsOnlyWhatItNeedsWithTheSameOutputAndState) {
  const SkipCase& c = GetParam();
  for (uint32_t step : kSteps) {
    Chains chains(c);
    chains.set_step(step);
    const std::string at = "step " + std::to_string(step);
    for (std::size_t call = 0; call < kRequests.size(); ++call) {
      chains.expect_same(kRequests[call], at + " call " + std::to_string(call));
    }
    // Single frames for long enough to cross several refills at every step.
    for (int call = 0; call < 40; ++call) chains.expect_same(1, at + " single frame " + std::to_string(call));
    // The cursor moved under frames the window has yet to give, then read at both steps.
    chains.move_cursor(3);
    chains.expect_same(1, at + " after the cursor moved");
    chains.set_step(0x10000);
    chains.expect_same(1100, at + " at unit step after the cursor moved");
    chains.set_step(step);
    chains.move_cursor(c.length / 2);
    chains.expect_same(61, at + " after the cursor moved again");
    // A note start in the middle of the play, then the window read at unit step.
    chains.restart(c.backwards, 5);
    chains.expect_same(300, at + " after the restart");
    chains.set_step(0x10000);
    chains.expect_same(2100, at + " at unit step");
    chains.set_step(step);
    chains.expect_same(100, at + " back at the large step");
    if (testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, ResamplerSkip, testing::ValuesIn(kSkipCases),
                         [](const testing::TestParamInfo<SkipCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
