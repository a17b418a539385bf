// Where rendered frames go, for the korvatune command and ovhost alike: an audio file of a
// format chosen by its extension (WAV, FLAC, Ogg Vorbis, Opus, MP3, AIFF, Wave64, raw), written
// through libsndfile, or raw or WAV frames on standard output, a device or a pipe. A file is
// written as an unnamed file in its target folder (O_TMPFILE) and linked under its name only
// once complete, so nothing that ends the process, SIGKILL included, leaves a partial or
// temporary file behind, and the file that had the name before stays until then. Where the
// file system has no unnamed files, a hidden temporary name (".NAME.PID-N.part") is renamed
// instead, and every catchable signal that ends the process removes it first.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

enum class AudioFormat { kWav, kFlac, kOgg, kOpus, kMp3, kAiff, kW64, kRaw };

// The format an output name asks for by its extension, compared without case: .wav .flac
// .ogg .opus .mp3 .aiff (.aif) .w64 .raw; "-" is raw on standard output. False for others.
bool audio_format_for_name(const std::string& name, AudioFormat* format);

// The format named by a word, as --format takes it: "flac", "FLAC", ".flac", "aif". False
// for an unknown word.
bool audio_format_by_word(const std::string& word, AudioFormat* format);

// The extension written for a format, without its dot ("flac").
const char* audio_format_extension(AudioFormat format);

// The words audio_format_by_word knows, for messages: "wav, flac, ogg, opus, mp3, aiff, w64, raw".
const char* audio_format_list();

// The extensions audio_format_for_name knows, for messages: ".wav, .flac, ... .raw".
const char* audio_extension_list();

// True for the formats that keep every frame exactly (all but Ogg Vorbis, Opus and MP3).
bool audio_format_lossless(AudioFormat format);

// True when `rate_hz` can be written in `format`: Opus takes only 8000, 12000, 16000, 24000
// and 48000 Hz, every other format any rate.
bool audio_format_takes_rate(AudioFormat format, uint32_t rate_hz);

// WAV and AIFF keep sizes in 32 bits: the most 16-bit stereo frames either holds, leaving
// 64 KiB of the 4 GiB for the header and tags.
constexpr uint64_t MAX_FRAMES_32BIT_CONTAINER = (0xFFFFFFFFull - 0xFFFFull) / 4;

// How a file of a format is laid out for a render of at most `max_frames` frames.
enum class Container {
  kPlain,     // the format's own layout
  kRf64,      // WAV that could pass 4 GiB: RF64, written as plain WAV when it ends up small
  kTooLarge,  // AIFF that would pass 4 GiB: refused before rendering (when that is only the
              // render's bound, written plain and stopped at the limit should it get there)
};
Container container_for(AudioFormat format, uint64_t max_frames);

// True when both names exist and are the same file (same device and inode, links followed).
bool same_file(const std::string& a, const std::string& b);

// Sets up the process for writing outputs, once, before the first one opens: SIGPIPE is
// ignored (a closed pipe shows as an error of the write), and every other catchable signal
// whose default ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
// SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF; not those the caller ignores) removes every temporary
// name still open, then ends the process as the signal would.
void install_output_signal_handlers();

// What an output carries besides the frames.
struct OutputSettings {
  AudioFormat format = AudioFormat::kRaw;  // layout of the frames
  uint32_t rate_hz = 44100;                // frames per second
  uint64_t max_frames = UINT64_MAX;        // the most frames the render can write
  bool frames_exact = false;               // max_frames is the count the render writes
  std::string title;                       // title tag where the format has tags; empty: none
};

// One output of 16-bit stereo frames. Not copyable; the destructor discards an unfinished
// file.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens `name` for writing: a regular file (a symbolic link's target, whose permissions a
  // file it replaces keeps) given its name at finish(); "-" (standard output) and an existing
  // device or pipe in place, raw or WAV only (a WAV stream's sizes are exact when
  // frames_exact, else 0xFFFFFFFF), never a terminal. On failure returns false with the cause
  // in error(); nothing is left behind.
  bool open(const std::string& name, const OutputSettings& settings);
  // Writes `count` frames of interleaved left, right values. False with the cause in error()
  // when they could not all be written (pipe_closed() tells a closed pipe apart).
  bool write(const int16_t* frames, uint32_t count);
  // Completes the file and gives it its name. False with the cause in error(); the temporary
  // file is then removed and a file that had the name before is untouched.
  bool finish();
  // Removes an unfinished temporary file. Safe to call at any time.
  void discard();

  const std::string& error() const { return error_; }
  // True when the last failure was standard output's reader going away.
  bool pipe_closed() const { return pipe_closed_; }
  uint64_t frames_written() const { return frames_written_; }

 private:
  // Writes `size` bytes to fd_; false (the cause kept) when the descriptor takes fewer.
  bool write_all(const unsigned char* bytes, std::size_t size);
  bool write_raw_to_stdout(const int16_t* frames, uint32_t count);
  // open() for standard output, a device or a pipe, `status` the latter's.
  bool open_stream(const std::string& name, const struct stat& status,
                   const OutputSettings& settings);
  // Gives the finished file its name; false with the cause in error_.
  bool give_name();
  // Writes `count` frames through libsndfile; false when it took fewer.
  bool write_to_sndfile(const int16_t* frames, uint32_t count);
  void fail_with_errno(int error_number);

  int fd_ = -1;                 // the temporary file, or standard output
  void* sndfile_ = nullptr;     // the libsndfile handle, null for standard output
  int slot_ = -1;               // the temporary name's place in the signal handler's list
  bool to_stdout_ = false;      // raw frames go straight to fd_: standard output, a device, a pipe
  bool wide_ = false;           // frames go to libsndfile as 32-bit values
  bool owns_stream_ = false;    // fd_ is a device or pipe this object opened and must close
  bool io_failed_ = false;      // a write, seek or sync of the file failed
  bool pipe_closed_ = false;    // the failure was EPIPE on standard output
  uint64_t max_frames_ = 0;     // frames the container can hold
  uint64_t frames_written_ = 0; // frames accepted so far
  std::string name_;            // the final name (a symbolic link's target)
  std::string temporary_;       // the hidden name written under; empty for an unnamed file
  std::string error_;           // why the last operation failed

  friend struct OutputIo;
};
