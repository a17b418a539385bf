// korvatune render: its help text, its entry (the options parsed, then one module or a batch)
// and the one-module form: the chosen song to one output, or a stem per channel heard. The
// options, the render of one song and the batches have files of their own.
#include "cli/render.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/load.h"
#include "cli/progress.h"
#include "cli/render_batch.h"
#include "cli/render_options.h"
#include "cli/render_song.h"
#include "cli/song_time.h"
#include "common/audio_output.h"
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
    "every song is mixed the same way): requests above 44100 frames are mixed in calls of\n"
    "44100, and after the short call at the song's stop the rest of the request is mixed\n"
    "at once. A file is written unnamed beside OUT and named when complete (through a\n"
    "symbolic link, keeping the permissions of a file it replaces): nothing is ever\n"
    "half-written.\n"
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
    "  --separation P     stereo separation in percent, 0 (mono) .. 200 (default 100: as\n"
    "                     the module pans)\n"
    "  --mute LIST        leave out the channels of LIST, numbered from 1 as info numbers\n"
    "                     them: 2, or 1,3-5 (each plays on unheard, its echo with it)\n"
    "  --solo LIST        hear only the channels of LIST (--mute still leaves out its own)\n"
    "  --stems            one output per channel heard, each the song with only that\n"
    "                     channel: OUT-<channel>.<ext> (the channel numbered from 1, as\n"
    "                     many digits as the module's channel count has)\n"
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
    "KORVATUNE_SIMD=plain, sse2 or avx2 (in any case) in the environment forces one form of\n"
    "the mixing loops (all give the same frames); unset, the fastest the processor runs is\n"
    "used, and so it is, after a one-line warning, for a value naming no form it runs.\n"
    "\n"
    "Exit status: 0, 1 when a FILE does not load or an output cannot be written (with\n"
    "--output-dir: when any failed; they are listed at the end), 2 on a usage error.\n";

namespace {

// Renders one output and reports it; false (the cause on stderr) when it failed, with
// *pipe_closed set when the reader of standard output went away.
bool render_one(const kvt_module* module, const char* input, const std::string& output,
                const RenderOptions& options, const std::vector<bool>& heard, int num_orders,
                bool* pipe_closed) {
  // Each output gets a Progress of its own, so with --stems the clock behind the speed starts
  // afresh for every channel. The line needs a terminal on stderr: its carriage returns would only
  // clutter a log file.
  Progress progress(!options.quiet && isatty(STDERR_FILENO) != 0, options.rate_hz, num_orders);
  const Outcome outcome =
      render_song(module, options.song, input, output, options, heard, &progress, nullptr);
  // The line goes before anything else is printed, on every path out of here; otherwise the error,
  // the summary or the note would start in the middle of it.
  progress.clear();
  *pipe_closed = outcome.pipe_closed;
  // Tested ahead of outcome.ok so that a reader that went away, as when the output is piped into
  // head, ends the command without an error message. The false returned still stops a run of
  // stems.
  if (outcome.pipe_closed) return false;
  if (!outcome.ok) {
    std::cerr << "korvatune: " << outcome.error << "\n";
    return false;
  }
  if (!options.quiet) print_summary(output, outcome.frames, options.rate_hz, outcome.peak);
  // Reaching the limit is a note and not a failure: the output counts as rendered and the result
  // stays true. The note appears even with --quiet. Its time is a position in the song, not the
  // length of the output: started at 1:30 with 600 s written, it names 11 minutes 30 seconds.
  if (outcome.hit_limit) {
    std::cerr << "korvatune: " << input << ": song " << options.song
              << " has no end within 4 hours; rendering ended at "
              << song_time(options.start_frame + outcome.frames, options.rate_hz)
              << " (see --max-seconds)\n";
  }
  return true;
}

// Loads the module, checks the options that depend on its contents, then renders one output or a
// stem per channel. The song number and the channel lists can be judged only against the loaded
// module's counts, so their usage errors arise here and not in parse_render_options. From a
// successful load on, every return must free the module first.
int render_single(const RenderOptions& options) {
  const char* input = options.inputs[0];
  kvt_module* module = load_module(input, std::cerr);
  if (module == nullptr) return 1;
  kvt_module_info info{};
  kvt_module_get_info(module, &info);
  // The song number's one check: against the module's count.
  if (options.song >= info.num_songs) {
    kvt_module_free(module);
    // The range is spelled out from the count: a module with 3 songs gives "songs (0..2)", one
    // with a single song gives "song (0)".
    return render_usage_error("--song " + std::to_string(options.song) + " is out of range: " +
                              input + " has " + std::to_string(info.num_songs) +
                              (info.num_songs == 1 ? " song (0)"
                                                   : " songs (0.." + std::to_string(info.num_songs - 1) + ")"));
  }
  std::vector<bool> heard;
  // An empty string means the lists fit the module and heard is filled in, indexed by channel from
  // 0. This runs before any rendering, so a bad --mute or --solo is reported before an output is
  // begun.
  const std::string channel_error = channels_heard(options, info.num_channels, &heard);
  if (!channel_error.empty()) {
    kvt_module_free(module);
    return render_usage_error(channel_error);
  }
  kvt_song_info song{};
  // Asked for only once the song number is known to be in range; of the result, just num_orders is
  // used, as the total on the progress line.
  kvt_module_get_song(module, options.song, &song);
  bool pipe_closed = false;
  bool ok = true;
  if (!options.stems) {
    ok = render_one(module, input, options.output, options, heard, song.num_orders, &pipe_closed);
  } else {
    // The loop ends at the first stem that fails, as the next would probably meet the same full
    // disk or closed pipe. Stems finished before it are left in place.
    for (int channel = 0; channel < info.num_channels && ok; ++channel) {
      // Channels left out by --mute or --solo get no output at all, rather than a silent one.
      if (!heard[static_cast<std::size_t>(channel)]) continue;
      // A fresh mask per stem with a single channel set: for channel 2 of 4 it is false, false,
      // true, false. The user knows that channel as number 3, since the lists count from 1.
      std::vector<bool> alone(static_cast<std::size_t>(info.num_channels), false);
      alone[static_cast<std::size_t>(channel)] = true;
      ok = render_one(module, input, stem_name(options.output, channel, info.num_channels), options,
                      alone, song.num_orders, &pipe_closed);
    }
  }
  // One load serves all the stems, so the module is released only after the last of them.
  kvt_module_free(module);
  // A closed pipe counts as success, because the reader simply had enough. pipe_closed is
  // overwritten by each render_one, but as the loop stops at the first failure, it describes the
  // very output that made ok false.
  return ok || pipe_closed ? 0 : 1;
}

}  // namespace

// A result of 0 or more from the parser is already the exit status and ends the command; a
// negative one means the options are complete and rendering can go on.
int render_command(int argc, char** argv) {
  RenderOptions options;
  const int parsed = parse_render_options(argc, argv, &options);
  if (parsed >= 0) return parsed;
  // Comes after parsing, so a command that ends there leaves signal handling as it was, and before
  // either form of the render, so the handlers are in place when the first output is begun.
  install_output_signal_handlers();
  // The folder alone decides the form: with --output-dir even a single FILE is rendered as a
  // batch, under a name built from its own.
  return options.output_dir.empty() ? render_single(options) : render_batch(options);
}

