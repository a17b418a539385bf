// The forms of the hot loops against the plain form (and the plain interpolation against the
// exact product) on random and extreme inputs, and the choice of forms through KORVATUNE_SIMD.
#include "engine/dsp/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/purefuncs.h"

using namespace kv3;

namespace {

// A cursor holds the sample index in its upper 16 bits and the fraction in the lower 16. Below
// this limit the index is at most 1007, so interpolation needs samples up to 1008; the window of
// 1016 leaves seven more that a form may load without using.
constexpr uint32_t REFILL_AT = 1008u << 16;  // no cursor of a run reaches this
constexpr int32_t WINDOW_AFTER_LEAD = 1016;  // samples readable from at_cursor

// Every form this build and processor run, the plain one first.
std::vector<const KV3Kernels*> all_forms() {
  std::vector<const KV3Kernels*> forms{kernels_plain()};
  if (kernels_sse2() != nullptr) forms.push_back(kernels_sse2());
  if (kernels_avx2() != nullptr) forms.push_back(kernels_avx2());
  if (kernels_simd128() != nullptr) forms.push_back(kernels_simd128());
  return forms;
}

// Samples that are often at the extremes, so products and sums reach their limits.
int16_t sample(std::mt19937& rng) {
  static constexpr int16_t EXTREMES[] = {-32768, 32767, -32767, 0, -1, 1};
  const uint32_t pick = rng() % 8;
  // Six of the eight picks give an extreme, so about three values in four are extremes; the rest
  // are spread over the whole 16-bit range.
  if (pick < 6) return EXTREMES[pick];
  return static_cast<int16_t>(static_cast<int32_t>(rng() % 65536) - 32768);
}

std::vector<int16_t> samples(std::mt19937& rng, std::size_t count) {
  std::vector<int16_t> values(count);
  for (auto& value : values) value = sample(rng);
  return values;
}

std::vector<Frame16> frames16(std::mt19937& rng, std::size_t count) {
  std::vector<Frame16> frames(count);
  // Braces evaluate their elements from left to right, so the left side is drawn first and a fixed
  // seed gives the same frames on each run.
  for (auto& frame : frames) frame = Frame16{sample(rng), sample(rng)};
  return frames;
}

// Accumulators as a mix of up to 254 channels leaves them, well inside 32 bits.
std::vector<Frame32> accumulators(std::mt19937& rng, std::size_t count) {
  std::vector<Frame32> accum(count);
  for (auto& value : accum) {
    // Values run from -2^29 to 2^29 - 1. One accumulation adds at most 65536 in magnitude, from
    // -32768 * -32768 >> 14, so the sum cannot overflow.
    value.left = static_cast<int32_t>(rng() % (1u << 30)) - (1 << 29);
    value.right = static_cast<int32_t>(rng() % (1u << 30)) - (1 << 29);
  }
  return accum;
}

bool same(const std::vector<Frame16>& a, const std::vector<Frame16>& b) {
  // Unequal sizes must be ruled out first, because the loop indexes b by the size of a.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].left != b[i].left || a[i].right != b[i].right) return false;
  }
  return true;
}

bool same(const std::vector<Frame32>& a, const std::vector<Frame32>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].left != b[i].left || a[i].right != b[i].right) return false;
  }
  return true;
}

// Extremes a kernel is handed from earlier runs: values inside the samples' range, so that
// both the earlier extremes and the frames' own can win.
constexpr FrameExtremes SEEN_BEFORE{Frame16{-5, 300}, Frame16{7, -200}};

// Reference for the kernels' extremes, folded one frame at a time into the values handed in, so an
// empty run returns them unchanged.
FrameExtremes extremes_of(const std::vector<Frame16>& frames, FrameExtremes seen) {
  for (const Frame16& frame : frames) {
    seen.high.left = std::max(seen.high.left, frame.left);
    seen.high.right = std::max(seen.high.right, frame.right);
    seen.low.left = std::min(seen.low.left, frame.left);
    seen.low.right = std::min(seen.low.right, frame.right);
  }
  return seen;
}

bool same_extremes(const FrameExtremes& a, const FrameExtremes& b) {
  return a.high.left == b.high.left && a.high.right == b.high.right && a.low.left == b.low.left &&
         a.low.right == b.low.right;
}

