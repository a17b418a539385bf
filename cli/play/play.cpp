// korvatune play: the playlist loop. Each file is loaded, its song handed to the device as a
// library player, and the main thread waits for keys and signals, redrawing the status line a
// few times a second, until the device has played the song out or a key moves on.
#include "cli/play/play.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "cli/play/device.h"
#include "cli/play/playlist.h"
#include "cli/play/status.h"
#include "cli/play/terminal.h"
#include "common/numbers.h"
#include "korvatune/korvatune.h"

const char kPlayHelp[] =
    "usage: korvatune play FILE... [--song N | --all-songs] [--loops N | --loop]\n"
    "                      [--volume STEP] [--start TIME] [--rate HZ] [--shuffle]\n"
    "                      [--repeat one|all] [--rows] [--device NAME] [--quiet]\n"
    "       korvatune play --list-devices\n"
    "\n"
    "Plays the modules through the sound device (SDL2: PulseAudio, PipeWire or ALSA), one\n"
    "after another, as signed 16-bit stereo, frame for frame what 'korvatune render' writes\n"
    "with 4096-frame requests. A file that does not load is reported and the next one plays.\n"
    "\n"
    "  --song N        the song to play, numbered from 0 (default 0)\n"
    "  --all-songs     play every song of each module, one after another\n"
    "  --loops N       extra passes of a song that loops, 0..65535 (default 0); after the\n"
    "                  last pass it fades out over 3 seconds\n"
    "  --loop          a song that loops plays for ever\n"
    "  --volume STEP   master gain in steps of about 1 dB, -1000..1000 (default 16)\n"
    "  --start TIME    start the first song at TIME, mm:ss or seconds (\"1:30\", \"90\",\n"
    "                  \"2.5\"); the songs after it start at their beginning\n"
    "  --rate HZ       mixing and device rate, 8000..192000 (default 44100)\n"
    "  --shuffle       play the files in a random order\n"
    "  --repeat one    play the song again and again\n"
    "  --repeat all    start the list again after its last file\n"
    "  --rows          show the pattern playing above the status line\n"
    "  --device NAME   the output device, as --list-devices names it (default: the\n"
    "                  driver's own choice)\n"
    "  --list-devices  print the names of the sound driver's output devices, one a line\n"
    "  -q, --quiet     no status line\n"
    "  --help          show this text\n"
    "\n"
    "On a terminal a status line shows the title and the song's name (or the file's name),\n"
    "the file, song, order, pattern and row, the time heard, the song's length (and where\n"
    "it loops back to), the time left, the volume and the flags: [loop], [repeat one],\n"
    "[repeat all], [tail] while a song that has stopped rings out, and [paused].\n"
    " On a narrow terminal the least useful fields give way first. Keys:\n"
    "  space           pause or resume\n"
    "  left, right     10 seconds back or forward\n"
    "  up, down        volume up or down one step\n"
    "  n, p            next or previous file\n"
    "  [, ]            previous or next song of the module\n"
    "  l               loop the song for ever, or not: past the loop point the pass playing\n"
    "                  is finished and faded out\n"
    "  r               repeat nothing, the song, or the whole list\n"
    "  i               show or hide the instruments' names\n"
    "  ?, h            show or hide the keys\n"
    "  q               quit\n"
    "Ctrl-Z suspends the player with the terminal put back; 'fg' resumes it. Started in the\n"
    "background (&), it plays without a status line and takes the keys once 'fg' brings it\n"
    "forward.\n"
    "\n"
    "The device is SDL's choice unless --device names one; SDL_AUDIODRIVER names another\n"
    "driver (\"disk\" writes the frames to the file SDL_DISKAUDIOFILE, or to the file\n"
    "--device names).\n"
    "\n"
    "Exit status: 0, 1 when a file did not load, its song could not be played from --start,\n"
    "or the sound device could not be used, 2 on a usage error.\n";

