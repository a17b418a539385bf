// korvatune render: requests of R frames served as StreamSamples serves them, written as they
// come. Without a length the song plays once: up to its stop, then the tail while it sounds.
// With --output-dir many files are rendered, N at a time, each to a name of its own.
#include "cli/render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/load.h"
#include "cli/progress.h"
#include "common/audio_output.h"
#include "common/numbers.h"
#include "engine/loader.h"
#include "engine/player.h"

const char kRenderHelp[] =
    "usage: korvatune render FILE -o OUT [options]\n"
    "       korvatune render FILE... --output-dir DIR [--format EXT] [-j N] [--all-songs]\n"
    "                        [options]\n"
    "\n"
    "Renders the module FILE to OUT, in the format its extension names (any case): .wav,\n"
    ".flac, .ogg (Vorbis), .opus, .mp3, .aiff, .w64, .raw (little-endian signed 16-bit\n"
    "stereo), or - for raw on standard output. The frames are those the plugin delivers to a\n"
    "host that asks for R frames at a time: requests above 44100 frames are mixed in pieces\n"
    "of 44100, and after the short piece at the song's stop the rest of the request is mixed\n"
    "at once. A file is written under a temporary name beside OUT and renamed when complete.\n"
    "\n"
    "  -o, --output OUT   where the frames go\n"
    "  --output-dir DIR   render every FILE to DIR/<name>.<ext> (a second FILE of the same\n"
    "                     name gets <name>-2.<ext>, and so on); DIR is made if missing\n"
    "  --format EXT       the format for --output-dir (default wav), or for an OUT whose\n"
    "                     name does not say it: wav, flac, ogg, opus, mp3, aiff, w64, raw\n"
    "  -j, --jobs N       with --output-dir, render N files at a time (default: the number\n"
    "                     of cores)\n"
    "  --all-songs        with --output-dir, render every song of each FILE to\n"
    "                     <name>-<song>.<ext>\n"
    "  --frames N         render N frames; the last request asks only for what is left\n"
    "  --seconds S        render S seconds (S x rate frames, rounded down; S may have a\n"
    "                     decimal point)\n"
    "                     Without --frames or --seconds the song plays once: until the\n"
    "                     mix call in which the song is found stopped, then while anything\n"
    "                     still sounds, ending after the first second whose peak stays\n"
    "                     within +-32, or after ten seconds of tail.\n"
    "  --request R        frames per request, 1..16777216 (default 4096)\n"
    "  --rate HZ          mixing rate, 8000..192000 (default 44100; Opus: 48000, and only\n"
    "                     8000, 12000, 16000, 24000 or 48000)\n"
    "  --volume STEP      master gain in steps of about 1 dB, -1000..1000 (default 16)\n"
    "  --max-seconds S    a song that never stops ends here, with a note (default 600)\n"
    "  -q, --quiet        neither the progress line (shown when stderr is a terminal) nor\n"
    "                     the closing line with the length and peak level\n"
    "  --help             show this text\n"
    "\n"
    "Formats with tags (WAV, FLAC, Ogg, Opus, MP3, AIFF) get the module's title and the\n"
    "song's name as their title. WAV that could pass 4 GiB is written as RF64; AIFF that\n"
    "would is refused before rendering.\n"
    "\n"
    "KORVATUNE_SIMD=plain, sse2 or avx2 in the environment forces one form of the mixing\n"
    "loops (all give the same frames); unset, the fastest the processor runs is used.\n"
    "\n"
    "Exit status: 0, 1 when a FILE does not load, an output cannot be written (with\n"
    "--output-dir: when any failed; they are listed at the end) or KORVATUNE_SIMD names a\n"
    "form this processor lacks or none at all, 2 on a usage error.\n";

