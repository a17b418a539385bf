// Number arguments of the korvatune command and ovhost. Each parser takes the whole word and
// fails on anything else (signs where none belong, trailing characters, values out of range).
#pragma once

#include <cstdint>

// A decimal number of digits only, at most `max`.
bool parse_unsigned(const char* text, uint64_t max, uint64_t* value);

// A decimal integer with an optional leading '-' or '+', within min..max.
bool parse_signed(const char* text, int32_t min, int32_t max, int32_t* value);

// A duration in seconds, "90" or "2.5" (at most 9 digits after the point and 9 before),
// turned into frames at `rate_hz`: seconds x rate, rounded down, in exact decimal arithmetic.
bool parse_seconds(const char* text, uint32_t rate_hz, uint64_t* frames);

// A time "h:mm:ss" (hours up to 9 digits, minutes below 60), "m:ss" (minutes up to 9
// digits), seconds below 60 with an optional decimal part in both ("1:02:03", "1:30",
// "0:05.25"), or plain seconds as parse_seconds takes them, turned into frames at `rate_hz`,
// rounded down.
bool parse_time(const char* text, uint32_t rate_hz, uint64_t* frames);