namespace {

constexpr uint32_t kDefaultRate = 44100;
constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 192000;
constexpr int32_t kDefaultGainStep = 16;
constexpr int32_t kGainStepLimit = 1000;
constexpr uint64_t kMaxLoops = 65535;
constexpr uint64_t kMaxSong = 254;
constexpr int kLoopForever = -1;
constexpr uint32_t kSeekSeconds = 10;
constexpr int kWaitMs = 50;                                   // longest wait for a key
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr std::size_t kMaxTrackerRows = 15;                   // rows of the tracker view
constexpr std::size_t kInstrumentColumns = 26;                // "|12 " and the name, at most
constexpr int kChannelKeys = 10;                              // keys 1..9, 0

// The keys as the help view lists them.
const char* const kKeyHelp[] = {
    "space  pause or resume          left, right  10 s back or forward",
    "up, down  volume                n, p  next or previous file",
    "[, ]  previous or next song     l  loop for ever, or finish the pass",
    "r  repeat nothing, song, list   q  quit",
    "i  instruments                  ?, h  these keys",
};

struct PlayOptions {
  std::vector<std::string> files;           // FILE..., in the order given
  int song = 0;                             // --song
  bool song_given = false;                  // --song was given
  bool all_songs = false;                   // --all-songs
  int loops = 0;                            // --loops
  bool loop_forever = false;                // --loop
  int32_t gain_step = kDefaultGainStep;     // --volume
  uint32_t rate_hz = kDefaultRate;          // --rate
  const char* start_text = nullptr;         // --start, as given
  uint64_t start_frame = 0;                 // --start in frames at rate_hz
  bool shuffle = false;                     // --shuffle
  Repeat repeat = Repeat::off;              // --repeat
  bool rows = false;                        // --rows
  bool quiet = false;                       // --quiet
  std::string device;                       // --device, empty for the driver's default
  bool list_devices = false;                // --list-devices
};

int usage_error(const std::string& message) {
  std::cerr << "korvatune play: " << message << "\nTry 'korvatune play --help'.\n";
  return 2;
}

// Parses the words after "play". Returns -1 when playing should go on, else the exit status
// (0 after --help).
int parse_options(int argc, char** argv, PlayOptions* options) {
  bool only_files = false;  // after "--"
  for (int a = 0; a < argc; ++a) {
    const std::string arg = argv[a];
    if (only_files || arg == "-" || arg.empty() || arg[0] != '-') {
      options->files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kPlayHelp;
      return 0;
    } else if (arg == "-q" || arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "--loop") {
      options->loop_forever = true;
    } else if (arg == "--shuffle") {
      options->shuffle = true;
    } else if (arg == "--all-songs") {
      options->all_songs = true;
    } else if (arg == "--rows") {
      options->rows = true;
    } else if (arg == "--list-devices") {
      options->list_devices = true;
    } else if (arg == "--song" || arg == "--loops" || arg == "--volume" || arg == "--start" ||
               arg == "--rate" || arg == "--device" || arg == "--repeat") {
      if (a + 1 == argc) return usage_error(arg + " needs a value");
      const char* value = argv[++a];
      uint64_t number = 0;
      if (arg == "--song") {
        if (!parse_unsigned(value, kMaxSong, &number)) {
          return usage_error("--song takes a song number from 0 to 254");
        }
        options->song = static_cast<int>(number);
        options->song_given = true;
      } else if (arg == "--loops") {
        if (!parse_unsigned(value, kMaxLoops, &number)) {
          return usage_error("--loops takes a count from 0 to 65535");
        }
        options->loops = static_cast<int>(number);
      } else if (arg == "--volume") {
        if (!parse_signed(value, -kGainStepLimit, kGainStepLimit, &options->gain_step)) {
          return usage_error("--volume takes a step from -1000 to 1000");
        }
      } else if (arg == "--rate") {
        if (!parse_unsigned(value, kMaxRate, &number) || number < kMinRate) {
          return usage_error("--rate takes a rate in Hz from 8000 to 192000");
        }
        options->rate_hz = static_cast<uint32_t>(number);
      } else if (arg == "--device") {
        options->device = value;
        if (options->device.empty()) return usage_error("--device takes a device name");
      } else if (arg == "--repeat") {
        if (std::strcmp(value, "one") == 0) {
          options->repeat = Repeat::one;
        } else if (std::strcmp(value, "all") == 0) {
          options->repeat = Repeat::all;
        } else {
          return usage_error("--repeat takes 'one' or 'all'");
        }
      } else {
        options->start_text = value;
      }
    } else {
      return usage_error("unknown option '" + arg + "'");
    }
  }
  if (options->list_devices) return -1;
  if (options->files.empty()) return usage_error("no FILE given");
  if (options->song_given && options->all_songs) {
    return usage_error("--song and --all-songs do not go together");
  }
  if (options->start_text != nullptr &&
      !parse_time(options->start_text, options->rate_hz, &options->start_frame)) {
    return usage_error("--start takes a time as mm:ss or seconds, like 1:30 or 90");
  }
  return -1;
}

// What ends the playing of one file.
enum class Outcome {
  next_file,      // played out, or n
  previous_file,  // p
  quit,           // q
  end_signal,     // SIGINT, SIGTERM, SIGHUP or SIGQUIT
  load_failed,    // the file did not load, or its song cannot be played
  device_failed,  // the sound device could not be opened, or no player can be made here
};

// Everything one run of the command shares between files.
struct Session {
  const PlayOptions& options;
  Playlist& playlist;
  Terminal& terminal;
  Device& device;
  bool show_status;              // stdout is a terminal and not --quiet
  StatusDisplay display;         // the lines drawn
  int32_t gain_step;             // volume now; the keys change it for every file after
  bool loop_forever;             // l toggles it
  Repeat repeat;                 // r cycles it
  uint64_t start_frame;          // where the next song starts: --start for the first only
  bool paused = false;           // space toggles it
  bool show_help = false;        // ? toggles the list of keys
  bool show_instruments = false; // i toggles the instrument list
  bool solo_next = false;        // s was typed: the next channel key solos
  bool no_players = false;       // the environment forbids every player (KORVATUNE_SIMD)
  int end_signal = 0;            // the signal that ended the run
};

// Writes `line` to standard error, out of the status line's way.
void report(Session& session, const std::string& line) {
  session.display.clear(Terminal::columns());
  std::cerr << line << "\n";
}

std::string load_error_line(const std::string& path, kvt_error code) {
  return "korvatune: " + path + ": " + kvt_error_text(code) + " (loader error " +
         std::to_string(static_cast<int>(code)) + ")";
}

// The module being played and what the views need of it.
struct Playing {
  const kvt_module* module = nullptr;
  std::string path;
  kvt_module_info info{};
  int song = 0;
  kvt_song_info song_info{};
  kvt_song_length length{};
  int max_rows = 1;                      // rows of the longest pattern
  bool both_effects = false;             // some cell has two effects: the view shows both
  std::vector<std::string> instruments;  // names as shown, instrument 1 first
  std::vector<bool> muted;               // per channel
};

// What the views need of a module, found once when it is loaded.
void survey_module(Playing* playing) {
  const kvt_module* module = playing->module;
  for (int pattern = 0; pattern < playing->info.num_patterns; ++pattern) {
    int rows = 0;
    if (kvt_module_get_pattern_rows(module, pattern, &rows) != KVT_OK) continue;
    playing->max_rows = std::max(playing->max_rows, rows);
    for (int row = 0; row < rows && !playing->both_effects; ++row) {
      for (int channel = 0; channel < playing->info.num_channels; ++channel) {
        kvt_cell cell{};
        kvt_module_get_cell(module, pattern, row, channel, &cell);
        if ((cell.effect1 != 0 || cell.param1 != 0) && (cell.effect2 != 0 || cell.param2 != 0)) {
          playing->both_effects = true;
          break;
        }
      }
    }
  }
  for (int instrument = 0; instrument < playing->info.num_instruments; ++instrument) {
    kvt_instrument_info info{};
    kvt_module_get_instrument(module, instrument, &info);
    playing->instruments.push_back(shown_text(info.name));
  }
}

// A player for `song` starting at `start_frame`, or null after reporting why not.
kvt_player* new_player(Session& session, const Playing& playing, int song,
                       uint64_t start_frame) {
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.song = song;
  config.rate = session.options.rate_hz;
  config.gain_step = session.gain_step;
  config.loops = session.loop_forever ? kLoopForever : session.options.loops;
  kvt_player* player = nullptr;
  const kvt_error code = kvt_player_new(playing.module, &config, &player);
  if (code != KVT_OK) {
    // A form of the mixing loops the environment names and this processor lacks is no
    // file's fault: no file will play.
    const char* form = std::getenv("KORVATUNE_SIMD");
    if (code == KVT_ERROR_ARGUMENT && form != nullptr && *form != '\0') {
      report(session, std::string("korvatune play: KORVATUNE_SIMD=") + form +
                          ": a SIMD form that this processor or build lacks");
      session.no_players = true;
      return nullptr;
    }
    report(session, "korvatune: " + playing.path + ": song " + std::to_string(song) + ": " +
                        kvt_error_text(code));
    return nullptr;
  }
  // A player for ever counts the loop's passes (the status line's "x2") once its loops are set.
  if (session.loop_forever) kvt_player_set_loops(player, kLoopForever);
  if (start_frame > 0) {
    kvt_player_seek(player, start_frame);
    const int64_t end = kvt_player_end_frame(player);
    if (end >= 0 && start_frame >= static_cast<uint64_t>(end)) {
      report(session, "korvatune: " + playing.path + ": --start " + session.options.start_text +
                          " lies at or past the end of song " + std::to_string(song) + " (at " +
                          format_clock(static_cast<uint64_t>(end), session.options.rate_hz) +
                          ")");
      kvt_player_free(player);
      return nullptr;
    }
  }
  return player;
}

void select_song(Playing* playing, int song, uint32_t rate_hz) {
  playing->song = song;
  kvt_module_get_song(playing->module, song, &playing->song_info);
  if (kvt_module_song_length(playing->module, song, rate_hz, &playing->length) != KVT_OK) {
    playing->length = kvt_song_length{KVT_END_UNKNOWN, 0, 0, -1, -1};
  }
}

// Hands the device a new player for `song` (its start being session.start_frame, which is
// then used up). False when it cannot play.
bool start_song(Session& session, Playing& playing, int song) {
  kvt_player* next = new_player(session, playing, song, session.start_frame);
  const uint64_t start = session.start_frame;
  session.start_frame = 0;
  if (next == nullptr) return false;
  kvt_player_free(session.device.swap_player(next, start));
  select_song(&playing, song, session.options.rate_hz);
  return true;
}

// The tracker view's lines around `heard`'s row, and which of them is the row heard; the
// first line names the channels, with their levels.
std::vector<std::string> tracker_view(const Playing& playing, const HeardPosition& heard,
                                      std::size_t columns, std::size_t lines, int* highlight) {
  std::vector<std::string> view;
  std::size_t count = lines > 3 ? lines - 3 : 1;
  if (count > kMaxTrackerRows) count = kMaxTrackerRows;
  int rows = 0;
  if (kvt_module_get_pattern_rows(playing.module, heard.pattern, &rows) != KVT_OK) return view;
  std::size_t channels = tracker_channels(columns, playing.both_effects);
  if (channels > static_cast<std::size_t>(playing.info.num_channels)) {
    channels = static_cast<std::size_t>(playing.info.num_channels);
  }
  std::vector<int> levels(channels, 0);
  for (std::size_t c = 0; c < channels && c < heard.levels.size(); ++c) levels[c] = heard.levels[c];
  view.push_back(tracker_header(levels, playing.muted, playing.both_effects));
  const int first = heard.row - static_cast<int>(count / 2);
  std::vector<kvt_cell> cells(channels);
  for (std::size_t i = 0; i < count; ++i) {
    const int row = first + static_cast<int>(i);
    if (row < 0 || row >= rows) {
      view.emplace_back();
      continue;
    }
    for (std::size_t c = 0; c < channels; ++c) {
      kvt_module_get_cell(playing.module, heard.pattern, row, static_cast<int>(c), &cells[c]);
    }
    if (row == heard.row) *highlight = static_cast<int>(view.size());
    view.push_back(tracker_line(row, cells, playing.both_effects));
  }
  return view;
}

// The instrument list: " 9 name", numbers as wide as the largest, as many as `lines` hold,
// the last line telling how many more there are.
std::vector<std::string> instrument_list(const Playing& playing, std::size_t lines) {
  std::vector<std::string> list;
  const std::size_t count = playing.instruments.size();
  const std::size_t shown = count > lines && lines > 0 ? lines - 1 : count;
  for (std::size_t i = 0; i < shown && i < lines; ++i) {
    const std::string number = std::to_string(i + 1);
    std::string line(std::to_string(count).size() - number.size(), ' ');
    line += number;
    line += ' ';
    line += playing.instruments[i];
    list.push_back(line);
  }
  if (shown < count && lines > 0) {
    std::string more = "(";
    more += std::to_string(count - shown);
    more += " more)";
    list.push_back(more);
  }
  return list;
}

// `left` padded to `width` characters, then `right` cut to `room`.
std::string side_by_side(const std::string& left, std::size_t width, const std::string& right,
                         std::size_t room) {
  std::string line = left;
  if (line.size() < width) line.resize(width, ' ');
  return line + "| " + first_characters(right, room);
}

void draw_status(Session& session, const Playing& playing, const HeardPosition& heard) {
  if (!session.show_status) return;
  // In the background the terminal is the shell's.
  if (!Terminal::owns_output()) {
    session.display.forget();
    return;
  }
  StatusInfo info;
  info.title = shown_text(playing.info.title);
  info.song_name = shown_text(playing.song_info.name);
  info.file_name = shown_text(std::filesystem::path(playing.path).filename().string().c_str());
  info.file_number = session.playlist.index() + 1;
  info.file_count = session.playlist.size();
  info.song = playing.song;
  info.song_count = playing.info.num_songs;
  info.order = heard.order;
  info.num_orders = playing.song_info.num_orders;
  info.pattern = heard.pattern;
  info.num_patterns = playing.info.num_patterns;
  info.row = heard.row;
  info.max_rows = playing.max_rows;
  info.heard_frame = heard.frame;
  info.rate_hz = session.options.rate_hz;
  info.length = playing.length;
  info.end_frame = heard.end_frame;
  if (info.end_frame < 0 && playing.length.kind == KVT_END_STOP && !session.loop_forever) {
    info.end_frame = static_cast<int64_t>(playing.length.frames);  // the tail is not known yet
  }
  // Told to play for ever, a song plays on past its stop: what follows is no tail.
  info.stopped = heard.stopped && !session.loop_forever;
  info.loops_done = heard.loops_done;
  info.gain_step = session.gain_step;
  info.paused = session.paused;
  info.loop_forever = session.loop_forever;
  info.repeat = session.repeat;
  info.muted = playing.muted;

  const std::size_t columns = Terminal::columns();
  const std::size_t terminal_lines = Terminal::lines();
  int highlight = -1;
  std::size_t highlight_columns = 0;
  std::vector<std::string> lines;
  if (session.show_help) {
    for (const char* line : kKeyHelp) {
      std::string cut = line;
      if (cut.size() + 1 > columns) cut.resize(columns > 0 ? columns - 1 : 0);
      lines.push_back(cut);
    }
  } else if (session.options.rows) {
    const bool beside = session.show_instruments && columns > 2 * kInstrumentColumns;
    const std::size_t rows_columns = beside ? columns - kInstrumentColumns : columns;
    lines = tracker_view(playing, heard, rows_columns, terminal_lines, &highlight);
    if (beside) {
      std::size_t width = 0;
      for (const std::string& line : lines) width = std::max(width, line.size());
      const std::vector<std::string> names = instrument_list(playing, lines.size());
      for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i] = side_by_side(lines[i], width + 1, i < names.size() ? names[i] : "",
                                columns - width - 4);
      }
      highlight_columns = width;
    }
  } else if (session.show_instruments) {
    const std::size_t room = terminal_lines > 3 ? terminal_lines - 3 : 1;
    lines = instrument_list(playing, std::min(room, kMaxTrackerRows));
    for (std::string& line : lines) line = first_characters(line, columns > 0 ? columns - 1 : 0);
  }
  lines.push_back(status_line(info, columns));
  session.display.draw(lines, highlight, columns, highlight_columns);
}

