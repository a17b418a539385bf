// The pitch tables against the rules they are made by, recomputed in floating point: the sine
// in long double, the powers of two in double (which rounds every entry to the same integer as
// long double, and runs on every target and emulator).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>

#include "engine/tables.h"

using namespace kv3;

namespace {

// Scales to fixed point with 16 fraction bits: an exponent of 0 gives 65536 and 1 gives 131072.
// llround takes halves away from zero.
long long rounded_power(double exponent) {
  return std::llround(65536.0 * std::exp2(exponent));
}

TEST(VibratoSine, IsRoundedSineOfAmplitude256ExceptTheFour197s) {
  const std::map<int, int> exceptions = {{9, 197}, {23, 197}, {41, -197}, {55, -197}};
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int i = 0; i < VIBRATO_STEPS; ++i) {
    const long long rule = std::llround(256.0L * sinl(2.0L * pi * i / VIBRATO_STEPS));
    const auto exception = exceptions.find(i);
    if (exception != exceptions.end()) {
      EXPECT_EQ(rule, exception->second > 0 ? 198 : -198) << "entry " << i;
      EXPECT_EQ(vibrato_sine[i], exception->second) << "entry " << i;
    } else {
      EXPECT_EQ(vibrato_sine[i], rule) << "entry " << i;
    }
  }
}

TEST(VibratoSine, FirstQuarterAndSymmetries) {
  const int16_t quarter[17] = {0,   25,  50,  74,  98,  121, 142, 162, 181,
                               197, 213, 226, 237, 245, 251, 255, 256};
  for (int i = 0; i <= 16; ++i) {
    EXPECT_EQ(vibrato_sine[i], quarter[i]) << i;
    // At i = 0 this ties entry 32 to entry 0, and at 16 it meets the peak.
    EXPECT_EQ(vibrato_sine[32 - i], vibrato_sine[i]) << i;
  }
  for (int i = 0; i < 32; ++i) EXPECT_EQ(vibrato_sine[32 + i], -vibrato_sine[i]) << i;
}

TEST(OctaveTable, IsRoundedPowerOfTwoExceptEntries59_61_63) {
  const std::map<int, std::pair<uint32_t, long long>> exceptions = {
      {59, {100340, 100343}}, {61, {101800, 101803}}, {63, {103280, 103283}}};
  for (int i = 0; i < OCTAVE_STEPS; ++i) {
    const long long rule = rounded_power(static_cast<double>(i) / 96.0);
    const auto exception = exceptions.find(i);
    if (exception != exceptions.end()) {
      EXPECT_EQ(rule, exception->second.second) << "entry " << i;
      EXPECT_EQ(octave_table[i], exception->second.first) << "entry " << i;
    } else {
      EXPECT_EQ(octave_table[i], rule) << "entry " << i;
    }
  }
  EXPECT_EQ(octave_table[0], 65536u);
  EXPECT_EQ(octave_table[95], 130129u);
}

TEST(SpeedFineTables, AreRoundedPowersOfTwoForEverySpeed) {
  EXPECT_EQ(speed_fine_tables[0], nullptr);
  for (int speed = 1; speed <= MAX_SPEED; ++speed) {
    ASSERT_NE(speed_fine_tables[speed], nullptr) << speed;
    EXPECT_EQ(speed_fine_tables[speed][0], 65536u) << speed;
    for (int k = 0; k < speed; ++k) {
      const long long rule = rounded_power(static_cast<double>(k) / (96.0 * speed));
      EXPECT_EQ(speed_fine_tables[speed][k], rule) << "speed " << speed << " entry " << k;
    }
  }
}

TEST(SpeedFineTables, SpeedSixMatchesItsListedValues) {
  // Written out as numbers, these do not depend on exp2.
  const uint32_t expected[6] = {65536, 65615, 65694, 65773, 65852, 65932};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(speed_fine_tables[6][k], expected[k]) << k;
}

}  // namespace
