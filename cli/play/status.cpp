// The status line and tracker view: text built from plain values, drawn in place with ANSI
// cursor movements.
#include "cli/play/status.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr std::size_t kMinTitle = 12;         // a cut title keeps at least this many characters
constexpr std::size_t kCellWidth = 11;        // "C#4 01 0A20"
constexpr std::size_t kRowNumberWidth = 4;    // " 12 "
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr const char* kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                        "F#", "G-", "G#", "A-", "A#", "B-"};

// Titles carry no character set: every byte outside printable ASCII shows as '?'.
std::string printable(const std::string& bytes) {
  std::string out = bytes;
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) c = '?';
  }
  return out;
}

void append_hex(std::string* out, int value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    *out += kHexDigits[(static_cast<unsigned>(value) >> shift) & 0xFu];
  }
}

// A terminal may take a long redraw in parts; a signal may cut a write short.
void write_all(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno != EINTR) {
      return;  // the terminal went away
    }
  }
}

}  // namespace

std::string format_clock(uint64_t frames, uint32_t rate_hz) {
  const uint64_t seconds = rate_hz == 0 ? 0 : frames / rate_hz;
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  }
  return text;
}

std::string format_length(const kvt_song_length& length, uint32_t rate_hz) {
  switch (length.kind) {
    case KVT_END_STOP:
      return format_clock(length.frames, rate_hz);
    case KVT_END_LOOP:
      return format_clock(length.frames, rate_hz) + " (loop " +
             format_clock(length.loop_frame, rate_hz) + ")";
    case KVT_END_UNKNOWN:
      break;
  }
  return "?:??";
}

std::string status_line(const StatusInfo& info, std::size_t columns) {
  std::string rest = "  file " + std::to_string(info.file_number) + "/" +
                     std::to_string(info.file_count) + "  song " + std::to_string(info.song) +
                     "/" + std::to_string(info.song_count) + "  order " +
                     std::to_string(info.order) + "/" + std::to_string(info.num_orders) +
                     " pattern " + std::to_string(info.pattern) + " row " +
                     std::to_string(info.row) + "  " +
                     format_clock(info.heard_frame, info.rate_hz) + " / " +
                     format_length(info.length, info.rate_hz);
  if (info.loops_done > 0) rest += " x" + std::to_string(info.loops_done);
  rest += "  vol " + std::to_string(info.gain_step);
  if (info.loop_forever) rest += "  [loop]";
  if (info.paused) rest += "  [paused]";

  const std::size_t width = columns > 0 ? columns - 1 : 0;
  std::string title = printable(info.title);
  if (title.size() + rest.size() > width) {
    const std::size_t room = width > rest.size() ? width - rest.size() : 0;
    const std::size_t keep = room > kMinTitle ? room : kMinTitle;
    if (keep < title.size()) title = title.substr(0, keep - 3) + "...";
  }
  std::string line = title + rest;
  if (line.size() > width) line.resize(width);
  return line;
}

std::string cell_text(const kvt_cell& cell) {
  std::string text;
  if (cell.octave == 0) {
    text += "...";
  } else if (cell.note > 11 || cell.note < 0) {
    text += "===";
  } else {
    text += kNoteNames[cell.note];
    text += cell.octave <= 15 ? kHexDigits[cell.octave] : '?';
  }
  text += ' ';
  if (cell.instrument == 0) {
    text += "..";
  } else {
    append_hex(&text, cell.instrument, 2);
  }
  text += ' ';
  const bool first = cell.effect1 != 0 || cell.param1 != 0;
  const bool second = cell.effect2 != 0 || cell.param2 != 0;
  if (first || second) {
    append_hex(&text, first ? cell.effect1 : cell.effect2, 2);
    append_hex(&text, first ? cell.param1 : cell.param2, 2);
  } else {
    text += "....";
  }
  return text;
}

std::size_t tracker_channels(std::size_t columns) {
  // The line keeps one column free so it never wraps; each channel after the first takes a
  // separator.
  if (columns < kRowNumberWidth + kCellWidth + 1) return 0;
  return (columns - 1 - kRowNumberWidth + 1) / (kCellWidth + 1);
}

std::string tracker_line(int row, const std::vector<kvt_cell>& cells) {
  char number[16];
  std::snprintf(number, sizeof number, "%3d ", row);
  std::string line = number;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) line += '|';
    line += cell_text(cells[c]);
  }
  return line;
}

std::string StatusDisplay::move_to_start(std::size_t columns) const {
  // Lines that a narrower terminal has wrapped take more than one row each.
  std::size_t rows_up = 0;
  for (std::size_t i = 0; i < drawn_lengths_.size(); ++i) {
    const std::size_t rows = columns == 0 || drawn_lengths_[i] == 0
                                 ? 1
                                 : (drawn_lengths_[i] + columns - 1) / columns;
    rows_up += i + 1 < drawn_lengths_.size() ? rows : rows - 1;
  }
  std::string out;
  if (rows_up > 0) out += "\x1b[" + std::to_string(rows_up) + "A";
  out += '\r';
  return out;
}

void StatusDisplay::draw(const std::vector<std::string>& lines, int highlight,
                         std::size_t columns) {
  std::string out = drawn() ? move_to_start(columns) : "\x1b[?25l";
  drawn_lengths_.clear();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (static_cast<int>(i) == highlight) {
      out += "\x1b[7m" + lines[i] + "\x1b[0m";
    } else {
      out += lines[i];
    }
    out += i + 1 < lines.size() ? "\x1b[K\r\n" : "\x1b[J";
    drawn_lengths_.push_back(lines[i].size());
  }
  write_all(out);
}

void StatusDisplay::clear(std::size_t columns) {
  if (!drawn()) return;
  const std::string out = move_to_start(columns) + "\x1b[J\x1b[?25h";
  drawn_lengths_.clear();
  write_all(out);
}
