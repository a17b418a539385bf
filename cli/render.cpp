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
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/help.h"
#include "cli/load.h"
#include "cli/progress.h"
#include "cli/text.h"
#include "common/audio_output.h"
#include "common/numbers.h"
#include "korvatune/korvatune.h"

const char kRenderHelp[] =
    "usage: korvatune render FILE -o OUT [options]\n"
    "       korvatune render FILE... --output-dir DIR [--format EXT] [-j N] [--all-songs]\n"
    "                        [options]\n"
    "\n"
    "Renders the module FILE to OUT, in the format its extension names (any case): .wav,\n"
    ".flac, .ogg (Vorbis), .opus, .mp3, .aiff, .w64, .raw (little-endian signed 16-bit\n"
    "stereo), or - for raw on standard output (--format wav: WAV); a device or pipe is\n"
    "written in place, raw unless --format wav, and a terminal never. The frames are those\n"
    "the plugin delivers to a host that asks for R frames at a time (the plugin plays song 0;\n"
    "every song is mixed the same way): requests above 44100 frames are mixed in pieces of\n"
    "44100, and after the short piece at the song's stop the rest of the request is mixed\n"
    "at once. A file is written unnamed beside OUT and named when complete (through a symbolic link, keeping\n"
    "the permissions of a file it replaces): nothing is ever half-written.\n"
    "\n"
    "  -o, --output OUT   where the frames go\n"
    "  --output-dir DIR   render every FILE to DIR/<name>.<ext> (a second FILE of the same\n"
    "                     name gets <name>-2.<ext>, and so on); DIR is made if missing,\n"
    "                     with the folders above it\n"
    "  --format EXT       the format for --output-dir (default wav), or for an OUT whose\n"
    "                     name does not say it: wav, flac, ogg, opus, mp3, aiff, w64, raw\n"
    "  -j, --jobs N       with --output-dir, render N files at a time (default: the number\n"
    "                     of cores)\n"
    "  --all-songs        with --output-dir, render every song of each FILE to\n"
    "                     <name>-<song>.<ext>\n"
    "  --song N           render song N (numbered from 0; default 0)\n"
    "  --frames N         render N frames of the stream, which never ends\n"
    "  --seconds S        render S seconds (S x rate frames, rounded down; S may have a\n"
    "                     decimal point); both at most 999999999 seconds\n"
    "                     Without --frames or --seconds the song plays once. A song that\n"
    "                     stops plays to the end of the mix call in which it is found\n"
    "                     stopped, then while anything still sounds, ending after the\n"
    "                     first second whose peak stays within +-32, or after ten seconds\n"
    "                     of tail. A song that loops plays up to its loop point, after\n"
    "                     --loops extra passes, then fades out over --fade seconds.\n"
    "  --loops N          extra passes of a looping song played once, 0..65535 (default 0)\n"
    "  --fade S           seconds over which a looping song fades out after its last pass,\n"
    "                     0..600 with decimals (default 3; 0 cuts at the loop point)\n"
    "  --start TIME       start at TIME into the song, h:mm:ss, m:ss or seconds (1:02:03,\n"
    "                     1:30, 0:05.25, 90): exactly the frames a render from the start\n"
    "                     has from there\n"
    "  --request R        frames per request, 1..16777216 (default 4096)\n"
    "  --rate HZ          mixing rate, 8000..192000 (default 44100; Opus: 48000, and only\n"
    "                     8000, 12000, 16000, 24000 or 48000)\n"
    "  --volume STEP      master gain in steps of about 1 dB, -1000..1000 (default 16)\n"
    "  --max-seconds S    a song with no end found within 4 hours (it neither stops nor\n"
    "                     comes back to an earlier row's state) ends here, with a note\n"
    "                     (default 600)\n"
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
constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 192000;
constexpr long kChunkFrames = 4096;      // frames taken from the player per call
constexpr uint32_t kOpusRate = 48000;
constexpr int32_t kDefaultVolumeStep = 16;
constexpr int32_t kVolumeStepLimit = 1000;
constexpr uint64_t kMaxJobs = 256;        // outputs open at once, at most
constexpr const char* kDefaultMaxSeconds = "600";
constexpr uint64_t kMaxSong = 254;       // songs are numbered 0..254
constexpr uint64_t kMaxLoops = 65535;    // extra passes of a looping song
constexpr uint32_t kDefaultFadeMs = 3000;
constexpr uint64_t kMaxFadeMs = 600000;  // ten minutes of fade at most
constexpr uint64_t kMaxRenderSeconds = 999999999;  // the longest length asked for, any option
constexpr uint32_t kMillisecondsPerSecond = 1000;
constexpr uint64_t kTailCallFrames = 44100;  // the longest mix call, after which a tail starts
constexpr uint64_t kTailMaxSeconds = 10;     // the longest tail after a song's stop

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
  int32_t volume_step = kDefaultVolumeStep;  // master gain step
  uint32_t jobs = 0;                         // files at a time; 0: the number of cores
  bool all_songs = false;                    // every song of every file
  bool quiet = false;                        // no progress line, no closing line
  AudioFormat format = AudioFormat::kWav;    // from OUT's extension or --format
  bool play_once = true;                     // neither --frames nor --seconds
  uint64_t frames_wanted = 0;                // a fixed length, or the cap of a song played once
  int song = 0;                              // --song: the song rendered (0-based)
  bool song_given = false;                   // --song was given
  int loops = 0;                             // --loops: extra passes of a looping song
  uint32_t fade_ms = kDefaultFadeMs;         // --fade, in milliseconds
  bool end_given = false;                    // --loops or --fade was given
  const char* start_text = nullptr;          // --start, as given
  uint64_t start_frame = 0;                  // the frame the render starts at
};

