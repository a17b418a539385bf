// Small stateless helpers of the player: decimal decoding, slides and clamps, speed scaling,
// the master gain and the tick length. Each one is a plain function of its arguments, so it
// can be tested without an engine.
#pragma once

#include <cstdint>

namespace kv3 {

// Decimal reading of a two-digit BCD byte: hi x 10 + lo, or 0 when either digit is above 9.
// Result 0..99.
int32_t decode_bcd(uint8_t param);

// value + slide, then limited to max, then to min (so min wins when min > max).
int32_t slide_and_clamp(int32_t value, int32_t slide, int32_t min, int32_t max);

// One tone-portamento step: pitch + porta_slide, stopped at target (both scaled by the speed):
// a rising slide does not pass above the target, a falling one not below it. A slide of 0
// leaves the pitch alone.
int32_t porta_step(int32_t pitch, int32_t porta_slide, int32_t target);

// A speed-scaled value taken to a new speed: divided by the old speed (truncating, so
// fractions of a unit are dropped), then multiplied by the new one. Both speeds 1..31.
int32_t rescale_by_speed(int32_t value, int32_t old_speed, int32_t new_speed);

// The engine's clamp limits for one speed (1..31), in speed-scaled units.
struct ClampLimits {
  int16_t volume_min;  // 0
  int16_t volume_max;  // 64 x speed
  int16_t pan_min;     // -128 x speed
  int16_t pan_max;     // 128 x speed
  int16_t pitch_min;   // 96 x speed: C of octave 1
  int16_t pitch_max;   // 864 x speed: C of octave 9
};
ClampLimits clamp_limits_for_speed(int32_t speed);

// Master gain for a level of `step` sixths of a doubling over `num_channels` (>= 1) channels.
struct MasterGain {
  int32_t gain;        // 16.16; 65536 x 2^(step/6) / num_channels, 0 for very low steps
  int32_t clip_limit;  // 0x7fffffff / gain, or 0x7fffffff when gain is 0
};
MasterGain master_gain(int32_t step, uint16_t num_channels);

// One accumulated value as the output holds it: +-32767 beyond +-clip_limit, else
// (value x gain) >> 16 (arithmetic), as the conversion to Frame16 gives it.
int16_t output_sample(int32_t value, int32_t gain, int32_t clip_limit);

// One side after stereo separation of `percent` (0..200): (same x (100 + percent) + other x
// (100 - percent)) / 200, divided towards zero. Accumulators of 254 full-scale channels keep
// the result within 32 bits.
int32_t separate_side(int32_t same, int32_t other, int32_t percent);

// Frames of the tick that begins now at `mix_rate` Hz and `tempo` (32..255), with the carried
// remainder of the division: one extra frame whenever the carry grows beyond 2 x tempo.
struct TickLength {
  int32_t frames;     // frames of this tick
  int32_t tick_frac;  // carried remainder after this tick
};
TickLength tick_length(uint32_t mix_rate, int32_t tempo, int32_t tick_frac);

}  // namespace kv3