namespace {

constexpr uint32_t kDefaultRequest = 4096;
constexpr uint64_t kMaxRequest = 16777216;
constexpr uint32_t kDefaultRate = 44100;
constexpr uint32_t kOpusRate = 48000;
constexpr int32_t kDefaultVolumeStep = 16;
constexpr int32_t kVolumeStepLimit = 1000;
constexpr uint64_t kMaxJobs = 256;        // outputs open at once, at most
constexpr const char* kDefaultMaxSeconds = "600";
constexpr int32_t kTailQuietPeak = 32;   // a tail second whose peak stays within this is silence
constexpr int kTailMaxSeconds = 10;      // the longest tail after the song's stop

struct RenderOptions {
  std::vector<const char*> inputs;           // the module files
  std::string output;                        // -o OUT
  std::string output_dir;                    // --output-dir DIR
  const char* format_text = nullptr;         // --format, as given
  const char* frames_text = nullptr;         // --frames, as given
  const char* seconds_text = nullptr;        // --seconds, as given
  const char* max_seconds_text = kDefaultMaxSeconds;
  uint32_t request = kDefaultRequest;        // frames per request
  uint32_t rate_hz = kDefaultRate;           // mixing rate
  bool rate_given = false;                   // --rate was given
  int32_t volume_step = kDefaultVolumeStep;  // KV3_SetVolume step
  uint32_t jobs = 0;                         // files at a time; 0: the number of cores
  bool all_songs = false;                    // every song of every file
  bool quiet = false;                        // no progress line, no closing line
  AudioFormat format = AudioFormat::kWav;    // from OUT's extension or --format
  bool play_once = true;                     // neither --frames nor --seconds
  uint64_t frames_wanted = 0;                // a fixed length, or the cap of a song played once
};

int usage_error(const std::string& message) {
  std::cerr << "korvatune render: " << message << "\nTry 'korvatune render --help'.\n";
  return 2;
}

// Parses the words after "render". Returns -1 when rendering should go on, else the exit
// status (0 after --help).
int parse_options(int argc, char** argv, RenderOptions* options) {
  for (int a = 0; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--help" || arg == "-h") {
      std::cout << kRenderHelp;
      return 0;
    }
    if (arg == "-q" || arg == "--quiet") {
      options->quiet = true;
      continue;
    }
    if (arg == "--all-songs") {
      options->all_songs = true;
      continue;
    }
    const bool takes_value = arg == "-o" || arg == "--output" || arg == "--output-dir" ||
                             arg == "--format" || arg == "-j" || arg == "--jobs" ||
                             arg == "--frames" || arg == "--seconds" || arg == "--request" ||
                             arg == "--rate" || arg == "--volume" || arg == "--max-seconds";
    if (!takes_value) {
      if (arg.size() > 1 && arg[0] == '-') return usage_error("unknown option '" + arg + "'");
      options->inputs.push_back(argv[a]);
      continue;
    }
    if (a + 1 == argc) return usage_error(arg + " needs a value");
    const char* value = argv[++a];
    uint64_t number = 0;
    if (arg == "-o" || arg == "--output") {
      options->output = value;
    } else if (arg == "--output-dir") {
      options->output_dir = value;
      if (options->output_dir.empty()) return usage_error("--output-dir needs a folder");
    } else if (arg == "--format") {
      options->format_text = value;
    } else if (arg == "-j" || arg == "--jobs") {
      if (!parse_unsigned(value, kMaxJobs, &number) || number == 0) {
        return usage_error(arg + " takes a number of files from 1 to 256");
      }
      options->jobs = static_cast<uint32_t>(number);
    } else if (arg == "--frames") {
      options->frames_text = value;
    } else if (arg == "--seconds") {
      options->seconds_text = value;
    } else if (arg == "--max-seconds") {
      options->max_seconds_text = value;
    } else if (arg == "--request") {
      if (!parse_unsigned(value, kMaxRequest, &number) || number == 0) {
        return usage_error("--request takes a frame count from 1 to 16777216");
      }
      options->request = static_cast<uint32_t>(number);
    } else if (arg == "--rate") {
      if (!parse_unsigned(value, KV3_MAX_MIX_RATE, &number) || number < KV3_MIN_MIX_RATE) {
        return usage_error("--rate takes a rate in Hz from 8000 to 192000");
      }
      options->rate_hz = static_cast<uint32_t>(number);
      options->rate_given = true;
    } else if (!parse_signed(value, -kVolumeStepLimit, kVolumeStepLimit, &options->volume_step)) {
      return usage_error("--volume takes a step from -1000 to 1000");
    }
  }
  const bool batch = !options->output_dir.empty();
  if (options->inputs.empty()) return usage_error("no FILE given");
  if (batch && !options->output.empty()) return usage_error("give -o or --output-dir, not both");
  if (!batch && options->output.empty()) return usage_error("no output given (-o OUT or --output-dir DIR)");
  if (!batch && options->inputs.size() > 1) {
    return usage_error("more than one FILE: use --output-dir DIR for many");
  }
  if (!batch && options->all_songs) return usage_error("--all-songs goes with --output-dir");
  if (!batch && options->jobs != 0) return usage_error("-j goes with --output-dir");
  if (options->format_text != nullptr) {
    if (!audio_format_by_word(options->format_text, &options->format)) {
      return usage_error("--format takes one of " + std::string(audio_format_list()));
    }
  } else if (!batch && !audio_format_for_name(options->output, &options->format)) {
    return usage_error("the output name must end in ." + std::string(audio_format_list()) +
                       " (any case), or be - for raw on standard output; or give --format");
  }
  if (!batch && options->output == "-" && options->format != AudioFormat::kRaw) {
    return usage_error("standard output takes raw frames only");
  }
  if (options->format == AudioFormat::kOpus) {
    if (!options->rate_given) {
      options->rate_hz = kOpusRate;
    } else if (!audio_format_takes_rate(AudioFormat::kOpus, options->rate_hz)) {
      return usage_error("Opus takes only 8000, 12000, 16000, 24000 or 48000 Hz");
    }
  }
  if (options->frames_text != nullptr && options->seconds_text != nullptr) {
    return usage_error("give --frames or --seconds, not both");
  }
  options->play_once = options->frames_text == nullptr && options->seconds_text == nullptr;
  if (options->frames_text != nullptr) {
    if (!parse_unsigned(options->frames_text, UINT64_MAX, &options->frames_wanted)) {
      return usage_error("--frames takes a frame count");
    }
  } else if (options->seconds_text != nullptr) {
    if (!parse_seconds(options->seconds_text, options->rate_hz, &options->frames_wanted)) {
      return usage_error("--seconds takes a number of seconds, like 90 or 2.5");
    }
  } else if (!parse_seconds(options->max_seconds_text, options->rate_hz, &options->frames_wanted)) {
    return usage_error("--max-seconds takes a number of seconds, like 600 or 2.5");
  }
  return -1;
}

