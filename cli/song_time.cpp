// song_time: frames as m:ss.cc, in integers.
#include "cli/song_time.h"

#include <cstdio>

std::string song_time(uint64_t frames, uint32_t rate_hz) {
  // Whole seconds first: frames x 100 could pass 64 bits.
  const uint64_t hundredths = frames / rate_hz * 100 + frames % rate_hz * 100 / rate_hz;
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%02llu.%02llu",
                static_cast<unsigned long long>(hundredths / 6000),
                static_cast<unsigned long long>(hundredths / 100 % 60),
                static_cast<unsigned long long>(hundredths % 100));
  return text;
}
