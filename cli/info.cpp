// korvatune info: prints a loaded module's records. Instruments, samples and channels are
// numbered from 1 as pattern cells and instrument records name them; songs, patterns and
// envelopes by their 0-based indices, as order lists and envelope links hold them.
#include "cli/info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/help.h"
#include "cli/load.h"
#include "cli/song_time.h"
#include "cli/text.h"
#include "common/audio_output.h"
#include "common/standard_output.h"

// Turns the command's words into a list of files, loads them one at a time, and builds each
// description completely in a string stream before writing it to standard output. Both printers
// read the module through a ModuleView, which borrows the loaded handle and queries it as the
// printing goes on, so the module may be freed only after the printer returns. In JSON, the scope
// of each JsonObject decides where its closing brace lands, so the nesting of C++ blocks is the
// nesting of the output. A failed load lets the remaining files go on, while a failed write ends
// the run.
const char kInfoHelp[] =
    "usage: korvatune info [--json] FILE...\n"
    "\n"
    "Loads each module FILE and prints what it holds: title, format version and revision,\n"
    "the counts, every song with its order list and its length (where it stops, or where it\n"
    "loops and the row it goes back to, at 44100 Hz), the patterns' row counts, every\n"
    "instrument (name, volume, panning, sample, base rate, loop, envelopes), every sample's\n"
    "length, the volume and panning envelopes (on or off, points, sustain points, loop) and\n"
    "the echo settings (the channels that start with an echo, delay, feedback, mix, cross-feed).\n"
    "Names are read as UTF-8 when they are valid UTF-8, else as Latin-1, and printed in\n"
    "UTF-8; control characters as \\xNN. Several FILEs are printed one after the other, a\n"
    "blank line between them; a FILE that does not load gives its error line on stderr and\n"
    "the others go on.\n"
    "\n"
    "  --json   print one JSON object per FILE, each on a line of its own: \"path\" (FILE as\n"
    "           given), then the module record's field names; control characters in names\n"
    "           become \\u00XX\n"
    "  --help   show this text\n"
    "\n"
    "Exit status: 0, 1 when a FILE does not load (the reason goes to stderr) or the output\n"
    "cannot be written, 2 on a usage error.\n";

namespace {

// The same constant goes to the length search and to song_time; were they to differ, the printed
// time would no longer match the frame count beside it.
constexpr uint32_t kLengthRate = 44100;  // songs' lengths are given at the plugin's rate

// A count with its noun: "1 song", "3 songs".
std::string counted(unsigned count, const char* noun) {
  // Only an "s" is ever added, so a noun must form its plural that way. Two-word nouns work
  // because the last word takes it: "2 volume envelopes". Zero is plural too: "0 songs".
  std::string text = std::to_string(count) + " " + noun;
  if (count != 1) text += "s";
  return text;
}

// A null text comes out as an empty pair of quotes. Where absence has to show, as for the title,
// the caller tests for null first.
std::string quoted(const char* text) {
  std::string out(1, '"');
  out += escape_text(text != nullptr ? text : "");
  out += '"';
  return out;
}

// For links that may be absent. Index 0 is a real entry and prints as "0"; just KVT_NONE becomes
// the word.
std::string index_or_none(int index) {
  return index == KVT_NONE ? std::string("none") : std::to_string(index);
}

// What the module holds, read once through the library's getters.
struct ModuleView {
  // Borrowed: the view never frees it, and each getter below needs it still loaded.
  const kvt_module* module;
  // Filled by view_of, not by the getters. envelope_count and the printers' loops take their
  // bounds from it, so a view should be made through view_of.
  kvt_module_info info;

