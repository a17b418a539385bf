// Number parsing for the options of the command and ovhost.
#include "common/numbers.h"

#include <string>

namespace {
// Turns option words into integers or frame counts. Every parser returns false for a bad word and
// stores its result only after the last check, so a failure leaves the caller's value untouched.
// parse_signed and parse_time read their whole numbers through parse_unsigned, and parse_time
// hands the part after the colon it splits at to parse_seconds.
constexpr int MAX_SECOND_DIGITS = 9;
constexpr uint64_t SECONDS_PER_MINUTE = 60;
constexpr uint64_t MINUTES_PER_HOUR = 60;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool parse_unsigned(const char* text, uint64_t max, uint64_t* value) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t result = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (!is_digit(*c)) return false;
    const auto digit = static_cast<uint64_t>(*c - '0');
    // Checked by division before the product is formed: with max 255 and result 25, digit 5 passes
    // (250 / 10 is 25) and digit 6 fails (249 / 10 is 24).
    if (result > (max - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

bool parse_signed(const char* text, int32_t min, int32_t max, int32_t* value) {
  if (text == nullptr) return false;
  bool negative = false;
  if (*text == '-' || *text == '+') {
    negative = *text == '-';
    ++text;
  }
  uint64_t magnitude = 0;
  // A lone sign leaves an empty text and a second sign is no digit, so both fail here. The bound
  // of 2^32 lets 2147483648 through, which a negative sign turns into the lowest int32_t.
  if (!parse_unsigned(text, uint64_t{1} << 32, &magnitude)) return false;
  const int64_t result = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (result < min || result > max) return false;
  *value = static_cast<int32_t>(result);
  return true;
}

bool parse_seconds(const char* text, uint32_t rate_hz, uint64_t* frames) {
  if (text == nullptr) return false;
  uint64_t whole = 0;
  uint64_t fraction = 0;     // digits after the point as an integer
  // Starts at 1 so a word without a point adds 0 / 1. "2.5" at 44100 Hz gives 88200 + 5 * 44100 /
  // 10 = 110250.
  uint64_t fraction_scale = 1;  // 10 to the number of those digits
  int whole_digits = 0;
  const char* c = text;
  for (; is_digit(*c); ++c) {
    if (++whole_digits > MAX_SECOND_DIGITS) return false;
    whole = whole * 10 + static_cast<uint64_t>(*c - '0');
  }
  if (*c == '.') {
    ++c;
    int fraction_digits = 0;
    for (; is_digit(*c); ++c) {
      if (++fraction_digits > MAX_SECOND_DIGITS) return false;
      fraction = fraction * 10 + static_cast<uint64_t>(*c - '0');
      fraction_scale *= 10;
    }
    // "5." and ".5" pass, a lone "." fails.
    if (fraction_digits == 0 && whole_digits == 0) return false;
  } else if (whole_digits == 0) {
    return false;
  }
  if (*c != '\0') return false;
  // Both factors of each product are below 10^9 and 2^32, so the products fit in 64 bits.
  *frames = whole * rate_hz + fraction * rate_hz / fraction_scale;
  return true;
}

bool parse_time(const char* text, uint32_t rate_hz, uint64_t* frames) {
  if (text == nullptr) return false;
  const std::string word = text;
  const std::size_t first_colon = word.find(':');
  if (first_colon == std::string::npos) return parse_seconds(text, rate_hz, frames);
  const std::size_t second_colon = word.find(':', first_colon + 1);
  // "h:mm:ss": hours, then minutes below 60; "m:ss": minutes of any size.
  uint64_t hours = 0;
  uint64_t minutes = 0;
  std::size_t minutes_at = 0;
  if (second_colon != std::string::npos) {
    if (first_colon > static_cast<std::size_t>(MAX_SECOND_DIGITS)) return false;
    if (!parse_unsigned(word.substr(0, first_colon).c_str(), UINT64_MAX, &hours)) return false;
    minutes_at = first_colon + 1;
  }
  const std::size_t colon = second_colon != std::string::npos ? second_colon : first_colon;
  if (colon - minutes_at > static_cast<std::size_t>(MAX_SECOND_DIGITS)) return false;
  if (!parse_unsigned(word.substr(minutes_at, colon - minutes_at).c_str(), UINT64_MAX, &minutes)) {
    return false;
  }
  // "90:00" is accepted, "1:60:00" is not.
  if (second_colon != std::string::npos && minutes >= MINUTES_PER_HOUR) return false;
  uint64_t within_minute = 0;  // frames of the seconds part
  // A third colon or an empty seconds part fails in parse_seconds.
  if (!parse_seconds(word.c_str() + colon + 1, rate_hz, &within_minute)) return false;
  // Compared in frames: at 48000 Hz the limit is 2880000, and "59.999999999" rounds down to
  // 2879999.
  if (within_minute >= SECONDS_PER_MINUTE * rate_hz) return false;
  // Below 10^9 hours and 10^9 minutes at most 192000 Hz: the sum stays far below 2^64.
  *frames = (hours * MINUTES_PER_HOUR + minutes) * SECONDS_PER_MINUTE * rate_hz + within_minute;
  return true;
}
