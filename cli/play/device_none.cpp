// The sound device of a build without SDL2: it never opens.
#include "cli/play/device.h"

const bool kHaveSoundDevice = false;

struct Device::State {};

Device::Device() : state_(new State) {}
Device::~Device() { delete state_; }

bool Device::open(uint32_t, std::string* error) {
  *error = "built without sound-device support";
  return false;
}

bool Device::is_open() const { return false; }
kvt_player* Device::swap_player(kvt_player* player, uint64_t) { return player; }
void Device::set_paused(bool) {}
HeardPosition Device::heard() const { return {}; }
void Device::seek(uint64_t) {}
void Device::set_gain_step(int) {}
void Device::set_loops(int) {}
uint32_t Device::latency_frames() const { return 0; }
