// The plain forms of the hot loops, and the choice of forms for an engine: from the
// processor's features, or forced with KORVATUNE_SIMD.
#include "engine/dsp/kernels.h"

#include <cstdlib>
#include <cstring>

namespace {

// Runs each hot loop one frame at a time in scalar integer arithmetic, gathers the functions in a
// constant table, and picks between that table and the SIMD ones. The accumulating loops start
// from the extremes in `seen`, widen local copies and store them back at the end, so a run may be
// cut into successive calls with the same result. The SIMD forms depend on that: they hand their
// leftover frames to these functions. The choice from the environment begins with the fastest
// table and replaces it only when the named form is available.
constexpr int CHANNEL_GAIN_SHIFT = 14;  // channel gains: 0x4000 = 1.0
constexpr int MASTER_GAIN_SHIFT = 16;   // master gain: 16.16
constexpr int RING_SHIFT = 16;          // ring weights are in 1/65536
constexpr int OUTPUT_SHIFT = 8;         // echo output weights are in 1/256
constexpr int32_t OUTPUT_PEAK = 32767;  // clipped samples become +-32767
constexpr uint32_t FRACTION_MASK = 0xFFFF;

// With a = 100, b = -101 and a fraction of 0x8000, the slope is floor(-100.5) = -101 and the
// output -1. A count of zero or less writes nothing. The position is a local copy, so a caller
// that continues the run must advance its own by count x step.
void interpolate_plain(const int16_t* at_cursor, uint32_t position, uint32_t step, int16_t* out,
                       int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t k = position >> 16;
    const int32_t a = at_cursor[k];
    const int32_t b = at_cursor[k + 1];
    // (b - a) x fraction can need 33 bits; the shift rounds towards minus infinity.
    const auto fraction = static_cast<int32_t>(position & FRACTION_MASK);
    const int64_t slope = (static_cast<int64_t>(b - a) * fraction) >> 16;
    // The floored slope lies between 0 and b - a, so the sum lies between a and b and the
    // narrowing loses nothing.
    out[i] = static_cast<int16_t>(a + static_cast<int32_t>(slope));
    position += step;
  }
}

// The running extremes of one side.
struct SideExtremes {
  int16_t high;
  int16_t low;
  // The two ends are tested independently, so a range started inverted, with high -32768 and low
  // 32767, takes both ends from its first sample.
  void take(int16_t value) {
    high = value > high ? value : high;
    low = value < low ? value : low;
  }
};

// Blocks of four frames let both compilers vectorise the stereo pairs in the plain build too.
void accumulate_plain(Frame32* __restrict accum, const Frame16* __restrict frames,
                      uint32_t count, int16_t left_gain, int16_t right_gain,
                      FrameExtremes* seen) {
  SideExtremes left{seen->high.left, seen->low.left};
  SideExtremes right{seen->high.right, seen->low.right};
  uint32_t index = 0;
  for (; index + 4 <= count; index += 4) {
    for (uint32_t lane = 0; lane < 4; ++lane) {
      const Frame16 frame = frames[index + lane];
      // The product is at most 2^30 in size, so it fits in an int. A sample of 1000 at gain 0x2000
      // adds 8192000 >> 14 = 500, while -1 at the same gain adds -1, because the shift rounds
      // downwards.
      accum[index + lane].left += (frame.left * left_gain) >> CHANNEL_GAIN_SHIFT;
      accum[index + lane].right += (frame.right * right_gain) >> CHANNEL_GAIN_SHIFT;
      left.take(frame.left);
      right.take(frame.right);
    }
  }
  // Takes the last frames, at most three: a count of 10 runs blocks at 0 and 4, then frames 8 and
  // 9 here.
  for (; index < count; ++index) {
    accum[index].left += (frames[index].left * left_gain) >> CHANNEL_GAIN_SHIFT;
    accum[index].right += (frames[index].right * right_gain) >> CHANNEL_GAIN_SHIFT;
    left.take(frames[index].left);
    right.take(frames[index].right);
  }
  *seen = FrameExtremes{Frame16{left.high, right.high}, Frame16{left.low, right.low}};
}

