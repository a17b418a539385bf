// Echo node: weights from parameter lists, ring length and delay in frames per mixing rate,
// blocks of 16 frames, results, reset and queries.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/alloc.h"
#include "engine/dsp/dsp.h"
#include "engine/pool.h"
#include "tests/engine/dsp/test_nodes.h"
#include "tests/support/alloc_testing.h"

namespace {

constexpr Frame16 IMPULSE{20000, -12000};
constexpr Frame16 QUIET{0, 0};

// An echo behind a stereo test source, as the fetch-instrument node stands before it.
struct Echo {
  SourceLog log;
  ProbeNode source = scripted_probe(&log, true);
  TestList list;
  DspNode* node;
  explicit Echo(uint32_t mix_rate, int32_t kind = 1) {
    list.add(&source.node);
    node = list.add(dsp_echo_new(mix_rate, kind));
  }
  // The source plays one impulse at frame 0, then silence.
  void play_impulse() {
    log.left = [](int64_t i) -> int16_t { return i == 0 ? IMPULSE.left : 0; };
    log.right = [](int64_t i) -> int16_t { return i == 0 ? IMPULSE.right : 0; };
  }
};

std::vector<DspTag> weight_tags(int32_t feedback, int32_t mix, int32_t cross) {
  return {{DSPTAG_ECHOFEEDBACK, feedback}, {DSPTAG_ECHOMIX, mix}, {DSPTAG_ECHOCROSS, cross}};
}

// The first frame of sound after `frame`, or -1.
int64_t first_sound_after(const std::vector<Frame16>& out, int64_t frame) {
  for (std::size_t j = static_cast<std::size_t>(frame) + 1; j < out.size(); ++j) {
    if (!(out[j] == QUIET)) return static_cast<int64_t>(j);
  }
  return -1;
}

TEST(Echo, ConstructorSetsTypeAndLeavesLinksNull) {
  DspNode* node = dsp_echo_new(44100, 2);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->node_type, DSPTYPE_ECHO);
  EXPECT_EQ(node->succ, nullptr);
  EXPECT_EQ(node->pred, nullptr);
  node->dispose(node);
}

TEST(Echo, ConstructorReleasesWhatItTookWhenMemoryIsExhausted) {
  for (std::size_t failing : {1u, 2u}) {
    kv3::alloc_reset_counters();
    kv3::alloc_fail_at(failing);
    EXPECT_EQ(dsp_echo_new(44100, 1), nullptr) << "allocation " << failing;
    EXPECT_EQ(kv3::alloc_live_blocks(), 0) << "allocation " << failing;
  }
  kv3::alloc_reset_counters();
}

struct WeightCase {
  const char* name;
  std::vector<DspTag> tags;      // sent with a delay of 1 unit (16 frames at 8000 Hz)
  Frame16 repeats[4];            // output at frames 0, 16, 32 and 48 for the impulse
};

void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.name; }

