// korvatune play on a real terminal: tmux runs it in a pane with SDL's dummy driver (which
// plays in real time into nothing); keys are typed with send-keys and the screen read with
// capture-pane. The pane's terminal mode is compared before, during and after.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "module_factory/module_writer.h"
#include "tests/cli/play/library_bytes.h"
#include "tests/cli/run_program.h"

using namespace writer;

namespace {

constexpr auto kPatience = std::chrono::seconds(30);  // longest wait for the screen to change
constexpr auto kPoll = std::chrono::milliseconds(50);

std::string find_tmux() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/tmux";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A module that loops for ever with --loop: `rows` rows, a note on the first, a jump back on
// the last; `songs` songs over the same pattern.
std::vector<uint8_t> looping_module(const std::string& title, int songs) {
  ModuleSpec tune = minimal_module();
  tune.name = title;
  tune.patterns[0].num_rows = 32;
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[0].cell(31, 1) = effect(11, 0);
  tune.songs.clear();
  for (int s = 0; s < songs; ++s) tune.songs.push_back(SongSpec{"", {0}});
  return write_module(tune);
}

// One tmux server of its own, with one pane running `script` under bash with job control, so
// that the player runs in a process group of its own as under an interactive shell.
class TmuxPane {
 public:
  TmuxPane(const std::string& tmux, const std::string& script)
      : tmux_(tmux), socket_(next_socket()) {
    // The server this starts keeps the descriptors it was given: none of the test's pipes.
    start({"-f", "/dev/null", "new-session", "-d", "-x", "120", "-y", "30", "/bin/bash", "-c", "set -m; " + script});
  }
  ~TmuxPane() { run({"kill-server"}); }

  std::string screen() { return run({"capture-pane", "-p", "-t", "0"}).out; }
  std::string screen_with_attributes() { return run({"capture-pane", "-p", "-e", "-t", "0"}).out; }
  void keys(const std::string& key) { run({"send-keys", "-t", "0", key}); }
  void resize(int columns) {
    run({"resize-window", "-t", "0", "-x", std::to_string(columns), "-y", "30"});
  }
  std::string tty() { return trim(run({"display-message", "-p", "-t", "0", "#{pane_tty}"}).out); }

