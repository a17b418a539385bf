// Small stateless helpers of the player (see purefuncs.h).
#include "engine/purefuncs.h"

namespace kv3 {

namespace {

// Gain of each sixth of a doubling: 65536 x 2^(i/6), rounded.
constexpr uint32_t DB_STEP_TABLE[6] = {0x10000, 0x11F5A, 0x1428A, 0x16A0A, 0x19660, 0x1C824};

constexpr int64_t UNITY_16_16 = 65536;

}  // namespace

int32_t decode_bcd(uint8_t param) {
  const int32_t hi = param >> 4;
  const int32_t lo = param & 15;
  if (hi > 9 || lo > 9) return 0;
  return hi * 10 + lo;
}

int32_t slide_and_clamp(int32_t value, int32_t slide, int32_t min, int32_t max) {
  // Summed in 64 bits; both limits fit in 32, so the result does too.
  int64_t result = static_cast<int64_t>(value) + slide;
  if (result > max) result = max;
  if (result < min) result = min;
  return static_cast<int32_t>(result);
}

int32_t porta_step(int32_t pitch, int32_t porta_slide, int32_t target) {
  if (porta_slide == 0) return pitch;
  const int32_t moved = pitch + porta_slide;
  if (porta_slide > 0 && moved > target) return target;
  if (porta_slide < 0 && moved < target) return target;
  return moved;
}

int32_t rescale_by_speed(int32_t value, int32_t old_speed, int32_t new_speed) {
  return (value / old_speed) * new_speed;
}

ClampLimits clamp_limits_for_speed(int32_t speed) {
  ClampLimits limits{};
  limits.volume_min = 0;
  limits.volume_max = static_cast<int16_t>(64 * speed);
  limits.pan_min = static_cast<int16_t>(-128 * speed);
  limits.pan_max = static_cast<int16_t>(128 * speed);
  limits.pitch_min = static_cast<int16_t>(96 * speed);
  limits.pitch_max = static_cast<int16_t>(864 * speed);
  return limits;
}

MasterGain master_gain(int32_t step, uint16_t num_channels) {
  // step = 6q + s with 0 <= s <= 5 (floor division). The level starts at 1.0 and doubles q
  // times (or halves -q times, reaching 0 after 17 halvings). Doublings far beyond any useful
  // level wrap modulo 2^64, as the 64-bit register arithmetic does, instead of overflowing.
  int32_t q = step / 6;
  int32_t s = step % 6;
  if (s < 0) {
    s += 6;
    q -= 1;
  }
  uint64_t level = 0;
  if (q >= 0) {
    level = q < 48 ? static_cast<uint64_t>(UNITY_16_16) << q : 0;
  } else {
    level = q > -17 ? static_cast<uint64_t>(UNITY_16_16) >> -q : 0;
  }
  const auto product = static_cast<int64_t>(level * DB_STEP_TABLE[s]);
  const int64_t per_channel = product / num_channels;
  // Bits 16..47 of the per-channel level.
  const uint64_t shifted = static_cast<uint64_t>(per_channel) >> 16;
  const auto gain = static_cast<int32_t>(static_cast<uint32_t>(shifted));
  MasterGain result{};
  result.gain = gain;
  result.clip_limit = gain != 0 ? 0x7fffffff / gain : 0x7fffffff;
  return result;
}

int16_t output_sample(int32_t value, int32_t gain, int32_t clip_limit) {
  if (value > clip_limit) return 32767;
  if (value < -clip_limit) return -32767;
  return static_cast<int16_t>((int64_t{value} * gain) >> 16);
}

int32_t separate_side(int32_t same, int32_t other, int32_t percent) {
  const int64_t mixed = int64_t{same} * (100 + percent) + int64_t{other} * (100 - percent);
  return static_cast<int32_t>(mixed / 200);
}

TickLength tick_length(uint32_t mix_rate, int32_t tempo, int32_t tick_frac) {
  const int32_t divisor = 2 * tempo;
  const auto numerator = static_cast<int32_t>(5 * mix_rate);
  TickLength result{};
  result.frames = numerator / divisor;
  result.tick_frac = tick_frac + (numerator - result.frames * divisor);
  if (result.tick_frac > divisor) {
    result.tick_frac -= divisor;
    result.frames += 1;
  }
  return result;
}

}  // namespace kv3
