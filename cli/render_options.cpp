// Option parsing of the render command: each option's range is the library's, checked here
// once; the module-dependent ones (a song number, a channel) once the module is loaded.
#include "cli/render_options.h"

#include <sys/stat.h>

#include <iostream>

#include "cli/help.h"
#include "cli/render.h"
#include "common/numbers.h"

namespace {

// Turns the words after "render" into a RenderOptions in two stages. The loop stores each value
// and range-checks the numbers that stand alone; the code after it checks combinations and
// converts the texts that depend on other options. Lengths and the start time stay text until the
// rate is settled, because they become frames at that rate. An error ends the parse at once with
// the options partly filled, so they are complete only when -1 comes back.
constexpr uint32_t kOpusRate = 48000;
constexpr uint64_t kMaxJobs = 256;        // outputs open at once, at most
constexpr uint32_t kMillisecondsPerSecond = 1000;

// The options that take a value.
bool takes_value(const std::string& arg) {
  // Keep this list in step with the branches of parse_render_options: a name with a branch but
  // missing here is refused as unknown, and one listed here without a branch falls through to the
  // last one and is read as --volume.
  for (const char* option : {"-o", "--output", "--output-dir", "--format", "-j", "--jobs",
                             "--frames", "--seconds", "--request", "--rate", "--volume",
                             "--max-seconds", "--song", "--loops", "--fade", "--start"}) {
    if (arg == option) return true;
  }
  return false;
}

}  // namespace

int render_usage_error(const std::string& message) {
  std::cerr << "korvatune render: " << message << "\nTry 'korvatune render --help'.\n";
  return 2;
}

// `inputs` and the *_text fields keep pointers into argv, so argv must outlive the options. A
// repeated option overwrites its earlier value, while FILEs add up.
int parse_render_options(int argc, char** argv, RenderOptions* options) {
  const auto usage_error = render_usage_error;
  for (int a = 0; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--help" || arg == "-h") return print_help(kRenderHelp);
    if (arg == "-q" || arg == "--quiet") {
      options->quiet = true;
      continue;
    }
    if (arg == "--all-songs") {
      options->all_songs = true;
      continue;
    }
    if (!takes_value(arg)) {
      // A lone "-" is one character long, so it passes as a FILE rather than an unknown option.
      if (arg.size() > 1 && arg[0] == '-') return usage_error("unknown option '" + arg + "'");
      options->inputs.push_back(argv[a]);
      continue;
    }
    if (a + 1 == argc) return usage_error(arg + " needs a value");
    // The next word is taken whatever it looks like, which lets "--volume -5" and "-o -" through.
    const char* value = argv[++a];
    uint64_t number = 0;
    if (arg == "-o" || arg == "--output") {
      options->output = value;
    } else if (arg == "--output-dir") {
      options->output_dir = value;
      // An empty output_dir is how the checks below recognise a render without a batch, so an
      // empty value can't be accepted as a folder.
      if (options->output_dir.empty()) return usage_error("--output-dir needs a folder");
    } else if (arg == "--format") {
      options->format_text = value;
    } else if (arg == "-j" || arg == "--jobs") {
      // 0 is refused because jobs == 0 already means that -j was not given.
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
      // Its range is the module's song count, checked once the module is loaded.
      if (!parse_unsigned(value, INT32_MAX, &number)) {
        return usage_error("--song takes a song number from 0 (songs are numbered from 0)");
      }
      options->song = static_cast<int>(number);
      options->song_given = true;
    } else if (arg == "--loops") {
      if (!parse_unsigned(value, kLoopsMax, &number)) {
        return usage_error("--loops takes a number of extra passes from 0 to " +
                           std::to_string(kLoopsMax));
      }
      options->loops = static_cast<int>(number);
      // Set even when the value equals the default, so "--loops 0" beside --frames is still
      // refused below.
      options->end_given = true;
    } else if (arg == "--fade") {
      // Seconds with decimals, kept in whole milliseconds.
      if (!parse_seconds(value, kMillisecondsPerSecond, &number) || number > kFadeMsMax) {
        return usage_error("--fade takes a number of seconds from 0 to " +
                           std::to_string(kFadeMsMax / kMillisecondsPerSecond) +
                           ", like 3 or 0.5");
      }
      options->fade_ms = static_cast<uint32_t>(number);
      options->end_given = true;
    } else if (arg == "--start") {
      options->start_text = value;
    } else if (arg == "--request") {
      if (!parse_unsigned(value, kRequestFramesMax, &number) || number < kRequestFramesMin) {
        return usage_error("--request takes a frame count from " +
                           std::to_string(kRequestFramesMin) + " to " +
                           std::to_string(kRequestFramesMax));
      }
      options->request = static_cast<uint32_t>(number);
    } else if (arg == "--rate") {
      if (!parse_unsigned(value, kRateMax, &number) || number < kRateMin) {
        return usage_error("--rate takes a rate in Hz from " + std::to_string(kRateMin) +
                           " to " + std::to_string(kRateMax));
      }
      options->rate_hz = static_cast<uint32_t>(number);
      options->rate_given = true;
    } else if (!parse_signed(value, kGainStepMin, kGainStepMax, &options->volume_step)) {
      return usage_error("--volume takes a step from " + std::to_string(kGainStepMin) +
                         " to " + std::to_string(kGainStepMax));
    }
  }
  // Combinations are checked only after the loop, so the order of the words on the command line
  // doesn't matter.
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
  // output_status holds something meaningful only when output_exists is true; a batch skips the
  // call.
  const bool output_exists = !batch && stat(options->output.c_str(), &output_status) == 0;
  if (output_exists && S_ISDIR(output_status.st_mode)) {
    return usage_error(options->output + " is a directory: give a file name (or --output-dir " +
                       options->output + " for a batch)");
  }
  // --format wins over the name's extension, which is then not looked at. A batch without --format
  // keeps the default, WAV.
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
  // Comes after both ways of choosing the format, so it holds for --format and for the output name
  // alike.
  if (!batch && options->output == "-" && options->format != AudioFormat::kRaw &&
      options->format != AudioFormat::kWav) {
    return usage_error("standard output takes raw or WAV frames only (--format raw or wav)");
  }
  // Must come before any conversion to frames, since it can change the rate: "--seconds 2" for
  // Opus without --rate is 96000 frames at 48000 Hz, not 88200 at 44100.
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
  // Decided by whether the options were given, not by their values: "--frames 0" is a fixed length
  // of zero frames.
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
  // The limit fits easily in 64 bits: 999999999 seconds at 192000 Hz is about 1.9e14 frames.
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