  // Waits until `ready` holds for the screen; false after kPatience.
  template <typename Predicate>
  bool wait_for(Predicate ready) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
      if (ready(screen())) return true;
      std::this_thread::sleep_for(kPoll);
    }
    return false;
  }

 private:
  ProgramResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-L", socket_});
    return run_program(tmux_, args);
  }
  // A server of its own for every pane: one that is still going down keeps its socket.
  static std::string next_socket() {
    static int panes = 0;
    return "korvatune-test-" + std::to_string(getpid()) + "-" + std::to_string(++panes);
  }

  void start(std::vector<std::string> args) {
    args.insert(args.begin(), {tmux_, "-L", socket_});
    std::vector<char*> argv;
    for (std::string& word : args) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    pid_t pid = 0;
    if (posix_spawn(&pid, tmux_.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  std::string tmux_;
  std::string socket_;
};

// The status line of a screen: the last line that shows the volume.
std::string status_of(const std::string& screen) {
  std::stringstream lines(screen);
  std::string line;
  std::string status;
  while (std::getline(lines, line)) {
    if (line.find("  vol ") != std::string::npos) status = line;
  }
  return status;
}

// "order 0/1 pattern 0 row 5  0:01" of a status line.
std::string position_of(const std::string& status) {
  const std::size_t from = status.find("order ");
  const std::size_t to = status.find(" / ", from);
  return from == std::string::npos || to == std::string::npos ? "" : status.substr(from, to - from);
}

// The process whose command line holds `word` (the player, by its scratch directory), or 0.
pid_t process_with(const std::string& word) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = read_file(entry.path().string() + "/cmdline");
    for (char& c : command) {
      if (c == '\0') c = ' ';
    }
    if (command.rfind(built_program("korvatune") + " play", 0) == 0 &&
        command.find(word) != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return 0;
}

// Seconds of the time heard on a status line ("... row 5  1:02 / ..." gives 62), or -1.
int seconds_heard(const std::string& status) {
  const std::size_t slash = status.find(" / ");
  const std::size_t start = status.rfind(' ', slash == std::string::npos ? 0 : slash - 1);
  if (slash == std::string::npos || start == std::string::npos) return -1;
  const std::string clock = status.substr(start + 1, slash - start - 1);
  const std::size_t colon = clock.find(':');
  if (colon == std::string::npos) return -1;
  return std::atoi(clock.c_str()) * 60 + std::atoi(clock.c_str() + colon + 1);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string terminal_mode(const std::string& tty) {
  const ProgramResult result = run_program("/bin/stty", {"-F", tty, "-g"});
  return trim(result.out);
}

class PlayTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KORVATUNE_SOUND_DEVICE) GTEST_SKIP() << "built without sound-device support";
    if (std::string(KORVATUNE_EMULATOR) != "") GTEST_SKIP() << "tmux drives native programs only";
    tmux_ = find_tmux();
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
    write_file(dir_.file("first.kvt"), looping_module("First tune", 2));
    write_file(dir_.file("second.kvt"), looping_module("Second tune", 1));
  }

  // The pane's script: the mode before, the player, the mode after, the player's status.
  // Run as the shell's own job (`as_job`), the player stopped by Ctrl-Z (status 148) is
  // brought back with fg once a line is typed, the mode the shell met noted first. Otherwise
  // it runs in a subshell that notes its status, since a shell whose job dies of SIGINT ends
  // itself the same way.
  std::string script(const std::string& options, bool as_job = false) {
    const std::string d = dir_.file("");
    return script_for("--loop " + options + " " + d + "first.kvt " + d + "second.kvt", as_job);
  }

  // The same for the player's words after "play", as given.
  std::string script_for(const std::string& words, bool as_job = false) {
    const std::string d = dir_.file("");
    const std::string player =
        "SDL_AUDIODRIVER=dummy " + built_program("korvatune") + " play " + words;
    const std::string run =
        as_job ? player + "; s=$?; if [ $s = 148 ]; then stty -g > " + d +
                     "stopped; read line; fg; s=$?; fi; echo $s > " + d + "status.new"
               : "(trap '' INT; " + player + "; echo $? > " + d + "status.new)";
    return "stty -g > " + d + "before; " + run + "; stty -g > " + d + "after; mv " + d +
           "status.new " + d + "status; exec sleep 600";
  }

  // Waits for the script to note the player's exit status.
  std::string exit_status() {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
      if (std::filesystem::exists(dir_.file("status"))) return trim(read_file(dir_.file("status")));
      std::this_thread::sleep_for(kPoll);
    }
    return "(the player did not exit)";
  }

  std::string tmux_;
  ScratchDir dir_;
};

TEST_F(PlayTerminal, StatusLineMovesAndKeysChangeSongAndFileAndQuitRestoresTheMode) {
  TmuxPane pane(tmux_, script(""));
  std::string first_status;
  ASSERT_TRUE(pane.wait_for([&](const std::string& screen) {
    first_status = status_of(screen);
    return contains(first_status, "First tune  file 1/2 first.kvt  song 0/2") &&
           !position_of(first_status).empty();
  })) << pane.screen();
  EXPECT_TRUE(contains(first_status, "vol 16  [loop]")) << first_status;
  EXPECT_NE(terminal_mode(pane.tty()), trim(read_file(dir_.file("before")))) << "not in raw mode";

  EXPECT_TRUE(pane.wait_for([&](const std::string& screen) {
    const std::string position = position_of(status_of(screen));
    return !position.empty() && position != position_of(first_status);
  })) << "the position stands at " << first_status;

  pane.keys("]");
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "First tune  file 1/2 first.kvt  song 1/2");
  })) << pane.screen();

  pane.keys("Up");
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "vol 17");
  })) << pane.screen();

  pane.keys("n");
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "Second tune  file 2/2 second.kvt  song 0/1");
  })) << pane.screen();

  pane.keys("q");
  EXPECT_EQ(exit_status(), "0");
  EXPECT_EQ(read_file(dir_.file("after")), read_file(dir_.file("before")));
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) { return status_of(screen).empty(); }))
      << "the status line stayed on the screen: " << pane.screen();
}