// Both inputs are only read, so they may point at the same mono stream with a different gain for
// each side.
void accumulate_sides_plain(Frame32* __restrict accum, const int16_t* left_values,
                            const int16_t* right_values, uint32_t count, int16_t left_gain,
                            int16_t right_gain, FrameExtremes* seen) {
  SideExtremes left{seen->high.left, seen->low.left};
  SideExtremes right{seen->high.right, seen->low.right};
  for (uint32_t index = 0; index < count; ++index) {
    accum[index].left += (left_values[index] * left_gain) >> CHANNEL_GAIN_SHIFT;
    accum[index].right += (right_values[index] * right_gain) >> CHANNEL_GAIN_SHIFT;
    left.take(left_values[index]);
    right.take(right_values[index]);
  }
  *seen = FrameExtremes{Frame16{left.high, right.high}, Frame16{left.low, right.low}};
}

// Within the clip limits the product fits in 32 bits; it is formed in 64 so that the values
// whose clipped result is chosen cannot overflow.
inline int16_t to_output(int32_t value, int32_t gain, int32_t clip_limit) {
  const auto scaled = static_cast<int32_t>((int64_t{value} * gain) >> MASTER_GAIN_SHIFT);
  // The comparisons are strict, so a value equal to the limit is still scaled. With a limit of
  // 30000 and gain 0x8000, 20000 gives 10000 and 30001 gives 32767.
  const int32_t result = value > clip_limit    ? OUTPUT_PEAK
                         : value < -clip_limit ? -OUTPUT_PEAK
                                               : scaled;
  return static_cast<int16_t>(result);
}

void convert_plain(Frame16* __restrict out, const Frame32* __restrict accum, uint32_t count,
                   int32_t gain, int32_t clip_limit) {
  for (uint32_t index = 0; index < count; ++index) {
    out[index].left = to_output(accum[index].left, gain, clip_limit);
    out[index].right = to_output(accum[index].right, gain, clip_limit);
  }
}

// One echo frame: the new ring frame and the output frame.
inline void echo_frame(const EchoWeights& w, Frame16 in, Frame16 delayed, Frame16* write,
                       Frame16* out) {
  const int32_t delayed_left = delayed.left;
  const int32_t delayed_right = delayed.right;
  const int32_t in_left = in.left;
  const int32_t in_right = in.right;
  // With in_same 32768, fb_same 16384 and no cross weights, an input of 1000 and a delayed 400
  // store (32768000 + 6553600) >> 16 = 600. The right side uses the same weights with the sides
  // exchanged.
  write->left = static_cast<int16_t>((in_left * w.in_same + in_right * w.in_cross +
                                      delayed_left * w.fb_same + delayed_right * w.fb_cross) >>
                                     RING_SHIFT);
  write->right = static_cast<int16_t>((in_right * w.in_same + in_left * w.in_cross +
                                       delayed_right * w.fb_same + delayed_left * w.fb_cross) >>
                                      RING_SHIFT);
  // The output mixes in the delayed frame, not the ring frame just written. As dry + wet = 256
  // this is a weighted mean within 16 bits: 1000 and 200 at 192 and 64 give 800.
  out->left = static_cast<int16_t>((in_left * w.dry + delayed_left * w.wet) >> OUTPUT_SHIFT);
  out->right = static_cast<int16_t>((in_right * w.dry + delayed_right * w.wet) >> OUTPUT_SHIFT);
}

void echo_plain(const EchoWeights* weights, const Frame16* in, const Frame16* delayed,
                Frame16* write, Frame16* out, int32_t count) {
  const EchoWeights w = *weights;
  // in[i] and delayed[i] are copied into parameters before anything is stored, which is what lets
  // `write` be `delayed` and `out` be `in`.
  for (int32_t i = 0; i < count; ++i) echo_frame(w, in[i], delayed[i], &write[i], &out[i]);
}

