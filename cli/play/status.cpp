// The status line and tracker view: text built from plain values, drawn in place with ANSI
// cursor movements.
#include "cli/play/status.h"

#include "cli/text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

// Turns the player's state into terminal text and draws it in place. status_line() collects
// candidate fields, keeps those that fit by rank and leaves the title the remaining room, while
// tracker_header() and tracker_line() share cell_width() so that meters stand above their columns.
// StatusDisplay writes finished lines and remembers how many characters each one took. The next
// draw() or clear() uses those counts to climb back to the first line, so the cursor must still be
// at the end of the last line, or forget() must have been called.
constexpr std::size_t kMinTitle = 12;         // a title is given this much room before fields
constexpr std::size_t kMinCutTitle = 4;       // a title cut shorter than this is left out
constexpr std::size_t kRowNumberWidth = 4;    // " 12 "
constexpr int kFullScale = 32767;             // the loudest level a meter shows
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr const char* kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                        "F#", "G-", "G#", "A-", "A#", "B-"};

void append_hex(std::string* out, int value, int digits) {
  // Goes from the highest digit down and drops bits above `digits`, so the width is fixed: 0x1F in
  // 2 digits uses shifts 4 and 0 and gives "1F".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    *out += kHexDigits[(static_cast<unsigned>(value) >> shift) & 0xFu];
  }
}

// `text` right-aligned in `width` characters.
std::string pad_left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::size_t digits(uint64_t value) { return std::to_string(value).size(); }

// "N/COUNT" with N as wide as COUNT.
std::string counted(uint64_t number, uint64_t count) {
  // Song 7 of 128 gives "  7/128", so the field keeps its width while the number grows up to the
  // count.
  return pad_left(std::to_string(number), digits(count)) + "/" + std::to_string(count);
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

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

// The last `count` characters of a UTF-8 text.
std::string last_characters(const std::string& text, std::size_t count) {
  const std::size_t total = text_columns(text);
  if (count >= total) return text;
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    // The first test short-circuits, so `seen` grows only on the byte that starts a character. For
    // the last 2 of 6 characters the loop stops where `seen` is 4, and a multi-byte character is
    // never split.
    if (!continuation_byte(text[at]) && seen++ == total - count) break;
  }
  return text.substr(at);
}

// One field of the status line: its text, its group (fields of a group are joined by one
// space, groups by two), and its rank: 0 always stays, higher ranks go first.
struct Field {
  std::string text;
  int group;
  int rank;
  bool kept = false;
};

// Groups of fields, in the line's order.
enum Group { kFileGroup, kSongGroup, kPositionGroup, kTimeGroup, kLeftGroup, kVolumeGroup,
             kFlagGroup };

// Ranks, from the field that goes last to the one that goes first.
enum Rank {
  kAlways = 0,
  kRow = 1,
  kSong = 2,
  kOrder = 3,
  kFile = 4,
  kTimeLeft = 5,
  kPasses = 6,
  kLoopTime = 7,
  kPattern = 8,
  kSingleFile = 9,
};
// The fitting loop in status_line() ends at this rank, so a rank added after kSingleFile must
// replace it here or its field never appears.
constexpr int kLowestRank = kSingleFile;

// The kept fields joined; with `also`, as if that one were kept too.
std::string joined(const std::vector<Field>& fields, const Field* also = nullptr) {
  std::string line;
  int last_group = -1;
  for (const Field& field : fields) {
    // `also` is recognised by its address, so it must point into `fields` itself; a copy would be
    // left out. This measures a line with one more field before that field is committed.
    if (!field.kept && &field != also) continue;
    if (!line.empty()) line += field.group == last_group ? " " : "  ";
    line += field.text;
    last_group = field.group;
  }
  return line;
}

}  // namespace

std::string shown_text(const char* bytes) {
  return bytes != nullptr ? display_name(bytes) : std::string();
}