  kvt_song_info song(int index) const {
    // Zeroed before the call, here and in the getters below, so that fields the library does not
    // write read as zero and not as stack garbage.
    kvt_song_info song{};
    kvt_module_get_song(module, index, &song);
    return song;
  }
  kvt_instrument_info instrument(int index) const {
    kvt_instrument_info instrument{};
    kvt_module_get_instrument(module, index, &instrument);
    return instrument;
  }
  int32_t sample_length(int index) const {
    int32_t frames = 0;
    kvt_module_get_sample_length(module, index, &frames);
    return frames;
  }
  int pattern_rows(int index) const {
    int rows = 0;
    kvt_module_get_pattern_rows(module, index, &rows);
    return rows;
  }
  kvt_envelope_info envelope(kvt_envelope_kind kind, int index) const {
    // `index` counts within one kind: volume envelope 0 and panning envelope 0 are separate
    // records, and envelope_count gives the bound for each kind.
    kvt_envelope_info envelope{};
    kvt_module_get_envelope(module, kind, index, &envelope);
    return envelope;
  }
  uint32_t channel_echo(int channel) const {
    // The whole flag word is returned. The text printer tests bit 0 alone, while the JSON printer
    // writes the word as it is.
    uint32_t flags = 0;
    kvt_module_get_channel_echo(module, channel, &flags);
    return flags;
  }
  // The song's length at kLengthRate; unknown when the search could not run.
  kvt_song_length length(int index) const {
    kvt_song_length length{KVT_END_UNKNOWN, 0, 0, -1, -1};
    if (kvt_module_song_length(module, index, kLengthRate, &length) != KVT_OK) {
      // Set again because a failed call may have written part of the record. Callers can then rely
      // on `kind` alone: when it is unknown, no other field is to be read.
      length = kvt_song_length{KVT_END_UNKNOWN, 0, 0, -1, -1};
    }
    return length;
  }
  kvt_echo_info echo() const {
    kvt_echo_info echo{};
    kvt_module_get_echo(module, &echo);
    return echo;
  }
  int envelope_count(kvt_envelope_kind kind) const {
    return kind == KVT_ENVELOPE_VOLUME ? info.num_volume_envelopes : info.num_panning_envelopes;
  }
};

ModuleView view_of(const kvt_module* module) {
  // The counts start at zero before the library fills them in, so the loops over them have a
  // defined bound in every case.
  ModuleView view{module, {}};
  kvt_module_get_info(module, &view.info);
  return view;
}

// "stops at 0:17.40 (767340 frames)", "loops at 1:02.34 (2749194 frames) back to order 1,
// row 0 (frame 123456)" or "no end found within 4 hours".
std::string describe_length(const kvt_song_length& length) {
  // Without a default label, the unknown kind and a value outside the enum both reach the last
  // return, and the function has a result on every path.
  switch (length.kind) {
    case KVT_END_STOP:
      return "stops at " + song_time(length.frames, kLengthRate) + " (" + std::to_string(length.frames) +
             " frames)";
    case KVT_END_LOOP:
      // The first frame number is where the song jumps, the last where it lands, so their
      // difference is one pass of the loop. With 2749194 and 123456 that is 2625738 frames, about
      // 59.5 seconds.
      return "loops at " + song_time(length.frames, kLengthRate) + " (" + std::to_string(length.frames) +
             " frames) back to order " + std::to_string(length.loop_order) + ", row " +
             std::to_string(length.loop_row) + " (frame " + std::to_string(length.loop_frame) + ")";
    case KVT_END_UNKNOWN:
      break;
  }
  return "no end found within 4 hours";
}

// These words are the values of the JSON key "end", so programs reading the output depend on their
// spelling. "unknown" goes together with a null "length_frames".
const char* end_name(kvt_end_kind kind) {
  switch (kind) {
    case KVT_END_STOP: return "stop";
    case KVT_END_LOOP: return "loop";
    case KVT_END_UNKNOWN: break;
  }
  return "unknown";
}

const char* loop_type_name(unsigned loop_type) {
  switch (loop_type) {
    case 0: return "none";
    case 1: return "forward";
    case 2: return "ping-pong";
    // Type 3 keeps its number in the text so that a listing tells it from type 2. The caller
    // prints a frame range for this case too, as for each type other than 0.
    default: return "ping-pong (type 3)";
  }
}

void print_envelope(const kvt_envelope_info& envelope, int index, std::ostream& out) {
  // `last_point` is an index, not a count: a value of 4 means five points, 0 to 4.
  const int points = envelope.last_point + 1;
  out << "  " << index << ": " << (envelope.on != 0 ? "on" : "off") << ", ";
  if (envelope.instrument == KVT_NONE) {
    out << "no instrument";
  } else {
    out << "instrument " << envelope.instrument;
  }
  out << ", " << counted(static_cast<unsigned>(points), "point") << " (position:value)";
  for (int p = 0; p < points; ++p) {
    // Point 0 also passes the test, so the points begin on a line of their own and break after
    // each eight: ten points give a line of eight and a line of two.
    out << (p % 8 == 0 ? "\n      " : " ") << envelope.points[p].position << ":"
        << envelope.points[p].value;
  }
  out << "\n      sustain A " << index_or_none(envelope.sustain_a) << ", sustain B "
      << index_or_none(envelope.sustain_b) << ", loop ";
  // The start alone decides whether there is a loop; `loop_end` is not looked at when the start is
  // KVT_NONE.
  if (envelope.loop_start == KVT_NONE) {
    out << "none";
  } else {
    out << "points " << envelope.loop_start << ".." << envelope.loop_end;
  }
  out << "\n";
}

void print_envelopes(const char* title, const ModuleView& view, kvt_envelope_kind kind,
                     std::ostream& out) {
  out << "\n" << title << "\n";
  const int count = view.envelope_count(kind);
  // The heading is already out, so an empty section says "none" and does not vanish from the
  // listing.
  if (count == 0) out << "  none\n";
  for (int e = 0; e < count; ++e) print_envelope(view.envelope(kind, e), e, out);
}

void print_instrument(const ModuleView& view, int index, std::ostream& out) {
  const kvt_instrument_info instrument = view.instrument(index);
  out << "  " << index + 1 << " " << quoted(instrument.name) << "\n";
  // The sample index is raised by one to match the numbers in the Samples section: a record
  // holding 0 reads "sample 1" here and stays 0 in the JSON output.
  out << "      volume " << instrument.volume << ", panning " << instrument.panning
      << ", sample " << instrument.sample + 1 << ", base rate " << instrument.base_rate
      << " Hz\n";
  out << "      loop " << loop_type_name(static_cast<unsigned>(instrument.loop_type));
  // The loop fields count only when there is a loop. The range names its last frame, not the one
  // after it: start 1000 and length 500 print as 1000..1499 (500 frames).
  if (instrument.loop_type != 0) {
    // Loaded loops lie inside their sample, so the sum fits; 64 bits keeps that visible.
    const uint64_t last = uint64_t{instrument.loop_start} + instrument.loop_length - 1;
    out << ", frames " << instrument.loop_start << ".." << last << " (" << instrument.loop_length
        << " frames)";
  }
  out << "\n      volume envelope " << index_or_none(instrument.volume_envelope)
      << ", panning envelope " << index_or_none(instrument.panning_envelope) << "\n";
}

// ---- JSON ----

// Writes the members of one object on one line, taking care of the commas between them.
class JsonObject {
 public:
  // The brace goes out at construction, so the key or the comma that introduces this object has to
  // be in the stream already.
  explicit JsonObject(std::ostream& out) : out_(out) { out_ << "{"; }
  // The end of the scope closes the object. A nested object must therefore be destroyed before its
  // parent writes another key, which the lambdas and blocks below see to.
  ~JsonObject() { out_ << "}"; }
  // A copy would write a second closing brace when it is destroyed.
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // Writes the comma, if one is due, and the key, then leaves the stream ready for the value. The
  // caller must write exactly one complete value before the next key. `name` goes out unescaped,
  // so it has to be plain text such as the literals used here.
  std::ostream& key(const char* name) {
    out_ << (first_ ? "" : ", ") << "\"" << name << "\": ";
    first_ = false;
    return out_;
  }
  // The wide signed parameter takes both negative values and unsigned 32-bit ones unchanged, and
  // makes a field of a character-sized type print as a number.
  void number(const char* name, long long value) { key(name) << value; }
  // The key is written in both cases, so readers find the same set of keys in each object.
  void number_or_null(const char* name, bool present, long long value) {
    if (present) {
      key(name) << value;
    } else {
      key(name) << "null";
    }
  }
  void text(const char* name, const char* value) {
    // Null and empty stay apart: a missing name gives null, an empty one gives an empty JSON
    // string. json_string supplies the quotes itself, unlike escape_text, which quoted() has to
    // wrap.
    if (value == nullptr) {
      key(name) << "null";
    } else {
      key(name) << json_string(value);
    }
  }