void echo_accumulate_plain(const EchoWeights* weights, const Frame16* in, const Frame16* delayed,
                           Frame16* write, Frame32* accum, int32_t count, int16_t left_gain,
                           int16_t right_gain, FrameExtremes* seen) {
  const EchoWeights w = *weights;
  SideExtremes left{seen->high.left, seen->low.left};
  SideExtremes right{seen->high.right, seen->low.right};
  for (int32_t i = 0; i < count; ++i) {
    Frame16 out{};
    echo_frame(w, in[i], delayed[i], &write[i], &out);
    accum[i].left += (out.left * left_gain) >> CHANNEL_GAIN_SHIFT;
    accum[i].right += (out.right * right_gain) >> CHANNEL_GAIN_SHIFT;
    // The extremes are taken from the echo's output before the channel gains, as in the other
    // accumulating loops.
    left.take(out.left);
    right.take(out.right);
  }
  *seen = FrameExtremes{Frame16{left.high, right.high}, Frame16{left.low, right.low}};
}

// The entries follow the field order of KV3Kernels. The function signatures all differ, so a
// misplaced entry fails to compile.
constexpr KV3Kernels PLAIN_KERNELS = {
    "plain",     interpolate_plain, accumulate_plain,     accumulate_sides_plain,
    convert_plain, echo_plain,      echo_accumulate_plain,
};


// Names compared in any case of the ASCII letters.
bool same_name(const char* given, const char* name) {
  // Only `given` is lowered, so `name` must be passed in lower case.
  for (; *given != '\0' && *name != '\0'; ++given, ++name) {
    const char letter = *given >= 'A' && *given <= 'Z' ? static_cast<char>(*given - 'A' + 'a') : *given;
    if (letter != *name) return false;
  }
  // Both strings must have ended: "avx" against "avx2" stops with '2' left over and is refused.
  return *given == *name;
}

}  // namespace

namespace kv3 {

const KV3Kernels* kernels_plain() { return &PLAIN_KERNELS; }

const KV3Kernels* kernels_best() {
  if (const KV3Kernels* simd128 = kernels_simd128()) return simd128;
  if (const KV3Kernels* avx2 = kernels_avx2()) return avx2;
  if (const KV3Kernels* sse2 = kernels_sse2()) return sse2;
  return kernels_plain();
}

KernelChoice kernels_from_environment(const KV3Kernels** kernels) {
  const char* wanted = std::getenv("KORVATUNE_SIMD");
  *kernels = kernels_best();
  if (wanted == nullptr || wanted[0] == '\0') return KernelChoice::CHOSEN;
  // A null from a missing form stays in this local, so *kernels keeps the fastest table set above.
  const KV3Kernels* chosen = nullptr;
  if (same_name(wanted, "plain")) {
    chosen = kernels_plain();
  } else if (same_name(wanted, "sse2")) {
    chosen = kernels_sse2();
  } else if (same_name(wanted, "avx2")) {
    chosen = kernels_avx2();
  } else {
    return KernelChoice::UNKNOWN;
  }
  if (chosen == nullptr) return KernelChoice::UNSUPPORTED;
  *kernels = chosen;
  return KernelChoice::CHOSEN;
}

const char* kernel_choice_message(KernelChoice choice) {
  switch (choice) {
    case KernelChoice::UNKNOWN:
      return "no such SIMD form (plain, sse2 or avx2; unset: the fastest)";
    case KernelChoice::UNSUPPORTED:
      return "a SIMD form that this processor or build lacks";
    case KernelChoice::CHOSEN:
      break;
  }
  // Reached for CHOSEN, which has nothing to report.
  return "";
}

}  // namespace kv3