// The largest sample magnitude of `count` frames, at least `peak`.
int32_t peak_of(const Frame16* frames, uint32_t count, int32_t peak) {
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t left = frames[i].left < 0 ? -frames[i].left : frames[i].left;
    const int32_t right = frames[i].right < 0 ? -frames[i].right : frames[i].right;
    if (left > peak) peak = left;
    if (right > peak) peak = right;
  }
  return peak;
}

// Decides where a song played once ends: at its stop, then after the tail.
class PlayOnce {
 public:
  explicit PlayOnce(uint32_t rate_hz) : rate_hz_(rate_hz), window_left_(rate_hz) {}

  // Looks at the `delivered` frames of one request, `stopped_at` as KV3_MixRequest reported.
  // Returns how many of them belong to the rendering; fewer than delivered (or all, exactly at
  // the end of a second) once the end has been found, and then finished() is true.
  uint32_t take(const Frame16* frames, uint32_t delivered, int64_t stopped_at) {
    uint32_t first_tail = 0;
    if (!song_stopped_) {
      if (stopped_at < 0) return delivered;
      song_stopped_ = true;
      first_tail = static_cast<uint32_t>(stopped_at);
    }
    for (uint32_t i = first_tail; i < delivered; ++i) {
      window_peak_ = peak_of(frames + i, 1, window_peak_);
      if (--window_left_ != 0) continue;
      ++tail_seconds_;
      if (window_peak_ <= kTailQuietPeak || tail_seconds_ == kTailMaxSeconds) {
        finished_ = true;
        return i + 1;
      }
      window_left_ = rate_hz_;
      window_peak_ = 0;
    }
    return delivered;
  }
  bool song_stopped() const { return song_stopped_; }
  bool finished() const { return finished_; }

