// The sound device of a build without SDL2: it never opens.
#include "cli/play/device.h"

// Stands in for the sound device in a build without SDL2: opening and listing fail with one shared
// message, and the other operations do nothing or return empty values.
const bool kHaveSoundDevice = false;

// Empty, but it must be defined for the new and delete below to compile.
struct Device::State {};

Device::Device() : state_(new State) {}
Device::~Device() { delete state_; }

bool sound_device_ready(std::string* error) {
  *error = "this korvatune was built without sound-device support (SDL2 was not found)";
  return false;
}

bool list_sound_devices(std::vector<std::string>*, std::string* error) {
  return sound_device_ready(error);
}

bool Device::open(uint32_t, const std::string&, std::string* error) {
  return sound_device_ready(error);
}

bool Device::is_open() const { return false; }
// No callback takes the player, so it goes straight back to the caller.
kvt_player* Device::swap_player(kvt_player* player, uint64_t) { return player; }
void Device::set_paused(bool) {}
HeardPosition Device::heard() const { return {}; }
void Device::seek(uint64_t) {}
void Device::set_gain_step(int) {}
void Device::set_loops(int) {}
uint32_t Device::latency_frames() const { return 0; }