 private:
  // The stream is shared with the parent object and with code that writes values directly, so the
  // order of the calls is the order of the output.
  std::ostream& out_;
  // True until the first key is written; it keeps a comma from following the opening brace.
  bool first_ = true;
};

// Writes `count` elements, each by `write_element(index)`.
template <typename WriteElement>
void json_array(std::ostream& out, unsigned count, WriteElement write_element) {
  // Callers pass key(...) as `out`, and an argument is evaluated before the body runs, so the key
  // always precedes this bracket. `write_element` must write to the same stream, one value per
  // call. A count of zero gives [].
  out << "[";
  for (unsigned i = 0; i < count; ++i) {
    if (i != 0) out << ", ";
    write_element(i);
  }
  out << "]";
}

// Numbers on one line: [0, 1, 1, 2].
template <typename T>
void json_numbers(std::ostream& out, const T* values, unsigned count) {
  out << "[";
  // The cast makes elements of a character-sized type come out as numbers, not as characters.
  for (unsigned i = 0; i < count; ++i) out << (i == 0 ? "" : ", ") << static_cast<long long>(values[i]);
  out << "]";
}

void json_envelopes(JsonObject& parent, const char* name, const ModuleView& view,
                    kvt_envelope_kind kind, std::ostream& out) {
  // `out` has to be the stream `parent` was built on: the brackets go through parent.key() and the
  // elements straight to `out`.
  json_array(parent.key(name), static_cast<unsigned>(view.envelope_count(kind)), [&](unsigned e) {
    const kvt_envelope_info envelope = view.envelope(kind, static_cast<int>(e));
    // Lives until the lambda returns, so its closing brace is out before json_array writes the
    // comma for the next element.
    JsonObject object(out);
    // Absent links and points are written here as the number KVT_NONE, where the text form says
    // "none".
    object.number("instrument", envelope.instrument);
    object.number("last_point", envelope.last_point);
    object.number("loop_start", envelope.loop_start);
    object.number("loop_end", envelope.loop_end);
    object.number("sustain_a", envelope.sustain_a);
    object.number("sustain_b", envelope.sustain_b);
    // This array is written by hand, so no other member of `object` may be added until the closing
    // bracket below; that is why "on" comes after it.
    object.key("points") << "[";
    // The bound is inclusive because `last_point` is itself a valid index.
    for (int p = 0; p <= envelope.last_point; ++p) {
      out << (p == 0 ? "" : ", ") << "{\"position\": " << envelope.points[p].position
          << ", \"value\": " << envelope.points[p].value << "}";
    }
    out << "]";
    object.number("on", envelope.on);
  });
}

}  // namespace

