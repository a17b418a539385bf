// Number options: times as h:mm:ss, m:ss or seconds, turned into frames exactly.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/numbers.h"

namespace {

struct TimeCase {
  const char* text;
  uint32_t rate_hz;
  bool valid;
  uint64_t frames;
};

TEST(ParseTime, HoursMinutesAndSecondsOrSecondsAlone) {
  const TimeCase cases[] = {
      {"90", 44100, true, 90u * 44100u},
      {"2.5", 44100, true, 110250},
      {"1:30", 44100, true, 90u * 44100u},
      {"0:05.25", 48000, true, 252000},
      {"10:00", 8000, true, 600u * 8000u},
      {"0:59.999999999", 192000, true, 59u * 192000u + 191999u},  // rounded down
      {"123456789:00", 192000, true, 123456789ull * 60u * 192000u},
      {"1:60", 44100, false, 0},       // seconds of a minute stay below 60
      {"1:", 44100, false, 0},
      {":30", 44100, false, 0},
      {"1:02:03", 44100, true, 3723u * 44100u},
      {"0:01:30.5", 48000, true, 90u * 48000u + 24000u},
      {"2:0:0", 8000, true, 7200u * 8000u},
      {"999999999:59:59.999999999", 192000,
       true, 999999999ull * 3600u * 192000u + 3599u * 192000u + 191999u},
      {"1:60:00", 44100, false, 0},    // minutes of an hour stay below 60
      {"1:00:60", 44100, false, 0},
      {"1::30", 44100, false, 0},
      {"1:00:", 44100, false, 0},
      {":1:30", 44100, false, 0},
      {"1:2:3:4", 44100, false, 0},
      {"1234567890:00:00", 44100, false, 0},
      {"-1:00", 44100, false, 0},
      {"1234567890:00", 44100, false, 0},  // more than 9 digits of minutes
      {"1:3x", 44100, false, 0},
      {"", 44100, false, 0},
  };
  for (const TimeCase& c : cases) {
    uint64_t frames = 7;
    EXPECT_EQ(parse_time(c.text, c.rate_hz, &frames), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(frames, c.frames) << c.text;
    }
  }
}

}  // namespace
