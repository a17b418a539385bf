// OutputFile over libsndfile's virtual I/O on a temporary file, so that every failing write
// is seen with its errno; the temporary names live in a fixed table the signal handler walks.
#include "common/audio_output.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace {

struct FormatEntry {
  AudioFormat format;
  const char* word;       // extension and --format word
  int sndfile_format;     // libsndfile major format and encoding
  bool lossless;          // every frame read back exactly
  bool tags;              // the format keeps a title tag
  bool wide;              // written as 32-bit values (value x 65536): libsndfile's 16-bit MP3
                          // writer damages stereo frames, its 32-bit one does not
};

constexpr FormatEntry FORMATS[] = {
    {AudioFormat::kWav, "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, true, false},
    {AudioFormat::kFlac, "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true, true, false},
    {AudioFormat::kOgg, "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, true, false},
    {AudioFormat::kOpus, "opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false, true, false},
    {AudioFormat::kMp3, "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false, true, true},
    {AudioFormat::kAiff, "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true, true, false},
    {AudioFormat::kW64, "w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, true, false, false},
    {AudioFormat::kRaw, "raw", SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, true, false,
     false},
};

constexpr uint32_t OPUS_RATES_HZ[] = {8000, 12000, 16000, 24000, 48000};
constexpr int FRAME_BYTES = 4;           // two 16-bit values
constexpr uint32_t STDOUT_CHUNK_FRAMES = 1024;
constexpr uint32_t WIDE_CHUNK_FRAMES = 1024;   // frames widened to 32 bits per libsndfile call
constexpr int32_t WIDE_SCALE = 65536;          // a 16-bit value as the top of a 32-bit one

const FormatEntry& entry_for(AudioFormat format) {
  for (const FormatEntry& entry : FORMATS) {
    if (entry.format == format) return entry;
  }
  return FORMATS[0];
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_word(const std::string& word) {
  std::string result;
  for (const char c : word) result += lower(c);
  return result;
}

// ---- Temporary names the signal handler removes ------------------------------------------

constexpr int MAX_TEMPORARIES = 256;  // outputs open at once (a batch's -j is capped to this)
constexpr std::size_t MAX_TEMPORARY_NAME = 4096;

enum SlotState : int { SLOT_FREE = 0, SLOT_CLAIMED = 1, SLOT_LIVE = 2 };

struct TemporarySlot {
  std::atomic<int> state{SLOT_FREE};
  char name[MAX_TEMPORARY_NAME];
};

TemporarySlot g_temporaries[MAX_TEMPORARIES];

int claim_slot(const std::string& name) {
  if (name.size() >= MAX_TEMPORARY_NAME) return -1;
  for (int i = 0; i < MAX_TEMPORARIES; ++i) {
    int expected = SLOT_FREE;
    if (g_temporaries[i].state.compare_exchange_strong(expected, SLOT_CLAIMED)) {
      std::memcpy(g_temporaries[i].name, name.c_str(), name.size() + 1);
      g_temporaries[i].state.store(SLOT_LIVE);
      return i;
    }
  }
  return -1;
}

void release_slot(int slot) {
  if (slot >= 0) g_temporaries[slot].state.store(SLOT_FREE);
}

// Only async-signal-safe calls: unlink, signal, raise.
extern "C" void remove_temporaries_and_die(int signal_number) {
  for (TemporarySlot& slot : g_temporaries) {
    if (slot.state.load() == SLOT_LIVE) unlink(slot.name);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Every signal whose default action ends the process and that a handler can catch.
constexpr int TERMINATING_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM, SIGUSR1,
                                       SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

std::atomic<uint32_t> g_temporary_counter{0};

// "DIR/.NAME.PID-N.part" beside `name`.
std::string temporary_name_for(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return folder + "." + base + "." + std::to_string(getpid()) + "-" +
         std::to_string(g_temporary_counter.fetch_add(1)) + ".part";
}

constexpr int MAX_LINK_HOPS = 40;  // as the kernel's limit on a path's symbolic links

// The path a write to `name` lands on: `name` itself, or the file its chain of symbolic links
// ends at (which need not exist yet). Empty when the chain does not end (a loop).
std::string link_target(const std::string& name) {
  std::string path = name;
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return path;
    const std::string next(target, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    path = next[0] == '/' || slash == std::string::npos ? next : path.substr(0, slash + 1) + next;
  }
  return {};
}

// The folder of `path` for open(2): "." for a bare name.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// An unnamed file in `folder` (O_TMPFILE), which no ending of the process can leave behind;
// -1 where the system or the file system has none.
int open_unnamed_file(const std::string& folder) {
#ifdef O_TMPFILE
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#else
  (void)folder;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// Gives the unnamed file `fd` the name `path`, which must not exist; false with errno set.
bool link_unnamed_file(int fd, const std::string& path) {
#ifdef O_TMPFILE
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  // No /proc: the descriptor itself, which needs the right to open files by handle.
  return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
#else
  (void)fd;
  (void)path;
  errno = EOPNOTSUPP;
  return false;
#endif
}

// ---- WAV on a stream ---------------------------------------------------------------------

constexpr uint32_t WAV_UNKNOWN_SIZE = 0xFFFFFFFFu;  // a stream's size, not known when it starts

void put_le32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFFu);
}

void put_le16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFFu);
  out += static_cast<char>((value >> 8) & 0xFFu);
}

// The header of a 16-bit stereo WAV stream, with the title as a LIST INFO INAM chunk. With
// `frames` known and within 32-bit sizes the sizes are exact; otherwise both are 0xFFFFFFFF,
// which readers of streams take as "until the end".
std::string wav_stream_header(uint32_t rate_hz, bool frames_known, uint64_t frames,
                              const std::string& title) {
  std::string info;
  if (!title.empty()) {
    std::string name = title;
    name += '\0';
    if (name.size() % 2 != 0) name += '\0';
    info = "INFO";
    info += "INAM";
    put_le32(info, static_cast<uint32_t>(title.size() + 1));
    info += name;
  }
  std::string list;
  if (!info.empty()) {
    list = "LIST";
    put_le32(list, static_cast<uint32_t>(info.size()));
    list += info;
  }
  constexpr uint64_t FMT_CHUNK_BYTES = 8 + 16;
  const uint64_t data_bytes = frames * FRAME_BYTES;
  const uint64_t riff_bytes = 4 + FMT_CHUNK_BYTES + list.size() + 8 + data_bytes;
  const bool exact = frames_known && frames <= MAX_FRAMES_32BIT_CONTAINER && riff_bytes <= 0xFFFFFFFFull;
  std::string header = "RIFF";
  put_le32(header, exact ? static_cast<uint32_t>(riff_bytes) : WAV_UNKNOWN_SIZE);
  header += "WAVE";
  header += "fmt ";
  put_le32(header, 16);
  put_le16(header, 1);  // PCM
  put_le16(header, 2);  // channels
  put_le32(header, rate_hz);
  put_le32(header, rate_hz * FRAME_BYTES);
  put_le16(header, FRAME_BYTES);
  put_le16(header, 16);  // bits per value
  header += list;
  header += "data";
  put_le32(header, exact ? static_cast<uint32_t>(data_bytes) : WAV_UNKNOWN_SIZE);
  return header;
}

}  // namespace

// ---- libsndfile's virtual I/O over the temporary file ------------------------------------

struct OutputIo {
  static OutputFile* self(void* user) { return static_cast<OutputFile*>(user); }

  static sf_count_t length(void* user) {
    struct stat status {};
    if (fstat(self(user)->fd_, &status) != 0) return -1;
    return static_cast<sf_count_t>(status.st_size);
  }
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    const off_t at = lseek(self(user)->fd_, static_cast<off_t>(offset), whence);
    if (at < 0) self(user)->fail_with_errno(errno);
    return static_cast<sf_count_t>(at);
  }
  static sf_count_t read(void* buffer, sf_count_t count, void* user) {
    sf_count_t done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
      const ssize_t got = ::read(self(user)->fd_, bytes + done, static_cast<size_t>(count - done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += got;
    }
    return done;
  }
  static sf_count_t write(const void* buffer, sf_count_t count, void* user) {
    sf_count_t done = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    while (done < count) {
      const ssize_t put = ::write(self(user)->fd_, bytes + done, static_cast<size_t>(count - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        self(user)->fail_with_errno(put < 0 ? errno : ENOSPC);
        break;
      }
      done += put;
    }
    return done;
  }
  static sf_count_t tell(void* user) {
    return static_cast<sf_count_t>(lseek(self(user)->fd_, 0, SEEK_CUR));
  }
};

// ---- Formats -----------------------------------------------------------------------------

bool audio_format_by_word(const std::string& word, AudioFormat* format) {
  std::string key = lower_word(word);
  if (!key.empty() && key[0] == '.') key.erase(0, 1);
  if (key == "aif") key = "aiff";
  for (const FormatEntry& entry : FORMATS) {
    if (key == entry.word) {
      *format = entry.format;
      return true;
    }
  }
  return false;
}

bool audio_format_for_name(const std::string& name, AudioFormat* format) {
  if (name == "-") {
    *format = AudioFormat::kRaw;
    return true;
  }
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return audio_format_by_word(name.substr(dot + 1), format);
}

const char* audio_format_extension(AudioFormat format) { return entry_for(format).word; }

const char* audio_format_list() { return "wav, flac, ogg, opus, mp3, aiff, w64, raw"; }

const char* audio_extension_list() { return ".wav, .flac, .ogg, .opus, .mp3, .aiff, .w64, .raw"; }

bool audio_format_lossless(AudioFormat format) { return entry_for(format).lossless; }

bool audio_format_takes_rate(AudioFormat format, uint32_t rate_hz) {
  if (format != AudioFormat::kOpus) return true;
  for (const uint32_t rate : OPUS_RATES_HZ) {
    if (rate == rate_hz) return true;
  }
  return false;
}

Container container_for(AudioFormat format, uint64_t max_frames) {
  if (max_frames <= MAX_FRAMES_32BIT_CONTAINER) return Container::kPlain;
  if (format == AudioFormat::kWav) return Container::kRf64;
  if (format == AudioFormat::kAiff) return Container::kTooLarge;
  return Container::kPlain;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void install_output_signal_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    for (const int signal_number : TERMINATING_SIGNALS) {
      // A signal the caller ignores stays ignored (`trap '' XFSZ` turns SIGXFSZ into EFBIG).
      struct sigaction current {};
      if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = remove_temporaries_and_die;
      sigemptyset(&action.sa_mask);
      sigaction(signal_number, &action, nullptr);
    }
  });
}

// ---- OutputFile --------------------------------------------------------------------------

OutputFile::~OutputFile() { discard(); }

void OutputFile::fail_with_errno(int error_number) {
  if (io_failed_) return;  // keep the first cause
  io_failed_ = true;
  pipe_closed_ = to_stdout_ && error_number == EPIPE;
  error_ = std::strerror(error_number);
}

bool OutputFile::open(const std::string& name, const OutputSettings& settings) {
  discard();
  name_ = name;
  error_.clear();
  io_failed_ = false;
  pipe_closed_ = false;
  frames_written_ = 0;
  max_frames_ = UINT64_MAX;
  const FormatEntry& format = entry_for(settings.format);
  if (!audio_format_takes_rate(settings.format, settings.rate_hz)) {
    error_ = "Opus takes only 8000, 12000, 16000, 24000 or 48000 Hz";
    return false;
  }
  Container container = container_for(settings.format, settings.max_frames);
  if (container == Container::kTooLarge) {
    // Refused when the render is known to pass; when that is only its bound, the file stops
    // at the limit should it get there.
    if (settings.frames_exact) {
      error_ = "the render would pass the 4 GiB an AIFF file can hold; use .wav (RF64), .w64 or .flac";
      return false;
    }
    container = Container::kPlain;
  }
  if (settings.format == AudioFormat::kWav || settings.format == AudioFormat::kAiff) {
    if (container == Container::kPlain) max_frames_ = MAX_FRAMES_32BIT_CONTAINER;
  }
  // Standard output, a device or a pipe (/dev/null, a FIFO) is written in place, as a
  // stream: a rename would replace a device or pipe with a regular file.
  struct stat target {};
  const bool stream = name == "-" || (::stat(name.c_str(), &target) == 0 && !S_ISREG(target.st_mode));
  if (stream) return open_stream(name, target, settings);
  to_stdout_ = false;

  // A symbolic link is written through: the file it names gets the frames, the link stays.
  const std::string path = link_target(name);
  if (path.empty()) {
    error_ = std::strerror(ELOOP);
    return false;
  }
  name_ = path;
  struct stat old_file {};
  const bool replaces = ::stat(path.c_str(), &old_file) == 0;
  fd_ = open_unnamed_file(folder_of(path));
  if (fd_ < 0) {
    // The file system has no unnamed files: a hidden name beside the output, which the signal
    // handler removes.
    temporary_ = temporary_name_for(path);
    slot_ = claim_slot(temporary_);
    if (slot_ < 0) {
      error_ = "too many outputs open at once";
      temporary_.clear();
      return false;
    }
    fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error_ = std::strerror(errno);
      release_slot(slot_);
      slot_ = -1;
      temporary_.clear();
      return false;
    }
  }
  // The file that had the name keeps its permissions.
  if (replaces && fchmod(fd_, old_file.st_mode & 07777) != 0) {
    error_ = std::strerror(errno);
    discard();
    return false;
  }

  SF_INFO info{};
  info.samplerate = static_cast<int>(settings.rate_hz);
  info.channels = 2;
  info.format = container == Container::kRf64 ? (SF_FORMAT_RF64 | SF_FORMAT_PCM_16)
                                              : format.sndfile_format;
  SF_VIRTUAL_IO io{OutputIo::length, OutputIo::seek, OutputIo::read, OutputIo::write,
                   OutputIo::tell};
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, this);
  if (file == nullptr) {
    error_ = io_failed_ ? error_ : sf_strerror(nullptr);
    discard();
    return false;
  }
  sndfile_ = file;
  wide_ = format.wide;
  if (container == Container::kRf64) {
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  }
  if (format.tags && !settings.title.empty()) {
    sf_set_string(file, SF_STR_TITLE, settings.title.c_str());
  }
  return true;
}

bool OutputFile::open_stream(const std::string& name, const struct stat& status,
                             const OutputSettings& settings) {
  const bool standard_output = name == "-";
  max_frames_ = UINT64_MAX;  // a stream has no container to fill
  if (!standard_output && S_ISDIR(status.st_mode)) {
    error_ = "is a directory";
    return false;
  }
  if (settings.format != AudioFormat::kRaw && settings.format != AudioFormat::kWav) {
    error_ = standard_output ? "standard output takes raw or WAV frames only (--format raw or wav)"
                             : "a device or pipe takes raw or WAV frames only (--format raw or wav)";
    return false;
  }
  if (standard_output) {
    fd_ = STDOUT_FILENO;
  } else {
    fd_ = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = std::strerror(errno);
      return false;
    }
    owns_stream_ = true;
  }
  to_stdout_ = true;
  if (isatty(fd_) != 0) {
    error_ = "is a terminal; audio frames are not written to one (pipe them into a player, or "
             "name a file)";
    discard();
    return false;
  }
  if (settings.format == AudioFormat::kWav) {
    const std::string header =
        wav_stream_header(settings.rate_hz, settings.frames_exact, settings.max_frames, settings.title);
    if (!write_all(reinterpret_cast<const unsigned char*>(header.data()), header.size())) {
      discard();
      return false;
    }
  }
  return true;
}

bool OutputFile::write_all(const unsigned char* bytes, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t put = ::write(fd_, bytes + sent, size - sent);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      fail_with_errno(put < 0 ? errno : EIO);
      return false;
    }
    sent += static_cast<std::size_t>(put);
  }
  return true;
}

