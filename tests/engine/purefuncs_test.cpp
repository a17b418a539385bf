// The player's stateless helpers: decimal decoding, slides and clamps, speed rescaling, the
// master gain and the tick length with its carried remainder.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/purefuncs.h"

using namespace kv3;

namespace {

// Each hex digit of the parameter is read as a decimal digit, so 0x63 gives 63, not 99. If either
// digit is above 9, the whole byte gives 0: 0x1A fails on its low digit and 0xA0 on its high one.
TEST(DecodeBcd, ReadsTwoDecimalDigitsAndRejectsOthersAsZero) {
  struct Case {
    uint8_t param;
    int32_t expected;
  };
  const Case cases[] = {{0x00, 0},  {0x09, 9},  {0x10, 10}, {0x15, 15}, {0x63, 63},
                        {0x99, 99}, {0x1A, 0},  {0xA0, 0},  {0x0F, 0},  {0xFF, 0}};
  for (const Case& c : cases) {
    // Brace conversion to int makes a failure print the parameter as a number; a streamed uint8_t
    // would appear as a character.
    EXPECT_EQ(decode_bcd(c.param), c.expected) << "param " << int{c.param};
  }
}

TEST(SlideAndClamp, AddsThenLimitsToMaxThenMin) {
  struct Case {
    const char* name;
    int32_t value, slide, min, max, expected;
  };
  // The order of the two clamps shows only when min exceeds max: 50 is first cut to 40, then
  // raised to 60. In the last row the sum is 2147515767, beyond int32_t, so the addition has to be
  // wider than 32 bits to end at 384.
  const Case cases[] = {
      {"inside", 100, 20, 0, 384, 120},
      {"above max", 380, 10, 0, 384, 384},
      {"below min", 5, -10, 0, 384, 0},
      {"zero slide keeps an inside value", 200, 0, 0, 384, 200},
      {"pitch 0 raised to C-1 at speed 6", 0, 0, 576, 5184, 576},
      {"negative pan range", -760, -20, -768, 768, -768},
      {"min wins when the range is empty", 50, 0, 60, 40, 60},
      {"far outside still clamps", 2147483000, 32767, 0, 384, 384},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slide_and_clamp(c.value, c.slide, c.min, c.max), c.expected) << c.name;
  }
}