TEST_F(PlayTerminal, KeysSeekPauseStopTheLoopAndGoBackAFile) {
  TmuxPane pane(tmux_, script(""));
  ASSERT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "First tune  file 1/2 first.kvt") &&
           seconds_heard(status_of(screen)) >= 0;
  })) << pane.screen();

  pane.keys("Right");
  pane.keys("Right");
  int heard = -1;
  EXPECT_TRUE(pane.wait_for([&](const std::string& screen) {
    heard = seconds_heard(status_of(screen));
    return heard >= 20;
  })) << pane.screen();
  pane.keys("Left");
  EXPECT_TRUE(pane.wait_for([&](const std::string& screen) {
    const int back = seconds_heard(status_of(screen));
    return back >= 0 && back < heard - 5;
  })) << pane.screen();

  pane.keys("Space");
  std::string paused;
  ASSERT_TRUE(pane.wait_for([&](const std::string& screen) {
    paused = status_of(screen);
    return contains(paused, "[paused]");
  })) << pane.screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(position_of(status_of(pane.screen())), position_of(paused)) << "moved while paused";
  pane.keys("Space");
  EXPECT_TRUE(pane.wait_for([&](const std::string& screen) {
    const std::string status = status_of(screen);
    return !contains(status, "[paused]") && position_of(status) != position_of(paused);
  })) << pane.screen();

  // Past its first pass (3.84 s) a song told to stop looping ends at once: the next plays.
  pane.keys("l");
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "Second tune  file 2/2 second.kvt") &&
           !contains(status_of(screen), "[loop]");
  })) << pane.screen();
  pane.keys("l");
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "Second tune  file 2/2 second.kvt") &&
           contains(status_of(screen), "[loop]");
  })) << pane.screen();
  pane.keys("p");
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "First tune  file 1/2 first.kvt");
  })) << pane.screen();
  pane.keys("q");
  EXPECT_EQ(exit_status(), "0");
}

TEST_F(PlayTerminal, RowsShowThePatternWithTheRowHeardHighlighted) {
  TmuxPane pane(tmux_, script("--rows"));
  // The reverse-video line (capture-pane -e keeps the attributes) is the status line's row.
  const auto highlight_is_row_heard = [](const std::string& screen) {
    const std::size_t reverse = screen.find("\x1b[7m");
    const std::size_t at = status_of(screen).find(" row ");
    if (reverse == std::string::npos || at == std::string::npos) return false;
    const int status_row = std::atoi(status_of(screen).c_str() + at + 5);
    return std::atoi(screen.c_str() + reverse + 4) == status_row;
  };
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(screen, "  0 C-4 01 ....|... .. ....|... .. ....|... .. ....\n");
  })) << pane.screen();
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(screen, " 31 ... .. ....|... .. 0B00|... .. ....|... .. ....\n");
  })) << pane.screen();
  EXPECT_TRUE(pane.wait_for([&](const std::string&) {
    return highlight_is_row_heard(pane.screen_with_attributes());
  })) << pane.screen_with_attributes();
  pane.keys("q");
  EXPECT_EQ(exit_status(), "0");
  EXPECT_EQ(read_file(dir_.file("after")), read_file(dir_.file("before")));
}

