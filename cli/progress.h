// The render command's progress line on a terminal: song position, time rendered and speed.
#pragma once

#include <chrono>
#include <cstdint>

#include "korvatune/korvatune.h"

class Progress {
 public:
  // Shows nothing unless `enabled`; `rate_hz` converts frames to time.
  Progress(bool enabled, uint32_t rate_hz, int num_orders);
  // Redraws the line, at most a few times a second.
  void update(uint64_t frames, const kvt_position& position);
  // Removes the line, if one was drawn.
  void clear();

 private:
  bool enabled_;                                  // stderr is a terminal and not --quiet
  uint32_t rate_hz_;                              // output rate
  int num_orders_;                                // length of the order list played
  std::chrono::steady_clock::time_point start_;   // when rendering began
  std::chrono::steady_clock::time_point shown_;   // when the line was last drawn
  bool drawn_ = false;                            // a line is on the terminal
};