// The echo weights that the node's parameters give (feedback, mix, cross in 0..255).
EchoWeights weights_for(int32_t feedback, int32_t mix, int32_t cross) {
  return EchoWeights{mix,
                     256 - mix,
                     cross * feedback,
                     (256 - feedback) * cross,
                     (cross - 256) * feedback,
                     (cross - 256) * (feedback - 256)};
}

// Corners of the parameter range, the node's construction values and random settings.
std::vector<EchoWeights> echo_weight_table(std::mt19937& rng) {
  // This row is written out because weights_for cannot give it: 32640 in both the third and fourth
  // place needs cross 255 and feedback 128, and those make the fifth weight -128 instead of 128.
  std::vector<EchoWeights> table{EchoWeights{128, 128, 32640, 32640, 128, 128}};
  // The nested loops add 48 settings, so with the row above and the 40 random ones the table has
  // 89. A parameter stops at 255, so 256 minus it never reaches 0.
  for (const int32_t feedback : {0, 1, 128, 255}) {
    for (const int32_t mix : {0, 128, 255}) {
      for (const int32_t cross : {0, 1, 128, 255}) {
        table.push_back(weights_for(feedback, mix, cross));
      }
    }
  }
  for (int i = 0; i < 40; ++i) {
    table.push_back(weights_for(static_cast<int32_t>(rng() % 256), static_cast<int32_t>(rng() % 256),
                                static_cast<int32_t>(rng() % 256)));
  }
  return table;
}

// Counts around the forms' block sizes, and one long run.
constexpr int32_t COUNTS[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 1000};

// Restores KORVATUNE_SIMD when a test that sets it ends.
class SimdEnvironment {
 public:
  SimdEnvironment() {
    const char* value = std::getenv("KORVATUNE_SIMD");
    had_value_ = value != nullptr;
    // The text is copied because the pointer from getenv may no longer hold it once the variable
    // is set again.
    if (had_value_) saved_ = value;
  }
  ~SimdEnvironment() {
    // An unset variable and one set to an empty text are different states, so the flag and not the
    // saved text decides which one comes back.
    if (had_value_) {
      setenv("KORVATUNE_SIMD", saved_.c_str(), 1);
    } else {
      unsetenv("KORVATUNE_SIMD");
    }
  }
  // A copy would restore the variable a second time, at the end of its own life.
  SimdEnvironment(const SimdEnvironment&) = delete;
  SimdEnvironment& operator=(const SimdEnvironment&) = delete;

 private:
  bool had_value_ = false;
  std::string saved_;
};

TEST(Kernels, InterpolationIsTheExactFlooredProductAtEveryFraction) {
  // Pairs (a, b) at the extremes of the difference and its parity, and random ones; for each,
  // the 65536 cursors 0..65535 (step 1) cover every fraction between the two frames.
  std::vector<std::pair<int16_t, int16_t>> pairs = {
      {-32768, 32767}, {32767, -32768}, {0, 0},       {-1, 0},     {0, -1},     {1, -1},
      {-1, 1},         {-32768, -32768}, {32767, 32767}, {0, 100}, {0, -99},    {100, -99},
      {-32768, 0},     {0, -32768},     {32767, 0},    {0, 32767}, {-32767, 32767}, {3, 4}};
  std::mt19937 rng(15);
  for (int i = 0; i < 60; ++i) pairs.emplace_back(sample(rng), sample(rng));
  // Just the first two samples take part in the result, but the window has its full length because
  // a form may load more than it uses.
  std::vector<int16_t> window(WINDOW_AFTER_LEAD, 0);
  std::vector<int16_t> out(65536);
  for (const KV3Kernels* form : all_forms()) {
    for (const auto& [a, b] : pairs) {
      window[0] = a;
      window[1] = b;
      // The cursors run from 0 to 65535 and stay between samples 0 and 1, so out[f] is the value
      // at fraction f.
      form->interpolate(window.data(), 0, 1, out.data(), 65536);
      for (int64_t f = 0; f < 65536; ++f) {
        // The difference can be 65535 and so can the fraction; their product, 4294836225, needs
        // more than 32 bits.
        const int64_t product = (int64_t{b} - a) * f;
        // Floor division by 65536, also for negative products.
        const int64_t floored = product >= 0 ? product / 65536 : -((-product + 65535) / 65536);
        // Rounding goes down, not towards zero: with a 0, b -1 and fraction 1 the product is -1,
        // the floored quotient is -1 and so is the expected sample, where plain division would
        // give 0.
        ASSERT_EQ(out[static_cast<std::size_t>(f)], a + floored)
            << form->name << ": a " << a << " b " << b << " fraction " << f;
      }
    }
  }
}