int usage_error(const std::string& message) {
  std::cerr << "korvatune render: " << message << "\nTry 'korvatune render --help'.\n";
  return 2;
}

// Parses the words after "render". Returns -1 when rendering should go on, else the exit
// status (0 after --help, 1 when the help could not be written).
int parse_options(int argc, char** argv, RenderOptions* options) {
  for (int a = 0; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--help" || arg == "-h") {
      return print_help(kRenderHelp);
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
                             arg == "--rate" || arg == "--volume" || arg == "--max-seconds" ||
                             arg == "--song" || arg == "--loops" || arg == "--fade" ||
                             arg == "--start";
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
    } else if (arg == "--song") {
      if (!parse_unsigned(value, kMaxSong, &number)) {
        return usage_error("--song takes a song number from 0 (songs are numbered from 0)");
      }
      options->song = static_cast<int>(number);
      options->song_given = true;
    } else if (arg == "--loops") {
      if (!parse_unsigned(value, kMaxLoops, &number)) {
        return usage_error("--loops takes a number of extra passes from 0 to 65535");
      }
      options->loops = static_cast<int>(number);
      options->end_given = true;
    } else if (arg == "--fade") {
      // Seconds with decimals, kept in whole milliseconds.
      if (!parse_seconds(value, kMillisecondsPerSecond, &number) || number > kMaxFadeMs) {
        return usage_error("--fade takes a number of seconds from 0 to 600, like 3 or 0.5");
      }
      options->fade_ms = static_cast<uint32_t>(number);
      options->end_given = true;
    } else if (arg == "--start") {
      options->start_text = value;
    } else if (arg == "--request") {
      if (!parse_unsigned(value, kMaxRequest, &number) || number == 0) {
        return usage_error("--request takes a frame count from 1 to 16777216");
      }
      options->request = static_cast<uint32_t>(number);
    } else if (arg == "--rate") {
      if (!parse_unsigned(value, kMaxRate, &number) || number < kMinRate) {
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
  if (options->all_songs && options->song_given) return usage_error("give --song or --all-songs, not both");
  struct stat output_status {};
  const bool output_exists = !batch && stat(options->output.c_str(), &output_status) == 0;
  if (output_exists && S_ISDIR(output_status.st_mode)) {
    return usage_error(options->output + " is a directory: give a file name (or --output-dir " +
                       options->output + " for a batch)");
  }
  if (options->format_text != nullptr) {
    if (!audio_format_by_word(options->format_text, &options->format)) {
      return usage_error("--format takes one of " + std::string(audio_format_list()));
    }
  } else if (!batch && !audio_format_for_name(options->output, &options->format)) {
    // A device or pipe (/dev/null, a FIFO) without a format's name takes raw frames.
    if (!output_exists || S_ISREG(output_status.st_mode)) {
      return usage_error("the output name must end in " + std::string(audio_extension_list()) +
                         " (any case), or be - for raw on standard output; or give --format");
    }
    options->format = AudioFormat::kRaw;
  }
  if (!batch && options->output == "-" && options->format != AudioFormat::kRaw &&
      options->format != AudioFormat::kWav) {
    return usage_error("standard output takes raw or WAV frames only (--format raw or wav)");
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
  if (!options->play_once && options->end_given) {
    return usage_error("--loops and --fade shape the end of a song played once; "
                       "--frames and --seconds give a fixed length");
  }
  if (options->start_text != nullptr &&
      !parse_time(options->start_text, options->rate_hz, &options->start_frame)) {
    return usage_error("--start takes a time, like 1:02:03, 1:30, 0:05.25 or 90");
  }
  // One limit for every length, in time: --frames at most what --seconds can say.
  const uint64_t most_frames = kMaxRenderSeconds * options->rate_hz;
  if (options->frames_text != nullptr) {
    if (!parse_unsigned(options->frames_text, most_frames, &options->frames_wanted)) {
      return usage_error("--frames takes a frame count from 0 to " + std::to_string(most_frames) +
                         " (999999999 seconds at " + std::to_string(options->rate_hz) + " Hz)");
    }
  } else if (options->seconds_text != nullptr) {
    if (!parse_seconds(options->seconds_text, options->rate_hz, &options->frames_wanted) ||
        options->frames_wanted > most_frames) {
      return usage_error("--seconds takes a number of seconds from 0 to 999999999, like 90 or 2.5");
    }
  } else if (!parse_seconds(options->max_seconds_text, options->rate_hz, &options->frames_wanted) ||
             options->frames_wanted > most_frames) {
    return usage_error("--max-seconds takes a number of seconds from 0 to 999999999, like 600 or 2.5");
  }
  return -1;
}

// The largest sample magnitude of `count` interleaved frames, at least `peak`.
int32_t peak_of(const int16_t* frames, long count, int32_t peak) {
  for (long i = 0; i < 2 * count; ++i) {
    const int32_t value = frames[i] < 0 ? -int32_t{frames[i]} : int32_t{frames[i]};
    if (value > peak) peak = value;
  }
  return peak;
}

// How messages name an output.
std::string output_label(const std::string& output) {
  return output == "-" ? std::string("standard output") : output;
}

// "Module title - song name", either alone when the other is empty.
std::string title_tag(const char* module_title, const char* song_name) {
  const std::string title = display_name(module_title != nullptr ? module_title : "");
  const std::string song = display_name(song_name != nullptr ? song_name : "");
  if (title.empty()) return song;
  if (song.empty() || song == title) return title;
  return title + " - " + song;
}

// What one rendered song came to.
struct Outcome {
  bool ok = false;            // the output is complete under its name
  bool pipe_closed = false;   // standard output's reader went away (not a failure)
  bool hit_limit = false;     // a song played once has no end found: --max-seconds ended it
  std::string error;          // "NAME: cause" when not ok
  uint64_t frames = 0;        // frames written
  int32_t peak = 0;           // largest sample magnitude written
};

// Counts frames across a batch for its progress line.
struct BatchCounters {
  std::atomic<uint64_t> frames{0};  // frames rendered by every worker
};

constexpr const char* kNoSuchSimdForm = "no such SIMD form (plain, sse2 or avx2; unset: the fastest)";
constexpr const char* kSimdFormLacking = "a SIMD form that this processor or build lacks";

// KORVATUNE_SIMD, when set and not empty, names one of the library's forms of the mixing loops.
bool simd_form_known() {
  const char* form = std::getenv("KORVATUNE_SIMD");
  if (form == nullptr || *form == '\0') return true;
  for (const char* known : {"plain", "sse2", "avx2"}) {
    if (std::strcmp(form, known) == 0) return true;
  }
  return false;
}

// Why the library refused a player whose settings are all in range: the mixing loops'
// form that the environment forces does not run here.
std::string player_refusal(kvt_error error) {
  const char* form = std::getenv("KORVATUNE_SIMD");
  if (error == KVT_ERROR_ARGUMENT && form != nullptr && *form != '\0') {
    return std::string("KORVATUNE_SIMD=") + form + ": " + kSimdFormLacking;
  }
  return std::string("cannot start the player: ") + kvt_error_text(error);
}

// The player that renders song `song` as the options ask: pieces of R frames; a song played
// once ends as the library ends it (the tail after a stop, the fade after the last loop
// pass), a fixed length takes the stream without an end. Null with the cause in `error`.
kvt_player* make_player(const kvt_module* module, int song, const RenderOptions& options,
                        kvt_error* error) {
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.song = song;
  config.rate = options.rate_hz;
  config.gain_step = options.volume_step;
  config.piece_frames = options.request;
  config.loops = options.play_once ? options.loops : -1;
  config.fade_ms = options.fade_ms;
  // A render never seeks back: the fewest checkpoints will do.
  config.checkpoint_bytes = 0;
  kvt_player* player = nullptr;
  *error = kvt_player_new(module, &config, &player);
  return player;
}

// Where a render of `length` ends, in frames of the song from its start, and whether
// --max-seconds decides it. Past the frame the player gives no more; for a song that stops
// the end is found only as the tail plays, and this is the latest it can be.
struct RenderEnd {
  uint64_t last_frame;  // the render ends at or before this song frame
  uint64_t limit;       // the song frame at which the loop stops asking (UINT64_MAX: none)
  bool guarded;         // --max-seconds ends the render (no end found within 4 hours)
};

RenderEnd render_end(const kvt_song_length& length, const kvt_player* player,
                     const RenderOptions& options) {
  RenderEnd end{UINT64_MAX, UINT64_MAX, false};
  if (!options.play_once) {
    const uint64_t room = UINT64_MAX - options.start_frame;
    end.last_frame = options.start_frame + (options.frames_wanted < room ? options.frames_wanted : room);
    end.limit = end.last_frame;
    return end;
  }
  const int64_t player_end = kvt_player_end_frame(player);
  if (player_end >= 0) {
    end.last_frame = static_cast<uint64_t>(player_end);
  } else {
    // The tail starts at the end of the mix call that finds the stop and lasts 10 s at most.
    end.last_frame = length.frames + kTailCallFrames + kTailMaxSeconds * options.rate_hz;
  }
  if (length.kind == KVT_END_UNKNOWN) {
    end.guarded = true;
    end.limit = options.frames_wanted;
    if (end.limit < end.last_frame) end.last_frame = end.limit;
  }
  return end;
}

// "1:02.34": minutes, seconds and hundredths (rounded down) of `frames` at `rate_hz`.
std::string song_time(uint64_t frames, uint32_t rate_hz) {
  const uint64_t hundredths = frames / rate_hz * 100 + frames % rate_hz * 100 / rate_hz;
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%02llu.%02llu",
                static_cast<unsigned long long>(hundredths / 6000),
                static_cast<unsigned long long>(hundredths / 100 % 60),
                static_cast<unsigned long long>(hundredths % 100));
  return text;
}

// "--start 1:30 lies at or past the end of song 1 (at 0:41.40)"
std::string start_past_end(const RenderOptions& options, int song, uint64_t end_frame) {
  return std::string("--start ") + options.start_text + " lies at or past the end of song " +
         std::to_string(song) + " (at " + song_time(end_frame, options.rate_hz) + ")";
}

// Renders song `song` of `module` to `output`. `progress` may be null (batch renders).
Outcome render_song(const kvt_module* module, int song, const std::string& input,
                    const std::string& output, const RenderOptions& options, Progress* progress,
                    BatchCounters* counters) {
  Outcome outcome;
  if (output != "-" && same_file(input, output)) {
    outcome.error = output + ": is the module being rendered; refusing to overwrite it";
    return outcome;
  }
  kvt_song_length length{};
  kvt_error error = kvt_module_song_length(module, song, options.rate_hz, &length);
  kvt_player* player = error == KVT_OK ? make_player(module, song, options, &error) : nullptr;
  if (player == nullptr) {
    const std::string cause = player_refusal(error);
    // The environment's fault is not the file's.
    outcome.error = cause.rfind("KORVATUNE_SIMD=", 0) == 0 ? cause : input + ": " + cause;
    return outcome;
  }
  // A start past an end known now fails before any rendering; past the end of a tail, once
  // the seek has played it.
  RenderEnd end = render_end(length, player, options);
  const bool end_known = kvt_player_end_frame(player) >= 0 || end.guarded;
  bool start_too_late = options.play_once && end_known && options.start_frame >= end.last_frame;
  if (!start_too_late && options.start_frame != 0) {
    kvt_player_seek(player, options.start_frame);
    end = render_end(length, player, options);
    start_too_late = options.play_once && options.start_frame >= end.last_frame;
  }
  if (start_too_late) {
    outcome.error = input + ": " + start_past_end(options, song, end.last_frame);
    kvt_player_free(player);
    return outcome;
  }
  kvt_position position{};

  kvt_module_info info{};
  kvt_module_get_info(module, &info);
  kvt_song_info song_info{};
  kvt_module_get_song(module, song, &song_info);
  OutputFile out;
  OutputSettings settings;
  settings.format = options.format;
  settings.rate_hz = options.rate_hz;
  settings.max_frames = end.last_frame - options.start_frame;
  // A fixed length, or an end the player knows, is the count written (a stopping song's tail
  // is known only once played).
  settings.frames_exact = !options.play_once || kvt_player_end_frame(player) >= 0;
  settings.title = title_tag(info.title, song_info.name);
  if (!out.open(output, settings)) {
    outcome.error = output_label(output) + ": " + out.error();
    kvt_player_free(player);
    return outcome;
  }

  std::vector<int16_t> buffer(2 * kChunkFrames);
  const uint64_t wanted = end.limit - options.start_frame;  // UINT64_MAX - start: no limit
  bool failed = false;
  while (outcome.frames < wanted) {
    const uint64_t left = wanted - outcome.frames;
    const long ask = left < static_cast<uint64_t>(kChunkFrames) ? static_cast<long>(left) : kChunkFrames;
    const long got = kvt_player_render_s16(player, buffer.data(), ask);
    if (got <= 0) break;
    // Only the closing line reports the peak.
    if (!options.quiet) outcome.peak = peak_of(buffer.data(), got, outcome.peak);
    if (!out.write(buffer.data(), static_cast<uint32_t>(got))) {
      failed = true;
      break;
    }
    outcome.frames += static_cast<uint64_t>(got);
    if (counters != nullptr) counters->frames += static_cast<uint64_t>(got);
    if (progress != nullptr) {
      kvt_player_get_position(player, &position);
      progress->update(outcome.frames, position);
    }
  }
  kvt_player_get_position(player, &position);
  kvt_player_free(player);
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
  outcome.hit_limit = end.guarded;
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
  kvt_module* module = load_module(input, std::cerr);
  if (module == nullptr) return 1;
  kvt_module_info info{};
  kvt_module_get_info(module, &info);
  if (options.song >= info.num_songs) {
    kvt_module_free(module);
    return usage_error("--song " + std::to_string(options.song) + " is out of range: " + input +
                       " has " + std::to_string(info.num_songs) +
                       (info.num_songs == 1 ? " song (0)" : " songs (0.." + std::to_string(info.num_songs - 1) + ")"));
  }
  kvt_song_info song{};
  kvt_module_get_song(module, options.song, &song);
  Progress progress(!options.quiet && isatty(STDERR_FILENO) != 0, options.rate_hz, song.num_orders);
  const Outcome outcome =
      render_song(module, options.song, input, options.output, options, &progress, nullptr);
  progress.clear();
  kvt_module_free(module);
  if (outcome.pipe_closed) return 0;
  if (!outcome.ok) {
    std::cerr << "korvatune: " << outcome.error << "\n";
    return 1;
  }
  if (!options.quiet) print_summary(options.output, outcome.frames, options.rate_hz, outcome.peak);
  if (outcome.hit_limit) {
    std::cerr << "korvatune: " << input << ": song " << options.song
              << " has no end within 4 hours; rendering ended at "
              << song_time(options.start_frame + outcome.frames, options.rate_hz)
              << " (see --max-seconds)\n";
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
  kvt_module* module = load_module(item.input.c_str(), load_error);
  if (module == nullptr) {
    std::string line = load_error.str();
    const std::string prefix = "korvatune: ";
    if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    item.errors.push_back(line);
    return;
  }
  const std::string extension = audio_format_extension(options.format);
  kvt_module_info info{};
  kvt_module_get_info(module, &info);
  if (options.song >= info.num_songs) {
    item.errors.push_back(item.input + ": has no song " + std::to_string(options.song) + " (" +
                          std::to_string(info.num_songs) + (info.num_songs == 1 ? " song)" : " songs)"));
  }
  const int first = options.all_songs ? 0 : options.song;
  const int last = options.all_songs ? info.num_songs - 1 : options.song;
  for (int song = first; song <= last && song < info.num_songs; ++song) {
    const std::string name = options.all_songs
                                 ? item.stem + "-" + std::to_string(song) + "." + extension
                                 : item.stem + "." + extension;
    const std::string output = options.output_dir + "/" + name;
    const Outcome outcome = render_song(module, song, item.input, output, options, nullptr, counters);
    if (!outcome.ok) item.errors.push_back(outcome.error);
    item.frames += outcome.frames;
  }
  kvt_module_free(module);
}

int render_batch(const RenderOptions& options) {
  struct stat folder {};
  if (stat(options.output_dir.c_str(), &folder) != 0) {
    std::error_code error;
    std::filesystem::create_directories(options.output_dir, error);
    if (error) {
      std::cerr << "korvatune: " << options.output_dir << ": " << error.message() << "\n";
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
  // A form the environment forces that is no form at all is refused before any output; one
  // this machine cannot run, when the player refuses it.
  if (!simd_form_known()) {
    std::fprintf(stderr, "korvatune: KORVATUNE_SIMD=%s: %s\n", std::getenv("KORVATUNE_SIMD"),
                 kNoSuchSimdForm);
    return 1;
  }
  install_output_signal_handlers();
  return options.output_dir.empty() ? render_single(options) : render_batch(options);
}
