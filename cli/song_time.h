// How the command writes a time in a song: minutes, seconds and hundredths.
#pragma once

#include <cstdint>
#include <string>

// "1:02.34": minutes, seconds and hundredths (rounded down) of `frames` at `rate_hz`.
std::string song_time(uint64_t frames, uint32_t rate_hz);