TEST(Kernels, InterpolationFormsMatchThePlainFormAtEveryStepRange) {
  std::mt19937 rng(1008);
  // Steps below and at the forms' limits (2.0 is where the byte shuffle stops), and large.
  std::vector<uint32_t> steps = {1,      7,      0x8000, 0xDC28, 0x10000, 0x10001, 0x1FFFF,
                                 0x20000, 0x20001, 0x30000, 0x123456, 1015u << 16, 0};
  // The first group stays below a step of 3.0, around the forms' limit of 2.0; the second spreads
  // over steps up to 1015.0, where a run soon has a single cursor.
  for (int i = 0; i < 60; ++i) steps.push_back(rng() % (3u << 16));
  for (int i = 0; i < 20; ++i) steps.push_back(rng() % (1015u << 16));
  for (const KV3Kernels* form : all_forms()) {
    for (const uint32_t step : steps) {
      for (int trial = 0; trial < 8; ++trial) {
        const std::vector<int16_t> window = samples(rng, WINDOW_AFTER_LEAD);
        const uint32_t position = trial == 0 ? 0 : rng() % REFILL_AT;
        // Every cursor of the run below the refill point, as the resampler calls it.
        uint32_t count = step == 0 ? 700 : (REFILL_AT - 1 - position) / step + 1;
        // The count takes in the last cursor below the refill point: from position 0 at step
        // 0x20000 it is 503 + 1 = 504, ending at sample 1006. Step 0 would divide by zero and gets
        // a fixed 700. The cap is for tiny steps; step 1 from position 0 would give 66060288.
        if (count > 1100) count = 1100;
        std::vector<int16_t> expected(count);
        std::vector<int16_t> got(count);
        kernels_plain()->interpolate(window.data(), position, step, expected.data(),
                                     static_cast<int32_t>(count));
        form->interpolate(window.data(), position, step, got.data(), static_cast<int32_t>(count));
        ASSERT_EQ(got, expected) << form->name << ": step " << step << " position " << position;
      }
    }
  }
}

TEST(Kernels, AccumulationFormsMatchThePlainForm) {
  std::mt19937 rng(14);
  // Gains at unity and beyond it, either sign, and each side of 0x2000 (where four times the
  // gain leaves 16 bits).
  const int16_t gains[][2] = {{0x4000, 0x4000}, {0, 0x4000},      {0x4000, 0},    {-32768, 32767},
                              {32767, -32768},  {1, -1},          {0x2D41, 0x2D41}, {123, 4567},
                              {0x1FFF, 0x2000}, {0x2000, 0x1FFF}, {0x3FFF, 0x4001}, {-1, 0x2001}};
  for (const KV3Kernels* form : all_forms()) {
    for (const auto& gain : gains) {
      for (const int32_t count : COUNTS) {
        const auto n = static_cast<std::size_t>(count);
        const std::vector<Frame16> frames = frames16(rng, n);
        const std::vector<int16_t> left = samples(rng, n);
        const std::vector<int16_t> right = samples(rng, n);
        const std::vector<Frame32> start = accumulators(rng, n);

        std::vector<Frame32> expected = start;
        std::vector<Frame32> got = start;
        FrameExtremes seen = SEEN_BEFORE;
        FrameExtremes seen_by_form = SEEN_BEFORE;
        kernels_plain()->accumulate(expected.data(), frames.data(), n, gain[0], gain[1], &seen);
        form->accumulate(got.data(), frames.data(), n, gain[0], gain[1], &seen_by_form);
        ASSERT_TRUE(same(got, expected)) << form->name << ": accumulate, " << count << " frames";
        ASSERT_TRUE(same_extremes(seen_by_form, extremes_of(frames, SEEN_BEFORE))) << form->name;
        ASSERT_TRUE(same_extremes(seen, seen_by_form)) << form->name << ": accumulate extremes";

        expected = start;
        got = start;
        seen = SEEN_BEFORE;
        seen_by_form = SEEN_BEFORE;
        kernels_plain()->accumulate_sides(expected.data(), left.data(), right.data(), n, gain[0],
                                          gain[1], &seen);
        form->accumulate_sides(got.data(), left.data(), right.data(), n, gain[0], gain[1],
                               &seen_by_form);
        ASSERT_TRUE(same(got, expected)) << form->name << ": sides, " << count << " frames";
        std::vector<Frame16> paired(n);
        for (std::size_t i = 0; i < n; ++i) paired[i] = Frame16{left[i], right[i]};
        ASSERT_TRUE(same_extremes(seen, extremes_of(paired, SEEN_BEFORE))) << "plain sides extremes";
        ASSERT_TRUE(same_extremes(seen_by_form, seen)) << form->name << ": sides extremes";
      }
    }
  }
}