// What comes after a song has played out: the same song again, the module's next song, or
// the next file (-1).
int song_after(const Session& session, const Playing& playing) {
  if (session.repeat == Repeat::one) return playing.song;
  if (session.options.all_songs && playing.song + 1 < playing.info.num_songs) {
    return playing.song + 1;
  }
  return -1;
}

// Mutes, unmutes or solos a channel as the key asks.
void channel_key(Session& session, Playing& playing, Key key) {
  const int channel = channel_of(key) - 1;
  const bool solo = session.solo_next;
  session.solo_next = false;
  if (channel >= static_cast<int>(playing.muted.size())) return;
  std::vector<bool>& muted = playing.muted;
  const auto index = static_cast<std::size_t>(channel);
  if (solo) {
    const bool soloed = !muted[index] &&
                        std::count(muted.begin(), muted.end(), false) == 1;
    std::fill(muted.begin(), muted.end(), !soloed);
    muted[index] = false;
  } else {
    muted[index] = !muted[index];
  }
}

// Plays the loaded module until it has been played out or a key or signal moves on.
Outcome play_module(Session& session, Playing& playing) {
  const uint64_t start = session.start_frame;
  kvt_player* player = new_player(session, playing, playing.song, start);
  session.start_frame = 0;
  if (player == nullptr) {
    if (session.no_players) return Outcome::device_failed;
    session.playlist.mark_failed();
    return Outcome::load_failed;
  }
  if (!session.device.is_open()) {
    std::string error;
    if (!session.device.open(session.options.rate_hz, session.options.device, &error)) {
      kvt_player_free(player);
      const std::string& name = session.options.device;
      report(session, "korvatune: cannot open the sound device" +
                          (name.empty() ? std::string() : " '" + name + "'") + ": " + error);
      return Outcome::device_failed;
    }
  }
  session.device.swap_player(player, start);
  session.device.set_paused(session.paused);

  Outcome outcome = Outcome::next_file;
  auto drawn_at = std::chrono::steady_clock::now() - kRedrawInterval;
  bool playing_on = true;
  while (playing_on) {
    const TerminalEvents events = session.terminal.wait(kWaitMs);
    if (events.end_signal != 0) {
      session.end_signal = events.end_signal;
      outcome = Outcome::end_signal;
      break;
    }
    bool redraw = events.redraw;
    if (events.suspend) {
      session.device.set_paused(true);
      session.display.clear(Terminal::columns());
      session.terminal.suspend();
      session.device.set_paused(session.paused);
      redraw = true;
    }
    for (const Key key : events.keys) {
      redraw = true;
      const uint64_t seek_frames = uint64_t{kSeekSeconds} * session.options.rate_hz;
      if (key != Key::solo && channel_of(key) == 0) session.solo_next = false;
      switch (key) {
        case Key::pause:
          session.paused = !session.paused;
          session.device.set_paused(session.paused);
          break;
        case Key::seek_back: {
          const uint64_t heard = session.device.heard().frame;
          session.device.seek(heard > seek_frames ? heard - seek_frames : 0);
          break;
        }
        case Key::seek_forward:
          session.device.seek(session.device.heard().frame + seek_frames);
          break;
        case Key::volume_up:
        case Key::volume_down:
          session.gain_step += key == Key::volume_up ? 1 : -1;
          if (session.gain_step > kGainStepLimit) session.gain_step = kGainStepLimit;
          if (session.gain_step < -kGainStepLimit) session.gain_step = -kGainStepLimit;
          session.device.set_gain_step(session.gain_step);
          break;
        case Key::loop:
          session.loop_forever = !session.loop_forever;
          session.device.set_loops(session.loop_forever ? kLoopForever : session.options.loops);
          break;
        case Key::repeat:
          session.repeat = session.repeat == Repeat::off   ? Repeat::one
                           : session.repeat == Repeat::one ? Repeat::all
                                                           : Repeat::off;
          break;
        case Key::previous_song:
        case Key::next_song: {
          const int song = playing.song + (key == Key::next_song ? 1 : -1);
          if (song >= 0 && song < playing.info.num_songs) start_song(session, playing, song);
          break;
        }
        case Key::solo:
          session.solo_next = true;
          break;
        case Key::unmute_all:
          std::fill(playing.muted.begin(), playing.muted.end(), false);
          break;
        case Key::instruments:
          session.show_instruments = !session.show_instruments;
          break;
        case Key::help:
          session.show_help = !session.show_help;
          break;
        case Key::next_file:
          outcome = Outcome::next_file;
          playing_on = false;
          break;
        case Key::previous_file:
          outcome = Outcome::previous_file;
          playing_on = false;
          break;
        case Key::quit:
          outcome = Outcome::quit;
          playing_on = false;
          break;
        default:
          channel_key(session, playing, key);
          break;
      }
      if (!playing_on) break;
    }
    if (!playing_on) break;
    const HeardPosition heard = session.device.heard();
    if (heard.drained) {
      const int next = song_after(session, playing);
      if (next < 0 || !start_song(session, playing, next)) break;
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (redraw || now - drawn_at >= kRedrawInterval) {
      draw_status(session, playing, heard);
      drawn_at = now;
    }
  }
  kvt_player_free(session.device.swap_player(nullptr, 0));
  return outcome;
}

// Loads and plays the playlist's current file.
Outcome play_file(Session& session) {
  Playing playing;
  playing.path = session.playlist.current();
  kvt_module* module = nullptr;
  const kvt_error code = kvt_module_load_file(playing.path.c_str(), &module);
  if (code != KVT_OK) {
    report(session, load_error_line(playing.path, code));
    session.playlist.mark_failed();
    session.start_frame = 0;
    return Outcome::load_failed;
  }
  playing.module = module;
  kvt_module_get_info(module, &playing.info);
  survey_module(&playing);
  playing.muted.assign(static_cast<std::size_t>(playing.info.num_channels), false);
  Outcome outcome = Outcome::next_file;
  if (session.options.song >= playing.info.num_songs) {
    report(session, "korvatune: " + playing.path + ": no song " +
                        std::to_string(session.options.song) + " (the module has " +
                        std::to_string(playing.info.num_songs) + ")");
    session.playlist.mark_failed();
    session.start_frame = 0;
    outcome = Outcome::load_failed;
  } else {
    select_song(&playing, session.options.song, session.options.rate_hz);
    outcome = play_module(session, playing);
  }
  kvt_module_free(module);
  return outcome;
}

// Plays the whole playlist; returns the exit status, or sets session.end_signal. With
// repeat all the list starts again after its last file, as long as a file of it plays.
int run(Session& session) {
  bool played_in_round = false;
  while (true) {
    if (session.playlist.at_end()) {
      if (session.repeat != Repeat::all || !played_in_round) break;
      session.playlist.restart();
      played_in_round = false;
    }
    const std::size_t index = session.playlist.index();
    const Outcome outcome = play_file(session);
    if (outcome == Outcome::quit || outcome == Outcome::end_signal) break;
    if (outcome == Outcome::device_failed) {
      session.display.clear(Terminal::columns());
      return 1;
    }
    if (outcome != Outcome::load_failed) played_in_round = true;
    if (outcome == Outcome::previous_file) {
      session.playlist.previous();  // the first file starts again
    } else if (outcome == Outcome::load_failed && session.playlist.moving_back() && index > 0) {
      session.playlist.previous();  // a file that fails is passed in the direction of travel
    } else {
      session.playlist.next();
    }
  }
  session.display.clear(Terminal::columns());
  return session.playlist.failures() > 0 ? 1 : 0;
}

// --list-devices: the names of the driver's output devices, one a line, as --device takes
// them, as SDL names them (a driver with only a default output names that one).
int list_devices() {
  std::vector<std::string> names;
  std::string error;
  if (!list_sound_devices(&names, &error)) {
    std::cerr << "korvatune play: cannot start the sound driver: " << error << "\n";
    return 1;
  }
  for (const std::string& name : names) std::cout << name << "\n";
  return 0;
}

}  // namespace

int play_command(int argc, char** argv) {
  PlayOptions options;
  const int parsed = parse_options(argc, argv, &options);
  if (parsed >= 0) return parsed;
  std::string error;
  if (!sound_device_ready(&error)) {
    std::cerr << "korvatune play: " << error << "\n";
    return 1;
  }
  if (options.list_devices) return list_devices();

  Playlist playlist(options.files);
  if (options.shuffle) playlist.shuffle(std::random_device{}());
  int status = 0;
  int end_signal = 0;
  {
    Terminal terminal(true);
    Device device;
    Session session{options,
                    playlist,
                    terminal,
                    device,
                    !options.quiet && isatty(STDOUT_FILENO) != 0,
                    StatusDisplay{},
                    options.gain_step,
                    options.loop_forever,
                    options.repeat,
                    options.start_frame};
    status = run(session);
    end_signal = session.end_signal;
  }
  if (end_signal != 0) {
    // Everything is put back: die of the signal, as the shell expects.
    std::signal(end_signal, SIG_DFL);
    std::raise(end_signal);
  }
  return status;
}
