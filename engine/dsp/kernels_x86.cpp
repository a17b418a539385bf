// The SSE2 and AVX2 forms of the hot loops. Each function carries its instruction set as a
// target attribute and is only handed out when the processor has it, so the rest of the build
// stays portable. Every form gives the plain form's output bit for bit.
#include "engine/dsp/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

// Works through frames in vector batches and passes what is left to a narrower form: AVX2 to SSE2
// and SSE2 to plain, with interpolation going straight to plain. The accumulating forms fold their
// vector extremes back into `seen` before that hand-off, since the next form continues from there.
// The echo forms first spread the weights over vectors, once per run, and choose between 16-bit
// weights and weights split in two. The two tables leave here only after a processor check; on
// other architectures both getters return null, and the choice falls to the plain table.
#define KV3_SSE2 __attribute__((target("sse2")))
// The inline helpers need the attribute as well as the loops: an intrinsic compiles only inside a
// function whose target enables its instruction set.
#define KV3_AVX2 __attribute__((target("avx2")))

namespace {

constexpr int CHANNEL_GAIN_SHIFT = 14;
constexpr int MASTER_GAIN_SHIFT = 16;
constexpr int RING_SHIFT = 16;
constexpr int OUTPUT_SHIFT = 8;
constexpr int32_t OUTPUT_PEAK = 32767;
// How far ahead of the frames being read and written the echo asks for the ring's lines: the
// rings of many channels do not stay in the cache, and two streams per channel are more than
// the processor follows by itself.
constexpr int32_t RING_PREFETCH_FRAMES = 256;
// Up to this step (16.16) four cursors and the frames after them span at most 8 input frames,
// so their pairs come from one 16-byte load.
constexpr uint32_t SHUFFLE_STEP_LIMIT = 2u << 16;

// Weights of one ring sum, split when they do not fit in 16 bits: w = high x 256 + low with
// low in 0..255, so every product is a 16 x 16-bit multiply-add. The sums wrap modulo 2^32 as
// they are formed; the true sum fits in 32 bits, so the result is exact.
struct RingWeights {
  // A multiply-add of a frame (L, R) with such a pair gives L x low half + R x high half, which is
  // why the right sum needs the halves exchanged.
  int32_t in_left;    // (in_same, in_cross) as two 16-bit halves: the left sum's input pair
  int32_t in_right;   // (in_cross, in_same)
  int32_t fb_left;    // (fb_same, fb_cross)
  int32_t fb_right;   // (fb_cross, fb_same)
};

// The low half lands in the even 16-bit lane and the high half in the odd one. The mask stops the
// sign bits of a negative low value from overwriting the high half: halves(-2, 3) is 0x0003FFFE.
int32_t halves(int32_t low, int32_t high) {
  return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) |
                              (static_cast<uint32_t>(low) & 0xFFFFu));
}

bool fits_16(int32_t value) { return value >= -32768 && value <= 32767; }

// One weight out of range is enough to split all four, because the multiply-add reads its lanes as
// signed 16-bit values: 40000 would be taken as -25536.
bool ring_weights_fit_16(const EchoWeights& w) {
  return fits_16(w.in_same) && fits_16(w.in_cross) && fits_16(w.fb_same) && fits_16(w.fb_cross);
}

RingWeights ring_weights(int32_t in_same, int32_t in_cross, int32_t fb_same, int32_t fb_cross) {
  return RingWeights{halves(in_same, in_cross), halves(in_cross, in_same),
                     halves(fb_same, fb_cross), halves(fb_cross, fb_same)};
}

// The weights' high parts (arithmetic shift by 8) and low bytes.
RingWeights ring_weights_high(const EchoWeights& w) {
  // 40000 splits into 156 and 64, as 156 x 256 + 64 = 40000. The arithmetic shift makes this hold
  // for negative weights too: -40000 gives -157 and 192.
  return ring_weights(w.in_same >> 8, w.in_cross >> 8, w.fb_same >> 8, w.fb_cross >> 8);
}
// The low bytes are never negative, even for a negative weight, so they can be added to the
// shifted high sum without a correction.
RingWeights ring_weights_low(const EchoWeights& w) {
  return ring_weights(w.in_same & 0xFF, w.in_cross & 0xFF, w.fb_same & 0xFF, w.fb_cross & 0xFF);
}

// ---- SSE2 -------------------------------------------------------------------------------

// (x x gain) >> 14 for four frames of 16-bit pairs, as two vectors of two frames' 32-bit pairs.
KV3_SSE2 inline void scale_frames_sse2(__m128i frames, __m128i gains, __m128i* first,
                                       __m128i* second) {
  // The two multiplies give the lower and upper 16 bits of each signed product, and interleaving
  // them rebuilds the 32-bit products. For 1000 x 8192 the halves are 0x0000 and 0x007D, together
  // 8192000, which shifts down to 500. The low unpack holds frames 0 and 1, the high one frames 2
  // and 3.
  const __m128i low = _mm_mullo_epi16(frames, gains);
  const __m128i high = _mm_mulhi_epi16(frames, gains);
  *first = _mm_srai_epi32(_mm_unpacklo_epi16(low, high), CHANNEL_GAIN_SHIFT);
  *second = _mm_srai_epi32(_mm_unpackhi_epi16(low, high), CHANNEL_GAIN_SHIFT);
}

KV3_SSE2 inline void add_into_sse2(Frame32* accum, __m128i first, __m128i second) {
  // Treats four accumulator frames as two vectors, which counts on Frame32 being a left and a
  // right 32-bit value side by side. The loads and stores are the unaligned kind, so a run may
  // start at any frame.
  auto* at = reinterpret_cast<__m128i*>(accum);
  _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), first));
  _mm_storeu_si128(at + 1, _mm_add_epi32(_mm_loadu_si128(at + 1), second));
}

// Running extremes of frames as 16-bit lanes: even lanes left, odd lanes right.
struct ExtremesSse2 {
  __m128i high;
  __m128i low;
};