bool OutputFile::write_raw_to_stdout(const int16_t* frames, uint32_t count) {
  // Little-endian bytes whatever the host's order: a little-endian host's frames already are.
  if constexpr (std::endian::native == std::endian::little) {
    return write_all(reinterpret_cast<const unsigned char*>(frames), std::size_t{count} * FRAME_BYTES);
  }
  unsigned char bytes[STDOUT_CHUNK_FRAMES * FRAME_BYTES];
  uint32_t done = 0;
  while (done < count) {
    const uint32_t chunk = count - done < STDOUT_CHUNK_FRAMES ? count - done : STDOUT_CHUNK_FRAMES;
    for (uint32_t i = 0; i < chunk * 2; ++i) {
      const auto value = static_cast<uint16_t>(frames[done * 2 + i]);
      bytes[2 * i] = static_cast<unsigned char>(value & 0xFFu);
      bytes[2 * i + 1] = static_cast<unsigned char>(value >> 8);
    }
    if (!write_all(bytes, std::size_t{chunk} * FRAME_BYTES)) return false;
    done += chunk;
  }
  return true;
}

bool OutputFile::write_to_sndfile(const int16_t* frames, uint32_t count) {
  auto* file = static_cast<SNDFILE*>(sndfile_);
  if (!wide_) {
    const sf_count_t written = sf_writef_short(file, frames, static_cast<sf_count_t>(count));
    return written == static_cast<sf_count_t>(count) && !io_failed_;
  }
  int wide[WIDE_CHUNK_FRAMES * 2];
  for (uint32_t done = 0; done < count;) {
    const uint32_t chunk = count - done < WIDE_CHUNK_FRAMES ? count - done : WIDE_CHUNK_FRAMES;
    for (uint32_t i = 0; i < chunk * 2; ++i) wide[i] = int32_t{frames[done * 2 + i]} * WIDE_SCALE;
    const sf_count_t written = sf_writef_int(file, wide, static_cast<sf_count_t>(chunk));
    if (written != static_cast<sf_count_t>(chunk) || io_failed_) return false;
    done += chunk;
  }
  return true;
}

