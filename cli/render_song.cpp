// render_song: the player made from the options, its end, the seek to --start, the output
// opened with what the end says, and the frames written as they come.
#include "cli/render_song.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/song_time.h"
#include "cli/text.h"
#include "common/audio_output.h"


namespace {

constexpr int64_t kRenderCallFrames = 4096;  // frames asked of the player per render call; it
                                              // mixes them in requests of its own size
constexpr uint64_t kFourHoursSeconds = 14400;  // the library's bound on every song's output
constexpr uint64_t kPluginStreamFrames = 635040000;  // 4 hours at 44100 Hz

// The largest sample magnitude of `count` interleaved frames, at least `peak`.
int32_t peak_of(const int16_t* frames, int64_t count, int32_t peak) {
  for (int64_t i = 0; i < 2 * count; ++i) {
    const int32_t value = frames[i] < 0 ? -int32_t{frames[i]} : int32_t{frames[i]};
    if (value > peak) peak = value;
  }
  return peak;
}

// "Module title - song name", either alone when the other is empty.
std::string title_tag(const char* module_title, const char* song_name) {
  const std::string title = display_name(module_title != nullptr ? module_title : "");
  const std::string song = display_name(song_name != nullptr ? song_name : "");
  if (title.empty()) return song;
  if (song.empty() || song == title) return title;
  return title + " - " + song;
}

// Why the library refused a player whose settings are all in range.
std::string player_refusal(kvt_error error) {
  return std::string("cannot start the player: ") + kvt_error_text(error);
}

// The player that renders song `song` as the options ask: requests of R frames, the channels
// not `heard` muted; a song played once ends as the library ends it (the tail after a stop,
// the fade after the last loop pass), a fixed length takes the stream without an end. Null
// with the cause in `error`.
kvt_player* make_player(const kvt_module* module, int song, const RenderOptions& options,
                        const std::vector<bool>& heard, kvt_error* error) {
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.song = song;
  config.rate = options.rate_hz;
  config.gain_step = options.volume_step;
  config.request_frames = options.request;
  config.loops = options.play_once ? options.loops : KVT_LOOPS_FOREVER;
  config.fade_ms = options.fade_ms;
  config.separation = options.separation;
  // A render never seeks back: the fewest checkpoints will do.
  config.checkpoint_bytes = 0;
  kvt_player* player = nullptr;
  *error = kvt_player_new(module, &config, &player);
  for (std::size_t channel = 0; player != nullptr && channel < heard.size(); ++channel) {
    if (!heard[channel]) kvt_player_set_channel_muted(player, static_cast<int>(channel), 1);
  }
  return player;
}

// Where a render ends, in frames of the song from its start, and whether --max-seconds
// decides it.
struct RenderEnd {
  uint64_t last_frame;  // the render ends at or before this song frame
  uint64_t limit;       // the song frame at which the loop stops asking (UINT64_MAX: none)
  bool exact;           // the render ends exactly at last_frame
  bool guarded;         // --max-seconds ends the render (no end found within 4 hours)
};

// The end the player gives, read from it: a fixed length is exact; a song played once ends
// where the player says (a stopping song's tail is known only once played, and the player's
// 4-hour bound is the latest it can be). Only an end at that bound asks the song's length,
// to tell a song with no end found, which --max-seconds ends, from one that plays that long.
RenderEnd render_end(const kvt_module* module, int song, const kvt_player* player,
                     const RenderOptions& options) {
  RenderEnd end{UINT64_MAX, UINT64_MAX, true, false};
  if (!options.play_once) {
    const uint64_t room = UINT64_MAX - options.start_frame;
    end.last_frame = options.start_frame + (options.frames_wanted < room ? options.frames_wanted : room);
    end.limit = end.last_frame;
    return end;
  }
  const uint64_t four_hours = kFourHoursSeconds * options.rate_hz;
  const int64_t player_end = kvt_player_end_frame(player);
  if (player_end < 0) {
    end.last_frame = four_hours;
    end.exact = false;
    return end;
  }
  end.last_frame = static_cast<uint64_t>(player_end);
  const uint64_t bound = four_hours < kPluginStreamFrames ? four_hours : kPluginStreamFrames;
  kvt_song_length length{};
  if (end.last_frame >= bound && kvt_module_song_length(module, song, options.rate_hz, &length) == KVT_OK &&
      length.kind == KVT_END_UNKNOWN) {
    end.guarded = true;
    end.limit = options.frames_wanted;
    if (end.limit < end.last_frame) end.last_frame = end.limit;
  }
  return end;
}

// "--start 1:30 lies at or past the end of song 1 (at 0:41.40)"
std::string start_past_end(const RenderOptions& options, int song, uint64_t end_frame) {
  return std::string("--start ") + options.start_text + " lies at or past the end of song " +
         std::to_string(song) + " (at " + song_time(end_frame, options.rate_hz) + ")";
}

}  // namespace