// Every frame slot starts from the caller's extremes, so folding the slots at the end cannot give
// a range narrower than the one passed in.
KV3_SSE2 inline ExtremesSse2 extremes_start_sse2(const FrameExtremes& seen) {
  return ExtremesSse2{_mm_set1_epi32(halves(seen.high.left, seen.high.right)),
                      _mm_set1_epi32(halves(seen.low.left, seen.low.right))};
}

// The order of the frames within the vector does not matter, as long as left values stay in even
// lanes and right values in odd ones. The AVX2 loops use this to skip a reordering step.
KV3_SSE2 inline void extremes_take_sse2(ExtremesSse2* e, __m128i frames) {
  e->high = _mm_max_epi16(e->high, frames);
  e->low = _mm_min_epi16(e->low, frames);
}

KV3_SSE2 inline FrameExtremes extremes_end_sse2(ExtremesSse2 e) {
  // Folds four frame slots to two and then to one. The shifts move whole frames, 8 and then 4
  // bytes, so left values meet left values only. The zeros shifted in at the top reach just the
  // upper slots, which are not read, so they cannot pull an all-negative high up to 0.
  e.high = _mm_max_epi16(e.high, _mm_srli_si128(e.high, 8));
  e.high = _mm_max_epi16(e.high, _mm_srli_si128(e.high, 4));
  e.low = _mm_min_epi16(e.low, _mm_srli_si128(e.low, 8));
  e.low = _mm_min_epi16(e.low, _mm_srli_si128(e.low, 4));
  const int32_t high = _mm_cvtsi128_si32(e.high);
  const int32_t low = _mm_cvtsi128_si32(e.low);
  // The casts keep the low 16 bits with their sign: left comes from the lower half of the slot and
  // right from the upper.
  return FrameExtremes{Frame16{static_cast<int16_t>(high), static_cast<int16_t>(high >> 16)},
                       Frame16{static_cast<int16_t>(low), static_cast<int16_t>(low >> 16)}};
}

KV3_SSE2 void accumulate_sse2(Frame32* accum, const Frame16* frames, uint32_t count,
                              int16_t left_gain, int16_t right_gain, FrameExtremes* seen) {
  if (count < 4) {  // a tail: the extremes cost more to set up than the frames
    kv3::kernels_plain()->accumulate(accum, frames, count, left_gain, right_gain, seen);
    return;
  }
  const __m128i gains = _mm_set_epi16(right_gain, left_gain, right_gain, left_gain, right_gain,
                                      left_gain, right_gain, left_gain);
  ExtremesSse2 extremes = extremes_start_sse2(*seen);
  uint32_t index = 0;
  for (; index + 4 <= count; index += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + index));
    __m128i first;
    __m128i second;
    scale_frames_sse2(x, gains, &first, &second);
    add_into_sse2(accum + index, first, second);
    extremes_take_sse2(&extremes, x);
  }
  *seen = extremes_end_sse2(extremes);
  if (index == count) return;
  kv3::kernels_plain()->accumulate(accum + index, frames + index, count - index, left_gain,
                                   right_gain, seen);
}

KV3_SSE2 void accumulate_sides_sse2(Frame32* accum, const int16_t* left, const int16_t* right,
                                    uint32_t count, int16_t left_gain, int16_t right_gain,
                                    FrameExtremes* seen) {
  if (count < 8) {  // a tail: the extremes cost more to set up than the frames
    kv3::kernels_plain()->accumulate_sides(accum, left, right, count, left_gain, right_gain,
                                           seen);
    return;
  }
  const __m128i gains = _mm_set_epi16(right_gain, left_gain, right_gain, left_gain, right_gain,
                                      left_gain, right_gain, left_gain);
  ExtremesSse2 extremes = extremes_start_sse2(*seen);
  uint32_t index = 0;
  for (; index + 8 <= count; index += 8) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + index));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + index));
    const __m128i lower = _mm_unpacklo_epi16(l, r);
    const __m128i upper = _mm_unpackhi_epi16(l, r);
    __m128i first;
    __m128i second;
    scale_frames_sse2(lower, gains, &first, &second);
    add_into_sse2(accum + index, first, second);
    scale_frames_sse2(upper, gains, &first, &second);
    add_into_sse2(accum + index + 4, first, second);
    extremes_take_sse2(&extremes, lower);
    extremes_take_sse2(&extremes, upper);
  }
  *seen = extremes_end_sse2(extremes);
  if (index == count) return;
  kv3::kernels_plain()->accumulate_sides(accum + index, left + index, right + index,
                                         count - index, left_gain, right_gain, seen);
}

