// The sound device through SDL2. The callback runs on SDL's audio thread under SDL's own
// device lock; the main thread takes that lock (SDL_LockAudioDevice) for the few moments it
// reads the heard position or changes the player, so no other lock is needed.
#include <array>
#include <cstring>

#include "cli/play/device.h"
#include "cli/play/sdl_library.h"

const bool kHaveSoundDevice = true;

namespace {

constexpr int kFrameBytes = 4;                 // signed 16-bit stereo
constexpr Uint16 kDeviceBufferFrames = 1024;   // asked of SDL; it may choose another size
constexpr long kMarkFrames = 256;              // frames rendered between two position marks
constexpr std::size_t kMarks = 512;            // marks kept: 131072 frames, about 3 s
constexpr uint32_t kDrainCallbacks = 3;        // silent buffers after the last frame: played out

// Where the frames up to `end_frame` lie in the song.
struct Mark {
  uint64_t end_frame;  // frame after the last one of the run
  int order;           // position of the run's last frame
  int pattern;
  int row;
  int loops_done;
  bool stopped;
};

}  // namespace

struct Device::State {
  const SdlLibrary* sdl = nullptr;   // SDL's functions, once the device has been opened
  SDL_AudioDeviceID id = 0;          // 0 while closed
  uint32_t buffer_frames = 0;        // frames in one device buffer, as SDL granted
  kvt_player* player = nullptr;      // the player the callback renders from, or null
  uint64_t base_frame = 0;           // frame the player was handed over or moved to
  uint64_t handed_frame = 0;         // frame after the last one handed to the device
  bool ended = false;                // the player delivered its last frame
  uint32_t callbacks_after_end = 0;  // callbacks since the one that found the end
  std::array<Mark, kMarks> marks{};  // ring of the latest marks
  uint64_t marks_written = 0;        // marks written since the last hand-over or seek

  void reset_marks(uint64_t frame) {
    base_frame = frame;
    handed_frame = frame;
    ended = false;
    callbacks_after_end = 0;
    marks_written = 0;
  }
};

namespace {

// Renders one device buffer: runs of kMarkFrames from the player, each followed by a mark,
// then silence after the end or without a player.
void SDLCALL fill_device_buffer(void* userdata, Uint8* stream, int length) {
  auto* state = static_cast<Device::State*>(userdata);
  const long frames = length / kFrameBytes;
  auto* out = reinterpret_cast<int16_t*>(stream);
  long done = 0;
  if (state->player != nullptr && !state->ended) {
    while (done < frames) {
      const long ask = frames - done < kMarkFrames ? frames - done : kMarkFrames;
      const long got = kvt_player_render_s16(state->player, out + 2 * done, ask);
      if (got > 0) {
        done += got;
        state->handed_frame += static_cast<uint64_t>(got);
        kvt_position position{};
        kvt_player_get_position(state->player, &position);
        state->marks[state->marks_written % kMarks] =
            Mark{state->handed_frame, position.order, position.pattern, position.row,
                 position.loops_done, position.stopped != 0};
        ++state->marks_written;
      }
      if (got < ask) {
        state->ended = true;
        break;
      }
    }
  } else if (state->ended) {
    ++state->callbacks_after_end;
  }
  std::memset(out + 2 * done, 0, static_cast<std::size_t>(frames - done) * kFrameBytes);
}

// Starts SDL's audio, with the player keeping its own signals: SDL must not take SIGINT and
// SIGTERM. Null, with the reason in *error, on failure.
const SdlLibrary* start_audio(std::string* error) {
  const SdlLibrary* sdl = sdl_library(error);
  if (sdl == nullptr) return nullptr;
  sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = sdl->GetError();
    return nullptr;
  }
  return sdl;
}

}  // namespace

bool sound_device_ready(std::string* error) {
  if (sdl_library(error) != nullptr) return true;
  *error = "cannot load SDL2 (" + *error + ")";
  return false;
}