TEST_F(PlayTerminal, ResizeRedrawsTheStatusLineToTheNewWidth) {
  TmuxPane pane(tmux_, script(""));
  std::string wide;
  ASSERT_TRUE(pane.wait_for([&](const std::string& screen) {
    wide = status_of(screen);
    return contains(wide, "First tune");
  })) << pane.screen();
  ASSERT_GT(wide.size(), 70u);
  pane.resize(60);
  // The title, the row and the time stay; the line ends before the last column, on one line
  // (capture-pane drops the spaces at its end).
  EXPECT_TRUE(pane.wait_for([&](const std::string& screen) {
    const std::string narrow = status_of(screen);
    return contains(narrow, "First tune  ") && contains(narrow, " row ") &&
           narrow.size() <= 59 && narrow.size() < wide.size() &&
           screen.find("First tune") == screen.rfind("First tune");
  })) << pane.screen();
  pane.keys("q");
  EXPECT_EQ(exit_status(), "0");
}

// The status line with the row and the time heard written as '#' (they depend on when the
// line was read).
std::string without_position(const std::string& status) {
  const std::regex row("row +[0-9]+");
  const std::regex heard("[0-9]+:[0-9][0-9] / ");
  return std::regex_replace(std::regex_replace(status, row, "row #"), heard, "#:## / ");
}

TEST_F(PlayTerminal, StatusLineAtEachWidthKeepsTimeVolumeAndFlagsWhole) {
  TmuxPane pane(tmux_, script(""));
  ASSERT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "First tune");
  })) << pane.screen();
  pane.keys("Space");
  ASSERT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "[paused]");
  })) << pane.screen();
  // The least useful fields give way first; no field is ever cut.
  const struct {
    int columns;
    const char* line;
  } widths[] = {
      {200, "First tune  file 1/2 first.kvt  song 0/2  order 0/1 pattern 0 row #  #:## / 0:03"
            "  vol 16  [loop] [paused]"},
      {100, "First tune  file 1/2 first.kvt  song 0/2  order 0/1 row #  #:## / 0:03  vol 16"
            "  [loop] [paused]"},
      {80, "First tune  song 0/2  order 0/1 row #  #:## / 0:03  vol 16  [loop] [paused]"},
      {60, "First tune  row #  #:## / 0:03  vol 16  [loop] [paused]"},
      {40, "#:## / 0:03  vol 16  [loop] [paused]"},
  };
  for (const auto& width : widths) {
    pane.resize(width.columns);
    std::string status;
    EXPECT_TRUE(pane.wait_for([&](const std::string& screen) {
      status = status_of(screen);
      return without_position(status) == width.line;
    })) << width.columns << " columns: " << status;
    EXPECT_LT(status.size(), static_cast<std::size_t>(width.columns));
  }
  pane.keys("q");
  EXPECT_EQ(exit_status(), "0");
}

TEST_F(PlayTerminal, BackgroundPlayerDrawsNothingAndTakesTheKeysAfterFg) {
  // An interactive shell: the player started with & runs in the background until fg.
  const std::string d = dir_.file("");
  TmuxPane pane(tmux_, "PS1='ready$ ' exec /bin/bash --norc --noprofile -i");
  ASSERT_TRUE(pane.wait_for([](const std::string& screen) { return contains(screen, "ready$"); }))
      << pane.screen();
  pane.keys("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + d + "device.raw " +
            built_program("korvatune") + " play --loop " + d + "first.kvt " + d +
            "second.kvt &");
  pane.keys("Enter");
  // The disk driver plays in real time: a second of sound has gone out, with the status line
  // due five times a second, before the screen is read.
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  const auto bytes_played = [&] {
    std::error_code missing;
    const auto size = std::filesystem::file_size(d + "device.raw", missing);
    return missing ? std::uintmax_t{0} : size;
  };
  while (bytes_played() < 44100 * 4 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(kPoll);
  }
  ASSERT_TRUE(std::filesystem::exists(d + "device.raw")) << pane.screen();
  EXPECT_EQ(status_of(pane.screen()), "") << "drawn while in the background: " << pane.screen();

  pane.keys("fg");
  pane.keys("Enter");
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "First tune  file 1/2 first.kvt  song 0/2");
  })) << pane.screen();
  pane.keys("]");
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "First tune  file 1/2 first.kvt  song 1/2");
  })) << "the keys do not reach the player: " << pane.screen();
  // Back at the prompt, the shell shows one more of them.
  const auto prompts = [](const std::string& screen) {
    std::size_t count = 0;
    for (std::size_t at = screen.find("ready$"); at != std::string::npos;
         at = screen.find("ready$", at + 1)) {
      ++count;
    }
    return count;
  };
  const std::size_t prompts_before = prompts(pane.screen());
  pane.keys("q");
  EXPECT_TRUE(pane.wait_for([&](const std::string& screen) {
    return status_of(screen).empty() && prompts(screen) > prompts_before;
  })) << pane.screen();
  pane.keys("echo \"status $?\"");
  pane.keys("Enter");
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(screen, "\nstatus 0\n");
  })) << pane.screen();
}

