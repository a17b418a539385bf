// korvatune render: requests of R frames served as StreamSamples serves them, written as they
// come. Without a length the song plays once: up to its stop, then the tail while it sounds.
#include "cli/render.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/load.h"
#include "cli/progress.h"
#include "common/audio_output.h"
#include "common/numbers.h"
#include "engine/loader.h"
#include "engine/player.h"

const char kRenderHelp[] =
    "usage: korvatune render FILE -o OUT [--frames N | --seconds S] [--request R] [--rate HZ]\n"
    "                        [--volume STEP] [--max-seconds S] [--quiet]\n"
    "\n"
    "Renders the module FILE to OUT: a WAV file (name ending in .wav), raw little-endian\n"
    "signed 16-bit stereo (.raw), or raw on standard output (-). The frames are those the\n"
    "plugin delivers to a host that asks for R frames at a time: requests above 44100 frames\n"
    "are mixed in pieces of 44100, and after the short piece at the song's stop the rest of\n"
    "the request is mixed at once.\n"
    "\n"
    "  -o, --output OUT   where the frames go (required)\n"
    "  --frames N         render N frames; the last request asks only for what is left\n"
    "  --seconds S        render S seconds (S x rate frames, rounded down; S may have a\n"
    "                     decimal point)\n"
    "                     Without --frames or --seconds the song plays once: until the\n"
    "                     mix call in which the song is found stopped, then while anything\n"
    "                     still sounds, ending after the first second whose peak stays\n"
    "                     within +-32, or after ten seconds of tail.\n"
    "  --request R        frames per request, 1..16777216 (default 4096)\n"
    "  --rate HZ          mixing rate, 8000..192000 (default 44100)\n"
    "  --volume STEP      master gain in steps of about 1 dB, -1000..1000 (default 16)\n"
    "  --max-seconds S    a song that never stops ends here, with a note (default 600)\n"
    "  -q, --quiet        neither the progress line (shown when stderr is a terminal) nor\n"
    "                     the closing line with the length and peak level\n"
    "  --help             show this text\n"
    "\n"
    "Exit status: 0, 1 when FILE does not load or OUT cannot be written, 2 on a usage error.\n";