// The sign of the slide picks the side to test, not the position of the target. A rising slide
// from 2500 gives 2506, already past 2400, so it lands on 2400 at once. Zero has no direction and
// skips the limit.
TEST(PortaStep, MovesTowardsTheTargetAndStopsOnIt) {
  struct Case {
    const char* name;
    int32_t pitch, slide, target, expected;
  };
  const Case cases[] = {
      {"rising below target", 2304, 24, 2400, 2328},
      {"rising onto target", 2380, 24, 2400, 2400},
      {"rising past target stops", 2390, 24, 2400, 2400},
      {"falling above target", 2400, -24, 2304, 2376},
      {"falling past target stops", 2310, -24, 2304, 2304},
      {"rising from above the target jumps onto it", 2500, 6, 2400, 2400},
      {"falling from below the target jumps onto it", 2200, -6, 2400, 2400},
      {"no slide leaves the pitch", 2500, 0, 2400, 2500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(porta_step(c.pitch, c.slide, c.target), c.expected) << c.name;
  }
}

TEST(RescaleBySpeed, DropsFractionsTowardZero) {
  struct Case {
    int32_t value, old_speed, new_speed, expected;
  };
  // The division comes first and truncates, so even an unchanged speed can lose the part below one
  // whole unit: 385 / 6 is 64, and 64 * 6 is 384. Negative values also move toward zero: -767 / 6
  // is -127, which at speed 3 becomes -381.
  const Case cases[] = {
      {385, 6, 6, 384},  {383, 6, 6, 378}, {-7, 6, 6, -6},  {-767, 6, 3, -381},
      {2304, 6, 3, 1152}, {64, 1, 31, 1984}, {100, 31, 1, 3}, {0, 6, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rescale_by_speed(c.value, c.old_speed, c.new_speed), c.expected)
        << c.value << " from " << c.old_speed << " to " << c.new_speed;
  }
}

TEST(ClampLimits, ScaleWithSpeed) {
  struct Case {
    int32_t speed;
    ClampLimits expected;
  };
  const Case cases[] = {
      {1, {0, 64, -128, 128, 96, 864}},
      {6, {0, 384, -768, 768, 576, 5184}},
      {31, {0, 1984, -3968, 3968, 2976, 26784}},
  };
  for (const Case& c : cases) {
    const ClampLimits limits = clamp_limits_for_speed(c.speed);
    EXPECT_EQ(limits.volume_min, c.expected.volume_min) << "speed " << c.speed;
    EXPECT_EQ(limits.volume_max, c.expected.volume_max) << "speed " << c.speed;
    EXPECT_EQ(limits.pan_min, c.expected.pan_min) << "speed " << c.speed;
    EXPECT_EQ(limits.pan_max, c.expected.pan_max) << "speed " << c.speed;
    EXPECT_EQ(limits.pitch_min, c.expected.pitch_min) << "speed " << c.speed;
    EXPECT_EQ(limits.pitch_max, c.expected.pitch_max) << "speed " << c.speed;
  }
}

TEST(MasterGain, DoublesEverySixStepsAndReachesZeroBelowMinus84) {
  struct Case {
    uint16_t channels;
    int32_t step;
    int32_t gain;
    int32_t clip_limit;
  };
  const Case cases[] = {
      {2, 0, 32768, 65535},       {2, 5, 58386, 36780},      {2, 6, 65536, 32767},
      {2, 12, 131072, 16383},     {4, -1, 14596, 147128},    {4, -7, 7298, 294256},
      {4, -84, 1, 0x7fffffff},    {4, -85, 0, 0x7fffffff},   {4, -1000, 0, 0x7fffffff},
      {6, 0, 10922, 196620},      {254, 0, 258, 8323580},
  };
  for (const Case& c : cases) {
    const MasterGain master = master_gain(c.step, c.channels);
    EXPECT_EQ(master.gain, c.gain) << c.channels << " channels, step " << c.step;
    EXPECT_EQ(master.clip_limit, c.clip_limit) << c.channels << " channels, step " << c.step;
  }
}

TEST(MasterGain, KeepsBits16To47OfTheLevelForHugeSteps) {
  // 2^31 and beyond no longer fit the signed 32-bit gain; the low 32 bits are kept.
  struct Case {
    int32_t step;
    int32_t gain;
    int32_t clip_limit;
  };
  const Case cases[] = {
      {90, 1073741824, 1}, {96, INT32_MIN, 0}, {100, -886046720, -2}, {288, 0, 0x7fffffff},
  };
  for (const Case& c : cases) {
    const MasterGain master = master_gain(c.step, 2);
    EXPECT_EQ(master.gain, c.gain) << "step " << c.step;
    EXPECT_EQ(master.clip_limit, c.clip_limit) << "step " << c.step;
  }
}

TEST(TickLength, CarriesTheRemainderAndAddsAFrameOnlyBeyondTwiceTheTempo) {
  struct Case {
    const char* name;
    uint32_t mix_rate;
    int32_t tempo;
    std::vector<int32_t> frames;  // lengths of the first ticks, carry starting at 0
    int32_t last_frac;            // carry after the last of them
  };
  const Case cases[] = {
      {"tempo 125", 44100, 125, {882, 882, 882, 882}, 0},
      {"tempo 128", 44100, 128, {861, 861, 861, 862, 861, 861, 862}, 76},
      {"tempo 140", 44100, 140, {787, 787, 788, 787, 788}, 140},
      {"tempo 255", 44100, 255, {432, 432, 433, 432, 432, 433}, 60},
      // The carry reaches exactly 64 on the 16th tick: no extra frame then, one on the next.
      {"tempo 32",
       44100,
       32,
       {3445, 3445, 3445, 3446, 3445, 3445, 3446, 3445, 3445, 3446, 3445, 3445, 3446, 3445, 3445,
        3445, 3446},
       20},
      {"8000 Hz tempo 255", 8000, 255, {78, 78, 79, 78, 79, 78}, 300},
      {"192000 Hz tempo 32", 192000, 32, {15000, 15000}, 0},
  };
  for (const Case& c : cases) {
    int32_t frac = 0;
    std::vector<int32_t> frames;
    for (std::size_t tick = 0; tick < c.frames.size(); ++tick) {
      const TickLength length = tick_length(c.mix_rate, c.tempo, frac);
      frames.push_back(length.frames);
      frac = length.tick_frac;
    }
    EXPECT_EQ(frames, c.frames) << c.name;
    EXPECT_EQ(frac, c.last_frac) << c.name;
  }
}

TEST(TickLength, CarryEqualToTheDivisorStays) {
  const TickLength at_limit = tick_length(44100, 32, 44);
  EXPECT_EQ(at_limit.frames, 3445);
  EXPECT_EQ(at_limit.tick_frac, 64);
  const TickLength beyond = tick_length(44100, 32, 45);
  EXPECT_EQ(beyond.frames, 3446);
  EXPECT_EQ(beyond.tick_frac, 1);
}

}  // namespace
