// The WebAssembly SIMD128 forms of the hot loops, in builds compiled with SIMD128 (emcc
// -msimd128). A wasm module cannot ask which instructions its runtime has, so the web package
// builds one module with these forms and one without and loads the one the browser validates.
// Every form gives the plain form's output bit for bit; wasm lanes are little-endian.
#include "engine/dsp/kernels.h"

#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

namespace {

constexpr int CHANNEL_GAIN_SHIFT = 14;
constexpr int MASTER_GAIN_SHIFT = 16;
constexpr int RING_SHIFT = 16;
constexpr int OUTPUT_SHIFT = 8;
constexpr int32_t OUTPUT_PEAK = 32767;
// Up to this step (16.16) four cursors span at most 8 input frames, so their pairs come from
// one 16-byte load.
constexpr uint32_t SWIZZLE_STEP_LIMIT = 2u << 16;

v128_t load(const void* at) { return wasm_v128_load(at); }
void store(void* at, v128_t value) { wasm_v128_store(at, value); }

int32_t halves(int32_t low, int32_t high) {
  return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) |
                              (static_cast<uint32_t>(low) & 0xFFFFu));
}

// A (left, right) 16-bit pair in every 32-bit lane.
v128_t gain_pairs(int16_t left_gain, int16_t right_gain) {
  return wasm_i32x4_splat(halves(left_gain, right_gain));
}

// The 16-bit lanes of frames 0..3 of `left` and `right` side by side, and of frames 4..7.
v128_t interleave_low(v128_t left, v128_t right) {
  return wasm_i16x8_shuffle(left, right, 0, 8, 1, 9, 2, 10, 3, 11);
}
v128_t interleave_high(v128_t left, v128_t right) {
  return wasm_i16x8_shuffle(left, right, 4, 12, 5, 13, 6, 14, 7, 15);
}

// (x x gain) >> 14 for four frames of 16-bit pairs, as two vectors of two frames' 32-bit
// pairs; the widening multiplies give the exact products.
void add_scaled(Frame32* accum, v128_t frames, v128_t gains) {
  const v128_t first = wasm_i32x4_shr(wasm_i32x4_extmul_low_i16x8(frames, gains), CHANNEL_GAIN_SHIFT);
  const v128_t second =
      wasm_i32x4_shr(wasm_i32x4_extmul_high_i16x8(frames, gains), CHANNEL_GAIN_SHIFT);
  store(accum, wasm_i32x4_add(load(accum), first));
  store(accum + 2, wasm_i32x4_add(load(accum + 2), second));
}

// Running extremes of frames as 16-bit lanes: even lanes left, odd lanes right.
struct Extremes {
  v128_t high;
  v128_t low;
};

Extremes extremes_start(const FrameExtremes& seen) {
  return Extremes{wasm_i32x4_splat(halves(seen.high.left, seen.high.right)),
                  wasm_i32x4_splat(halves(seen.low.left, seen.low.right))};
}

void extremes_take(Extremes* e, v128_t frames) {
  e->high = wasm_i16x8_max(e->high, frames);
  e->low = wasm_i16x8_min(e->low, frames);
}

FrameExtremes extremes_end(Extremes e) {
  e.high = wasm_i16x8_max(e.high, wasm_i32x4_shuffle(e.high, e.high, 2, 3, 0, 1));
  e.high = wasm_i16x8_max(e.high, wasm_i32x4_shuffle(e.high, e.high, 1, 0, 3, 2));
  e.low = wasm_i16x8_min(e.low, wasm_i32x4_shuffle(e.low, e.low, 2, 3, 0, 1));
  e.low = wasm_i16x8_min(e.low, wasm_i32x4_shuffle(e.low, e.low, 1, 0, 3, 2));
  return FrameExtremes{
      Frame16{wasm_i16x8_extract_lane(e.high, 0), wasm_i16x8_extract_lane(e.high, 1)},
      Frame16{wasm_i16x8_extract_lane(e.low, 0), wasm_i16x8_extract_lane(e.low, 1)}};
}