std::string format_clock(uint64_t frames, uint32_t rate_hz) {
  // A rate of 0 gives "0:00" instead of dividing by zero. At 44100 Hz, 2866500 frames are 65
  // seconds, shown as "1:05".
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

std::string channels_text(const std::vector<bool>& muted) {
  const auto count = static_cast<std::size_t>(std::count(muted.begin(), muted.end(), true));
  if (count == 0) return "";
  // Comes before the runs, so one muted channel out of two reads as a solo of the other. With
  // channels 1, 2 and 4 of four muted, the first unmuted index is 2, giving "solo 3".
  if (muted.size() > 1 && count + 1 == muted.size()) {
    const auto playing = std::find(muted.begin(), muted.end(), false) - muted.begin();
    return "solo " + std::to_string(playing + 1);
  }
  std::string runs;
  for (std::size_t c = 0; c < muted.size(); ++c) {
    // Only the first channel of a run gets past this test, and the scan below finds the run's end.
    // With channels 2, 3 and 5 of six muted, c = 1 gives "2-3", c = 2 is skipped and c = 4 gives
    // "5".
    if (!muted[c] || (c > 0 && muted[c - 1])) continue;
    std::size_t last = c;
    while (last + 1 < muted.size() && muted[last + 1]) ++last;
    const std::string first_number = std::to_string(c + 1);
    const std::string run =
        last > c ? first_number + "-" + std::to_string(last + 1) : first_number;
    runs += runs.empty() ? run : "," + run;
  }
  return "mute " + runs;
}

std::string first_characters(const std::string& text, std::size_t columns) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    // Stops at the start of the first character beyond the limit, so continuation bytes stay with
    // the character they complete.
    if (!continuation_byte(text[at]) && seen++ == columns) break;
  }
  return text.substr(0, at);
}

std::size_t text_columns(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !continuation_byte(c); }));
}

std::string status_line(const StatusInfo& info, std::size_t columns) {
  const uint32_t rate = info.rate_hz;
  // The clocks are as wide as the longest time they can show: the song's length or end.
  const bool has_length = info.length.kind != KVT_END_UNKNOWN;
  const std::string length_clock = has_length ? format_clock(info.length.frames, rate) : "?:??";
  uint64_t heard = info.heard_frame;
  // In a stopped song's tail the time stays at the stop.
  if (info.stopped && info.length.kind == KVT_END_STOP && heard > info.length.frames) {
    heard = info.length.frames;
  }
  // Padded after the clamp to the width of the length's clock: 65 seconds into a 12 minute song
  // shows " 1:05 / 12:00".
  std::string heard_clock = format_clock(heard, rate);
  heard_clock = pad_left(heard_clock, length_clock.size());

  std::vector<Field> fields;
  const bool titled = !info.title.empty();
  // The file name joins this field only when a title opens the line; otherwise the name itself
  // takes the title's place and would appear twice. With a single file the number says little, so
  // the field gets the rank that goes first.
  fields.push_back({"file " + counted(info.file_number, info.file_count) +
                        (titled && !info.file_name.empty() ? " " + info.file_name : ""),
                    kFileGroup, info.file_count > 1 ? kFile : kSingleFile});
  fields.push_back({"song " + counted(static_cast<uint64_t>(info.song),
                                      static_cast<uint64_t>(info.song_count)),
                    kSongGroup, kSong});
  fields.push_back({"order " + counted(static_cast<uint64_t>(info.order),
                                       static_cast<uint64_t>(info.num_orders)),
                    kPositionGroup, kOrder});
  // Patterns count from 0, so the width comes from the highest number, not the count: 100 patterns
  // end at 99 and need 2 digits. The row field is sized the same way.
  const int last_pattern = info.num_patterns > 1 ? info.num_patterns - 1 : 0;
  fields.push_back({"pattern " + pad_left(std::to_string(info.pattern),
                                          digits(static_cast<uint64_t>(last_pattern))),
                    kPositionGroup, kPattern});
  const int last_row = info.max_rows > 1 ? info.max_rows - 1 : 0;
  fields.push_back({"row " + pad_left(std::to_string(info.row),
                                      digits(static_cast<uint64_t>(last_row))),
                    kPositionGroup, kRow});
  fields.push_back({heard_clock + " / " + length_clock, kTimeGroup, kAlways});
  if (info.length.kind == KVT_END_LOOP) {
    fields.push_back({"(loop " + format_clock(info.length.loop_frame, rate) + ")", kTimeGroup,
                      kLoopTime});
    if (info.loops_done > 0) {
      fields.push_back({"x" + std::to_string(info.loops_done), kTimeGroup, kPasses});
    }
  }
  if (info.end_frame >= 0 && !info.loop_forever) {
    const auto end = static_cast<uint64_t>(info.end_frame);
    const std::string end_clock = format_clock(end, rate);
    // Measured from the unclamped heard_frame, so it can keep counting down in the tail while the
    // clock stands at the stop. The comparison keeps the unsigned difference from wrapping once
    // the end is passed.
    const uint64_t left = end > info.heard_frame ? end - info.heard_frame : 0;
    fields.push_back({"-" + pad_left(format_clock(left, rate), end_clock.size()), kLeftGroup,
                      kTimeLeft});
  }
  fields.push_back({"vol " + std::to_string(info.gain_step), kVolumeGroup, kAlways});
  std::vector<std::string> flags;
  if (info.stopped) flags.push_back("[tail]");
  if (info.loop_forever) flags.push_back("[loop]");
  if (info.repeat == Repeat::one) flags.push_back("[repeat one]");
  if (info.repeat == Repeat::all) flags.push_back("[repeat all]");
  const std::string channels = channels_text(info.muted);
  if (!channels.empty()) flags.push_back("[" + channels + "]");
  if (info.paused) flags.push_back("[paused]");
  for (const std::string& flag : flags) fields.push_back({flag, kFlagGroup, kAlways});

  // The fields that always stay, whole, as long as they fit; then by rank, each field that
  // still fits with room for the title's first characters.
  const std::size_t width = columns > 0 ? columns - 1 : 0;
  std::string title = titled ? info.title : info.file_name;
  if (titled && !info.song_name.empty()) title += " - " + info.song_name;
  const std::size_t title_columns = text_columns(title);
  // A title shorter than 12 characters reserves only its own length, leaving the difference to the
  // fields.
  const std::size_t title_wish = std::min(title_columns, kMinTitle);
  for (Field& field : fields) {
    // Tested in line order against the fields already kept. The first one that does not fit ends
    // the loop, so a later, shorter one is never shown without those before it.
    if (field.rank == kAlways) field.kept = joined(fields, &field).size() <= width;
    if (!field.kept && field.rank == kAlways) break;
  }
  for (int rank = kAlways + 1; rank <= kLowestRank; ++rank) {
    for (Field& field : fields) {
      // The 2 is the gap between title and fields. At 80 columns the width is 79, so with a title
      // of 12 characters or more the joined fields may take up to 65. A field that fails does not
      // stop the later ranks, and a narrower one may still fit.
      if (field.rank == rank) field.kept = joined(fields, &field).size() + 2 + title_wish <= width;
    }
  }
  const std::string rest = joined(fields);

  // Compared before subtracting because the sizes are unsigned. With a width of 79 and 40
  // characters of fields, 37 remain, and a longer title is cut to 34 plus "...".
  const std::size_t room = width > rest.size() + 2 ? width - rest.size() - 2 : 0;
  if (title_columns > room) {
    // This check also protects the cuts below, where room - 3 would wrap for a smaller room; at 4
    // one character and "..." remain.
    if (room < kMinCutTitle) {
      title.clear();
    } else if (!titled) {
      title = "..." + last_characters(title, room - 3);
    } else {
      title = first_characters(title, room - 3) + "...";
    }
  }
  if (title.empty()) return rest;
  return rest.empty() ? title : title + "  " + rest;
}

