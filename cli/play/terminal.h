// The player's terminal: keys read in raw mode, the signals that end, suspend or resize the
// player, and the promise that the terminal's mode is put back whatever happens.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

enum class Key {
  pause,          // space
  seek_back,      // left arrow
  seek_forward,   // right arrow
  volume_up,      // up arrow
  volume_down,    // down arrow
  next_file,      // n
  previous_file,  // p
  previous_song,  // [
  next_song,      // ]
  loop,           // l
  repeat,         // r: repeat nothing, the song, the playlist
  channel_1,      // 1..9, 0: mute or unmute channel 1..10 (channel_1 + n - 1 is channel n)
  channel_2,
  channel_3,
  channel_4,
  channel_5,
  channel_6,
  channel_7,
  channel_8,
  channel_9,
  channel_10,
  solo,           // s: the next channel key solos its channel
  unmute_all,     // u
  instruments,    // i: the instrument list
  help,           // ? or h: the list of keys
  quit,           // q
};

// The 1-based channel of a channel key, 0 for any other key.
int channel_of(Key key);

// Turns the bytes read from a terminal into keys. Complete sequences are taken from the front
// of `pending` and their keys appended to `keys`; an escape sequence cut short stays in
// `pending` for the next read. Bytes that are no key are dropped.
void decode_keys(std::string* pending, std::vector<Key>* keys);

// What happened while the player waited.
struct TerminalEvents {
  std::vector<Key> keys;     // keys typed, in order
  int end_signal = 0;        // SIGINT, SIGTERM, SIGHUP or SIGQUIT received, else 0
  bool suspend = false;      // Ctrl-Z (SIGTSTP)
  bool redraw = false;       // the window changed size, the player was continued, or it came
                             // to the terminal's foreground
};

class Terminal {
 public:
  // Catches the ending signals; with `keys` and a terminal on standard input, puts it in raw
  // mode (no echo, no line editing; Ctrl-C and Ctrl-Z still signal) and catches Ctrl-Z,
  // continues and resizes.
  explicit Terminal(bool keys);
  // Puts the terminal's mode back and restores the signals' dispositions.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Waits up to `timeout_ms` for a key or a signal and reports what came. A player that has
  // come to the terminal's foreground since the last wait (fg sends no signal to a job that
  // runs) takes the keys from now on, in raw mode.
  TerminalEvents wait(int timeout_ms);

  // Stops the process as Ctrl-Z asks, with the terminal's own mode in force meanwhile; returns
  // once the process is continued, raw mode set again.
  void suspend();

  // Puts the terminal's mode back (before the process ends by a signal).
  void restore();

  // Whether the player's process group is the foreground of the terminal on standard output
  // (true when that is no terminal): only then does it draw.
  static bool owns_output();

  // Columns and lines of the terminal on standard output; 80 x 24 when it cannot tell.
  static std::size_t columns();
  static std::size_t lines();

 private:
  void enter_raw();  // raw mode, when the process is in the terminal's foreground

  bool keys_;                 // keys are read from standard input
  bool saved_ = false;        // `original_` holds the terminal's mode
  bool raw_ = false;          // raw mode is in force
  bool reading_ = true;       // standard input has not reached its end
  struct termios original_ {};  // the mode found at the start
  std::string pending_;       // bytes of an escape sequence not complete yet
};