// Interpolation for steps up to 2.0, four cursors at a time: their pairs are picked from one
// 16-byte load with a byte swizzle. With f = 2h + l (l the low bit) and d = b - a,
// floor(d x f / 65536) = (d x h + l x (d >> 1)) >> 15, and d x h is the dot product of the
// pair (a, b) with (-h, h); every term fits in 32 bits.
v128_t interpolate_four(const int16_t* at_cursor, uint32_t position, v128_t lane_steps) {
  const uint32_t base = position >> 16;
  const v128_t cursors = wasm_i32x4_add(wasm_i32x4_splat(static_cast<int32_t>(position)), lane_steps);
  const v128_t offsets = wasm_i32x4_sub(wasm_u32x4_shr(cursors, 16),
                                        wasm_i32x4_splat(static_cast<int32_t>(base)));
  const v128_t byte_offsets = wasm_i32x4_add(offsets, offsets);
  // Each lane's byte offset in its four bytes, plus 0, 1, 2, 3: the bytes of a and b.
  const v128_t control = wasm_i32x4_add(
      wasm_i8x16_shuffle(byte_offsets, byte_offsets, 0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12,
                         12, 12),
      wasm_i32x4_splat(0x03020100));
  const v128_t pairs = wasm_i8x16_swizzle(load(at_cursor + base), control);

  // h in the low 16-bit half of each lane, then (-h, h) as 16-bit lanes: 0 - h below, h - 0
  // above.
  const v128_t half = wasm_u16x8_shr(cursors, 1);
  const v128_t half_low = wasm_v128_and(half, wasm_i32x4_splat(0xFFFF));
  const v128_t weights = wasm_i16x8_sub(wasm_i32x4_shl(half, 16), half_low);
  const v128_t a = wasm_i32x4_shr(wasm_i32x4_shl(pairs, 16), 16);
  const v128_t b = wasm_i32x4_shr(pairs, 16);
  const v128_t odd = wasm_i32x4_shr(wasm_i32x4_shl(cursors, 31), 31);
  const v128_t sum = wasm_i32x4_add(wasm_i32x4_dot_i16x8(pairs, weights),
                                    wasm_v128_and(wasm_i32x4_shr(wasm_i32x4_sub(b, a), 1), odd));
  return wasm_i32x4_add(a, wasm_i32x4_shr(sum, 15));
}

void interpolate_simd128(const int16_t* at_cursor, uint32_t position, uint32_t step, int16_t* out,
                         int32_t count) {
  int32_t index = 0;
  if (step <= SWIZZLE_STEP_LIMIT) {
    const v128_t lane_steps =
        wasm_i32x4_mul(wasm_i32x4_splat(static_cast<int32_t>(step)), wasm_i32x4_make(0, 1, 2, 3));
    for (; index + 8 <= count; index += 8) {
      const v128_t first = interpolate_four(at_cursor, position, lane_steps);
      const v128_t second = interpolate_four(at_cursor, position + 4 * step, lane_steps);
      // Every result lies between two samples, so the narrowing keeps it as it is.
      store(out + index, wasm_i16x8_narrow_i32x4(first, second));
      position += 8 * step;
    }
  }
  kv3::kernels_plain()->interpolate(at_cursor, position, step, out + index, count - index);
}

void accumulate_simd128(Frame32* accum, const Frame16* frames, uint32_t count, int16_t left_gain,
                        int16_t right_gain, FrameExtremes* seen) {
  const v128_t gains = gain_pairs(left_gain, right_gain);
  Extremes extremes = extremes_start(*seen);
  uint32_t index = 0;
  for (; index + 4 <= count; index += 4) {
    const v128_t x = load(frames + index);
    add_scaled(accum + index, x, gains);
    extremes_take(&extremes, x);
  }
  *seen = extremes_end(extremes);
  kv3::kernels_plain()->accumulate(accum + index, frames + index, count - index, left_gain,
                                   right_gain, seen);
}