// The low 32 bits of four 32 x 32-bit products.
KV3_SSE2 inline __m128i multiply_low_sse2(__m128i a, __m128i b) {
  // This multiply takes lanes 0 and 2 only, as unsigned 32-bit values. Signed and unsigned
  // products agree in their low 32 bits, so negative values come out right.
  const __m128i even = _mm_mul_epu32(a, b);
  // Moves lanes 1 and 3 down to where the multiply reads them.
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  // Each shuffle gathers the low words of two 64-bit products into lanes 0 and 1; the unpack then
  // puts the four results back in the order 0, 1, 2, 3.
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Each mask lane must be all ones or all zeros, as the comparisons produce; any other pattern
// would mix bits of the two values.
KV3_SSE2 inline __m128i select_sse2(__m128i mask, __m128i chosen, __m128i other) {
  return _mm_or_si128(_mm_and_si128(mask, chosen), _mm_andnot_si128(mask, other));
}

// Only bits 16..31 of the product reach the 16-bit output, so its low 32 bits are enough;
// the arithmetic shift leaves a value that packs without saturating.
KV3_SSE2 inline __m128i to_output_sse2(__m128i value, __m128i gain, __m128i clip, __m128i low_clip,
                                       __m128i peak, __m128i low_peak) {
  __m128i result = _mm_srai_epi32(multiply_low_sse2(value, gain), MASTER_GAIN_SHIFT);
  // The product of a value beyond the limits may have wrapped, and these selects replace it. The
  // upper limit is applied last so that it wins if both tests hold, as it does in the plain form
  // by being tested first.
  result = select_sse2(_mm_cmplt_epi32(value, low_clip), low_peak, result);
  return select_sse2(_mm_cmpgt_epi32(value, clip), peak, result);
}

KV3_SSE2 void convert_sse2(Frame16* out, const Frame32* accum, uint32_t count, int32_t gain,
                           int32_t clip_limit) {
  const __m128i gains = _mm_set1_epi32(gain);
  const __m128i clip = _mm_set1_epi32(clip_limit);
  const __m128i low_clip = _mm_set1_epi32(-clip_limit);
  const __m128i peak = _mm_set1_epi32(OUTPUT_PEAK);
  const __m128i low_peak = _mm_set1_epi32(-OUTPUT_PEAK);
  uint32_t index = 0;
  for (; index + 4 <= count; index += 4) {
    const auto* at = reinterpret_cast<const __m128i*>(accum + index);
    const __m128i first = to_output_sse2(_mm_loadu_si128(at), gains, clip, low_clip, peak, low_peak);
    const __m128i second =
        to_output_sse2(_mm_loadu_si128(at + 1), gains, clip, low_clip, peak, low_peak);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + index), _mm_packs_epi32(first, second));
  }
  if (index == count) return;
  kv3::kernels_plain()->convert(out + index, accum + index, count - index, gain, clip_limit);
}

// Ring frames and output frames of four echo frames; the output as two vectors of two frames'
// 32-bit pairs (each within 16 bits).
struct EchoSse2 {
  __m128i in_left, in_right, fb_left, fb_right;          // 16-bit or high parts of the weights
  __m128i in_left_low, in_right_low, fb_left_low, fb_right_low;  // low bytes, when split
  __m128i output;                                        // (dry, wet) pairs
  bool split;                                            // weights beyond 16 bits
};

KV3_SSE2 inline EchoSse2 echo_setup_sse2(const EchoWeights& w) {
  // The zeroed low-byte vectors stay zero when the weights fit in 16 bits, and the echo step does
  // not read them then.
  EchoSse2 s{};
  s.split = !ring_weights_fit_16(w);
  // Holds the whole weights when they fit and their high parts otherwise, so the first pair of
  // ring sums is formed by the same code in both cases.
  const RingWeights main = s.split ? ring_weights_high(w)
                                   : ring_weights(w.in_same, w.in_cross, w.fb_same, w.fb_cross);
  s.in_left = _mm_set1_epi32(main.in_left);
  s.in_right = _mm_set1_epi32(main.in_right);
  s.fb_left = _mm_set1_epi32(main.fb_left);
  s.fb_right = _mm_set1_epi32(main.fb_right);
  if (s.split) {
    const RingWeights low = ring_weights_low(w);
    s.in_left_low = _mm_set1_epi32(low.in_left);
    s.in_right_low = _mm_set1_epi32(low.in_right);
    s.fb_left_low = _mm_set1_epi32(low.fb_left);
    s.fb_right_low = _mm_set1_epi32(low.fb_right);
  }
  // Dry sits in the low half and wet in the high one, matching the (in, delayed) order in which
  // the samples are interleaved. Both are at most 256, so they fit in 16 bits without splitting.
  s.output = _mm_set1_epi32(halves(w.dry, w.wet));
  return s;
}

// Gives one 32-bit sum per frame: both input samples and both delayed samples, each times its
// weight. Called with the left pairs it yields left ring values, with the right pairs right ones.
KV3_SSE2 inline __m128i ring_sum_sse2(__m128i in, __m128i delayed, __m128i in_weights,
                                      __m128i fb_weights) {
  return _mm_add_epi32(_mm_madd_epi16(in, in_weights), _mm_madd_epi16(delayed, fb_weights));
}

// Writes the four ring frames and returns the output pairs of frames 0..1 and 2..3.
KV3_SSE2 inline void echo_four_sse2(const EchoSse2& s, const Frame16* in_at,
                                    const Frame16* delayed_at, Frame16* write_at, __m128i* first,
                                    __m128i* second) {
  const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_at));
  const __m128i delayed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(delayed_at));
  __m128i left = ring_sum_sse2(in, delayed, s.in_left, s.fb_left);
  __m128i right = ring_sum_sse2(in, delayed, s.in_right, s.fb_right);
  if (s.split) {
    left = _mm_add_epi32(_mm_slli_epi32(left, 8),
                         ring_sum_sse2(in, delayed, s.in_left_low, s.fb_left_low));
    right = _mm_add_epi32(_mm_slli_epi32(right, 8),
                          ring_sum_sse2(in, delayed, s.in_right_low, s.fb_right_low));
  }
  // The 16-bit stores keep bits 16..31 of each sum, as the plain form's shift and narrowing
  // do: the left sum's moved down, the right sum's left in place.
  const __m128i upper_halves = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
  const __m128i ring =
      _mm_or_si128(_mm_srli_epi32(left, RING_SHIFT), _mm_and_si128(right, upper_halves));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(write_at), ring);
  *first = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(in, delayed), s.output), OUTPUT_SHIFT);
  *second = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(in, delayed), s.output), OUTPUT_SHIFT);
}

KV3_SSE2 void echo_sse2(const EchoWeights* weights, const Frame16* in, const Frame16* delayed,
                        Frame16* write, Frame16* out, int32_t count) {
  const EchoSse2 s = echo_setup_sse2(*weights);
  int32_t index = 0;
  for (; index + 4 <= count; index += 4) {
    __m128i first;
    __m128i second;
    echo_four_sse2(s, in + index, delayed + index, write + index, &first, &second);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + index), _mm_packs_epi32(first, second));
  }
  if (index == count) return;
  kv3::kernels_plain()->echo(weights, in + index, delayed + index, write + index, out + index,
                             count - index);
}