std::string output_label(const std::string& output) {
  return output == "-" ? std::string("standard output") : output;
}

Outcome render_song(const kvt_module* module, int song, const std::string& input,
                    const std::string& output, const RenderOptions& options,
                    const std::vector<bool>& heard, Progress* progress, RenderCounters* counters) {
  Outcome outcome;
  if (output != "-" && same_file(input, output)) {
    outcome.error = output + ": is the module being rendered; refusing to overwrite it";
    return outcome;
  }
  kvt_error error = KVT_OK;
  kvt_player* player = make_player(module, song, options, heard, &error);
  if (player == nullptr) {
    outcome.error = input + ": " + player_refusal(error);
    return outcome;
  }
  // A start past an end known now fails before any rendering; past the end of a tail, once
  // the seek has played it.
  RenderEnd end = render_end(module, song, player, options);
  bool start_too_late = options.play_once && end.exact && options.start_frame >= end.last_frame;
  if (!start_too_late && options.start_frame != 0) {
    kvt_player_seek(player, options.start_frame);
    end = render_end(module, song, player, options);
    start_too_late = options.play_once && end.exact && options.start_frame >= end.last_frame;
  }
  if (start_too_late) {
    outcome.error = input + ": " + start_past_end(options, song, end.last_frame);
    kvt_player_free(player);
    return outcome;
  }

  kvt_module_info info{};
  kvt_module_get_info(module, &info);
  kvt_song_info song_info{};
  kvt_module_get_song(module, song, &song_info);
  OutputFile out;
  OutputSettings settings;
  settings.format = options.format;
  settings.rate_hz = options.rate_hz;
  settings.max_frames = end.last_frame - options.start_frame;
  settings.frames_exact = end.exact;
  settings.title = title_tag(info.title, song_info.name);
  if (!out.open(output, settings)) {
    outcome.error = output_label(output) + ": " + out.error();
    kvt_player_free(player);
    return outcome;
  }

  std::vector<int16_t> buffer(2 * kRenderCallFrames);
  const uint64_t wanted = end.limit - options.start_frame;  // UINT64_MAX - start: no limit
  bool failed = false;
  kvt_position position{};
  while (outcome.frames < wanted) {
    const uint64_t left = wanted - outcome.frames;
    const int64_t ask = left < static_cast<uint64_t>(kRenderCallFrames) ? static_cast<int64_t>(left) : kRenderCallFrames;
    const int64_t got = kvt_player_render_s16(player, buffer.data(), ask);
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

std::string stem_name(const std::string& output, int channel, int num_channels) {
  const std::size_t slash = output.rfind('/');
  const std::size_t dot = output.rfind('.');
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string base = has_extension ? output.substr(0, dot) : output;
  const std::string extension = has_extension ? output.substr(dot) : std::string();
  std::string number = std::to_string(channel + 1);
  const std::size_t width = std::to_string(num_channels).size();
  if (number.size() < width) number.insert(0, width - number.size(), '0');
  return base + "-" + number + extension;
}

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
