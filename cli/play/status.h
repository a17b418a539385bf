// What the player shows on a terminal: the status line (title, file, song, position, time,
// volume, pause) and, with --rows, a tracker view of the pattern playing above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvatune/korvatune.h"

struct StatusInfo {
  std::string title;            // the module's title as stored (any bytes), or the file name
  std::size_t file_number = 1;  // 1-based file playing
  std::size_t file_count = 1;   // files in the playlist
  int song = 0;                 // 0-based song playing, as --song numbers them
  int song_count = 1;           // songs in the module
  int order = 0;                // order heard, 0-based
  int num_orders = 1;           // length of the song's order list
  int pattern = 0;              // pattern heard
  int row = 0;                  // row heard
  uint64_t heard_frame = 0;     // frame of the player's output being heard
  uint32_t rate_hz = 44100;     // frames per second
  kvt_song_length length{};     // how the song ends, and where it loops
  int loops_done = 0;           // passes of the loop completed
  int gain_step = 16;           // master gain step
  bool paused = false;          // playback paused
  bool loop_forever = false;    // the song loops until told otherwise
};

// "m:ss", or "h:mm:ss" from an hour on; seconds rounded down.
std::string format_clock(uint64_t frames, uint32_t rate_hz);

// The song's length: "1:05" for a song that stops, "1:05 (loop 0:32)" for one that loops at
// 1:05 back to 0:32, "?:??" for one whose end is not known.
std::string format_length(const kvt_song_length& length, uint32_t rate_hz);

// The status line, at most `columns` - 1 characters (so it never wraps): a long title is cut
// first, then the line's end.
std::string status_line(const StatusInfo& info, std::size_t columns);

// One channel of a row in 11 characters, "C#4 01 0A20": note and octave ("..." none, "==="
// key-off), instrument in hex (".." none), the first effect and its parameter in hex, or the
// second when the first is empty ("...." none).
std::string cell_text(const kvt_cell& cell);

// Channels of a tracker line that fit in `columns`.
std::size_t tracker_channels(std::size_t columns);

// A tracker line: the row number and the cells given, " 12 C-4 01 0A20|... .. ....".
std::string tracker_line(int row, const std::vector<kvt_cell>& cells);

// The lines at the bottom of the terminal, redrawn in place.
class StatusDisplay {
 public:
  // Draws `lines` over the ones drawn before, line `highlight` in reverse video (-1: none).
  // `columns` is the terminal's current width, used to find where the old lines start.
  void draw(const std::vector<std::string>& lines, int highlight, std::size_t columns);
  // Removes the lines and shows the cursor again, leaving the cursor where they started.
  void clear(std::size_t columns);
  bool drawn() const { return !drawn_lengths_.empty(); }

 private:
  std::string move_to_start(std::size_t columns) const;
  std::vector<std::size_t> drawn_lengths_;  // characters of each line on the terminal
};