// Impulse (20000, -12000) at frame 0; every other frame of the first 64 is silent.
const WeightCase WEIGHT_CASES[] = {
    // dry 128, wet 128, in_same 128, in_cross 32640, fb_same +128, fb_cross 32640
    {"ConstructionValues", {}, {{10000, -6000}, {-2969, 4968}, {2468, -1469}, {-727, 1226}}},
    {"IgnoredTagsKeepConstructionValues",
     {{8, 1}, {9, 1}, {DSPTAG_ECHOKIND, 2}, {DSPTAG_STEP, 3}, {DSPTAG_PAN, 4}, {99, 5}},
     {{10000, -6000}, {-2969, 4968}, {2468, -1469}, {-727, 1226}}},
    // The same parameters give fb_same -128, which changes the second repetition.
    {"ModuleDefaultsFeedBackTheSameSideNegated", weight_tags(128, 128, 255),
     {{10000, -6000}, {-2969, 4968}, {2480, -1489}, {-747, 1238}}},
    // in_same 65536: the ring receives the plain input, which comes back once at mix / 256.
    {"NoFeedbackNoCrossEchoesOnce", weight_tags(0, 128, 0),
     {{10000, -6000}, {10000, -6000}, QUIET, QUIET}},
    // in_same 32768, fb_same -32768: each repetition half as loud, of the opposite sign.
    {"HalfFeedbackHalvesAndFlipsEachRepetition", weight_tags(128, 128, 0),
     {{10000, -6000}, {5000, -3000}, {-2500, 1500}, {1250, -750}}},
    // dry 192, wet 64, in_same 65536, the other ring weights 0.
    {"MixAloneCountsTheMissingParametersAsZero", {{DSPTAG_ECHOMIX, 64}},
     {{15000, -9000}, {5000, -3000}, QUIET, QUIET}},
    // in_same 256, in_cross 65280: the sides swap, rounded towards minus infinity.
    {"FullCrossSwapsTheSides", weight_tags(0, 128, 255),
     {{10000, -6000}, {-5938, 9937}, QUIET, QUIET}},
    {"FullFeedbackWithoutCross", weight_tags(255, 128, 0),
     {{10000, -6000}, {39, -24}, {-39, 23}, {38, -23}}},
    {"EverythingAtMaximum", weight_tags(255, 255, 255),
     {{78, -47}, {-47, 76}, {75, -47}, {-47, 74}}},
    {"MixedValues", weight_tags(64, 200, 100),
     {{4375, -2625}, {4394, 292}, {-642, 384}, {135, -122}}},
};

class EchoWeights : public testing::TestWithParam<WeightCase> {};