void print_info_text(const kvt_module* module, const char* path, std::ostream& out) {
  const ModuleView view = view_of(module);
  // A reference into `view`, which therefore has to stay in scope for the whole function.
  const kvt_module_info& info = view.info;
  out << "File       " << path << "\n";
  // A module without a title prints the bare word none, while an empty title prints as "", so the
  // two can be told apart.
  out << "Title      " << (info.title != nullptr ? quoted(info.title) : std::string("none")) << "\n";
  out << "Format     version " << info.version << ", revision " << info.revision << "\n";
  out << "Counts     " << counted(info.num_instruments, "instrument") << ", "
      << counted(info.num_samples, "sample") << ", " << counted(info.num_songs, "song") << ", "
      << counted(info.num_patterns, "pattern") << ", " << counted(info.num_channels, "channel")
      << ",\n           " << counted(info.num_volume_envelopes, "volume envelope") << ", "
      << counted(info.num_panning_envelopes, "panning envelope") << "\n";

  out << "\nSongs\n";
  for (int s = 0; s < info.num_songs; ++s) {
    const kvt_song_info song = view.song(s);
    out << "  " << s << " " << quoted(song.name) << ", "
        << counted(static_cast<unsigned>(song.num_orders), "order") << ":";
    for (int o = 0; o < song.num_orders; ++o) {
      // Excluding order 0 keeps the first sixteen on the heading's line: twenty orders give
      // sixteen there and four on an indented line below.
      out << (o % 16 == 0 && o != 0 ? "\n     " : " ") << song.orders[o];
    }
    out << "\n      " << describe_length(view.length(s)) << "\n";
  }

  out << "\nPatterns (rows)\n ";
  for (int p = 0; p < info.num_patterns; ++p) {
    out << (p % 8 == 0 && p != 0 ? "\n " : "") << " " << p << ":" << view.pattern_rows(p);
  }
  out << "\n";

  out << "\nInstruments\n";
  for (int i = 0; i < info.num_instruments; ++i) print_instrument(view, i, out);

  out << "\nSamples (frames)\n";
  for (int s = 0; s < info.num_samples; ++s) {
    // Raised by one so that these numbers are the ones print_instrument gives after "sample".
    out << "  " << s + 1 << ": " << view.sample_length(s) << "\n";
  }

  print_envelopes("Volume envelopes", view, KVT_ENVELOPE_VOLUME, out);
  print_envelopes("Panning envelopes", view, KVT_ENVELOPE_PANNING, out);

  out << "\nEcho\n  channels starting with echo:";
  // Remembers whether a channel was listed, since the line is written while the flags are being
  // read and its "none" can be decided only at the end.
  bool any = false;
  for (int c = 0; c < info.num_channels; ++c) {
    if ((view.channel_echo(c) & 1u) != 0) {
      out << " " << c + 1;
      any = true;
    }
  }
  if (!any) out << " none";
  const kvt_echo_info echo = view.echo();
  out << "\n  delay " << echo.delay << ", feedback " << echo.feedback << ", mix " << echo.mix
      << ", cross " << echo.cross << "\n";
}