void accumulate_sides_simd128(Frame32* accum, const int16_t* left, const int16_t* right,
                              uint32_t count, int16_t left_gain, int16_t right_gain,
                              FrameExtremes* seen) {
  const v128_t gains = gain_pairs(left_gain, right_gain);
  Extremes extremes = extremes_start(*seen);
  uint32_t index = 0;
  for (; index + 8 <= count; index += 8) {
    const v128_t l = load(left + index);
    const v128_t r = load(right + index);
    const v128_t lower = interleave_low(l, r);
    const v128_t upper = interleave_high(l, r);
    add_scaled(accum + index, lower, gains);
    add_scaled(accum + index + 4, upper, gains);
    extremes_take(&extremes, lower);
    extremes_take(&extremes, upper);
  }
  *seen = extremes_end(extremes);
  kv3::kernels_plain()->accumulate_sides(accum + index, left + index, right + index,
                                         count - index, left_gain, right_gain, seen);
}

// Only bits 16..31 of the product reach the 16-bit output, so its low 32 bits (the wrapping
// multiply) are enough; the arithmetic shift leaves a value that narrows without saturating.
v128_t to_output(v128_t value, v128_t gain, v128_t clip, v128_t low_clip, v128_t peak,
                 v128_t low_peak) {
  v128_t result = wasm_i32x4_shr(wasm_i32x4_mul(value, gain), MASTER_GAIN_SHIFT);
  result = wasm_v128_bitselect(low_peak, result, wasm_i32x4_lt(value, low_clip));
  return wasm_v128_bitselect(peak, result, wasm_i32x4_gt(value, clip));
}

void convert_simd128(Frame16* out, const Frame32* accum, uint32_t count, int32_t gain,
                     int32_t clip_limit) {
  const v128_t gains = wasm_i32x4_splat(gain);
  const v128_t clip = wasm_i32x4_splat(clip_limit);
  const v128_t low_clip = wasm_i32x4_splat(-clip_limit);
  const v128_t peak = wasm_i32x4_splat(OUTPUT_PEAK);
  const v128_t low_peak = wasm_i32x4_splat(-OUTPUT_PEAK);
  uint32_t index = 0;
  for (; index + 4 <= count; index += 4) {
    const v128_t first = to_output(load(accum + index), gains, clip, low_clip, peak, low_peak);
    const v128_t second = to_output(load(accum + index + 2), gains, clip, low_clip, peak, low_peak);
    store(out + index, wasm_i16x8_narrow_i32x4(first, second));
  }
  kv3::kernels_plain()->convert(out + index, accum + index, count - index, gain, clip_limit);
}

// The echo's weights as 16-bit pairs for dot products. A ring weight beyond 16 bits is split
// into w = high x 256 + low with low in 0..255; the sums wrap modulo 2^32 as they are formed,
// and the true sum fits in 32 bits, so the result is exact.
struct EchoSimd128 {
  v128_t in_left, in_right, fb_left, fb_right;                   // 16-bit or high parts
  v128_t in_left_low, in_right_low, fb_left_low, fb_right_low;   // low bytes, when split
  v128_t output;                                                 // (dry, wet) pairs
  bool split;                                                    // weights beyond 16 bits
};

bool fits_16(int32_t value) { return value >= -32768 && value <= 32767; }

// The left sum takes (same, cross) of the frame's (left, right); the right sum (cross, same).
void ring_pairs(int32_t in_same, int32_t in_cross, int32_t fb_same, int32_t fb_cross,
                v128_t* in_left, v128_t* in_right, v128_t* fb_left, v128_t* fb_right) {
  *in_left = wasm_i32x4_splat(halves(in_same, in_cross));
  *in_right = wasm_i32x4_splat(halves(in_cross, in_same));
  *fb_left = wasm_i32x4_splat(halves(fb_same, fb_cross));
  *fb_right = wasm_i32x4_splat(halves(fb_cross, fb_same));
}

EchoSimd128 echo_setup(const EchoWeights& w) {
  EchoSimd128 s{};
  s.split = !(fits_16(w.in_same) && fits_16(w.in_cross) && fits_16(w.fb_same) &&
              fits_16(w.fb_cross));
  if (s.split) {
    ring_pairs(w.in_same >> 8, w.in_cross >> 8, w.fb_same >> 8, w.fb_cross >> 8, &s.in_left,
               &s.in_right, &s.fb_left, &s.fb_right);
    ring_pairs(w.in_same & 0xFF, w.in_cross & 0xFF, w.fb_same & 0xFF, w.fb_cross & 0xFF,
               &s.in_left_low, &s.in_right_low, &s.fb_left_low, &s.fb_right_low);
  } else {
    ring_pairs(w.in_same, w.in_cross, w.fb_same, w.fb_cross, &s.in_left, &s.in_right, &s.fb_left,
               &s.fb_right);
  }
  s.output = wasm_i32x4_splat(halves(w.dry, w.wet));
  return s;
}