TEST_P(EchoWeights, ImpulseRepeatsWithTheWeightsOfTheParameterList) {
  const WeightCase& c = GetParam();
  Echo echo(8000);
  echo.play_impulse();
  std::vector<DspTag> tags = c.tags;
  tags.push_back({DSPTAG_ECHODELAY, 1});
  send_tags(echo.node, tags);
  const std::vector<Frame16> out = pull_stereo(echo.node, 64);
  for (std::size_t j = 0; j < out.size(); ++j) {
    const Frame16 expected = j % 16 == 0 ? c.repeats[j / 16] : QUIET;
    ASSERT_EQ(out[j], expected) << "frame " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, EchoWeights, testing::ValuesIn(WEIGHT_CASES),
                         [](const testing::TestParamInfo<WeightCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Echo, RingLengthFollowsTheMixingRate) {
  // With delay 0 the slot read is the slot about to be written: an impulse returns after
  // exactly one turn of the ring.
  struct Case {
    uint32_t mix_rate;
    int64_t ring_frames;
  };
  for (const Case& c : {Case{8000, 4128}, Case{44100, 22738}, Case{192000, 99003}}) {
    Echo echo(c.mix_rate);
    echo.play_impulse();
    std::vector<DspTag> tags = weight_tags(0, 128, 0);
    tags.push_back({DSPTAG_ECHODELAY, 0});
    send_tags(echo.node, tags);
    const std::vector<Frame16> out = pull_stereo(echo.node, static_cast<int32_t>(c.ring_frames) + 10);
    EXPECT_EQ(out[0], (Frame16{10000, -6000}));
    EXPECT_EQ(first_sound_after(out, 0), c.ring_frames) << c.mix_rate << " Hz";
    EXPECT_EQ(out[static_cast<std::size_t>(c.ring_frames)], (Frame16{10000, -6000}));
  }
}

TEST(Echo, DelayIsRoundedToFramesOfTheMixingRate) {
  struct Case {
    uint32_t mix_rate;
    int32_t delay;
    int64_t frames;
  };
  for (const Case& c : {Case{44100, 1, 88}, Case{44100, 64, 5645}, Case{44100, 255, 22491},
                        Case{8000, 1, 16}, Case{8000, 255, 4080}, Case{192000, 1, 384},
                        Case{192000, 255, 97920}}) {
    Echo echo(c.mix_rate);
    echo.play_impulse();
    std::vector<DspTag> tags = weight_tags(0, 128, 0);
    tags.push_back({DSPTAG_ECHODELAY, c.delay});
    send_tags(echo.node, tags);
    const std::vector<Frame16> out = pull_stereo(echo.node, static_cast<int32_t>(c.frames) + 10);
    EXPECT_EQ(first_sound_after(out, 0), c.frames) << c.mix_rate << " Hz, delay " << c.delay;
  }
}

TEST(Echo, NewNodeDelaysBy128MillisecondsAndAListOfOnlyDoneChangesNothing) {
  for (const auto& [mix_rate, frames] : {std::pair<uint32_t, int64_t>{44100, 5645},
                                         std::pair<uint32_t, int64_t>{8000, 1024}}) {
    Echo echo(mix_rate);
    echo.play_impulse();
    send_tags(echo.node, {});
    const std::vector<Frame16> out = pull_stereo(echo.node, static_cast<int32_t>(frames) + 10);
    EXPECT_EQ(first_sound_after(out, 0), frames) << mix_rate << " Hz";
    EXPECT_EQ(out[static_cast<std::size_t>(frames)], (Frame16{-2969, 4968}));
  }
}

TEST(Echo, MixZeroPassesTheInputThroughWhileTheRingFills) {
  Echo echo(8000);
  echo.log.end = 100;
  std::vector<DspTag> tags = weight_tags(0, 0, 0);
  tags.push_back({DSPTAG_ECHODELAY, 1});
  send_tags(echo.node, tags);
  const std::vector<Frame16> dry = pull_stereo(echo.node, 100);
  for (int32_t i = 0; i < 100; ++i) {
    ASSERT_EQ(dry[static_cast<std::size_t>(i)], (Frame16{echo.log.left(i), echo.log.right(i)})) << i;
  }
  // Now only the ring is heard: frames 84..99 come back, at 255/256.
  send_tags(echo.node, weight_tags(0, 255, 0));
  const std::vector<Frame16> wet = pull_stereo(echo.node, 16);
  for (int32_t j = 0; j < 16; ++j) {
    const auto scaled = [](int16_t sample) { return static_cast<int16_t>((sample * 255) >> 8); };
    ASSERT_EQ(wet[static_cast<std::size_t>(j)],
              (Frame16{scaled(echo.log.left(84 + j)), scaled(echo.log.right(84 + j))}))
        << j;
  }
}

// The echo with every sum formed in 64 bits, for full-scale input.
std::vector<Frame16> wide_echo(const std::vector<Frame16>& in, int64_t feedback, int64_t mix,
                               int64_t cross, std::size_t delay, std::size_t ring_frames) {
  const int64_t in_same = (cross - 256) * (feedback - 256);
  const int64_t in_cross = (256 - feedback) * cross;
  const int64_t fb_same = (cross - 256) * feedback;
  const int64_t fb_cross = cross * feedback;
  std::vector<Frame16> ring(ring_frames, QUIET);
  std::vector<Frame16> out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::size_t write = i % ring_frames;
    const Frame16 d = ring[(write + ring_frames - delay) % ring_frames];
    const Frame16 x = in[i];
    ring[write] = Frame16{
        static_cast<int16_t>((x.left * in_same + x.right * in_cross + d.left * fb_same + d.right * fb_cross) >> 16),
        static_cast<int16_t>((x.right * in_same + x.left * in_cross + d.right * fb_same + d.left * fb_cross) >> 16)};
    out.push_back(Frame16{static_cast<int16_t>((x.left * (256 - mix) + d.left * mix) >> 8),
                          static_cast<int16_t>((x.right * (256 - mix) + d.right * mix) >> 8)});
  }
  return out;
}

TEST(Echo, FullScaleInputFitsIn32BitsAtEveryParameterExtreme) {
  for (int32_t feedback : {0, 1, 255}) {
    for (int32_t mix : {0, 255}) {
      for (int32_t cross : {0, 1, 255}) {
        Echo echo(8000);
        // Hard-clipped noise: every sample is -32768 or 32767.
        echo.log.left = [](int64_t i) -> int16_t { return noise_sample(i) < 0 ? -32768 : 32767; };
        echo.log.right = [](int64_t i) -> int16_t { return noise_sample(i + 3) < 0 ? -32768 : 32767; };
        std::vector<DspTag> tags = weight_tags(feedback, mix, cross);
        tags.push_back({DSPTAG_ECHODELAY, 1});
        send_tags(echo.node, tags);
        const std::vector<Frame16> out = pull_stereo(echo.node, 9000);
        std::vector<Frame16> in;
        for (int64_t i = 0; i < 9000; ++i) in.push_back(Frame16{echo.log.left(i), echo.log.right(i)});
        ASSERT_EQ(out, wide_echo(in, feedback, mix, cross, 16, 4128))
            << feedback << " " << mix << " " << cross;
      }
    }
  }
}

// The echo of wide_echo with a delay that changes: frame i reads the ring `delays[i]` frames
// behind the slot it writes.
std::vector<Frame16> wide_echo_with_delays(const std::vector<Frame16>& in, int64_t feedback,
                                           int64_t mix, int64_t cross,
                                           const std::vector<std::size_t>& delays,
                                           std::size_t ring_frames) {
  const int64_t in_same = (cross - 256) * (feedback - 256);
  const int64_t in_cross = (256 - feedback) * cross;
  const int64_t fb_same = (cross - 256) * feedback;
  const int64_t fb_cross = cross * feedback;
  std::vector<Frame16> ring(ring_frames, QUIET);
  std::vector<Frame16> out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::size_t write = i % ring_frames;
    const Frame16 d = ring[(write + ring_frames - delays[i]) % ring_frames];
    const Frame16 x = in[i];
    ring[write] = Frame16{
        static_cast<int16_t>((x.left * in_same + x.right * in_cross + d.left * fb_same + d.right * fb_cross) >> 16),
        static_cast<int16_t>((x.right * in_same + x.left * in_cross + d.right * fb_same + d.left * fb_cross) >> 16)};
    out.push_back(Frame16{static_cast<int16_t>((x.left * (256 - mix) + d.left * mix) >> 8),
                          static_cast<int16_t>((x.right * (256 - mix) + d.right * mix) >> 8)});
  }
  return out;
}