// A module whose pattern shows the view's details: a cell with two effects on channel 3, a
// named instrument.
std::vector<uint8_t> detailed_module() {
  ModuleSpec tune = minimal_module();
  tune.name = "Detailed tune";
  tune.songs[0].name = "Opening";
  tune.instruments[0].name = "Lead synth";
  tune.patterns[0].num_rows = 32;
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[0].cell(1, 2) = effect(12, 0x07, 14, 0xD2);
  tune.patterns[0].cell(31, 1) = effect(11, 0);
  return write_module(tune);
}

TEST_F(PlayTerminal, RowsShowBothEffectsAndTheInstrumentKeyListsTheNames) {
  write_file(dir_.file("detailed.kvt"), detailed_module());
  TmuxPane pane(tmux_, script_for("--loop --rows " + dir_.file("detailed.kvt")));
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(screen, "  1 ... .. .... ....|... .. .... ....|... .. 0C07 0ED2|");
  })) << pane.screen();
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(screen, "     1 ") && contains(screen, "| 2 ") && contains(screen, "| 3 ");
  })) << "no channel header: " << pane.screen();
  EXPECT_FALSE(contains(pane.screen(), "Lead synth"));
  pane.keys("i");
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(screen, "| 1 Lead synth") && contains(screen, "0C07 0ED2");
  })) << pane.screen();
  pane.keys("i");
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return !contains(screen, "Lead synth") && contains(screen, "0C07 0ED2");
  })) << pane.screen();
  pane.keys("q");
  EXPECT_EQ(exit_status(), "0");
}

TEST_F(PlayTerminal, ChannelKeysMuteAndSoloShownInTheStatusLineAndTheRows) {
  write_file(dir_.file("detailed.kvt"), detailed_module());
  TmuxPane pane(tmux_, script_for("--loop --rows " + dir_.file("detailed.kvt")));
  ASSERT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "Detailed tune - Opening  file 1/1 detailed.kvt") &&
           !contains(screen, "muted");
  })) << pane.screen();
  const struct {
    const char* keys;
    const char* flag;     // in the status line; "" none
    const char* header;   // the channel header's cells that read "muted"
  } steps[] = {
      {"2", "[mute 2]", "| 2 muted"},
      {"4", "[mute 2,4]", "| 4 muted"},
      {"2", "[mute 4]", "| 4 muted"},
      {"s1", "[solo 1]", "| 2 muted"},
      {"s1", "", ""},
      {"3u", "", ""},
  };
  for (const auto& step : steps) {
    for (const char* key = step.keys; *key != '\0'; ++key) pane.keys(std::string(1, *key));
    EXPECT_TRUE(pane.wait_for([&](const std::string& screen) {
      const std::string status = status_of(screen);
      if (*step.flag == '\0') return !contains(status, "[mute") && !contains(status, "[solo") &&
                                      !contains(screen, "muted");
      return contains(status, std::string("vol 16  [loop] ") + step.flag) &&
             contains(screen, step.header);
    })) << "after " << step.keys << ": " << pane.screen();
  }
  pane.keys("q");
  EXPECT_EQ(exit_status(), "0");
}

