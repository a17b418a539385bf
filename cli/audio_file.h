// Where rendered frames go: a WAV file, a raw file (little-endian signed 16-bit stereo) or raw
// to standard output, chosen by the name, written through libsndfile.
#pragma once

#include <cstdint>
#include <string>

#include "engine/dsp/dsp.h"

enum class AudioKind { kWav, kRaw };

// The kind a name asks for: "-" and names ending in ".raw" are raw, names ending in ".wav"
// are WAV (either case); false for any other name.
bool audio_kind_for(const std::string& name, AudioKind* kind);

class AudioFile {
 public:
  AudioFile() = default;
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  // Opens `name` ("-" is standard output) for 16-bit stereo at `rate_hz`. On failure returns
  // false with the reason in error().
  bool open(const std::string& name, uint32_t rate_hz);
  // Writes `count` frames; false (reason in error()) when they could not all be written.
  bool write(const Frame16* frames, uint32_t count);
  // Finishes the file (the WAV header gets its sizes); false on failure.
  bool close();
  const std::string& error() const { return error_; }

 private:
  void* file_ = nullptr;  // the libsndfile handle, null when closed
  std::string error_;     // why the last operation failed
};
