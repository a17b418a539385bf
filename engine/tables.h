// Constant tables of the per-tick pitch stage: the vibrato sine, the octave table and the fine
// tables per speed. The pitch unit is 1/96 octave (8 per semitone); factors are 16.16 fixed point.
#pragma once

#include <cstdint>

namespace kv3 {

constexpr int VIBRATO_STEPS = 64;   // entries of vibrato_sine, one period
constexpr int OCTAVE_STEPS = 96;    // pitch units per octave, entries of octave_table
constexpr int MAX_SPEED = 31;       // highest speed with a fine table

// One period of a sine of amplitude 256 in 64 steps: round(256 sin(2 pi i / 64)), except that
// entries 9 and 23 are 197 and entries 41 and 55 are -197.
extern const int16_t vibrato_sine[VIBRATO_STEPS];

// 65536 x 2^(i/96) rounded to nearest, except entries 59 (100340), 61 (101800) and 63 (103280).
extern const uint32_t octave_table[OCTAVE_STEPS];

// speed_fine_tables[s][k] = 65536 x 2^(k / (96 s)) rounded to nearest, for s = 1..31 and
// k = 0..s-1: the fraction of one pitch unit at speed s. Entry 0 (speed 0) is null.
extern const uint32_t* const speed_fine_tables[MAX_SPEED + 1];

}  // namespace kv3