namespace {

constexpr uint32_t kDefaultRequest = 4096;
constexpr uint64_t kMaxRequest = 16777216;
constexpr uint32_t kDefaultRate = 44100;
constexpr int32_t kDefaultVolumeStep = 16;
constexpr int32_t kVolumeStepLimit = 1000;
constexpr const char* kDefaultMaxSeconds = "600";
constexpr int32_t kTailQuietPeak = 32;   // a tail second whose peak stays within this is silence
constexpr int kTailMaxSeconds = 10;      // the longest tail after the song's stop

struct RenderOptions {
  const char* input = nullptr;               // the module file
  std::string output;                        // OUT
  const char* frames_text = nullptr;         // --frames, as given
  const char* seconds_text = nullptr;        // --seconds, as given
  const char* max_seconds_text = kDefaultMaxSeconds;
  uint32_t request = kDefaultRequest;        // frames per request
  uint32_t rate_hz = kDefaultRate;           // mixing rate
  int32_t volume_step = kDefaultVolumeStep;  // KV3_SetVolume step
  bool quiet = false;                        // no progress line, no closing line
  AudioFormat format = AudioFormat::kRaw;    // from OUT's extension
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
    const bool takes_value = arg == "-o" || arg == "--output" || arg == "--frames" ||
                             arg == "--seconds" || arg == "--request" || arg == "--rate" ||
                             arg == "--volume" || arg == "--max-seconds";
    if (!takes_value) {
      if (arg.size() > 1 && arg[0] == '-') return usage_error("unknown option '" + arg + "'");
      if (options->input != nullptr) return usage_error("more than one FILE");
      options->input = argv[a];
      continue;
    }
    if (a + 1 == argc) return usage_error(arg + " needs a value");
    const char* value = argv[++a];
    uint64_t number = 0;
    if (arg == "-o" || arg == "--output") {
      options->output = value;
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
    } else if (!parse_signed(value, -kVolumeStepLimit, kVolumeStepLimit, &options->volume_step)) {
      return usage_error("--volume takes a step from -1000 to 1000");
    }
  }
  if (options->input == nullptr) return usage_error("no FILE given");
  if (options->output.empty()) return usage_error("no output given (-o OUT)");
  if (!audio_format_for_name(options->output, &options->format)) {
    return usage_error("the output name must end in ." + std::string(audio_format_list()) +
                       " (any case), or be - for raw on standard output");
  }
  if (options->frames_text != nullptr && options->seconds_text != nullptr) {
    return usage_error("give --frames or --seconds, not both");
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

// "korvatune: OUT: 2415684 frames (54.78 s at 44100 Hz), peak 27122 (-1.6 dBFS)"
void print_summary(const std::string& output, uint64_t frames, uint32_t rate_hz, int32_t peak) {
  const char* name = output == "-" ? "standard output" : output.c_str();
  const double seconds = static_cast<double>(frames) / rate_hz;
  if (peak == 0) {
    std::fprintf(stderr, "korvatune: %s: %llu frames (%.2f s at %u Hz), silent\n", name,
                 static_cast<unsigned long long>(frames), seconds, rate_hz);
  } else {
    std::fprintf(stderr, "korvatune: %s: %llu frames (%.2f s at %u Hz), peak %d (%.1f dBFS)\n",
                 name, static_cast<unsigned long long>(frames), seconds, rate_hz, peak,
                 20.0 * std::log10(peak / 32768.0));
  }
}

}  // namespace

int render_command(int argc, char** argv) {
  RenderOptions options;
  const int parsed = parse_options(argc, argv, &options);
  if (parsed >= 0) return parsed;

  const bool play_once = options.frames_text == nullptr && options.seconds_text == nullptr;
  uint64_t frames_wanted = 0;  // a fixed length, or the cap of a song played once
  if (options.frames_text != nullptr) {
    if (!parse_unsigned(options.frames_text, UINT64_MAX, &frames_wanted)) {
      return usage_error("--frames takes a frame count");
    }
  } else if (options.seconds_text != nullptr) {
    if (!parse_seconds(options.seconds_text, options.rate_hz, &frames_wanted)) {
      return usage_error("--seconds takes a number of seconds, like 90 or 2.5");
    }
  } else if (!parse_seconds(options.max_seconds_text, options.rate_hz, &frames_wanted)) {
    return usage_error("--max-seconds takes a number of seconds, like 600 or 2.5");
  }

  if (options.output != "-" && same_file(options.input, options.output)) {
    std::cerr << "korvatune: " << options.output << ": is the module being rendered; "
              << "refusing to overwrite it\n";
    return 1;
  }
  install_output_signal_handlers();
  KV3Module* module = load_module(options.input, std::cerr);
  if (module == nullptr) return 1;
  KV3Engine* engine = KV3_NewEngine(module, options.rate_hz, KV3_REQUEST_PIECE_FRAMES);
  if (engine == nullptr) {
    std::cerr << "korvatune: " << options.input << ": out of memory for the engine\n";
    KV3_Unload(module);
    return 1;
  }
  KV3_SetVolume(engine, options.volume_step);

  int status = 0;
  OutputFile out;
  OutputSettings settings;
  settings.format = options.format;
  settings.rate_hz = options.rate_hz;
  settings.max_frames = frames_wanted;
  if (!out.open(options.output, settings)) {
    std::cerr << "korvatune: " << output_label(options.output) << ": " << out.error() << "\n";
    status = 1;
  }

  std::vector<Frame16> buffer(status == 0 ? options.request : 0);
  Progress progress(!options.quiet && isatty(STDERR_FILENO) != 0, options.rate_hz,
                    module->songs[0]->num_orders);
  PlayOnce once(options.rate_hz);
  uint64_t written = 0;
  int32_t peak = 0;  // largest sample magnitude written
  while (status == 0 && written < frames_wanted && !once.finished()) {
    const uint64_t left = frames_wanted - written;
    // A fixed length asks only for what is left; a song played once asks for whole requests
    // and keeps what belongs to it.
    const uint32_t ask = !play_once && left < options.request ? static_cast<uint32_t>(left)
                                                              : options.request;
    const KV3RequestResult result = KV3_MixRequest(engine, ask, buffer.data());
    if (result.delivered == 0) break;
    uint32_t keep = play_once ? once.take(buffer.data(), result.delivered, result.stopped_at)
                              : result.delivered;
    if (keep > left) keep = static_cast<uint32_t>(left);
    peak = peak_of(buffer.data(), keep, peak);
    if (!out.write(reinterpret_cast<const int16_t*>(buffer.data()), keep)) {
      if (!out.pipe_closed()) {
        std::cerr << "korvatune: " << output_label(options.output) << ": " << out.error() << "\n";
        status = 1;
      }
      break;
    }
    written += keep;
    progress.update(written, KV3_GetPosition(engine));
  }
  const bool pipe_closed = out.pipe_closed();
  if (status == 0 && !pipe_closed && !out.finish()) {
    std::cerr << "korvatune: " << output_label(options.output) << ": " << out.error() << "\n";
    status = 1;
  }
  progress.clear();
  if (status != 0 || pipe_closed) out.discard();
  if (status == 0 && !pipe_closed && !options.quiet) print_summary(options.output, written, options.rate_hz, peak);
  if (status == 0 && !pipe_closed && play_once && !once.song_stopped()) {
    std::cerr << "korvatune: " << options.input << ": the song did not stop within "
              << options.max_seconds_text << " seconds; rendering ended there (see --max-seconds)\n";
  }

  KV3_DisposeEngine(engine);
  KV3_Unload(module);
  return status;
}
