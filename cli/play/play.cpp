// korvatune play: the playlist loop. Each file is loaded, its song handed to the device as a
// library player, and the main thread waits for keys and signals, redrawing the status line a
// few times a second, until the device has played the song out or a key moves on.
#include "cli/play/play.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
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
    "usage: korvatune play FILE... [--song N] [--loops N | --loop] [--volume STEP]\n"
    "                      [--start TIME] [--rate HZ] [--shuffle] [--rows] [--quiet]\n"
    "\n"
    "Plays the modules through the sound device (SDL2: PulseAudio, PipeWire or ALSA), one\n"
    "after another, as signed 16-bit stereo, frame for frame what 'korvatune render' writes\n"
    "with 4096-frame requests. A file that does not load is reported and the next one plays.\n"
    "\n"
    "  --song N        the song to play, numbered from 0 (default 0)\n"
    "  --loops N       extra passes of a song that loops, 0..65535 (default 0); after the\n"
    "                  last pass it fades out over 3 seconds\n"
    "  --loop          a song that loops plays for ever\n"
    "  --volume STEP   master gain in steps of about 1 dB, -1000..1000 (default 16)\n"
    "  --start TIME    start each song at TIME, mm:ss or seconds (\"1:30\", \"90\", \"2.5\")\n"
    "  --rate HZ       mixing and device rate, 8000..192000 (default 44100)\n"
    "  --shuffle       play the files in a random order\n"
    "  --rows          show the pattern playing above the status line\n"
    "  -q, --quiet     no status line\n"
    "  --help          show this text\n"
    "\n"
    "On a terminal a status line shows the title, file, song, order, pattern and row, the\n"
    "time heard and the song's length (and where it loops back to), the volume and the\n"
    "pause state. Keys:\n"
    "  space           pause or resume\n"
    "  left, right     10 seconds back or forward\n"
    "  up, down        volume up or down one step\n"
    "  n, p            next or previous file\n"
    "  [, ]            previous or next song of the module\n"
    "  l               loop the song for ever, or not\n"
    "  q               quit\n"
    "Ctrl-Z suspends the player with the terminal put back; 'fg' resumes it.\n"
    "\n"
    "The device is SDL's choice; SDL_AUDIODRIVER names another (\"disk\" writes the frames\n"
    "to the file SDL_DISKAUDIOFILE).\n"
    "\n"
    "Exit status: 0, 1 when a file did not load or the sound device could not be used,\n"
    "2 on a usage error.\n";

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

struct PlayOptions {
  std::vector<std::string> files;           // FILE..., in the order given
  int song = 0;                             // --song
  int loops = 0;                            // --loops
  bool loop_forever = false;                // --loop
  int32_t gain_step = kDefaultGainStep;     // --volume
  uint32_t rate_hz = kDefaultRate;          // --rate
  const char* start_text = nullptr;         // --start, as given
  uint64_t start_frame = 0;                 // --start in frames at rate_hz
  bool shuffle = false;                     // --shuffle
  bool rows = false;                        // --rows
  bool quiet = false;                       // --quiet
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
    } else if (arg == "--rows") {
      options->rows = true;
    } else if (arg == "--song" || arg == "--loops" || arg == "--volume" || arg == "--start" ||
               arg == "--rate") {
      if (a + 1 == argc) return usage_error(arg + " needs a value");
      const char* value = argv[++a];
      uint64_t number = 0;
      if (arg == "--song") {
        if (!parse_unsigned(value, kMaxSong, &number)) {
          return usage_error("--song takes a song number from 0 to 254");
        }
        options->song = static_cast<int>(number);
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
      } else {
        options->start_text = value;
      }
    } else {
      return usage_error("unknown option '" + arg + "'");
    }
  }
  if (options->files.empty()) return usage_error("no FILE given");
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
  device_failed,  // the sound device could not be opened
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
  bool paused = false;           // space toggles it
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

// The module being played and what the status line needs of it.
struct Playing {
  const kvt_module* module = nullptr;
  std::string path;
  kvt_module_info info{};
  int song = 0;
  kvt_song_info song_info{};
  kvt_song_length length{};
};

// A player for `song`, or null after reporting why not.
kvt_player* new_player(Session& session, const Playing& playing, int song) {
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.song = song;
  config.rate = session.options.rate_hz;
  config.gain_step = session.gain_step;
  config.loops = session.loop_forever ? kLoopForever : session.options.loops;
  kvt_player* player = nullptr;
  const kvt_error code = kvt_player_new(playing.module, &config, &player);
  if (code != KVT_OK) {
    report(session, "korvatune: " + playing.path + ": song " + std::to_string(song) + ": " +
                        kvt_error_text(code));
    return nullptr;
  }
  // A player for ever counts the loop's passes (the status line's "x2") once its loops are set.
  if (session.loop_forever) kvt_player_set_loops(player, kLoopForever);
  if (session.options.start_frame > 0) kvt_player_seek(player, session.options.start_frame);
  return player;
}

void select_song(Playing* playing, int song, uint32_t rate_hz) {
  playing->song = song;
  kvt_module_get_song(playing->module, song, &playing->song_info);
  if (kvt_module_song_length(playing->module, song, rate_hz, &playing->length) != KVT_OK) {
    playing->length = kvt_song_length{KVT_END_UNKNOWN, 0, 0, -1, -1};
  }
}

