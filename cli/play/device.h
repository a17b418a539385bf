// The sound device: an SDL2 output at the player's rate, signed 16-bit stereo. The
// device's callback pulls the frames straight from the library player (which allocates,
// locks and waits for nothing) and notes where in the song each short run of them lies, so
// that the main thread can tell which frame and row are being heard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvatune/korvatune.h"

// False when the program was built without SDL2: open() then always fails.
extern const bool kHaveSoundDevice;

// Whether the sound device can be used at all: SDL2 was built in and its library loads.
// Otherwise stores why not in *error.
bool sound_device_ready(std::string* error);

// The names of the output devices SDL's driver offers (SDL_AUDIODRIVER chooses the driver).
// False, with SDL's reason in *error, when the driver cannot start.
bool list_sound_devices(std::vector<std::string>* names, std::string* error);

// The frame being heard and where in the song it lies.
struct HeardPosition {
  uint64_t frame = 0;    // frame of the player's output at the device's output
  int order = 0;         // position of that frame in the order list
  int pattern = 0;       // pattern of that frame
  int row = 0;           // row of that frame
  int loops_done = 0;    // passes of the loop completed at that frame
  bool stopped = false;  // the song had stopped at that frame: its tail is heard
  int64_t end_frame = -1;  // frame the player's output ends at, -1 not known (yet)
  std::vector<int> levels;  // per channel, its level for the meters, 0..32767 (empty: none)
  bool ended = false;    // the player has delivered its last frame
  bool drained = false;  // ... and the device has played it out
};

class Device {
 public:
  Device();
  ~Device();  // closes the device (without waiting)
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Opens the output named `name` (empty: the driver's default) at `rate_hz`, signed 16-bit
  // stereo, paused and silent. On failure stores SDL's reason in *error and returns false.
  bool open(uint32_t rate_hz, const std::string& name, std::string* error);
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