void print_info_json(const kvt_module* module, const char* path, std::ostream& out) {
  const ModuleView view = view_of(module);
  const kvt_module_info& info = view.info;
  {
    // The inner block exists for this object: its destructor must write the closing brace before
    // the newline that ends the line.
    JsonObject root(out);
    root.text("path", path);
    // The title goes under "name", and is null when the module has none.
    root.text("name", info.title);
    root.number("version", info.version);
    root.number("revision", info.revision);
    root.number("num_instruments", info.num_instruments);
    root.number("num_samples", info.num_samples);
    root.number("num_songs", info.num_songs);
    root.number("num_patterns", info.num_patterns);
    root.number("num_channels", info.num_channels);
    root.number("num_volume_envelopes", info.num_volume_envelopes);
    root.number("num_panning_envelopes", info.num_panning_envelopes);
    json_array(root.key("instruments"), static_cast<unsigned>(info.num_instruments),
               [&](unsigned i) {
                 const kvt_instrument_info instrument = view.instrument(static_cast<int>(i));
                 JsonObject object(out);
                 object.text("name", instrument.name);
                 object.number("volume", instrument.volume);
                 object.number("panning", instrument.panning);
                 object.number("type", instrument.type);
                 object.number("volume_envelope", instrument.volume_envelope);
                 object.number("panning_envelope", instrument.panning_envelope);
                 object.number("base_rate", instrument.base_rate);
                 // The index as stored, counted from 0, so it can be used directly on the
                 // "samples" array.
                 object.number("sample_index", instrument.sample);
                 object.number("loop_start", instrument.loop_start);
                 object.number("loop_length", instrument.loop_length);
                 object.number("flags", instrument.flags);
               });
    json_array(root.key("samples"), static_cast<unsigned>(info.num_samples),
               [&](unsigned s) {
                 JsonObject object(out);
                 object.number("length", view.sample_length(static_cast<int>(s)));
               });
    json_array(root.key("songs"), static_cast<unsigned>(info.num_songs),
               [&](unsigned s) {
                 const kvt_song_info song = view.song(static_cast<int>(s));
                 JsonObject object(out);
                 object.text("name", song.name);
                 object.number("num_orders", song.num_orders);
                 json_numbers(object.key("orders"), song.orders, static_cast<unsigned>(song.num_orders));
                 // Fetched once and kept, because each call to length() runs the search again.
                 const kvt_song_length length = view.length(static_cast<int>(s));
                 const bool loops = length.kind == KVT_END_LOOP;
                 object.text("end", end_name(length.kind));
                 // A song that stops has a length but null loop members, a looping song has all
                 // four numbers, and an unknown end makes all four null.
                 object.number_or_null("length_frames", length.kind != KVT_END_UNKNOWN,
                                       static_cast<long long>(length.frames));
                 object.number_or_null("loop_frame", loops, static_cast<long long>(length.loop_frame));
                 object.number_or_null("loop_order", loops, length.loop_order);
                 object.number_or_null("loop_row", loops, length.loop_row);
               });
    json_array(root.key("patterns"), static_cast<unsigned>(info.num_patterns),
               [&](unsigned p) {
                 JsonObject object(out);
                 object.number("num_rows", view.pattern_rows(static_cast<int>(p)));
               });
    json_envelopes(root, "volume_envelopes", view, KVT_ENVELOPE_VOLUME, out);
    json_envelopes(root, "panning_envelopes", view, KVT_ENVELOPE_PANNING, out);
    root.key("channel_echo") << "[";
    // Element 0 belongs to the channel the text form calls 1.
    for (int c = 0; c < info.num_channels; ++c) out << (c == 0 ? "" : ", ") << view.channel_echo(c);
    out << "]";
    const kvt_echo_info echo = view.echo();
    root.number("echo_delay", echo.delay);
    root.number("echo_feedback", echo.feedback);
    root.number("echo_mix", echo.mix);
    root.number("echo_cross", echo.cross);
  }
  out << "\n";
}