TEST(Kernels, AccumulatingSidesEqualsAccumulatingTheFramesTheyMake) {
  std::mt19937 rng(64);
  const std::vector<int16_t> left = samples(rng, 100);
  const std::vector<int16_t> right = samples(rng, 100);
  std::vector<Frame16> frames(100);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = Frame16{left[i], right[i]};
  const std::vector<Frame32> start = accumulators(rng, 100);
  std::vector<Frame32> from_frames = start;
  std::vector<Frame32> from_sides = start;
  // The kernels need somewhere to write extremes; this test does not look at them, so both calls
  // share one.
  FrameExtremes seen{};
  kernels_plain()->accumulate(from_frames.data(), frames.data(), 100, 0x3000, -0x1234, &seen);
  kernels_plain()->accumulate_sides(from_sides.data(), left.data(), right.data(), 100, 0x3000,
                                    -0x1234, &seen);
  EXPECT_TRUE(same(from_sides, from_frames));
  // Ties the result to an absolute value, since the comparison above would also pass if both
  // kernels were wrong alike. A left sample of 100 adds 100 * 12288 >> 14 = 75, and one of -1 adds
  // -1, as the shift rounds down.
  EXPECT_EQ(from_frames[0].left, start[0].left + ((left[0] * 0x3000) >> 14));
}

TEST(Kernels, ConversionFormsMatchThePlainFormAtAndAroundTheClipLimits) {
  std::mt19937 rng(16);
  // Master gains of real settings (levels and channel counts), zero, and wrapped ones.
  std::vector<int32_t> gains = {0, 1, 0x10000, 0x7FFFFFFF, -0x10000, -1, static_cast<int32_t>(0x80000000u)};
  for (const int32_t step : {-1000, -40, 0, 6, 16, 60, 100, 300}) {
    for (const uint16_t channels : {2, 8, 32, 254}) gains.push_back(master_gain(step, channels).gain);
  }
  for (const KV3Kernels* form : all_forms()) {
    for (const int32_t gain : gains) {
      // The limit is the largest accumulator whose product with the gain still fits 32 bits: gain
      // 0x10000 gives 32767, and 32768 times that gain would overflow. Gain 0 cannot divide and
      // takes the maximum. A negative gain gives a limit of zero or below.
      const int32_t clip_limit = gain != 0 ? 0x7fffffff / gain : 0x7fffffff;
      for (const int32_t count : COUNTS) {
        const auto n = static_cast<std::size_t>(count);
        std::vector<Frame32> accum(n);
        for (auto& value : accum) {
          int32_t pair[2];
          // Each side draws its own kind of value, so the sides of one frame may clip in opposite
          // directions or one of them alone.
          for (int32_t& v : pair) {
            const uint32_t pick = rng() % 6;
            // Puts a value one below, at or one above the limit, where a wrong comparison in a
            // form would show.
            const int64_t near = static_cast<int64_t>(rng() % 3) - 1;
            const int64_t value = pick == 0   ? int64_t{clip_limit} + near
                                  : pick == 1 ? -int64_t{clip_limit} + near
                                  : pick == 2 ? int64_t{static_cast<int32_t>(rng())}
                                              : static_cast<int64_t>(rng() % 2000001) - 1000000;
            // A limit of 2147483647 plus 1 no longer fits 32 bits, so the sum is made in 64 bits
            // and clamped before it is narrowed.
            v = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
          }
          value = Frame32{pair[0], pair[1]};
        }
        std::vector<Frame16> expected(n);
        std::vector<Frame16> got(n);
        kernels_plain()->convert(expected.data(), accum.data(), static_cast<uint32_t>(n), gain,
                                 clip_limit);
        form->convert(got.data(), accum.data(), static_cast<uint32_t>(n), gain, clip_limit);
        ASSERT_TRUE(same(got, expected)) << form->name << ": gain " << gain << ", " << count;
      }
    }
  }
}