std::string cell_text(const kvt_cell& cell, bool both_effects) {
  std::string text;
  // The octave decides whether there is a note at all, so a note or key-off with octave 0 is shown
  // as empty.
  if (cell.octave == 0) {
    text += "...";
  } else if (cell.note > 11 || cell.note < 0) {
    text += "===";
  } else {
    text += kNoteNames[cell.note];
    // One character whatever the octave, as every cell must come out at cell_width() for the
    // columns to line up.
    text += cell.octave <= 15 ? kHexDigits[cell.octave] : '?';
  }
  text += ' ';
  if (cell.instrument == 0) {
    text += "..";
  } else {
    append_hex(&text, cell.instrument, 2);
  }
  const auto append_effect = [&text](int effect, int param) {
    text += ' ';
    if (effect == 0 && param == 0) {
      text += "....";
    } else {
      append_hex(&text, effect, 2);
      append_hex(&text, param, 2);
    }
  };
  // Used only in the narrow form. When both effects are empty the second is formatted, which still
  // gives "...." and keeps the width.
  const bool first = cell.effect1 != 0 || cell.param1 != 0;
  if (both_effects) {
    append_effect(cell.effect1, cell.param1);
    append_effect(cell.effect2, cell.param2);
  } else if (first) {
    append_effect(cell.effect1, cell.param1);
  } else {
    append_effect(cell.effect2, cell.param2);
  }
  return text;
}

// Must match what cell_text() builds: 3 for the note, 3 for the instrument with its space and 5
// for each effect with its space, so 11 or 16.
std::size_t cell_width(bool both_effects) { return both_effects ? 16 : 11; }

