// The hot loops of the nodes and the mixer, each in a plain form and, on x86, SSE2 and AVX2
// forms (in WebAssembly built with SIMD128, a SIMD128 form) that give the same output bit for
// bit. An engine picks one constant table of forms when it is created and hands it to the
// nodes it builds; nothing here holds state.
#pragma once

#include <cstdint>

#include "engine/dsp/dsp.h"

// The six weights of an echo node, in the node's field order.
struct EchoWeights {
  int32_t wet;       // delayed frame in the output, 1/256, 0..256
  int32_t dry;       // input frame in the output, 1/256, 0..256; dry + wet = 256
  int32_t fb_cross;  // delayed opposite-side sample into the ring, 1/65536
  int32_t in_cross;  // opposite-side input sample into the ring, 1/65536
  int32_t fb_same;   // delayed same-side sample into the ring, 1/65536
  int32_t in_same;   // same-side input sample into the ring, 1/65536
};

// The extremes of the frames a kernel adds into the accumulators (before the gains), side by
// side: what a channel's level is measured from. Kernels widen them and never reset them.
struct FrameExtremes {
  Frame16 high;  // largest left and right values seen
  Frame16 low;   // smallest
};

struct KV3Kernels {
  const char* name;  // "plain", "sse2" or "avx2": the KORVATUNE_SIMD value that picks it;
                     // "simd128" in a wasm build with SIMD128, its only form beside plain

  // out[i] = a + floor((b - a) x f / 65536) for the cursor position + i x step (16.16),
  // i < count, where a = at_cursor[k], b = at_cursor[k + 1], k and f its integer part and
  // fraction. Every cursor of the run lies below 1008 << 16, and at_cursor holds 1016 samples.
  void (*interpolate)(const int16_t* at_cursor, uint32_t position, uint32_t step, int16_t* out,
                      int32_t count);

  // accum[i] += (frames[i] x gain) >> 14 on each side, 16 x 16-bit products, arithmetic shift;
  // `seen` is widened to the frames.
  void (*accumulate)(Frame32* accum, const Frame16* frames, uint32_t count, int16_t left_gain,
                     int16_t right_gain, FrameExtremes* seen);

  // accumulate with the sides taken from two mono streams: left[i] and right[i].
  void (*accumulate_sides)(Frame32* accum, const int16_t* left, const int16_t* right,
                           uint32_t count, int16_t left_gain, int16_t right_gain,
                           FrameExtremes* seen);

  // out = 32767 above clip_limit, -32767 below -clip_limit, else (v x gain) >> 16 taken in
  // 32 bits, for both sides of count frames.
  void (*convert)(Frame16* out, const Frame32* accum, uint32_t count, int32_t gain,
                  int32_t clip_limit);

  // One run of the echo: frame i reads delayed[i] and in[i], then writes write[i] (the ring)
  // and out[i]. `delayed` may be `write` (a delay of 0) and `out` may be `in`; otherwise the
  // areas do not overlap. The weights come from feedback, mix and cross in 0..255 (or the
  // construction values), so every sum fits in 32 bits.
  void (*echo)(const EchoWeights* weights, const Frame16* in, const Frame16* delayed,
               Frame16* write, Frame16* out, int32_t count);

  // echo with its output added into accum with the gains, as accumulate would (widening
  // `seen` to the output), instead of written out.
  void (*echo_accumulate)(const EchoWeights* weights, const Frame16* in, const Frame16* delayed,
                          Frame16* write, Frame32* accum, int32_t count, int16_t left_gain,
                          int16_t right_gain, FrameExtremes* seen);
};

namespace kv3 {

// The plain forms: the reference every other form matches.
const KV3Kernels* kernels_plain();
// The SSE2 or AVX2 forms, or null when this build or this processor lacks them.
const KV3Kernels* kernels_sse2();
const KV3Kernels* kernels_avx2();
// The SIMD128 forms in a wasm build compiled with SIMD128, else null.
const KV3Kernels* kernels_simd128();
// The fastest forms this processor runs.
const KV3Kernels* kernels_best();

enum class KernelChoice {
  CHOSEN,       // *kernels set
  UNKNOWN,      // KORVATUNE_SIMD names no form
  UNSUPPORTED,  // KORVATUNE_SIMD names a form this build or processor lacks
};

// The forms the environment asks for: KORVATUNE_SIMD=plain|sse2|avx2 in any case, or the
// fastest when it is unset or empty. *kernels is always set: to the fastest forms when the
// result is not CHOSEN (the environment never makes an engine fail), so the result only says
// whether a value was passed over.
KernelChoice kernels_from_environment(const KV3Kernels** kernels);

// A message for a choice that is not CHOSEN, naming the value and the forms there are.
const char* kernel_choice_message(KernelChoice choice);

}  // namespace kv3