struct DelayPiece {
  int32_t frames;  // frames pulled at this delay
  int32_t delay;   // 2 ms units; 16 frames each at 8000 Hz
};

struct FreshRingCase {
  const char* name;
  std::vector<DelayPiece> pieces;
};

void PrintTo(const FreshRingCase& c, std::ostream* os) { *os << c.name; }

// A fresh ring is silent wherever it has not been written, whatever its memory held before:
// delays that read the slot being written, slots far ahead of the writes, and slots below
// earlier reads, before and after the writes go round the 4128-frame ring.
const FreshRingCase FRESH_RING_CASES[] = {
    {"DelayZero", {{300, 0}, {50, 3}, {5000, 0}}},
    {"LongestDelayThenShortThenLongest", {{200, 255}, {300, 1}, {900, 255}, {4000, 200}}},
    {"GrowingDelays", {{37, 1}, {37, 9}, {37, 40}, {37, 120}, {37, 254}, {5000, 255}}},
    {"ShrinkingDelays", {{100, 250}, {100, 100}, {100, 20}, {100, 2}, {5000, 250}}},
    {"DelayJumpsBelowEarlierReads", {{1000, 50}, {100, 255}, {100, 30}, {3500, 180}}},
};

class EchoFreshRing : public testing::TestWithParam<FreshRingCase> {};