bool list_sound_devices(std::vector<std::string>* names, std::string* error) {
  const SdlLibrary* sdl = start_audio(error);
  if (sdl == nullptr) return false;
  const int count = sdl->GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = sdl->GetAudioDeviceName(i, 0);
    if (name != nullptr) names->emplace_back(name);
  }
  sdl->QuitSubSystem(SDL_INIT_AUDIO);
  sdl->Quit();
  return true;
}

Device::Device() : state_(new State) {}

Device::~Device() {
  if (state_->id != 0) {
    state_->sdl->CloseAudioDevice(state_->id);
    state_->sdl->QuitSubSystem(SDL_INIT_AUDIO);
    state_->sdl->Quit();
  }
  delete state_;
}

bool Device::open(uint32_t rate_hz, const std::string& name, std::string* error) {
  const SdlLibrary* sdl = start_audio(error);
  if (sdl == nullptr) return false;
  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(rate_hz);
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 2;
  wanted.samples = kDeviceBufferFrames;
  wanted.callback = fill_device_buffer;
  wanted.userdata = state_;
  SDL_AudioSpec granted{};
  // No changes allowed: SDL converts to whatever the hardware takes, so the callback sees
  // exactly the player's format and rate.
  state_->id = sdl->OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &wanted, &granted, 0);
  if (state_->id == 0) {
    *error = sdl->GetError();
    sdl->QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  state_->sdl = sdl;
  state_->buffer_frames = granted.samples;
  return true;
}

bool Device::is_open() const { return state_->id != 0; }

kvt_player* Device::swap_player(kvt_player* player, uint64_t frame) {
  if (state_->id != 0) state_->sdl->LockAudioDevice(state_->id);
  kvt_player* previous = state_->player;
  state_->player = player;
  state_->reset_marks(frame);
  if (state_->id != 0) state_->sdl->UnlockAudioDevice(state_->id);
  return previous;
}

void Device::set_paused(bool paused) {
  if (state_->id != 0) state_->sdl->PauseAudioDevice(state_->id, paused ? 1 : 0);
}

HeardPosition Device::heard() const {
  HeardPosition heard;
  if (state_->id == 0) return heard;
  state_->sdl->LockAudioDevice(state_->id);
  const State& state = *state_;
  heard.ended = state.ended;
  heard.drained = state.ended && state.callbacks_after_end >= kDrainCallbacks;
  const uint64_t latency = state.buffer_frames;
  if (heard.drained) {
    heard.frame = state.handed_frame;
  } else {
    heard.frame = state.handed_frame >= state.base_frame + latency ? state.handed_frame - latency
                                                                   : state.base_frame;
  }
  // The run holding the frame heard is the oldest one kept that ends after it.
  const uint64_t kept = state.marks_written < kMarks ? state.marks_written : kMarks;
  for (uint64_t i = state.marks_written - kept; i < state.marks_written; ++i) {
    const Mark& mark = state.marks[i % kMarks];
    heard.order = mark.order;
    heard.pattern = mark.pattern;
    heard.row = mark.row;
    heard.loops_done = mark.loops_done;
    heard.stopped = mark.stopped;
    if (mark.end_frame > heard.frame) break;
  }
  if (state.player != nullptr) {
    heard.end_frame = kvt_player_end_frame(state.player);
  }
  state_->sdl->UnlockAudioDevice(state_->id);
  return heard;
}

void Device::seek(uint64_t frame) {
  if (state_->id == 0 || state_->player == nullptr) return;
  state_->sdl->LockAudioDevice(state_->id);
  kvt_player_seek(state_->player, frame);
  state_->reset_marks(frame);
  state_->sdl->UnlockAudioDevice(state_->id);
}

void Device::set_gain_step(int gain_step) {
  if (state_->id == 0 || state_->player == nullptr) return;
  state_->sdl->LockAudioDevice(state_->id);
  kvt_player_set_gain_step(state_->player, gain_step);
  state_->sdl->UnlockAudioDevice(state_->id);
}

void Device::set_loops(int loops) {
  if (state_->id == 0 || state_->player == nullptr) return;
  state_->sdl->LockAudioDevice(state_->id);
  kvt_player_set_loops(state_->player, loops);
  state_->sdl->UnlockAudioDevice(state_->id);
}

uint32_t Device::latency_frames() const { return state_->buffer_frames; }