// (v x gain) >> 14 for 32-bit values within 16 bits: their low halves times the gains.
KV3_SSE2 inline __m128i scale_pairs_sse2(__m128i values, __m128i gains) {
  // Each value fills two 16-bit lanes, its low half and its sign, and the gains hold (gain, 0), so
  // the sign half contributes nothing. For -5 at 8192 the sum is -40960, which shifts down to -3,
  // rounded downwards as in the plain form.
  return _mm_srai_epi32(_mm_madd_epi16(values, gains), CHANNEL_GAIN_SHIFT);
}

// A hint only: the addresses may lie past the ring's end (they are formed as numbers, not as
// pointers into it), and a prefetch never faults.
KV3_SSE2 inline void prefetch_ahead_sse2(const Frame16* at) {
  const std::uintptr_t ahead =
      reinterpret_cast<std::uintptr_t>(at) + RING_PREFETCH_FRAMES * sizeof(Frame16);
  _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
}

KV3_SSE2 inline void prefetch_ring_sse2(const Frame16* delayed_at, const Frame16* write_at) {
  prefetch_ahead_sse2(delayed_at);
  prefetch_ahead_sse2(write_at);
}

KV3_SSE2 void echo_accumulate_sse2(const EchoWeights* weights, const Frame16* in,
                                   const Frame16* delayed, Frame16* write, Frame32* accum,
                                   int32_t count, int16_t left_gain, int16_t right_gain,
                                   FrameExtremes* seen) {
  const EchoSse2 s = echo_setup_sse2(*weights);
  const __m128i gains = _mm_set_epi16(0, right_gain, 0, left_gain, 0, right_gain, 0, left_gain);
  ExtremesSse2 extremes = extremes_start_sse2(*seen);
  int32_t index = 0;
  for (; index + 4 <= count; index += 4) {
    if ((index & 15) == 0) prefetch_ring_sse2(delayed + index, write + index);
    __m128i first;
    __m128i second;
    echo_four_sse2(s, in + index, delayed + index, write + index, &first, &second);
    add_into_sse2(accum + index, scale_pairs_sse2(first, gains), scale_pairs_sse2(second, gains));
    // The outputs lie within 16 bits, so the packing keeps them as they are.
    extremes_take_sse2(&extremes, _mm_packs_epi32(first, second));
  }
  *seen = extremes_end_sse2(extremes);
  if (index == count) return;
  kv3::kernels_plain()->echo_accumulate(weights, in + index, delayed + index, write + index,
                                        accum + index, count - index, left_gain, right_gain, seen);
}

// a + floor((b - a) x f / 65536) in 16-bit lanes, f the fraction taken as unsigned. The
// difference d = b - a wraps to w = d - 65536 k (k = 1 above 32767, -1 below -32768, which the
// saturating difference tells), so floor(d x f / 65536) = floor(w x f / 65536) + k x f; and
// with f read as signed, x x f = x x f_s + 65536 x x where f_s < 0, so floor(w x f / 65536) is
// mulhi(w, f) plus w in those lanes. The lanes wrap, but the true result lies between a and b,
// so it comes out exact.
KV3_SSE2 inline __m128i interpolated_sse2(__m128i a, __m128i b, __m128i fraction) {
  const __m128i wrapped = _mm_sub_epi16(b, a);
  const __m128i saturated = _mm_subs_epi16(b, a);
  const __m128i in_range = _mm_cmpeq_epi16(wrapped, saturated);
  const __m128i large = _mm_srai_epi16(fraction, 15);
  const __m128i low_part =
      _mm_add_epi16(_mm_mulhi_epi16(wrapped, fraction), _mm_and_si128(large, wrapped));
  // k x f: f or -f by the sign of the saturated difference, where it saturated.
  const __m128i sign = _mm_srai_epi16(saturated, 15);
  const __m128i signed_fraction = _mm_sub_epi16(_mm_xor_si128(fraction, sign), sign);
  const __m128i high_part = _mm_andnot_si128(in_range, signed_fraction);
  return _mm_add_epi16(_mm_add_epi16(a, low_part), high_part);
}

// The pair (a, b) at a cursor into lane `lane` of a and of b.
template <int lane>
KV3_SSE2 inline void insert_pair_sse2(const int16_t* at_cursor, uint32_t position, __m128i* a,
                                      __m128i* b) {
  const int16_t* at = at_cursor + (position >> 16);
  *a = _mm_insert_epi16(*a, at[0], lane);
  *b = _mm_insert_epi16(*b, at[1], lane);
}

// Eight cursors at a time at any step: the two frames at each cursor are inserted into the
// lanes of a and b.
KV3_SSE2 void interpolate_sse2(const int16_t* at_cursor, uint32_t position, uint32_t step,
                               int16_t* out, int32_t count) {
  int32_t index = 0;
  if (count >= 8) {
    const auto fraction_of = [position, step](uint32_t i) {
      return static_cast<int16_t>((position + i * step) & 0xFFFF);
    };
    __m128i fractions = _mm_setr_epi16(fraction_of(0), fraction_of(1), fraction_of(2),
                                       fraction_of(3), fraction_of(4), fraction_of(5),
                                       fraction_of(6), fraction_of(7));
    const __m128i fractions_on = _mm_set1_epi16(static_cast<int16_t>((8 * step) & 0xFFFF));
    for (; index + 8 <= count; index += 8) {
      __m128i a = _mm_setzero_si128();
      __m128i b = _mm_setzero_si128();
      insert_pair_sse2<0>(at_cursor, position, &a, &b);
      insert_pair_sse2<1>(at_cursor, position + step, &a, &b);
      insert_pair_sse2<2>(at_cursor, position + 2 * step, &a, &b);
      insert_pair_sse2<3>(at_cursor, position + 3 * step, &a, &b);
      insert_pair_sse2<4>(at_cursor, position + 4 * step, &a, &b);
      insert_pair_sse2<5>(at_cursor, position + 5 * step, &a, &b);
      insert_pair_sse2<6>(at_cursor, position + 6 * step, &a, &b);
      insert_pair_sse2<7>(at_cursor, position + 7 * step, &a, &b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + index), interpolated_sse2(a, b, fractions));
      fractions = _mm_add_epi16(fractions, fractions_on);
      position += 8 * step;
    }
  }
  if (index == count) return;
  kv3::kernels_plain()->interpolate(at_cursor, position, step, out + index, count - index);
}