TEST(Kernels, EchoFormsMatchThePlainFormForEveryWeightKind) {
  std::mt19937 rng(255);
  const std::vector<EchoWeights> table = echo_weight_table(rng);
  for (const KV3Kernels* form : all_forms()) {
    for (const EchoWeights& w : table) {
      for (const int32_t count : COUNTS) {
        const auto n = static_cast<std::size_t>(count);
        const std::vector<Frame16> in = frames16(rng, n);
        const std::vector<Frame16> delayed = frames16(rng, n);
        const std::vector<Frame32> start = accumulators(rng, n);
        // Each form writes to buffers of its own and leaves the inputs as they were, so both start
        // from identical data.
        std::vector<Frame16> expected_ring(n);
        std::vector<Frame16> got_ring(n);
        std::vector<Frame16> expected_out(n);
        std::vector<Frame16> got_out(n);
        kernels_plain()->echo(&w, in.data(), delayed.data(), expected_ring.data(),
                              expected_out.data(), count);
        form->echo(&w, in.data(), delayed.data(), got_ring.data(), got_out.data(), count);
        ASSERT_TRUE(same(got_ring, expected_ring)) << form->name << ": ring, in_same " << w.in_same;
        ASSERT_TRUE(same(got_out, expected_out)) << form->name << ": out, in_same " << w.in_same;

        // The fused pass: the same ring, and the output as accumulate would add it.
        std::vector<Frame32> expected_accum = start;
        FrameExtremes expected_seen = SEEN_BEFORE;
        // The expected result takes the two passes one after the other, plain echo and then plain
        // accumulate, with unequal gains of opposite sign so that swapped sides would show.
        kernels_plain()->accumulate(expected_accum.data(), expected_out.data(), n, 0x2A00, -0x4000,
                                    &expected_seen);
        std::vector<Frame32> got_accum = start;
        std::vector<Frame16> fused_ring(n);
        FrameExtremes got_seen = SEEN_BEFORE;
        // There is no output buffer in the fused pass. The extremes it reports must still be those
        // of the echo's output, not of the input frames.
        form->echo_accumulate(&w, in.data(), delayed.data(), fused_ring.data(), got_accum.data(),
                              count, 0x2A00, -0x4000, &got_seen);
        ASSERT_TRUE(same(fused_ring, expected_ring)) << form->name << ": fused ring";
        ASSERT_TRUE(same(got_accum, expected_accum)) << form->name << ": fused accumulation";
        ASSERT_TRUE(same_extremes(got_seen, expected_seen)) << form->name << ": fused extremes";
      }
    }
  }
}

TEST(Kernels, EchoFormsWorkInPlace) {
  // A delay of 0 reads the slot each frame then writes, and the node may write its output over
  // its input.
  std::mt19937 rng(0);
  const EchoWeights w = weights_for(200, 100, 30);
  for (const KV3Kernels* form : all_forms()) {
    // 37 frames leave a remainder after blocks of 4, 8, 16 or 32, so both the block loop and the
    // tail of a form work in place.
    const std::vector<Frame16> ring_start = frames16(rng, 37);
    const std::vector<Frame16> in_start = frames16(rng, 37);
    std::vector<Frame16> expected_ring = ring_start;
    std::vector<Frame16> expected_out(37);
    kernels_plain()->echo(&w, in_start.data(), ring_start.data(), expected_ring.data(),
                          expected_out.data(), 37);
    std::vector<Frame16> ring = ring_start;
    std::vector<Frame16> buffer = in_start;
    // The delayed frames and the ring are one buffer, the input and the output another. A form has
    // to load a block from both before it stores any of it, or it would read its own results.
    form->echo(&w, buffer.data(), ring.data(), ring.data(), buffer.data(), 37);
    EXPECT_TRUE(same(ring, expected_ring)) << form->name;
    EXPECT_TRUE(same(buffer, expected_out)) << form->name;
  }
}