 private:
  uint32_t rate_hz_;          // frames in one tail second
  bool song_stopped_ = false; // the engine has found the song stopped
  bool finished_ = false;     // the end of the tail has been found
  uint32_t window_left_;      // frames left in the current tail second
  int32_t window_peak_ = 0;   // largest magnitude in the current tail second
  int tail_seconds_ = 0;      // tail seconds completed
};

// How messages name an output.
std::string output_label(const std::string& output) {
  return output == "-" ? std::string("standard output") : output;
}

// Module texts are bytes without a character set; tags want UTF-8: each byte is read as a
// Latin-1 code point.
std::string latin1_to_utf8(const char* text) {
  std::string out;
  for (const char* c = text; c != nullptr && *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// "Module title - song name", either alone when the other is empty.
std::string title_tag(const char* module_title, const char* song_name) {
  const std::string title = latin1_to_utf8(module_title);
  const std::string song = latin1_to_utf8(song_name);
  if (title.empty()) return song;
  if (song.empty() || song == title) return title;
  return title + " - " + song;
}

// What one rendered song came to.
struct Outcome {
  bool ok = false;            // the output is complete under its name
  bool pipe_closed = false;   // standard output's reader went away (not a failure)
  bool hit_limit = false;     // a song played once did not stop within --max-seconds
  std::string error;          // "NAME: cause" when not ok
  uint64_t frames = 0;        // frames written
  int32_t peak = 0;           // largest sample magnitude written
};

// Counts frames across a batch for its progress line.
struct BatchCounters {
  std::atomic<uint64_t> frames{0};  // frames rendered by every worker
};

// Renders song `song` of `module` to `output`. `progress` may be null (batch renders).
Outcome render_song(const KV3Module* module, uint32_t song, const std::string& input,
                    const std::string& output, const RenderOptions& options, Progress* progress,
                    BatchCounters* counters) {
  Outcome outcome;
  if (output != "-" && same_file(input, output)) {
    outcome.error = output + ": is the module being rendered; refusing to overwrite it";
    return outcome;
  }
  KV3Engine* engine = KV3_NewEngine(module, options.rate_hz, KV3_REQUEST_PIECE_FRAMES);
  if (engine == nullptr) {
    outcome.error = input + ": out of memory for the engine";
    return outcome;
  }
  KV3_SetVolume(engine, options.volume_step);
  // A new engine stands at order 0 of song 0; the start of another song differs only in
  // the song and the pattern of its first order.
  engine->song = static_cast<int32_t>(song);
  engine->pattern = module->songs[song]->orders[0];

  OutputFile out;
  OutputSettings settings;
  settings.format = options.format;
  settings.rate_hz = options.rate_hz;
  settings.max_frames = options.frames_wanted;
  const char* song_name = module->songs[song]->name;
  settings.title = title_tag(module->name, song_name);
  if (!out.open(output, settings)) {
    outcome.error = output_label(output) + ": " + out.error();
    KV3_DisposeEngine(engine);
    return outcome;
  }

  std::vector<Frame16> buffer(options.request);
  PlayOnce once(options.rate_hz);
  bool failed = false;
  while (outcome.frames < options.frames_wanted && !once.finished()) {
    const uint64_t left = options.frames_wanted - outcome.frames;
    // A fixed length asks only for what is left; a song played once asks for whole requests
    // and keeps what belongs to it.
    const uint32_t ask = !options.play_once && left < options.request ? static_cast<uint32_t>(left)
                                                                      : options.request;
    const KV3RequestResult result = KV3_MixRequest(engine, ask, buffer.data());
    if (result.delivered == 0) break;
    uint32_t keep = options.play_once
                        ? once.take(buffer.data(), result.delivered, result.stopped_at)
                        : result.delivered;
    if (keep > left) keep = static_cast<uint32_t>(left);
    // Only the closing line reports the peak.
    if (!options.quiet) outcome.peak = peak_of(buffer.data(), keep, outcome.peak);
    if (!out.write(&buffer[0].left, keep)) {
      failed = true;
      break;
    }
    outcome.frames += keep;
    if (counters != nullptr) counters->frames += keep;
    if (progress != nullptr) progress->update(outcome.frames, KV3_GetPosition(engine));
  }
  KV3_DisposeEngine(engine);
  if (out.pipe_closed()) {
    outcome.pipe_closed = true;
    out.discard();
    return outcome;
  }
  if (failed || !out.finish()) {
    outcome.error = output_label(output) + ": " + out.error();
    out.discard();
    return outcome;
  }
  outcome.ok = true;
  outcome.hit_limit = options.play_once && !once.song_stopped();
  return outcome;
}

// "korvatune: OUT: 2415684 frames (54.78 s at 44100 Hz), peak 27122 (-1.6 dBFS)"
void print_summary(const std::string& output, uint64_t frames, uint32_t rate_hz, int32_t peak) {
  const std::string name = output_label(output);
  const double seconds = static_cast<double>(frames) / rate_hz;
  if (peak == 0) {
    std::fprintf(stderr, "korvatune: %s: %llu frames (%.2f s at %u Hz), silent\n", name.c_str(),
                 static_cast<unsigned long long>(frames), seconds, rate_hz);
  } else {
    std::fprintf(stderr, "korvatune: %s: %llu frames (%.2f s at %u Hz), peak %d (%.1f dBFS)\n",
                 name.c_str(), static_cast<unsigned long long>(frames), seconds, rate_hz, peak,
                 20.0 * std::log10(peak / 32768.0));
  }
}

int render_single(const RenderOptions& options) {
  const char* input = options.inputs[0];
  if (options.output != "-" && same_file(input, options.output)) {
    std::cerr << "korvatune: " << options.output << ": is the module being rendered; "
              << "refusing to overwrite it\n";
    return 1;
  }
  KV3Module* module = load_module(input, std::cerr);
  if (module == nullptr) return 1;
  Progress progress(!options.quiet && isatty(STDERR_FILENO) != 0, options.rate_hz,
                    module->songs[0]->num_orders);
  const Outcome outcome = render_song(module, 0, input, options.output, options, &progress, nullptr);
  progress.clear();
  KV3_Unload(module);
  if (outcome.pipe_closed) return 0;
  if (!outcome.ok) {
    std::cerr << "korvatune: " << outcome.error << "\n";
    return 1;
  }
  if (!options.quiet) print_summary(options.output, outcome.frames, options.rate_hz, outcome.peak);
  if (outcome.hit_limit) {
    std::cerr << "korvatune: " << input << ": the song did not stop within "
              << options.max_seconds_text << " seconds; rendering ended there (see --max-seconds)\n";
  }
  return 0;
}

// ---- Batches -----------------------------------------------------------------------------

// The name of a module file without its folder and its extension: "a/b/song.kvt" -> "song".
std::string stem_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name.empty() ? std::string("module") : name;
}

// One file of a batch and what became of it.
struct BatchItem {
  std::string input;        // the module file
  std::string stem;         // its unique output name stem in DIR
  std::vector<std::string> errors;  // one line per failed song ("NAME: cause")
  uint64_t frames = 0;      // frames written
};

// Gives every input a stem no other input of the batch has: "song", "song-2", "song-3".
void assign_stems(std::vector<BatchItem>& items) {
  std::set<std::string> taken;
  for (BatchItem& item : items) {
    const std::string base = stem_of(item.input);
    std::string stem = base;
    for (uint32_t n = 2; taken.count(stem) != 0; ++n) stem = base + "-" + std::to_string(n);
    taken.insert(stem);
    item.stem = stem;
  }
}

// The batch's one progress line: "korvatune: 12/40 files, 1 failed, 85.3x real time".
class BatchProgress {
 public:
  BatchProgress(bool enabled, std::size_t files, uint32_t rate_hz)
      : enabled_(enabled), files_(files), rate_hz_(rate_hz),
        start_(std::chrono::steady_clock::now()), shown_(start_) {}

  void update(std::size_t done, std::size_t failed, uint64_t frames, bool force) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - shown_ < std::chrono::milliseconds(200)) return;
    shown_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double speed = seconds > 0 ? static_cast<double>(frames) / rate_hz_ / seconds : 0.0;
    std::fprintf(stderr, "\rkorvatune: %zu/%zu files, %zu failed, %.1fx real time   ", done,
                 files_, failed, speed);
    std::fflush(stderr);
  }
  void clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r%-72s\r", "");
    std::fflush(stderr);
  }

 private:
  bool enabled_;                                 // stderr is a terminal and not --quiet
  std::size_t files_;                            // files in the batch
  uint32_t rate_hz_;                             // output rate
  std::chrono::steady_clock::time_point start_;  // when the batch began
  std::chrono::steady_clock::time_point shown_;  // when the line was last drawn
  bool drawn_ = false;                           // a line is on the terminal
  std::mutex mutex_;                             // workers draw one at a time
};