namespace {

// Writes `text` to standard output. False when it could not be: a reader that went away
// leaves *status alone (the command ends quietly), any other failure sets it to 1 and names
// the cause on stderr.
bool put_out(const std::string& text, int* status) {
  const int error = write_standard_output(text);
  if (error == 0) return true;
  // Both failures return false and so end the caller's loop; they differ only in status. A 1 left
  // by an earlier file that did not load survives a reader going away.
  if (error != EPIPE) {
    std::cerr << "korvatune: standard output: " << std::strerror(error) << "\n";
    *status = 1;
  }
  return false;
}

}  // namespace

int info_command(int argc, char** argv) {
  bool json = false;
  std::vector<const char*> paths;
  for (int a = 0; a < argc; ++a) {
    const char* arg = argv[a];
    // Words are taken in order, so help wins over files named before it, and nothing has been
    // loaded yet. An unknown option standing earlier ends the command with 2 first.
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      return print_help(kInfoHelp);
    }
    // Holds for all files wherever it stands, since loading starts only after the last word is
    // read.
    if (std::strcmp(arg, "--json") == 0) {
      json = true;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      std::cerr << "korvatune info: unknown option '" << arg << "'\n"
                << "Try 'korvatune info --help'.\n";
      return 2;
    } else {
      // A lone "-" also lands here, because the option test asks for a second character; it is
      // handed to load_module like any other path.
      paths.push_back(arg);
    }
  }
  if (paths.empty()) {
    std::cerr << "korvatune info: no FILE given\nTry 'korvatune info --help'.\n";
    return 2;
  }

  install_output_signal_handlers();
  int status = 0;
  bool printed = false;  // a text block is out: the next one starts after a blank line
  for (const char* path : paths) {
    kvt_module* module = load_module(path, std::cerr);
    if (module == nullptr) {
      // The status is never set back to 0: one bad file among good ones still gives exit status 1,
      // though the good ones are printed.
      status = 1;
      continue;
    }
    std::ostringstream text;
    if (json) {
      print_info_json(module, path, text);
    } else {
      // The blank line leads the next block and does not trail the last one, so a file that fails
      // to load between two good ones leaves a single blank line. JSON output never gets one.
      if (printed) text << "\n";
      print_info_text(module, path, text);
      printed = true;
    }
    // Freed as soon as the text is complete and before it is written, so leaving the loop on a
    // failed write leaks nothing.
    kvt_module_free(module);
    if (!put_out(text.str(), &status)) break;
  }
  return status;
}
