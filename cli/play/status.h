// What the player shows on a terminal: the status line (title, file, song, position, time,
// volume, flags) and, with --rows, a tracker view of the pattern playing above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvatune/korvatune.h"

enum class Repeat { off, one, all };  // what plays again: nothing, the song, the playlist

struct StatusInfo {
  std::string title;            // the module's title as shown (UTF-8), empty when it has none
  std::string song_name;        // the song's name as shown, empty when it has none
  std::string file_name;        // the file's base name
  std::size_t file_number = 1;  // 1-based file playing
  std::size_t file_count = 1;   // files in the playlist
  int song = 0;                 // 0-based song playing, as --song numbers them
  int song_count = 1;           // songs in the module
  int order = 0;                // order heard, 0-based
  int num_orders = 1;           // length of the song's order list
  int pattern = 0;              // pattern heard
  int num_patterns = 1;         // patterns in the module (the pattern field's width)
  int row = 0;                  // row heard
  int max_rows = 64;            // rows of the module's longest pattern (the row field's width)
  uint64_t heard_frame = 0;     // frame of the player's output being heard
  uint32_t rate_hz = 44100;     // frames per second
  kvt_song_length length{};     // how the song ends, and where it loops
  int64_t end_frame = -1;       // frame the output ends at with the current settings, -1 unknown
  bool stopped = false;         // the song has stopped: what is heard is its tail
  int loops_done = 0;           // passes of the loop completed
  int gain_step = 16;           // master gain step
  bool paused = false;          // playback paused
  bool loop_forever = false;    // the song loops until told otherwise
  Repeat repeat = Repeat::off;  // what plays again after the end
  std::vector<bool> muted;      // per channel: muted (empty: none)
};

// A module's text (title, song or instrument name) or a file's name as the terminal shows
// it, by the command's one reading of names (display_name): UTF-8 when the bytes are valid
// UTF-8, else Latin-1, control characters as U+FFFD. Null gives "".
std::string shown_text(const char* bytes);

// The first `columns` characters of a UTF-8 text (all of it when it is shorter).
std::string first_characters(const std::string& text, std::size_t columns);

// "m:ss", or "h:mm:ss" from an hour on; seconds rounded down.
std::string format_clock(uint64_t frames, uint32_t rate_hz);

// The song's length: "1:05" for a song that stops, "1:05 (loop 0:32)" for one that loops at
// 1:05 back to 0:32, "?:??" for one whose end is not known.
std::string format_length(const kvt_song_length& length, uint32_t rate_hz);

// The channels muted, as the status line names them: "" when none, "solo 3" when all but
// channel 3 are, else "mute 1,4-6" (1-based, runs joined).
std::string channels_text(const std::vector<bool>& muted);

// The status line in at most `columns` - 1 characters, so that it never wraps. It opens with
// the title and the song's name ("Title - Song"), or the file's name when the module has no
// title (the file field then names no file). Fields are whole or absent, never cut. The
// time, the volume and the flags ([tail], [loop], [repeat one|all], mutes, [paused]) always
// stay; the others go as the width shrinks, least useful first: the file of a single file,
// the pattern, the loop time, the passes, the time left, the file, the order, the song, the
// row. Each field that still fits stays, with room kept for the title's first 12
// characters. The title takes what is left: a title is cut at its end, a file name at its
// start, with "...". Numbers are padded to the widest their field can hold, so nothing moves
// as they grow.
std::string status_line(const StatusInfo& info, std::size_t columns);

// Characters of a UTF-8 text as the terminal shows them (one column each).
std::size_t text_columns(const std::string& text);

// The tracker notation of a cell: note and octave ("..." none, "===" key-off), instrument in
// hex (".." none), then the effects in hex ("...." none): with `both_effects`, both
// ("C#4 01 0A20 0ED2", 16 characters); otherwise the first, or the second when the first is
// empty ("C#4 01 0A20", 11 characters).
std::string cell_text(const kvt_cell& cell, bool both_effects);

// Characters of one cell.
std::size_t cell_width(bool both_effects);

// Channels of a tracker line that fit in `columns`.
std::size_t tracker_channels(std::size_t columns, bool both_effects);

// A tracker line: the row number and the cells given, " 12 C-4 01 0A20|... .. ....".
std::string tracker_line(int row, const std::vector<kvt_cell>& cells, bool both_effects);

// The line above the tracker rows: each channel's number and a level meter of `levels`
// (0..32767) as bars, or "muted", in the width of a cell.
std::string tracker_header(const std::vector<int>& levels, const std::vector<bool>& muted,
                           bool both_effects);

// The lines at the bottom of the terminal, redrawn in place.
class StatusDisplay {
 public:
  // Draws `lines` over the ones drawn before, line `highlight` in reverse video (-1: none;
  // its first `highlight_columns` characters, 0: all of it). `columns` is the terminal's
  // current width, used to find where the old lines start.
  void draw(const std::vector<std::string>& lines, int highlight, std::size_t columns,
            std::size_t highlight_columns = 0);
  // Removes the lines and shows the cursor again, leaving the cursor where they started.
  void clear(std::size_t columns);
  // Forgets the lines without touching the terminal (someone else has written over them).
  void forget() { drawn_lengths_.clear(); }
  bool drawn() const { return !drawn_lengths_.empty(); }

 private:
  std::string move_to_start(std::size_t columns) const;
  std::vector<std::size_t> drawn_lengths_;  // characters of each line on the terminal
};