// ---- AVX2 -------------------------------------------------------------------------------

// interpolated_sse2 in sixteen lanes.
KV3_AVX2 inline __m256i interpolated_avx2(__m256i a, __m256i b, __m256i fraction) {
  const __m256i wrapped = _mm256_sub_epi16(b, a);
  const __m256i saturated = _mm256_subs_epi16(b, a);
  const __m256i in_range = _mm256_cmpeq_epi16(wrapped, saturated);
  const __m256i large = _mm256_srai_epi16(fraction, 15);
  const __m256i low_part =
      _mm256_add_epi16(_mm256_mulhi_epi16(wrapped, fraction), _mm256_and_si256(large, wrapped));
  const __m256i sign = _mm256_srai_epi16(saturated, 15);
  const __m256i signed_fraction = _mm256_sub_epi16(_mm256_xor_si256(fraction, sign), sign);
  const __m256i high_part = _mm256_andnot_si256(in_range, signed_fraction);
  return _mm256_add_epi16(_mm256_add_epi16(a, low_part), high_part);
}

// The byte-shuffle control that picks, within each 128-bit lane, the a of four cursors into
// bytes 0..7 and their b into bytes 8..15, from the cursors' 32-bit positions (lane 0 the
// group's first): offsets o from the group's first frame become byte pairs (2o, 2o + 1), and
// those of b are two bytes on. A shuffle spreads 2o (byte 0 of each 32-bit lane) so that no
// multiply is needed.
KV3_AVX2 inline __m256i pair_control_avx2(__m256i cursors) {
  const __m256i frames = _mm256_srli_epi32(cursors, 16);
  const __m256i offsets = _mm256_sub_epi32(frames, _mm256_shuffle_epi32(frames, 0));
  const __m256i spread = _mm256_setr_epi8(0, 0, 4, 4, 8, 8, 12, 12, 0, 0, 4, 4, 8, 8, 12, 12, 0,
                                          0, 4, 4, 8, 8, 12, 12, 0, 0, 4, 4, 8, 8, 12, 12);
  const __m256i a_then_b = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 0, 1,
                                            0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3);
  return _mm256_add_epi8(_mm256_shuffle_epi8(_mm256_add_epi32(offsets, offsets), spread),
                         a_then_b);
}

// Interpolation for steps up to 2.0, sixteen cursors at a time in four groups of four: a
// group's pairs lie within eight frames from its first, so one 16-byte load and a byte
// shuffle give them. Groups 0 and 2 share one 256-bit load, 1 and 3 the other, so that the
// unpacks put the sixteen a and b in output order. Larger steps and the last frames take the
// SSE2 form.
KV3_AVX2 void interpolate_avx2(const int16_t* at_cursor, uint32_t position, uint32_t step,
                               int16_t* out, int32_t count) {
  int32_t index = 0;
  if (step <= SHUFFLE_STEP_LIMIT && count >= 16) {
    // Cursor i + 16n of the run is position + (i + 16n) x step; every one used lies below
    // 1008 << 16, so none wraps.
    const auto lane = [step](uint32_t i) { return static_cast<int32_t>(i * step); };
    const __m256i start = _mm256_set1_epi32(static_cast<int32_t>(position));
    // Outputs 0..3 and 8..11, and 4..7 and 12..15.
    __m256i cursors_02 = _mm256_add_epi32(
        start, _mm256_setr_epi32(lane(0), lane(1), lane(2), lane(3), lane(8), lane(9), lane(10),
                                 lane(11)));
    __m256i cursors_13 = _mm256_add_epi32(
        start, _mm256_setr_epi32(lane(4), lane(5), lane(6), lane(7), lane(12), lane(13),
                                 lane(14), lane(15)));
    const __m256i fraction_mask = _mm256_set1_epi32(0xFFFF);
    // The fractions of outputs 0..15 in order, moving on modulo 65536.
    __m256i fractions = _mm256_packus_epi32(_mm256_and_si256(cursors_02, fraction_mask),
                                            _mm256_and_si256(cursors_13, fraction_mask));
    const __m256i cursors_on = _mm256_set1_epi32(lane(16));
    const __m256i fractions_on = _mm256_set1_epi16(static_cast<int16_t>(lane(16) & 0xFFFF));
    for (; index + 16 <= count; index += 16) {
      const uint32_t frame0 = position >> 16;
      const uint32_t frame1 = (position + 4 * step) >> 16;
      const uint32_t frame2 = (position + 8 * step) >> 16;
      const uint32_t frame3 = (position + 12 * step) >> 16;
      const __m256i source_02 = _mm256_inserti128_si256(
          _mm256_castsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_cursor + frame0))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_cursor + frame2)), 1);
      const __m256i source_13 = _mm256_inserti128_si256(
          _mm256_castsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_cursor + frame1))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_cursor + frame3)), 1);
      const __m256i picked_02 = _mm256_shuffle_epi8(source_02, pair_control_avx2(cursors_02));
      const __m256i picked_13 = _mm256_shuffle_epi8(source_13, pair_control_avx2(cursors_13));
      const __m256i a = _mm256_unpacklo_epi64(picked_02, picked_13);
      const __m256i b = _mm256_unpackhi_epi64(picked_02, picked_13);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + index),
                          interpolated_avx2(a, b, fractions));
      fractions = _mm256_add_epi16(fractions, fractions_on);
      cursors_02 = _mm256_add_epi32(cursors_02, cursors_on);
      cursors_13 = _mm256_add_epi32(cursors_13, cursors_on);
      position += 16 * step;
    }
  }
  _mm256_zeroupper();
  interpolate_sse2(at_cursor, position, step, out + index, count - index);
}

