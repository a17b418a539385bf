// Progress line: "order 3/12 row 17   0:42.35 rendered   31.5x real time".
#include "cli/progress.h"

#include <cstdio>

#include "cli/song_time.h"

namespace {

// Shortest time between two draws, so update may be called after every piece mixed without
// flooding the terminal.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

// Real-time factor: seconds of sound per second elapsed. 441000 frames at 44100 Hz are 10 s of
// sound; done in 0.5 s, that is 20.0. A zero elapsed time gives 0.0 instead of a division by zero.
double speed(uint64_t frames, uint32_t rate_hz, std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return seconds > 0 ? static_cast<double>(frames) / rate_hz / seconds : 0.0;
}

}  // namespace

// Since shown_ begins at start_, a render that takes less than kRedrawInterval never draws a line.
Progress::Progress(bool enabled, uint32_t rate_hz, int num_orders)
    : enabled_(enabled),
      rate_hz_(rate_hz),
      num_orders_(num_orders),
      start_(std::chrono::steady_clock::now()),
      shown_(start_) {}

void Progress::update(uint64_t frames, const kvt_position& position) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - shown_ < kRedrawInterval) return;
  shown_ = now;
  drawn_ = true;
  // The carriage return redraws in place, and the trailing spaces cover the end of a longer line
  // drawn before.
  std::fprintf(stderr, "\rorder %d/%d row %-3d  %s rendered  %.1fx real time   ", position.order,
               num_orders_, position.row, song_time(frames, rate_hz_).c_str(),
               speed(frames, rate_hz_, now - start_));
  std::fflush(stderr);
}

// Resetting drawn_ makes a second call do nothing until update draws again.
void Progress::clear() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r%-72s\r", "");
  std::fflush(stderr);
  drawn_ = false;
}