// Renders one file of a batch: its song 0, or every song with --all-songs.
void render_item(BatchItem& item, const RenderOptions& options, BatchCounters* counters) {
  std::ostringstream load_error;
  KV3Module* module = load_module(item.input.c_str(), load_error);
  if (module == nullptr) {
    std::string line = load_error.str();
    const std::string prefix = "korvatune: ";
    if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    item.errors.push_back(line);
    return;
  }
  const std::string extension = audio_format_extension(options.format);
  const uint32_t songs = options.all_songs ? module->num_songs : 1u;
  for (uint32_t song = 0; song < songs; ++song) {
    const std::string name = options.all_songs
                                 ? item.stem + "-" + std::to_string(song) + "." + extension
                                 : item.stem + "." + extension;
    const std::string output = options.output_dir + "/" + name;
    const Outcome outcome = render_song(module, song, item.input, output, options, nullptr, counters);
    if (!outcome.ok) item.errors.push_back(outcome.error);
    item.frames += outcome.frames;
  }
  KV3_Unload(module);
}

int render_batch(const RenderOptions& options) {
  struct stat folder {};
  if (stat(options.output_dir.c_str(), &folder) != 0) {
    if (mkdir(options.output_dir.c_str(), 0777) != 0) {
      std::cerr << "korvatune: " << options.output_dir << ": " << std::strerror(errno) << "\n";
      return 1;
    }
  } else if (!S_ISDIR(folder.st_mode)) {
    std::cerr << "korvatune: " << options.output_dir << ": not a folder\n";
    return 1;
  }
  std::vector<BatchItem> items(options.inputs.size());
  for (std::size_t i = 0; i < items.size(); ++i) items[i].input = options.inputs[i];
  assign_stems(items);

  uint32_t jobs = options.jobs;
  if (jobs == 0) jobs = std::thread::hardware_concurrency();
  if (jobs == 0) jobs = 1;
  if (jobs > items.size()) jobs = static_cast<uint32_t>(items.size());

  BatchCounters counters;
  BatchProgress progress(!options.quiet && isatty(STDERR_FILENO) != 0, items.size(),
                         options.rate_hz);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> failed{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < items.size(); i = next++) {
      render_item(items[i], options, &counters);
      if (!items[i].errors.empty()) ++failed;
      ++done;
      progress.update(done, failed, counters.frames, true);
    }
  };
  std::vector<std::thread> threads;
  for (uint32_t t = 1; t < jobs; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& thread : threads) thread.join();
  progress.clear();

  if (failed != 0) {
    std::cerr << "korvatune: " << failed << " of " << items.size() << " files failed:\n";
    for (const BatchItem& item : items) {
      for (const std::string& error : item.errors) std::cerr << "  " << error << "\n";
    }
    return 1;
  }
  if (!options.quiet) {
    std::fprintf(stderr, "korvatune: %zu files rendered to %s (%.2f s of sound at %u Hz)\n",
                 items.size(), options.output_dir.c_str(),
                 static_cast<double>(counters.frames.load()) / options.rate_hz, options.rate_hz);
  }
  return 0;
}

}  // namespace

int render_command(int argc, char** argv) {
  RenderOptions options;
  const int parsed = parse_options(argc, argv, &options);
  if (parsed >= 0) return parsed;
  // A form the environment forces but this machine cannot run is refused before any output.
  const KV3Kernels* kernels = nullptr;
  const kv3::KernelChoice choice = kv3::kernels_from_environment(&kernels);
  if (choice != kv3::KernelChoice::CHOSEN) {
    std::fprintf(stderr, "korvatune: KORVATUNE_SIMD=%s: %s\n", std::getenv("KORVATUNE_SIMD"),
                 kv3::kernel_choice_message(choice));
    return 1;
  }
  install_output_signal_handlers();
  return options.output_dir.empty() ? render_single(options) : render_batch(options);
}
