// The sound device: SDL2's default output at the player's rate, signed 16-bit stereo. The
// device's callback pulls the frames straight from the library player (which allocates,
// locks and waits for nothing) and notes where in the song each short run of them lies, so
// that the main thread can tell which frame and row are being heard.
#pragma once

#include <cstdint>
#include <string>

#include "korvatune/korvatune.h"

// False when the program was built without SDL2: open() then always fails.
extern const bool kHaveSoundDevice;

// The frame being heard and where in the song it lies.
struct HeardPosition {
  uint64_t frame = 0;    // frame of the player's output at the device's output
  int order = 0;         // position of that frame in the order list
  int pattern = 0;       // pattern of that frame
  int row = 0;           // row of that frame
  int loops_done = 0;    // passes of the loop completed at that frame
  bool ended = false;    // the player has delivered its last frame
  bool drained = false;  // ... and the device has played it out
};

class Device {
 public:
  Device();
  ~Device();  // closes the device (without waiting)
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Opens the default output at `rate_hz`, signed 16-bit stereo, paused and silent. On
  // failure stores SDL's reason in *error and returns false.
  bool open(uint32_t rate_hz, std::string* error);
  bool is_open() const;

  // Hands `player` to the callback, its next frame being `frame` of its output; returns the
  // player it had (null when none), which the callback no longer touches. Null silences the
  // device.
  kvt_player* swap_player(kvt_player* player, uint64_t frame);

  // Starts or stops the device's output.
  void set_paused(bool paused);

  HeardPosition heard() const;

  // Operations on the player in use, made while the callback is held off. seek() moves to
  // `frame` of the player's output (exactly, through the library).
  void seek(uint64_t frame);
  void set_gain_step(int gain_step);
  void set_loops(int loops);

  // Frames the device holds between the callback and the speaker.
  uint32_t latency_frames() const;

  struct State;  // what the callback and the main thread share, under SDL's device lock

 private:
  State* state_;
};