// (x x gain) >> 14 for eight frames of 16-bit pairs, as two vectors of four frames' pairs.
KV3_AVX2 inline void scale_frames_avx2(__m256i frames, __m256i gains, __m256i* first,
                                       __m256i* second) {
  const __m256i low = _mm256_mullo_epi16(frames, gains);
  const __m256i high = _mm256_mulhi_epi16(frames, gains);
  // The AVX2 unpacks work within 128-bit halves, so `lower` holds frames 0, 1, 4, 5 and `upper` 2,
  // 3, 6, 7. The permutes below join the two low halves (0x20) and the two high halves (0x31) into
  // frames 0..3 and 4..7; without them frames 2, 3 and 4, 5 would be added to each other's
  // accumulators.
  const __m256i lower = _mm256_srai_epi32(_mm256_unpacklo_epi16(low, high), CHANNEL_GAIN_SHIFT);
  const __m256i upper = _mm256_srai_epi32(_mm256_unpackhi_epi16(low, high), CHANNEL_GAIN_SHIFT);
  *first = _mm256_permute2x128_si256(lower, upper, 0x20);
  *second = _mm256_permute2x128_si256(lower, upper, 0x31);
}

KV3_AVX2 inline void add_into_avx2(Frame32* accum, __m256i first, __m256i second) {
  auto* at = reinterpret_cast<__m256i*>(accum);
  _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), first));
  _mm256_storeu_si256(at + 1, _mm256_add_epi32(_mm256_loadu_si256(at + 1), second));
}

// Puts the left gain in the even lanes and the right gain in the odd ones, the layout of the
// interleaved frames.
KV3_AVX2 inline __m256i gain_pairs_avx2(int16_t left_gain, int16_t right_gain) {
  return _mm256_set1_epi32(halves(left_gain, right_gain));
}

// Running extremes of frames as 16-bit lanes: even lanes left, odd lanes right.
struct ExtremesAvx2 {
  __m256i high;
  __m256i low;
};

KV3_AVX2 inline ExtremesAvx2 extremes_start_avx2(const FrameExtremes& seen) {
  return ExtremesAvx2{_mm256_set1_epi32(halves(seen.high.left, seen.high.right)),
                      _mm256_set1_epi32(halves(seen.low.left, seen.low.right))};
}

KV3_AVX2 inline void extremes_take_avx2(ExtremesAvx2* e, __m256i frames) {
  e->high = _mm256_max_epi16(e->high, frames);
  e->low = _mm256_min_epi16(e->low, frames);
}

KV3_AVX2 inline FrameExtremes extremes_end_avx2(const ExtremesAvx2& e) {
  // Merges the upper 128 bits into the lower, which leaves four frame slots, and lets the SSE2
  // fold finish. The halves line up frame for frame, so the sides stay apart.
  const ExtremesSse2 halves_folded{
      _mm_max_epi16(_mm256_castsi256_si128(e.high), _mm256_extracti128_si256(e.high, 1)),
      _mm_min_epi16(_mm256_castsi256_si128(e.low), _mm256_extracti128_si256(e.low, 1))};
  return extremes_end_sse2(halves_folded);
}

KV3_AVX2 void accumulate_avx2(Frame32* accum, const Frame16* frames, uint32_t count,
                              int16_t left_gain, int16_t right_gain, FrameExtremes* seen) {
  const __m256i gains = gain_pairs_avx2(left_gain, right_gain);
  ExtremesAvx2 extremes = extremes_start_avx2(*seen);
  uint32_t index = 0;
  for (; index + 8 <= count; index += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames + index));
    __m256i first;
    __m256i second;
    scale_frames_avx2(x, gains, &first, &second);
    add_into_avx2(accum + index, first, second);
    extremes_take_avx2(&extremes, x);
  }
  *seen = extremes_end_avx2(extremes);
  _mm256_zeroupper();
  if (index == count) return;
  accumulate_sse2(accum + index, frames + index, count - index, left_gain, right_gain, seen);
}

// For gains 0..16384, (x x gain) >> 14 of a 16-bit x lies within 16 bits and is the high half
// of x x 4 gain: with 4 gain = g + 65536 m (g its low 16 bits read as signed, m 0 or 1), it is
// mulhi(x, g) + m x. One multiply and no unpack per sample; the values are widened in order.
bool gain_fits_high_product(int16_t gain) { return gain >= 0 && gain <= 16384; }

struct GainHighProductAvx2 {
  __m256i low;         // 4 gain's low 16 bits, left and right lanes
  __m256i plus_input;  // all ones on the side whose 4 gain reaches 32768
};

KV3_AVX2 inline GainHighProductAvx2 gain_high_product_avx2(int16_t left_gain, int16_t right_gain) {
  const auto low = [](int16_t gain) { return static_cast<int16_t>((gain * 4) & 0xFFFF); };
  const auto carry = [](int16_t gain) {
    return static_cast<int16_t>(gain * 4 >= 32768 ? -1 : 0);
  };
  return GainHighProductAvx2{_mm256_set1_epi32(halves(low(left_gain), low(right_gain))),
                             _mm256_set1_epi32(halves(carry(left_gain), carry(right_gain)))};
}

KV3_AVX2 inline __m256i scale_high_avx2(__m256i frames, const GainHighProductAvx2& gains) {
  return _mm256_add_epi16(_mm256_mulhi_epi16(frames, gains.low),
                          _mm256_and_si256(frames, gains.plus_input));
}

KV3_AVX2 inline void add_four_avx2(Frame32* accum, __m128i scaled) {
  auto* at = reinterpret_cast<__m256i*>(accum);
  _mm256_storeu_si256(at,
                      _mm256_add_epi32(_mm256_loadu_si256(at), _mm256_cvtepi16_epi32(scaled)));
}