std::size_t tracker_channels(std::size_t columns, bool both_effects) {
  // The line keeps one column free so it never wraps; each channel after the first takes a
  // separator.
  const std::size_t cell = cell_width(both_effects);
  // Leaves before the unsigned subtraction below could wrap, and when not even one cell fits.
  if (columns < kRowNumberWidth + cell + 1) return 0;
  // The added 1 stands for the separator the first channel lacks. At 80 columns with 11-character
  // cells, 76 / 12 gives 6 channels, and the line takes 4 + 66 + 5 = 75 characters.
  return (columns - 1 - kRowNumberWidth + 1) / (cell + 1);
}

std::string tracker_line(int row, const std::vector<kvt_cell>& cells, bool both_effects) {
  char number[16];
  std::snprintf(number, sizeof number, "%3d ", row);
  std::string line = number;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) line += '|';
    line += cell_text(cells[c], both_effects);
  }
  return line;
}

std::string tracker_header(const std::vector<int>& levels, const std::vector<bool>& muted,
                           bool both_effects) {
  const std::size_t cell = cell_width(both_effects);
  std::string line(kRowNumberWidth, ' ');
  for (std::size_t c = 0; c < levels.size(); ++c) {
    if (c > 0) line += '|';
    std::string field = pad_left(std::to_string(c + 1), 2) + " ";
    // The number and its space usually take 3 characters, leaving 8 bars or 13 with both effects;
    // a three-digit channel number takes one bar more.
    const std::size_t bars = cell - field.size();
    // `muted` may be shorter than `levels`; channels beyond its end count as playing.
    if (c < muted.size() && muted[c]) {
      field += "muted";
    } else {
      const int level = std::clamp(levels[c], 0, kFullScale);
      // Rounded to the nearest bar, and any sound shows one.
      auto lit = static_cast<std::size_t>(
          (static_cast<int64_t>(level) * static_cast<int64_t>(bars) + kFullScale / 2) /
          kFullScale);
      // With 8 bars, level 16384 gives (131072 + 16383) / 32767 = 4, while level 2000 rounds to 0
      // and is raised to 1 here. The clamp above keeps full scale at exactly 8.
      if (level > 0 && lit == 0) lit = 1;
      field += std::string(lit, '#');
    }
    field.resize(cell, ' ');
    line += field;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string StatusDisplay::move_to_start(std::size_t columns) const {
  // Lines that a narrower terminal has wrapped take more than one row each.
  std::size_t rows_up = 0;
  for (std::size_t i = 0; i < drawn_lengths_.size(); ++i) {
    // Rounds up to whole rows: 100 characters at 80 columns take 2. An empty line still holds one
    // row, and an unknown width of 0 is treated as no wrapping.
    const std::size_t rows = columns == 0 || drawn_lengths_[i] == 0
                                 ? 1
                                 : (drawn_lengths_[i] + columns - 1) / columns;
    // The cursor already stands on the last row of the last line, so that line adds one row less.
    // Lines of 100 and 70 characters at 80 columns give 2 + 0 rows to climb.
    rows_up += i + 1 < drawn_lengths_.size() ? rows : rows - 1;
  }
  std::string out;
  if (rows_up > 0) out += "\x1b[" + std::to_string(rows_up) + "A";
  out += '\r';
  return out;
}

void StatusDisplay::draw(const std::vector<std::string>& lines, int highlight,
                         std::size_t columns, std::size_t highlight_columns) {
  // The cursor is hidden on the first draw only and stays hidden until clear(), so clear() has to
  // run before the terminal is handed back.
  std::string out = drawn() ? move_to_start(columns) : "\x1b[?25l";
  drawn_lengths_.clear();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (static_cast<int>(i) == highlight) {
      const std::size_t lit = highlight_columns == 0 || highlight_columns > lines[i].size()
                                  ? lines[i].size()
                                  : highlight_columns;
      out += "\x1b[7m" + lines[i].substr(0, lit) + "\x1b[0m" + lines[i].substr(lit);
    } else {
      out += lines[i];
    }
    // Each line erases what an older, longer one left to its right. The last erases everything
    // below too, which removes leftover rows when fewer lines are drawn, and adds no newline, so
    // the cursor stays where move_to_start() expects it.
    out += i + 1 < lines.size() ? "\x1b[K\r\n" : "\x1b[J";
    drawn_lengths_.push_back(text_columns(lines[i]));
  }
  write_all(out);
}

void StatusDisplay::clear(std::size_t columns) {
  // With nothing drawn there is no known start, and erasing from the cursor could remove text that
  // is not the display's.
  if (!drawn()) return;
  const std::string out = move_to_start(columns) + "\x1b[J\x1b[?25h";
  drawn_lengths_.clear();
  write_all(out);
}