TEST_F(PlayTerminal, LoopKeyPastTheLoopPointFinishesThePassAndFades) {
  // A song that loops for ever: 16 rows a pass (1.92 s), the jump back on the row before the
  // last (a jump on the last row of the last order would end the song).
  ModuleSpec tune = minimal_module();
  tune.name = "Looping tune";
  tune.instruments[0].loop_length = 64;
  tune.instruments[0].flags = 1;
  tune.samples[0] = sample16(std::vector<int32_t>(64, 9000));
  tune.patterns[0].num_rows = 17;
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[0].cell(8, 0) = play(4, 7, 1);
  tune.patterns[0].cell(15, 1) = effect(11, 0);
  const std::string module = dir_.file("looping.kvt");
  write_file(module, write_module(tune));
  const std::string device = dir_.file("device.raw");
  const std::string d = dir_.file("");
  TmuxPane pane(tmux_, "stty -g > " + d + "before; (SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" +
                           device + " " + built_program("korvatune") + " play --loop " + module +
                           "; echo $? > " + d + "status.new); mv " + d + "status.new " + d +
                           "status; exec sleep 600");
  // Past the loop point (1.92 s), in a later pass.
  ASSERT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "Looping tune") && seconds_heard(status_of(screen)) >= 3;
  })) << pane.screen();
  pane.keys("l");
  EXPECT_EQ(exit_status(), "0");
  // The pass playing when l came is finished and faded: the output is that of a player made
  // to loop as many times as it had.
  const std::string played = read_file(device);
  const std::size_t sound = played.find_first_not_of('\0');
  ASSERT_NE(sound, std::string::npos);
  const std::size_t sound_end = played.find_last_not_of('\0') + 1;
  int matches = 0;
  for (int loops = 1; loops <= 12; ++loops) {
    const std::string expected = library_bytes(module, 0, loops);
    const std::size_t first = expected.find_first_not_of('\0');
    const std::size_t last = expected.find_last_not_of('\0') + 1;
    if (sound >= first && sound_end - sound == last - first &&
        played.compare(sound, last - first, expected, first, last - first) == 0) {
      ++matches;
    }
  }
  EXPECT_EQ(matches, 1) << "the output is no whole number of passes and a fade ("
                        << (sound_end - sound) / 4 << " frames of sound)";
}

TEST_F(PlayTerminal, HelpKeyListsTheKeysUntilPressedAgain) {
  TmuxPane pane(tmux_, script(""));
  ASSERT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "First tune");
  })) << pane.screen();
  for (const char* key : {"?", "h"}) {
    pane.keys(key);
    EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
      return contains(screen, "space  pause or resume") && contains(screen, "q  quit") &&
             contains(status_of(screen), "First tune");
    })) << key << ": " << pane.screen();
    pane.keys(key);
    EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
      return !contains(screen, "pause or resume") && contains(status_of(screen), "First tune");
    })) << key << ": " << pane.screen();
  }
  pane.keys("q");
  EXPECT_EQ(exit_status(), "0");
}

TEST_F(PlayTerminal, RepeatKeyCyclesAndRepeatOnePlaysTheSongAgain) {
  // first.kvt stops at 0:03 and rings out; told to repeat it, the player starts it again.
  const std::string d = dir_.file("");
  TmuxPane pane(tmux_, script_for("--repeat one " + d + "first.kvt " + d + "second.kvt"));
  int latest = -1;
  ASSERT_TRUE(pane.wait_for([&](const std::string& screen) {
    latest = seconds_heard(status_of(screen));
    return contains(status_of(screen), "[repeat one]") && latest >= 3;
  })) << pane.screen();
  EXPECT_TRUE(pane.wait_for([&](const std::string& screen) {
    const std::string status = status_of(screen);
    return contains(status, "First tune  file 1/2 first.kvt") && seconds_heard(status) == 0;
  })) << pane.screen();
  pane.keys("r");
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "[repeat all]");
  })) << pane.screen();
  pane.keys("r");
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    const std::string status = status_of(screen);
    return contains(status, "vol 16") && !contains(status, "[repeat");
  })) << pane.screen();
  pane.keys("q");
  EXPECT_EQ(exit_status(), "0");
}