KV3_AVX2 void accumulate_sides_avx2(Frame32* accum, const int16_t* left, const int16_t* right,
                                    uint32_t count, int16_t left_gain, int16_t right_gain,
                                    FrameExtremes* seen) {
  ExtremesAvx2 extremes = extremes_start_avx2(*seen);
  uint32_t index = 0;
  if (gain_fits_high_product(left_gain) && gain_fits_high_product(right_gain)) {
    const GainHighProductAvx2 gains = gain_high_product_avx2(left_gain, right_gain);
    for (; index + 16 <= count; index += 16) {
      // Frames 0..3 and 8..11 from the low unpack, 4..7 and 12..15 from the high one.
      const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + index));
      const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + index));
      const __m256i lower = _mm256_unpacklo_epi16(l, r);
      const __m256i upper = _mm256_unpackhi_epi16(l, r);
      const __m256i lower_scaled = scale_high_avx2(lower, gains);
      const __m256i upper_scaled = scale_high_avx2(upper, gains);
      add_four_avx2(accum + index, _mm256_castsi256_si128(lower_scaled));
      add_four_avx2(accum + index + 4, _mm256_castsi256_si128(upper_scaled));
      add_four_avx2(accum + index + 8, _mm256_extracti128_si256(lower_scaled, 1));
      add_four_avx2(accum + index + 12, _mm256_extracti128_si256(upper_scaled, 1));
      extremes_take_avx2(&extremes, lower);
      extremes_take_avx2(&extremes, upper);
    }
  } else {
    const __m256i gains = gain_pairs_avx2(left_gain, right_gain);
    for (; index + 16 <= count; index += 16) {
      const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + index));
      const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + index));
      const __m256i lower = _mm256_unpacklo_epi16(l, r);
      const __m256i upper = _mm256_unpackhi_epi16(l, r);
      __m256i first;
      __m256i second;
      scale_frames_avx2(_mm256_permute2x128_si256(lower, upper, 0x20), gains, &first, &second);
      add_into_avx2(accum + index, first, second);
      scale_frames_avx2(_mm256_permute2x128_si256(lower, upper, 0x31), gains, &first, &second);
      add_into_avx2(accum + index + 8, first, second);
      extremes_take_avx2(&extremes, lower);
      extremes_take_avx2(&extremes, upper);
    }
  }
  *seen = extremes_end_avx2(extremes);
  _mm256_zeroupper();
  if (index == count) return;
  accumulate_sides_sse2(accum + index, left + index, right + index, count - index, left_gain,
                        right_gain, seen);
}

KV3_AVX2 inline __m256i to_output_avx2(__m256i value, __m256i gain, __m256i clip,
                                       __m256i low_clip, __m256i peak, __m256i low_peak) {
  // AVX2 has a 32-bit multiply that keeps the low half of each product, so the even and odd lanes
  // need no separate handling.
  __m256i result = _mm256_srai_epi32(_mm256_mullo_epi32(value, gain), MASTER_GAIN_SHIFT);
  // There is only a greater-than comparison here, so value < low_clip is written with the operands
  // exchanged. The byte-wise blend is exact because a comparison sets all four bytes of a lane
  // alike.
  result = _mm256_blendv_epi8(result, low_peak, _mm256_cmpgt_epi32(low_clip, value));
  return _mm256_blendv_epi8(result, peak, _mm256_cmpgt_epi32(value, clip));
}

KV3_AVX2 void convert_avx2(Frame16* out, const Frame32* accum, uint32_t count, int32_t gain,
                           int32_t clip_limit) {
  const __m256i gains = _mm256_set1_epi32(gain);
  const __m256i clip = _mm256_set1_epi32(clip_limit);
  const __m256i low_clip = _mm256_set1_epi32(-clip_limit);
  const __m256i peak = _mm256_set1_epi32(OUTPUT_PEAK);
  const __m256i low_peak = _mm256_set1_epi32(-OUTPUT_PEAK);
  uint32_t index = 0;
  for (; index + 8 <= count; index += 8) {
    const auto* at = reinterpret_cast<const __m256i*>(accum + index);
    const __m256i first =
        to_output_avx2(_mm256_loadu_si256(at), gains, clip, low_clip, peak, low_peak);
    const __m256i second =
        to_output_avx2(_mm256_loadu_si256(at + 1), gains, clip, low_clip, peak, low_peak);
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + index), packed);
  }
  _mm256_zeroupper();
  if (index == count) return;
  convert_sse2(out + index, accum + index, count - index, gain, clip_limit);
}

// The same fields as EchoSse2, with each weight pair repeated for eight frames. The low-byte
// vectors again matter only when `split` is set.
struct EchoAvx2 {
  __m256i in_left, in_right, fb_left, fb_right;
  __m256i in_left_low, in_right_low, fb_left_low, fb_right_low;
  __m256i output;
  bool split;
};

KV3_AVX2 inline EchoAvx2 echo_setup_avx2(const EchoWeights& w) {
  EchoAvx2 s{};
  s.split = !ring_weights_fit_16(w);
  // The split decision and the weight pairs come from the same helpers as in the SSE2 setup, so
  // the body of a run and its SSE2 tail treat the weights alike.
  const RingWeights main = s.split ? ring_weights_high(w)
                                   : ring_weights(w.in_same, w.in_cross, w.fb_same, w.fb_cross);
  s.in_left = _mm256_set1_epi32(main.in_left);
  s.in_right = _mm256_set1_epi32(main.in_right);
  s.fb_left = _mm256_set1_epi32(main.fb_left);
  s.fb_right = _mm256_set1_epi32(main.fb_right);
  if (s.split) {
    const RingWeights low = ring_weights_low(w);
    s.in_left_low = _mm256_set1_epi32(low.in_left);
    s.in_right_low = _mm256_set1_epi32(low.in_right);
    s.fb_left_low = _mm256_set1_epi32(low.fb_left);
    s.fb_right_low = _mm256_set1_epi32(low.fb_right);
  }
  s.output = _mm256_set1_epi32(halves(w.dry, w.wet));
  return s;
}

