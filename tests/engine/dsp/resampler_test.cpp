// Linear resampler node: exact interpolation, the window's refills and their pull sizes, steps
// beyond one window, reset and results.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/dsp/dsp.h"
#include "tests/engine/dsp/test_nodes.h"
#include "tests/support/alloc_testing.h"

namespace {

constexpr int64_t REFILL_AT = int64_t{1008} << 16;  // cursor at which the window moves on
constexpr int64_t WRAP = int64_t{1} << 32;

// A resampler behind a test source, as the sampled instrument stands before it in a chain.
struct Resampler {
  SourceLog log;
  ProbeNode source = scripted_probe(&log, false);
  TestList list;
  DspNode* node;
  Resampler() {
    list.add(&source.node);
    node = list.add(dsp_resampler20_new());
  }
  void set_step(uint32_t step) { send_tags(node, {{DSPTAG_STEP, static_cast<int32_t>(step)}}); }
};

int16_t interpolate(int32_t a, int32_t b, int64_t fraction) {
  return static_cast<int16_t>(a + ((int64_t{b - a} * fraction) >> 16));
}

TEST(Resampler, ConstructorSetsTypeAndLeavesLinksNull) {
  DspNode* node = dsp_resampler20_new();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->node_type, DSPTYPE_RESAMPLER);
  EXPECT_EQ(node->succ, nullptr);
  EXPECT_EQ(node->pred, nullptr);
  node->dispose(node);
}

TEST(Resampler, ConstructorReleasesWhatItTookWhenMemoryIsExhausted) {
  for (std::size_t failing : {1u, 2u}) {
    kv3::alloc_reset_counters();
    kv3::alloc_fail_at(failing);
    EXPECT_EQ(dsp_resampler20_new(), nullptr) << "allocation " << failing;
    EXPECT_EQ(kv3::alloc_live_blocks(), 0) << "allocation " << failing;
  }
  kv3::alloc_reset_counters();
  DspNode* node = dsp_resampler20_new();
  EXPECT_EQ(kv3::alloc_live_blocks(), 2);
  node->dispose(node);
  EXPECT_EQ(kv3::alloc_live_blocks(), 0);
}

TEST(Resampler, InterpolatesExactlyAndRoundsTowardsMinusInfinity) {
  struct Case {
    int16_t a;
    int16_t b;
    uint32_t fraction;
    int16_t expected;
  };
  for (const Case& c : {Case{-32768, 32767, 65535, 32766},  // the product needs 33 bits
                        Case{32767, -32768, 65535, -32768}, Case{0, 100, 32768, 50},
                        Case{0, -99, 32768, -50}, Case{100, 0, 1, 99}, Case{-1, 0, 65535, -1},
                        Case{7, 1000, 0, 7}, Case{5, 5, 40000, 5}}) {
    Resampler r;
    r.log.left = [c](int64_t i) -> int16_t { return i == 0 ? c.a : i == 1 ? c.b : 0; };
    r.set_step(c.fraction);  // the second output frame stands at the fraction
    const std::vector<int16_t> out = pull_mono(r.node, 2);
    EXPECT_EQ(out[0], c.a);
    EXPECT_EQ(out[1], c.expected) << c.a << " " << c.b << " " << c.fraction;
  }
}

TEST(Resampler, HalfStepPutsTheRoundedDownMeanBetweenFrames) {
  for (const auto& [second, expected] :
       {std::pair<int16_t, std::vector<int16_t>>{100, {0, 50, 100, 50}},
        std::pair<int16_t, std::vector<int16_t>>{-99, {0, -50, -99, -50}}}) {
    Resampler r;
    const int16_t value = second;
    r.log.left = [value](int64_t i) -> int16_t { return i == 1 ? value : 0; };
    r.set_step(32768);
    EXPECT_EQ(pull_mono(r.node, 4), expected);
  }
}

