// AudioFile over libsndfile.
#include "cli/audio_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

// Writes 16-bit stereo frames to a WAV file, a raw file or standard output. The name alone decides
// the format when opening, and a failed call leaves its reason in error_. Frames go to libsndfile
// through a pointer cast, which needs the layout asserted here.
static_assert(sizeof(Frame16) == 2 * sizeof(short), "frames are two interleaved shorts");

namespace {

// Only the name is lowered, so the suffix must be given in lower case: "A.WAV" matches ".wav".
bool ends_with(const std::string& name, const char* suffix) {
  const std::string tail(suffix);
  if (name.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), name.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) == b;
                    });
}

SNDFILE* as_sndfile(void* file) { return static_cast<SNDFILE*>(file); }

}  // namespace

// On false, kind is left unset.
bool audio_kind_for(const std::string& name, AudioKind* kind) {
  if (name == "-" || ends_with(name, ".raw")) {
    *kind = AudioKind::kRaw;
    return true;
  }
  if (ends_with(name, ".wav")) {
    *kind = AudioKind::kWav;
    return true;
  }
  return false;
}

AudioFile::~AudioFile() { close(); }

bool AudioFile::open(const std::string& name, uint32_t rate_hz) {
  AudioKind kind;
  if (!audio_kind_for(name, &kind)) {
    error_ = "the output name must end in .wav or .raw, or be - for raw on standard output";
    return false;
  }
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate_hz);
  info.channels = 2;
  info.format = kind == AudioKind::kWav ? (SF_FORMAT_WAV | SF_FORMAT_PCM_16)
                                        : (SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE);
  // The final 0 tells libsndfile not to close standard output with the handle.
  SNDFILE* file = name == "-" ? sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, 0)
                              : sf_open(name.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    // With no handle to ask, null fetches the error of the failed open.
    error_ = sf_strerror(nullptr);
    return false;
  }
  file_ = file;
  return true;
}

bool AudioFile::write(const Frame16* frames, uint32_t count) {
  const auto written =
      sf_writef_short(as_sndfile(file_), reinterpret_cast<const short*>(frames), count);
  if (written != static_cast<sf_count_t>(count)) {
    error_ = sf_strerror(as_sndfile(file_));
    return false;
  }
  return true;
}

// Does nothing when no file is open, so the destructor may follow an explicit call. Only an
// explicit call lets the caller see a failure.
bool AudioFile::close() {
  if (file_ == nullptr) return true;
  const int result = sf_close(as_sndfile(file_));
  // sf_close frees the handle, so the error text below comes from the result code.
  file_ = nullptr;
  if (result != 0) {
    error_ = sf_error_number(result);
    return false;
  }
  return true;
}
