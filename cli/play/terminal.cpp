// Raw mode, keys and signals for the player. The signal handlers only note what came and
// write one byte to a pipe that wakes the player's wait; everything else happens there.
#include "cli/play/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

constexpr std::size_t kDefaultColumns = 80;
constexpr std::size_t kDefaultLines = 24;
constexpr char kEscape = '\x1b';

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kTerminalSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};

// Signal handlers are process-wide, and so is what they note.
volatile sig_atomic_t g_end_signal = 0;
volatile sig_atomic_t g_suspend = 0;
volatile sig_atomic_t g_redraw = 0;
int g_wake_pipe[2] = {-1, -1};
struct sigaction g_saved_actions[NSIG];

void note_signal(int signal_number) {
  const int saved_errno = errno;
  if (signal_number == SIGTSTP) {
    g_suspend = 1;
  } else if (signal_number == SIGCONT || signal_number == SIGWINCH) {
    g_redraw = 1;
  } else {
    g_end_signal = signal_number;
  }
  const char byte = 0;
  if (g_wake_pipe[1] >= 0) (void)!write(g_wake_pipe[1], &byte, 1);
  errno = saved_errno;
}

void catch_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, &g_saved_actions[signal_number]);
}

void release_signal(int signal_number) {
  sigaction(signal_number, &g_saved_actions[signal_number], nullptr);
}

void drain_wake_pipe() {
  char bytes[64];
  while (read(g_wake_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// The key of a complete escape sequence ESC [ X or ESC O X, or false for one that is no key.
bool arrow_key(char final_byte, Key* key) {
  switch (final_byte) {
    case 'A': *key = Key::volume_up; return true;
    case 'B': *key = Key::volume_down; return true;
    case 'C': *key = Key::seek_forward; return true;
    case 'D': *key = Key::seek_back; return true;
    default: return false;
  }
}

bool plain_key(char byte, Key* key) {
  switch (byte) {
    case ' ': *key = Key::pause; return true;
    case 'n': case 'N': *key = Key::next_file; return true;
    case 'p': case 'P': *key = Key::previous_file; return true;
    case '[': *key = Key::previous_song; return true;
    case ']': *key = Key::next_song; return true;
    case 'l': case 'L': *key = Key::loop; return true;
    case 'r': case 'R': *key = Key::repeat; return true;
    case 'i': case 'I': *key = Key::instruments; return true;
    case '?': case 'h': case 'H': *key = Key::help; return true;
    case 'q': case 'Q': *key = Key::quit; return true;
    default: break;
  }
  return false;
}

}  // namespace

int channel_of(Key key) {
  const int offset = static_cast<int>(key) - static_cast<int>(Key::channel_1);
  return key >= Key::channel_1 && key <= Key::channel_10 ? offset + 1 : 0;
}

void decode_keys(std::string* pending, std::vector<Key>* keys) {
  std::size_t at = 0;
  const std::string& bytes = *pending;
  while (at < bytes.size()) {
    Key key;
    if (bytes[at] != kEscape) {
      if (plain_key(bytes[at], &key)) keys->push_back(key);
      ++at;
      continue;
    }
    if (at + 1 == bytes.size()) break;  // a lone escape so far: wait for what follows
    const char introducer = bytes[at + 1];
    if (introducer != '[' && introducer != 'O') {
      ++at;  // escape followed by a plain byte (Alt+key): the byte is read on its own
      continue;
    }
    // CSI parameters and intermediates run up to a final byte in 0x40..0x7E.
    std::size_t end = at + 2;
    while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
    if (end == bytes.size()) break;  // cut short
    // Only the bare arrows are keys; modified ones (ESC [ 1 ; 5 C) are not.
    if (end == at + 2 && arrow_key(bytes[end], &key)) keys->push_back(key);
    at = end + 1;
  }
  pending->erase(0, at);
}

Terminal::Terminal(bool keys) : keys_(keys && isatty(STDIN_FILENO) != 0) {
  if (pipe(g_wake_pipe) == 0) {
    for (const int end : g_wake_pipe) {
      fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
      fcntl(end, F_SETFD, FD_CLOEXEC);
    }
  }
  for (const int signal_number : kEndSignals) catch_signal(signal_number);
  if (keys_) {
    for (const int signal_number : kTerminalSignals) catch_signal(signal_number);
    saved_ = tcgetattr(STDIN_FILENO, &original_) == 0;
    enter_raw();
  }
}

Terminal::~Terminal() {
  restore();
  if (keys_) {
    for (const int signal_number : kTerminalSignals) release_signal(signal_number);
  }
  for (const int signal_number : kEndSignals) release_signal(signal_number);
  for (int& end : g_wake_pipe) {
    if (end >= 0) close(end);
    end = -1;
  }
}

void Terminal::enter_raw() {
  // A player started in the background leaves the terminal alone until it is brought forward.
  if (!saved_ || !in_foreground()) return;
  struct termios raw = original_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0;
}

void Terminal::restore() {
  if (raw_) {
    // A process in the background that sets the mode is stopped by SIGTTOU unless it blocks
    // the signal; the mode must come back even then.
    sigset_t ttou;
    sigset_t before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &original_);
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  raw_ = false;
}

TerminalEvents Terminal::wait(int timeout_ms) {
  TerminalEvents events;
  if (keys_ && !raw_ && in_foreground()) {
    enter_raw();
    events.redraw = raw_;
  }
  pollfd fds[2] = {{g_wake_pipe[0], POLLIN, 0}, {-1, POLLIN, 0}};
  if (raw_ && reading_) fds[1].fd = STDIN_FILENO;
  if (poll(fds, 2, timeout_ms) > 0) {
    if (fds[0].revents != 0) drain_wake_pipe();
    if (fds[1].revents & POLLIN) {
      char bytes[64];
      const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
      if (got > 0) {
        pending_.append(bytes, static_cast<std::size_t>(got));
        decode_keys(&pending_, &events.keys);
      } else if (got == 0 || errno != EINTR) {
        reading_ = false;  // the terminal went away: no more keys
      }
    } else if (fds[1].revents != 0) {
      reading_ = false;
    }
  } else if (!pending_.empty()) {
    pending_.clear();  // an escape with nothing after it within a wait is the Escape key
  }
  events.end_signal = g_end_signal;
  events.suspend = g_suspend != 0;
  g_suspend = 0;
  events.redraw = events.redraw || g_redraw != 0;
  g_redraw = 0;
  if (events.redraw && keys_ && !raw_) enter_raw();  // continued, perhaps brought forward
  return events;
}

void Terminal::suspend() {
  restore();
  // Stop with the default action, so the shell sees an ordinary job stop.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop, &ours);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
  enter_raw();
}

bool Terminal::owns_output() {
  const pid_t foreground = tcgetpgrp(STDOUT_FILENO);
  return foreground < 0 || foreground == getpgrp();
}

std::size_t Terminal::columns() {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

std::size_t Terminal::lines() {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return kDefaultLines;
}