TEST(Resampler, UnitStepPassesFramesThroughAcrossRefills) {
  for (const std::vector<int32_t>& pieces :
       {std::vector<int32_t>{5000}, {1}, {7, 1000, 1016}, {1008}, {1009, 3}}) {
    Resampler r;
    const std::vector<int16_t> out = pull_in_pieces<int16_t>(r.node, 5000, pieces);
    for (int32_t i = 0; i < 5000; ++i) {
      ASSERT_EQ(out[static_cast<std::size_t>(i)], noise_sample(i)) << "frame " << i;
    }
    // Refills are due at output frames 1008, 2016, 3024 and 4032.
    EXPECT_EQ(r.log.pulls, (std::vector<int32_t>{1016, 1008, 1008, 1008, 1008}));
  }
}

// The cursor is kept relative to a window that moves on in whole blocks of 1008 frames, so
// relative to the input it advances by the step, less 2^32 whenever the 32-bit cursor inside
// the window wraps around.
struct CursorModel {
  int64_t cursor = 0;  // 16.16 input frames from the start
  void advance(uint32_t step) {
    const int64_t in_window = cursor % REFILL_AT;
    cursor += step;
    if (in_window + step >= WRAP) cursor -= WRAP;
  }
};

TEST(Resampler, EveryStepReadsTheRightInputAndRefillsAsOftenAsNeeded) {
  struct Case {
    uint32_t step;
    int32_t frames;
  };
  for (const Case& c : {Case{0, 3000}, Case{1, 3000}, Case{98765, 3000},
                        Case{1008u * 65536 - 1, 2000}, Case{1008u * 65536, 2000},
                        Case{1008u * 65536 + 1, 3000}, Case{1010u * 65536, 3000},
                        Case{1015u * 65536, 2000}, Case{1015u * 65536 + 65535, 2000},
                        Case{4000u * 65536 + 12345, 500}, Case{16800u * 65536, 300},
                        Case{0xFFFFFFFFu, 3000}}) {
    for (const std::vector<int32_t>& pieces : {std::vector<int32_t>{c.frames}, {1, 7, 1000}}) {
      Resampler r;
      r.set_step(c.step);
      const std::vector<int16_t> out = pull_in_pieces<int16_t>(r.node, c.frames, pieces);
      CursorModel model;
      int64_t last_cursor = 0;
      for (int32_t j = 0; j < c.frames; ++j) {
        const int64_t frame = model.cursor >> 16;
        const int16_t expected =
            interpolate(noise_sample(frame), noise_sample(frame + 1), model.cursor & 0xFFFF);
        ASSERT_EQ(out[static_cast<std::size_t>(j)], expected) << "step " << c.step << " frame " << j;
        last_cursor = model.cursor;
        model.advance(c.step);
      }
      std::vector<int32_t> pulls(static_cast<std::size_t>(last_cursor / REFILL_AT), 1008);
      pulls.insert(pulls.begin(), 1016);
      ASSERT_EQ(r.log.pulls, pulls) << "step " << c.step;
    }
  }
}

TEST(Resampler, StepJustAboveOneWindowRefillsOncePerFrame) {
  // At 1008 frames plus 1/65536 per output frame, output frame j stands at input frame 1008 j
  // with fraction j.
  Resampler r;
  r.set_step(1008u * 65536 + 1);
  const std::vector<int16_t> out = pull_mono(r.node, 4000);
  for (int32_t j = 0; j < 4000; ++j) {
    ASSERT_EQ(out[static_cast<std::size_t>(j)],
              interpolate(noise_sample(1008 * j), noise_sample(1008 * j + 1), j))
        << j;
  }
  EXPECT_EQ(r.log.pulls.size(), 4000u);
}