TEST(KernelChoice, EnvironmentPicksAFormInAnyCaseOrFallsBackToTheFastestWithAReason) {
  // Declared first so that its destructor puts the variable back even when a failed ASSERT leaves
  // the test early.
  const SimdEnvironment restore;
  const KV3Kernels* chosen = nullptr;

  unsetenv("KORVATUNE_SIMD");
  ASSERT_EQ(kernels_from_environment(&chosen), KernelChoice::CHOSEN);
  EXPECT_EQ(chosen, kernels_best());
  setenv("KORVATUNE_SIMD", "", 1);
  ASSERT_EQ(kernels_from_environment(&chosen), KernelChoice::CHOSEN);
  EXPECT_EQ(chosen, kernels_best());

  setenv("KORVATUNE_SIMD", "plain", 1);
  ASSERT_EQ(kernels_from_environment(&chosen), KernelChoice::CHOSEN);
  EXPECT_STREQ(chosen->name, "plain");

  struct Row {
    const char* value;
    const KV3Kernels* form;
  };
  for (const Row row : {Row{"sse2", kernels_sse2()}, Row{"avx2", kernels_avx2()},
                        Row{"SSE2", kernels_sse2()}, Row{"Avx2", kernels_avx2()},
                        Row{"PLAIN", kernels_plain()}}) {
    setenv("KORVATUNE_SIMD", row.value, 1);
    // Cleared for each row, so the pointer checked below must come from this call and not from the
    // row before.
    chosen = nullptr;
    // A name that is known but whose getter returns null is reported as unsupported, and the
    // fastest form is still handed out. Which rows take this branch depends on the machine.
    if (row.form == nullptr) {
      EXPECT_EQ(kernels_from_environment(&chosen), KernelChoice::UNSUPPORTED) << row.value;
      EXPECT_EQ(chosen, kernels_best());
    } else {
      ASSERT_EQ(kernels_from_environment(&chosen), KernelChoice::CHOSEN) << row.value;
      EXPECT_EQ(chosen, row.form) << row.value;
    }
  }

  // Near misses that must not match: a trailing space, a shortened name, and a valid name with a
  // character added or missing.
  for (const char* value : {"sse3", "fast", "plain ", "avx", "avx22", "pla"}) {
    setenv("KORVATUNE_SIMD", value, 1);
    chosen = nullptr;
    EXPECT_EQ(kernels_from_environment(&chosen), KernelChoice::UNKNOWN) << value;
    EXPECT_EQ(chosen, kernels_best()) << value;
  }
  // The texts are compared in full, so a change of wording has to be made here as well.
  EXPECT_STREQ(kernel_choice_message(KernelChoice::UNKNOWN),
               "no such SIMD form (plain, sse2 or avx2; unset: the fastest)");
  EXPECT_STREQ(kernel_choice_message(KernelChoice::UNSUPPORTED),
               "a SIMD form that this processor or build lacks");
}

TEST(KernelChoice, BestIsTheWidestFormThisProcessorRuns) {
  const KV3Kernels* best = kernels_best();
  if (kernels_simd128() != nullptr) {
    EXPECT_STREQ(best->name, "simd128");
  } else if (kernels_avx2() != nullptr) {
    EXPECT_STREQ(best->name, "avx2");
  } else if (kernels_sse2() != nullptr) {
    EXPECT_STREQ(best->name, "sse2");
  } else {
    EXPECT_STREQ(best->name, "plain");
  }
#if defined(__x86_64__)
  EXPECT_NE(kernels_sse2(), nullptr);  // part of every x86-64 processor
#elif !defined(__i386__)
  EXPECT_EQ(kernels_sse2(), nullptr);
  EXPECT_EQ(kernels_avx2(), nullptr);
#endif
#if defined(__wasm_simd128__)
  EXPECT_NE(kernels_simd128(), nullptr);
#else
  EXPECT_EQ(kernels_simd128(), nullptr);
#endif
}

}  // namespace