bool OutputFile::write(const int16_t* frames, uint32_t count) {
  if (io_failed_) return false;
  if (fd_ < 0) {
    error_ = "the output is not open";
    return false;
  }
  if (count > max_frames_ - frames_written_) {
    error_ = "the render would pass the 4 GiB a WAV or AIFF file can hold";
    io_failed_ = true;
    return false;
  }
  if (to_stdout_) {
    if (!write_raw_to_stdout(frames, count)) return false;
  } else if (!write_to_sndfile(frames, count)) {
    if (!io_failed_) error_ = sf_strerror(static_cast<SNDFILE*>(sndfile_));
    io_failed_ = true;
    return false;
  }
  frames_written_ += count;
  return true;
}

bool OutputFile::finish() {
  if (to_stdout_) {
    bool complete = !io_failed_;
    if (owns_stream_ && ::close(fd_) != 0 && complete) {
      error_ = std::strerror(errno);
      complete = false;
    }
    fd_ = -1;
    to_stdout_ = false;
    owns_stream_ = false;
    return complete;
  }
  if (fd_ < 0) {
    if (error_.empty()) error_ = "the output is not open";
    return false;
  }
  bool complete = !io_failed_;
  if (sndfile_ != nullptr) {
    const int closed = sf_close(static_cast<SNDFILE*>(sndfile_));
    sndfile_ = nullptr;
    if (complete && io_failed_) complete = false;  // the header or trailer did not fit
    if (complete && closed != 0) {
      error_ = sf_error_number(closed);
      complete = false;
    }
  }
  if (complete && fsync(fd_) != 0) {
    error_ = std::strerror(errno);
    complete = false;
  }
  if (complete && !give_name()) complete = false;
  if (::close(fd_) != 0 && complete) {
    error_ = std::strerror(errno);
    complete = false;
  }
  fd_ = -1;
  if (!temporary_.empty() && !complete) unlink(temporary_.c_str());
  // The name is given up only after the rename: a signal in between unlinks a name that no
  // longer exists.
  release_slot(slot_);
  slot_ = -1;
  temporary_.clear();
  return complete;
}

bool OutputFile::give_name() {
  if (temporary_.empty()) {
    // The unnamed file: linked in place when the name is free, else linked under a hidden name
    // and renamed over the old file, so that the name never shows a part of either.
    if (link_unnamed_file(fd_, name_)) return true;
    if (errno != EEXIST) {
      error_ = std::strerror(errno);
      return false;
    }
    temporary_ = temporary_name_for(name_);
    slot_ = claim_slot(temporary_);
    if (slot_ < 0 || !link_unnamed_file(fd_, temporary_)) {
      error_ = slot_ < 0 ? "too many outputs open at once" : std::strerror(errno);
      if (slot_ < 0) temporary_.clear();
      return false;
    }
  }
  if (std::rename(temporary_.c_str(), name_.c_str()) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

void OutputFile::discard() {
  if (to_stdout_) {
    if (owns_stream_) ::close(fd_);
    fd_ = -1;
    to_stdout_ = false;
    owns_stream_ = false;
    return;
  }
  if (sndfile_ != nullptr) {
    sf_close(static_cast<SNDFILE*>(sndfile_));
    sndfile_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
  release_slot(slot_);
  slot_ = -1;
}