TEST_F(PlayTerminal, TailOfAStoppedSongShowsAsSuchAtItsLength) {
  // A looped sample rings on after the song's stop at 0:03.
  ModuleSpec tune = minimal_module();
  tune.name = "Ringing tune";
  tune.instruments[0].loop_start = 0;
  tune.instruments[0].loop_length = 64;
  tune.instruments[0].flags = 1;
  tune.samples[0] = sample16(std::vector<int32_t>(64, 12000));
  tune.patterns[0].num_rows = 32;
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[0].cell(31, 1) = effect(11, 0);
  write_file(dir_.file("ringing.kvt"), write_module(tune));
  TmuxPane pane(tmux_, script_for(dir_.file("ringing.kvt")));
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "Ringing tune") && contains(status_of(screen), "[tail]") &&
           contains(status_of(screen), "0:03 / 0:03");
  })) << pane.screen();
  pane.keys("q");
  EXPECT_EQ(exit_status(), "0");
}

TEST_F(PlayTerminal, CtrlCRestoresTheModeAndEndsBySignal) {
  TmuxPane pane(tmux_, script(""));
  ASSERT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "First tune");
  })) << pane.screen();
  pane.keys("C-c");
  EXPECT_EQ(exit_status(), std::to_string(128 + SIGINT));
  EXPECT_EQ(read_file(dir_.file("after")), read_file(dir_.file("before")));
}

TEST_F(PlayTerminal, SigtermRestoresTheModeAndEndsBySignal) {
  TmuxPane pane(tmux_, script(""));
  ASSERT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "First tune");
  })) << pane.screen();
  const pid_t player = process_with(dir_.file("first.kvt"));
  ASSERT_GT(player, 0);
  kill(player, SIGTERM);
  EXPECT_EQ(exit_status(), std::to_string(128 + SIGTERM));
  EXPECT_EQ(read_file(dir_.file("after")), read_file(dir_.file("before")));
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) { return status_of(screen).empty(); }))
      << "the status line stayed on the screen: " << pane.screen();
}

TEST_F(PlayTerminal, CtrlZStopsWithTheModeRestoredAndFgContinuesInRawMode) {
  TmuxPane pane(tmux_, script("", true));
  ASSERT_TRUE(pane.wait_for([](const std::string& screen) {
    return contains(status_of(screen), "First tune");
  })) << pane.screen();
  const std::string before = trim(read_file(dir_.file("before")));
  const std::string tty = pane.tty();
  ASSERT_NE(terminal_mode(tty), before);

  pane.keys("C-z");
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  // The shell creates the file before it writes the mode into it.
  while (trim(read_file(dir_.file("stopped"))).empty() &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(kPoll);
  }
  EXPECT_EQ(trim(read_file(dir_.file("stopped"))), before) << "the shell met the raw mode";
  EXPECT_EQ(terminal_mode(tty), before);
  EXPECT_TRUE(pane.wait_for([](const std::string& screen) { return status_of(screen).empty(); }))
      << "the status line stayed while stopped: " << pane.screen();

  pane.keys("Enter");  // the script's fg
  std::string resumed;
  EXPECT_TRUE(pane.wait_for([&](const std::string& screen) {
    resumed = status_of(screen);
    return contains(resumed, "First tune");
  })) << pane.screen();
  EXPECT_TRUE(pane.wait_for([&](const std::string& screen) {
    return position_of(status_of(screen)) != position_of(resumed);
  })) << "the position stands at " << resumed;
  EXPECT_NE(terminal_mode(tty), before) << "raw mode not set again";

  pane.keys("q");
  EXPECT_EQ(exit_status(), "0");
  EXPECT_EQ(trim(read_file(dir_.file("after"))), before);
}

}  // namespace