TEST_P(EchoFreshRing, UnwrittenSlotsReadAsSilence) {
  // Made on the test heap (which fills a new ring with a pattern) and again in a pool, on the
  // block of an echo that has just rung at full scale.
  KV3Pool* pool = kv3::pool_new(KV3PoolSizes{1 << 20, 1 << 20, 0});
  ASSERT_NE(pool, nullptr);
  for (const bool in_pool : {false, true}) {
    const KV3AllocScope scope(in_pool ? &pool->allocator : nullptr);
    if (in_pool) {
      Echo loud(8000);
      loud.log.left = [](int64_t i) -> int16_t { return i % 2 == 0 ? -32768 : 32767; };
      loud.log.right = [](int64_t i) -> int16_t { return i % 3 == 0 ? 32767 : -32768; };
      pull_stereo(loud.node, 9000);
    }
    Echo echo(8000);
    std::vector<Frame16> out;
    std::vector<std::size_t> delays;
    for (const DelayPiece& piece : GetParam().pieces) {
      std::vector<DspTag> tags = weight_tags(230, 255, 60);
      tags.push_back({DSPTAG_ECHODELAY, piece.delay});
      send_tags(echo.node, tags);
      const std::vector<Frame16> part = pull_stereo(echo.node, piece.frames);
      out.insert(out.end(), part.begin(), part.end());
      delays.insert(delays.end(), static_cast<std::size_t>(piece.frames),
                    static_cast<std::size_t>(piece.delay) * 16);
    }
    std::vector<Frame16> in;
    for (std::size_t i = 0; i < out.size(); ++i) {
      in.push_back(Frame16{echo.log.left(static_cast<int64_t>(i)),
                           echo.log.right(static_cast<int64_t>(i))});
    }
    ASSERT_EQ(out, wide_echo_with_delays(in, 230, 255, 60, delays, 4128))
        << (in_pool ? "in a pool" : "on the heap");
  }
  kv3::pool_free(pool);
}

INSTANTIATE_TEST_SUITE_P(Delays, EchoFreshRing, testing::ValuesIn(FRESH_RING_CASES),
                         [](const testing::TestParamInfo<FreshRingCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Echo, OutputDoesNotDependOnRequestSizes) {
  std::vector<Frame16> reference;
  for (const std::vector<int32_t>& pieces :
       {std::vector<int32_t>{10000}, {1}, {7, 881, 882, 883}, {16}, {17, 15}}) {
    Echo echo(8000);
    std::vector<DspTag> tags = weight_tags(200, 100, 50);
    tags.push_back({DSPTAG_ECHODELAY, 255});  // 4080 of the ring's 4128 frames
    send_tags(echo.node, tags);
    const std::vector<Frame16> out = pull_in_pieces<Frame16>(echo.node, 10000, pieces);
    if (reference.empty()) {
      reference = out;
    } else {
      ASSERT_EQ(out, reference) << "pieces of " << pieces[0];
    }
  }
}

TEST(Echo, PullsBlocksOf16AndAlwaysReturnsOne) {
  Echo echo(44100);
  echo.log.end = 0;  // the sound before it has already ended
  int32_t result = -1;
  pull_stereo(echo.node, 40, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(echo.log.pulls, (std::vector<int32_t>{16, 16, 8}));
  Frame16 untouched{11, 12};
  EXPECT_EQ(echo.node->process(echo.node, &untouched, 0), 1);
  EXPECT_EQ(untouched, (Frame16{11, 12}));
  EXPECT_EQ(echo.log.pulls.size(), 3u);
}

TEST(Echo, ResetLeavesTheRingAndThePredecessorAlone) {
  Echo echo(8000);
  echo.play_impulse();
  std::vector<DspTag> tags = weight_tags(0, 128, 0);
  tags.push_back({DSPTAG_ECHODELAY, 1});
  send_tags(echo.node, tags);
  pull_stereo(echo.node, 5);
  echo.node->reset(echo.node);
  const std::vector<Frame16> out = pull_stereo(echo.node, 20);
  EXPECT_EQ(out[11], (Frame16{10000, -6000}));  // frame 16 of the impulse's echo
  EXPECT_EQ(echo.log.resets, 0);
}

TEST(Echo, AnswersOnlyItsKind) {
  for (int32_t kind : {1, 2}) {
    Echo echo(44100, kind);
    int32_t value = -7;
    EXPECT_EQ(echo.node->get_attr(echo.node, DSPTAG_ECHOKIND, &value), 1);
    EXPECT_EQ(value, kind);
    for (uint32_t tag = 0; tag <= 16; ++tag) {
      if (tag == DSPTAG_ECHOKIND) continue;
      value = -7;
      EXPECT_EQ(echo.node->get_attr(echo.node, tag, &value), 0) << tag;
      EXPECT_EQ(value, -7);
    }
  }
}

}  // namespace