TEST(Resampler, LargestStepWalksBackThroughTheWindowAfterSkippingAhead) {
  // 0xFFFFFFFF is one input frame short of 65536 frames: the first step skips 65 windows
  // (65520 frames), and from then on the 32-bit cursor wraps to 1/65536 frame less per frame.
  Resampler r;
  r.set_step(0xFFFFFFFF);
  const int32_t frames = (1 << 20) + 3;
  const std::vector<int16_t> out = pull_mono(r.node, frames);
  EXPECT_EQ(out[0], noise_sample(0));
  for (int32_t j = 1; j <= (1 << 20); ++j) {
    const int64_t cursor = WRAP - j;
    ASSERT_EQ(out[static_cast<std::size_t>(j)],
              interpolate(noise_sample(cursor >> 16), noise_sample((cursor >> 16) + 1), cursor & 0xFFFF))
        << j;
  }
  // At frame 2^20 the cursor stands at the window's start; the next step skips 65 windows more.
  EXPECT_EQ(out[1 << 20], noise_sample(65520));
  const int64_t after = 2 * int64_t{65520} * 65536 + (0xFFFFFFFFu - 65 * REFILL_AT);
  EXPECT_EQ(out[(1 << 20) + 1],
            interpolate(noise_sample(after >> 16), noise_sample((after >> 16) + 1), after & 0xFFFF));
  EXPECT_EQ(r.log.pulls.size(), 1u + 2 * 65);
}

TEST(Resampler, ResetStartsAfreshFromThePredecessorsCurrentPosition) {
  Resampler r;
  pull_mono(r.node, 2000);
  const int64_t served = r.log.served;
  EXPECT_EQ(served, 1016 + 1008);
  r.set_step(32768);
  r.node->reset(r.node);
  EXPECT_EQ(r.log.resets, 1);
  const std::vector<int16_t> out = pull_mono(r.node, 3);
  EXPECT_EQ(r.log.pulls.back(), 1016);
  // The first frame after a reset is the first new input frame exactly; the step is kept.
  EXPECT_EQ(out[0], noise_sample(served));
  EXPECT_EQ(out[1], interpolate(noise_sample(served), noise_sample(served + 1), 32768));
  EXPECT_EQ(out[2], noise_sample(served + 1));
}

TEST(Resampler, ResetWithoutARealPredecessorOnlyForcesARefill) {
  TestList list;
  DspNode* node = list.add(dsp_resampler20_new());
  node->reset(node);  // the head sentinel before it is not reset
  SUCCEED();
}

TEST(Resampler, ReturnsTheResultOfItsLatestPullAndOneWithoutPull) {
  Resampler r;
  r.log.end = 1000;
  int32_t result = -1;
  pull_mono(r.node, 10, &result);
  EXPECT_EQ(result, 0);  // the pull of 1016 ran past the end
  pull_mono(r.node, 10, &result);
  EXPECT_EQ(result, 1);  // no pull in this call
  EXPECT_EQ(r.log.pulls.size(), 1u);
  pull_mono(r.node, 1000, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(r.log.pulls.size(), 2u);
}

TEST(Resampler, UnloopedSampleEndsInTheFirstCall) {
  std::vector<int16_t> data(1000, 500);
  TestList list;
  list.add(dsp_sampled_instr_new(data.data(), 0, 0, 1000, 0));
  DspNode* node = list.add(dsp_resampler20_new());
  int32_t result = -1;
  const std::vector<int16_t> out = pull_mono(node, 882, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out[881], 500);
}

TEST(Resampler, ZeroFramesPullNothingAndReturnOne) {
  Resampler r;
  int16_t untouched = 77;
  EXPECT_EQ(r.node->process(r.node, &untouched, 0), 1);
  EXPECT_EQ(untouched, 77);
  EXPECT_TRUE(r.log.pulls.empty());
}

TEST(Resampler, TakesOnlyTheStepTag) {
  Resampler r;
  send_tags(r.node, {{DSPTAG_POSITION, 5}, {8, 1}, {DSPTAG_PAN, 3}, {DSPTAG_ECHOKIND, 1}, {77, 9}});
  send_tags(r.node, {});
  const std::vector<int16_t> out = pull_mono(r.node, 3);
  EXPECT_EQ(out, (std::vector<int16_t>{noise_sample(0), noise_sample(1), noise_sample(2)}));
  for (uint32_t tag = 0; tag <= 16; ++tag) {
    int32_t value = -7;
    EXPECT_EQ(r.node->get_attr(r.node, tag, &value), 0) << tag;
    EXPECT_EQ(value, -7);
  }
}

}  // namespace