KV3_AVX2 inline __m256i ring_sum_avx2(__m256i in, __m256i delayed, __m256i in_weights,
                                      __m256i fb_weights) {
  return _mm256_add_epi32(_mm256_madd_epi16(in, in_weights),
                          _mm256_madd_epi16(delayed, fb_weights));
}

// Writes eight ring frames; returns the output pairs of frames 0..3 and 4..7.
KV3_AVX2 inline void echo_eight_avx2(const EchoAvx2& s, const Frame16* in_at,
                                     const Frame16* delayed_at, Frame16* write_at,
                                     __m256i* first, __m256i* second) {
  const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in_at));
  const __m256i delayed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(delayed_at));
  __m256i left = ring_sum_avx2(in, delayed, s.in_left, s.fb_left);
  __m256i right = ring_sum_avx2(in, delayed, s.in_right, s.fb_right);
  if (s.split) {
    left = _mm256_add_epi32(_mm256_slli_epi32(left, 8),
                            ring_sum_avx2(in, delayed, s.in_left_low, s.fb_left_low));
    right = _mm256_add_epi32(_mm256_slli_epi32(right, 8),
                             ring_sum_avx2(in, delayed, s.in_right_low, s.fb_right_low));
  }
  // Bits 16..31 of each sum, as in echo_four_sse2: the right sum's upper half blended in.
  const __m256i ring = _mm256_blend_epi16(_mm256_srli_epi32(left, RING_SHIFT), right, 0xAA);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(write_at), ring);
  // The unpacks work within 128-bit lanes: frames 0, 1, 4, 5 low, 2, 3, 6, 7 high.
  const __m256i lower = _mm256_srai_epi32(
      _mm256_madd_epi16(_mm256_unpacklo_epi16(in, delayed), s.output), OUTPUT_SHIFT);
  const __m256i upper = _mm256_srai_epi32(
      _mm256_madd_epi16(_mm256_unpackhi_epi16(in, delayed), s.output), OUTPUT_SHIFT);
  *first = _mm256_permute2x128_si256(lower, upper, 0x20);
  *second = _mm256_permute2x128_si256(lower, upper, 0x31);
}

KV3_AVX2 void echo_avx2(const EchoWeights* weights, const Frame16* in, const Frame16* delayed,
                        Frame16* write, Frame16* out, int32_t count) {
  const EchoAvx2 s = echo_setup_avx2(*weights);
  int32_t index = 0;
  for (; index + 8 <= count; index += 8) {
    __m256i first;
    __m256i second;
    echo_eight_avx2(s, in + index, delayed + index, write + index, &first, &second);
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + index), packed);
  }
  _mm256_zeroupper();
  if (index == count) return;
  echo_sse2(weights, in + index, delayed + index, write + index, out + index, count - index);
}

KV3_AVX2 void echo_accumulate_avx2(const EchoWeights* weights, const Frame16* in,
                                   const Frame16* delayed, Frame16* write, Frame32* accum,
                                   int32_t count, int16_t left_gain, int16_t right_gain,
                                   FrameExtremes* seen) {
  const EchoAvx2 s = echo_setup_avx2(*weights);
  ExtremesAvx2 extremes = extremes_start_avx2(*seen);
  // The outputs are 32-bit values within 16 bits: their low halves times (gain, 0).
  const __m256i gains = _mm256_set_epi16(0, right_gain, 0, left_gain, 0, right_gain, 0,
                                         left_gain, 0, right_gain, 0, left_gain, 0, right_gain, 0,
                                         left_gain);
  int32_t index = 0;
  for (; index + 8 <= count; index += 8) {
    prefetch_ring_sse2(delayed + index, write + index);
    __m256i first;
    __m256i second;
    echo_eight_avx2(s, in + index, delayed + index, write + index, &first, &second);
    add_into_avx2(accum + index,
                  _mm256_srai_epi32(_mm256_madd_epi16(first, gains), CHANNEL_GAIN_SHIFT),
                  _mm256_srai_epi32(_mm256_madd_epi16(second, gains), CHANNEL_GAIN_SHIFT));
    // The outputs lie within 16 bits, so the packing keeps them as they are.
    extremes_take_avx2(&extremes, _mm256_packs_epi32(first, second));
  }
  *seen = extremes_end_avx2(extremes);
  _mm256_zeroupper();
  if (index == count) return;
  echo_accumulate_sse2(weights, in + index, delayed + index, write + index, accum + index,
                       count - index, left_gain, right_gain, seen);
}

constexpr KV3Kernels SSE2_KERNELS = {
    "sse2",       interpolate_sse2, accumulate_sse2,     accumulate_sides_sse2,
    convert_sse2, echo_sse2,        echo_accumulate_sse2,
};

// These functions run SSE2 code for their tails, which holds because a processor with AVX2 also
// has SSE2.
constexpr KV3Kernels AVX2_KERNELS = {
    "avx2",       interpolate_avx2, accumulate_avx2,     accumulate_sides_avx2,
    convert_avx2, echo_avx2,        echo_accumulate_avx2,
};

}  // namespace

namespace kv3 {

const KV3Kernels* kernels_sse2() {
  // Fills in the feature data that the next line reads. Calling it each time costs little and
  // makes the getter work even from a static initialiser.
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2") ? &SSE2_KERNELS : nullptr;
}

const KV3Kernels* kernels_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &AVX2_KERNELS : nullptr;
}

}  // namespace kv3

#else

namespace kv3 {

// With null from both getters, kernels_best returns the plain table, and asking for either form by
// name gives UNSUPPORTED.
const KV3Kernels* kernels_sse2() { return nullptr; }
const KV3Kernels* kernels_avx2() { return nullptr; }

}  // namespace kv3

#endif