// The tracker view's lines around `heard`'s row, and which of them is the row heard.
std::vector<std::string> tracker_view(const Playing& playing, const HeardPosition& heard,
                                      std::size_t columns, std::size_t lines, int* highlight) {
  std::vector<std::string> view;
  std::size_t count = lines > 2 ? lines - 2 : 1;
  if (count > kMaxTrackerRows) count = kMaxTrackerRows;
  int rows = 0;
  if (kvt_module_get_pattern_rows(playing.module, heard.pattern, &rows) != KVT_OK) return view;
  std::size_t channels = tracker_channels(columns);
  if (channels > static_cast<std::size_t>(playing.info.num_channels)) {
    channels = static_cast<std::size_t>(playing.info.num_channels);
  }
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
    if (row == heard.row) *highlight = static_cast<int>(i);
    view.push_back(tracker_line(row, cells));
  }
  return view;
}

void draw_status(Session& session, const Playing& playing, const HeardPosition& heard) {
  if (!session.show_status) return;
  StatusInfo info;
  info.title = playing.info.title != nullptr && playing.info.title[0] != '\0'
                   ? playing.info.title
                   : playing.path;
  info.file_number = session.playlist.index() + 1;
  info.file_count = session.playlist.size();
  info.song = playing.song;
  info.song_count = playing.info.num_songs;
  info.order = heard.order;
  info.num_orders = playing.song_info.num_orders;
  info.pattern = heard.pattern;
  info.row = heard.row;
  info.heard_frame = heard.frame;
  info.rate_hz = session.options.rate_hz;
  info.length = playing.length;
  info.loops_done = heard.loops_done;
  info.gain_step = session.gain_step;
  info.paused = session.paused;
  info.loop_forever = session.loop_forever;

  const std::size_t columns = Terminal::columns();
  int highlight = -1;
  std::vector<std::string> lines;
  if (session.options.rows) {
    lines = tracker_view(playing, heard, columns, Terminal::lines(), &highlight);
  }
  lines.push_back(status_line(info, columns));
  session.display.draw(lines, highlight, columns);
}

// Plays the loaded module until it has been played out or a key or signal moves on.
Outcome play_module(Session& session, Playing& playing) {
  kvt_player* player = new_player(session, playing, playing.song);
  if (player == nullptr) {
    session.playlist.mark_failed();
    return Outcome::load_failed;
  }
  if (!session.device.is_open()) {
    std::string error;
    if (!session.device.open(session.options.rate_hz, &error)) {
      kvt_player_free(player);
      report(session, "korvatune: cannot open the sound device: " + error);
      return Outcome::device_failed;
    }
  }
  session.device.swap_player(player, session.options.start_frame);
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
        case Key::previous_song:
        case Key::next_song: {
          const int song = playing.song + (key == Key::next_song ? 1 : -1);
          if (song < 0 || song >= playing.info.num_songs) break;
          kvt_player* next = new_player(session, playing, song);
          if (next == nullptr) break;
          kvt_player_free(session.device.swap_player(next, session.options.start_frame));
          select_song(&playing, song, session.options.rate_hz);
          break;
        }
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
      }
      if (!playing_on) break;
    }
    if (!playing_on) break;
    const HeardPosition heard = session.device.heard();
    if (heard.drained) break;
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
    return Outcome::load_failed;
  }
  playing.module = module;
  kvt_module_get_info(module, &playing.info);
  Outcome outcome = Outcome::next_file;
  if (session.options.song >= playing.info.num_songs) {
    report(session, "korvatune: " + playing.path + ": no song " +
                        std::to_string(session.options.song) + " (the module has " +
                        std::to_string(playing.info.num_songs) + ")");
    session.playlist.mark_failed();
    outcome = Outcome::load_failed;
  } else {
    select_song(&playing, session.options.song, session.options.rate_hz);
    outcome = play_module(session, playing);
  }
  kvt_module_free(module);
  return outcome;
}

// Plays the whole playlist; returns the exit status, or sets session.end_signal.
int run(Session& session) {
  while (!session.playlist.at_end()) {
    const std::size_t index = session.playlist.index();
    const Outcome outcome = play_file(session);
    if (outcome == Outcome::quit || outcome == Outcome::end_signal) break;
    if (outcome == Outcome::device_failed) {
      session.display.clear(Terminal::columns());
      return 1;
    }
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

}  // namespace

int play_command(int argc, char** argv) {
  PlayOptions options;
  const int parsed = parse_options(argc, argv, &options);
  if (parsed >= 0) return parsed;
  if (!kHaveSoundDevice) {
    std::cerr << "korvatune play: this korvatune was built without sound-device support "
                 "(SDL2 was not found)\n";
    return 1;
  }

  Playlist playlist(options.files);
  if (options.shuffle) playlist.shuffle(std::random_device{}());
  int status = 0;
  int end_signal = 0;
  {
    Terminal terminal(true);
    Device device;
    Session session{options, playlist, terminal, device,
                    !options.quiet && isatty(STDOUT_FILENO) != 0, StatusDisplay{},
                    options.gain_step, options.loop_forever};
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