v128_t ring_sum(v128_t in, v128_t delayed, v128_t in_weights, v128_t fb_weights) {
  return wasm_i32x4_add(wasm_i32x4_dot_i16x8(in, in_weights),
                        wasm_i32x4_dot_i16x8(delayed, fb_weights));
}

// Writes four ring frames and returns the four output frames as 16-bit pairs.
v128_t echo_four(const EchoSimd128& s, const Frame16* in_at, const Frame16* delayed_at,
                 Frame16* write_at) {
  const v128_t in = load(in_at);
  const v128_t delayed = load(delayed_at);
  v128_t left = ring_sum(in, delayed, s.in_left, s.fb_left);
  v128_t right = ring_sum(in, delayed, s.in_right, s.fb_right);
  if (s.split) {
    left = wasm_i32x4_add(wasm_i32x4_shl(left, 8),
                          ring_sum(in, delayed, s.in_left_low, s.fb_left_low));
    right = wasm_i32x4_add(wasm_i32x4_shl(right, 8),
                           ring_sum(in, delayed, s.in_right_low, s.fb_right_low));
  }
  // The ring keeps the low halves of the sums >> 16, as the plain form's narrowing does: the
  // left ones in place, the right ones shifted into the upper halves, blended.
  left = wasm_i32x4_shr(left, RING_SHIFT);
  right = wasm_i32x4_shl(wasm_i32x4_shr(right, RING_SHIFT), 16);
  store(write_at, wasm_i16x8_shuffle(left, right, 0, 9, 2, 11, 4, 13, 6, 15));
  // dry + wet = 256, so every output lies within 16 bits and narrows as it is.
  const v128_t first =
      wasm_i32x4_shr(wasm_i32x4_dot_i16x8(interleave_low(in, delayed), s.output), OUTPUT_SHIFT);
  const v128_t second =
      wasm_i32x4_shr(wasm_i32x4_dot_i16x8(interleave_high(in, delayed), s.output), OUTPUT_SHIFT);
  return wasm_i16x8_narrow_i32x4(first, second);
}

void echo_simd128(const EchoWeights* weights, const Frame16* in, const Frame16* delayed,
                  Frame16* write, Frame16* out, int32_t count) {
  const EchoSimd128 s = echo_setup(*weights);
  int32_t index = 0;
  for (; index + 4 <= count; index += 4) {
    store(out + index, echo_four(s, in + index, delayed + index, write + index));
  }
  kv3::kernels_plain()->echo(weights, in + index, delayed + index, write + index, out + index,
                             count - index);
}

void echo_accumulate_simd128(const EchoWeights* weights, const Frame16* in,
                             const Frame16* delayed, Frame16* write, Frame32* accum,
                             int32_t count, int16_t left_gain, int16_t right_gain,
                             FrameExtremes* seen) {
  const EchoSimd128 s = echo_setup(*weights);
  const v128_t gains = gain_pairs(left_gain, right_gain);
  Extremes extremes = extremes_start(*seen);
  int32_t index = 0;
  for (; index + 4 <= count; index += 4) {
    const v128_t out = echo_four(s, in + index, delayed + index, write + index);
    add_scaled(accum + index, out, gains);
    extremes_take(&extremes, out);
  }
  *seen = extremes_end(extremes);
  kv3::kernels_plain()->echo_accumulate(weights, in + index, delayed + index, write + index,
                                        accum + index, count - index, left_gain, right_gain, seen);
}

constexpr KV3Kernels SIMD128_KERNELS = {
    "simd128",       interpolate_simd128, accumulate_simd128,     accumulate_sides_simd128,
    convert_simd128, echo_simd128,        echo_accumulate_simd128,
};

}  // namespace

namespace kv3 {

const KV3Kernels* kernels_simd128() { return &SIMD128_KERNELS; }

}  // namespace kv3

#else

namespace kv3 {

const KV3Kernels* kernels_simd128() { return nullptr; }

}  // namespace kv3

#endif
