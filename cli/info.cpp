// korvatune info: prints a loaded module's records. Instruments, samples and channels are
// numbered from 1 as pattern cells and instrument records name them; songs, patterns and
// envelopes by their 0-based indices, as order lists and envelope links hold them.
#include "cli/info.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/load.h"
#include "cli/text.h"
#include "common/audio_output.h"
#include "common/standard_output.h"
#include "engine/loader.h"

const char kInfoHelp[] =
    "usage: korvatune info [--json] FILE\n"
    "\n"
    "Loads the module FILE and prints what it holds: title, format version and revision,\n"
    "the counts, every song with its order list, the patterns' row counts, every instrument\n"
    "(name, volume, panning, sample, base rate, loop, envelopes), every sample's length, the\n"
    "volume and panning envelopes (on or off, points, sustain points, loop) and the echo\n"
    "settings (the channels that start with an echo, delay, feedback, mix, cross-feed).\n"
    "Names are printed byte for byte: printable ASCII as it is, other bytes as \\xNN.\n"
    "\n"
    "  --json   print one JSON object whose keys are the module record's field names;\n"
    "           bytes outside printable ASCII in names become \\u00XX\n"
    "  --help   show this text\n"
    "\n"
    "Exit status: 0, 1 when FILE does not load (the reason goes to stderr), 2 on a usage error.\n";

namespace {

// A count with its noun: "1 song", "3 songs".
std::string counted(unsigned count, const char* noun) {
  std::string text = std::to_string(count) + " " + noun;
  if (count != 1) text += "s";
  return text;
}

std::string quoted(const char* text) {
  std::string out(1, '"');
  out += escape_text(text != nullptr ? text : "");
  out += '"';
  return out;
}

std::string index_or_none(uint16_t index) {
  return index == KV3_NONE ? std::string("none") : std::to_string(index);
}

const char* loop_type_name(unsigned loop_type) {
  switch (loop_type) {
    case 0: return "none";
    case 1: return "forward";
    case 2: return "ping-pong";
    default: return "ping-pong (type 3)";
  }
}

void print_envelope(const KV3Envelope& envelope, unsigned index, std::ostream& out) {
  const unsigned points = envelope.last_point + 1u;
  out << "  " << index << ": " << (envelope.on != 0 ? "on" : "off") << ", ";
  if (envelope.instrument == KV3_NONE) {
    out << "no instrument";
  } else {
    out << "instrument " << envelope.instrument;
  }
  out << ", " << counted(points, "point") << " (position:value)";
  for (unsigned p = 0; p < points; ++p) {
    out << (p % 8 == 0 ? "\n      " : " ") << envelope.points[p].position << ":"
        << envelope.points[p].value;
  }
  out << "\n      sustain A " << index_or_none(envelope.sustain_a) << ", sustain B "
      << index_or_none(envelope.sustain_b) << ", loop ";
  if (envelope.loop_start == KV3_NONE) {
    out << "none";
  } else {
    out << "points " << envelope.loop_start << ".." << envelope.loop_end;
  }
  out << "\n";
}

void print_envelopes(const char* title, const KV3Envelope* envelopes, unsigned count,
                     std::ostream& out) {
  out << "\n" << title << "\n";
  if (count == 0) out << "  none\n";
  for (unsigned e = 0; e < count; ++e) print_envelope(envelopes[e], e, out);
}

void print_instrument(const KV3Module& module, unsigned index, std::ostream& out) {
  const KV3Instrument& instrument = *module.instruments[index];
  const unsigned loop_type = instrument.flags & 3u;
  out << "  " << index + 1 << " " << quoted(instrument.name) << "\n";
  out << "      volume " << instrument.volume << ", panning " << instrument.panning
      << ", sample " << instrument.sample_index + 1 << ", base rate " << instrument.base_rate
      << " Hz\n";
  out << "      loop " << loop_type_name(loop_type);
  if (loop_type != 0) {
    // Loaded loops lie inside their sample, so the sum fits; 64 bits keeps that visible.
    const uint64_t last = uint64_t{instrument.loop_start} + instrument.loop_length - 1;
    out << ", frames " << instrument.loop_start << ".." << last << " (" << instrument.loop_length
        << " frames)";
  }
  out << "\n      volume envelope " << index_or_none(instrument.volume_envelope)
      << ", panning envelope " << index_or_none(instrument.panning_envelope) << "\n";
}

// ---- JSON ----

// Writes members of one object, taking care of the commas between them.
class JsonObject {
 public:
  JsonObject(std::ostream& out, int indent) : out_(out), indent_(indent) { out_ << "{"; }
  ~JsonObject() { out_ << "\n" << std::string(static_cast<std::size_t>(indent_), ' ') << "}"; }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  std::ostream& key(const char* name) {
    out_ << (first_ ? "\n" : ",\n") << std::string(static_cast<std::size_t>(indent_ + 2), ' ')
         << "\"" << name << "\": ";
    first_ = false;
    return out_;
  }
  void number(const char* name, long long value) { key(name) << value; }
  void text(const char* name, const char* value) {
    if (value == nullptr) {
      key(name) << "null";
    } else {
      key(name) << json_string(value);
    }
  }
  int inner_indent() const { return indent_ + 2; }

 private:
  std::ostream& out_;
  int indent_;
  bool first_ = true;
};

// Writes `count` elements, each by `write_element(index, indent)`, one per line.
template <typename WriteElement>
void json_array(std::ostream& out, int indent, unsigned count, WriteElement write_element) {
  out << "[";
  for (unsigned i = 0; i < count; ++i) {
    out << (i == 0 ? "\n" : ",\n") << std::string(static_cast<std::size_t>(indent + 2), ' ');
    write_element(i, indent + 2);
  }
  if (count != 0) out << "\n" << std::string(static_cast<std::size_t>(indent), ' ');
  out << "]";
}

// Numbers on one line: [0, 1, 1, 2].
template <typename T>
void json_numbers(std::ostream& out, const T* values, unsigned count) {
  out << "[";
  for (unsigned i = 0; i < count; ++i) out << (i == 0 ? "" : ", ") << static_cast<long long>(values[i]);
  out << "]";
}

void json_envelopes(JsonObject& parent, const char* name, const KV3Envelope* envelopes,
                    unsigned count, std::ostream& out) {
  json_array(parent.key(name), parent.inner_indent(), count, [&](unsigned e, int indent) {
    const KV3Envelope& envelope = envelopes[e];
    JsonObject object(out, indent);
    object.number("instrument", envelope.instrument);
    object.number("last_point", envelope.last_point);
    object.number("loop_start", envelope.loop_start);
    object.number("loop_end", envelope.loop_end);
    object.number("sustain_a", envelope.sustain_a);
    object.number("sustain_b", envelope.sustain_b);
    object.key("points") << "[";
    for (unsigned p = 0; p <= envelope.last_point; ++p) {
      out << (p == 0 ? "" : ", ") << "{\"position\": " << envelope.points[p].position
          << ", \"value\": " << envelope.points[p].value << "}";
    }
    out << "]";
    object.number("on", envelope.on);
  });
}

}  // namespace

void print_info_text(const KV3Module& module, const char* path, std::ostream& out) {
  out << "File       " << path << "\n";
  out << "Title      " << (module.name != nullptr ? quoted(module.name) : std::string("none")) << "\n";
  out << "Format     version " << module.version << ", revision " << module.revision << "\n";
  out << "Counts     " << counted(module.num_instruments, "instrument") << ", "
      << counted(module.num_samples, "sample") << ", " << counted(module.num_songs, "song") << ", "
      << counted(module.num_patterns, "pattern") << ", " << counted(module.num_channels, "channel")
      << ",\n           " << counted(module.num_volume_envelopes, "volume envelope") << ", "
      << counted(module.num_panning_envelopes, "panning envelope") << "\n";

  out << "\nSongs\n";
  for (unsigned s = 0; s < module.num_songs; ++s) {
    const KV3Song& song = *module.songs[s];
    out << "  " << s << " " << quoted(song.name) << ", " << counted(song.num_orders, "order")
        << ":";
    for (unsigned o = 0; o < song.num_orders; ++o) {
      out << (o % 16 == 0 && o != 0 ? "\n     " : " ") << song.orders[o];
    }
    out << "\n";
  }

  out << "\nPatterns (rows)\n ";
  for (unsigned p = 0; p < module.num_patterns; ++p) {
    out << (p % 8 == 0 && p != 0 ? "\n " : "") << " " << p << ":" << module.patterns[p]->num_rows;
  }
  out << "\n";

  out << "\nInstruments\n";
  for (unsigned i = 0; i < module.num_instruments; ++i) print_instrument(module, i, out);

  out << "\nSamples (frames)\n";
  for (unsigned s = 0; s < module.num_samples; ++s) {
    out << "  " << s + 1 << ": " << module.samples[s]->length << "\n";
  }

  print_envelopes("Volume envelopes", module.volume_envelopes, module.num_volume_envelopes, out);
  print_envelopes("Panning envelopes", module.panning_envelopes, module.num_panning_envelopes,
                  out);

  out << "\nEcho\n  channels starting with echo:";
  bool any = false;
  for (unsigned c = 0; c < module.num_channels; ++c) {
    if ((module.channel_echo[c] & 1u) != 0) {
      out << " " << c + 1;
      any = true;
    }
  }
  if (!any) out << " none";
  out << "\n  delay " << unsigned{module.echo_delay} << ", feedback "
      << unsigned{module.echo_feedback} << ", mix " << unsigned{module.echo_mix} << ", cross "
      << unsigned{module.echo_cross} << "\n";
}

void print_info_json(const KV3Module& module, std::ostream& out) {
  {
    JsonObject root(out, 0);
    root.text("name", module.name);
    root.number("version", module.version);
    root.number("revision", module.revision);
    root.number("num_instruments", module.num_instruments);
    root.number("num_samples", module.num_samples);
    root.number("num_songs", module.num_songs);
    root.number("num_patterns", module.num_patterns);
    root.number("num_channels", module.num_channels);
    root.number("num_volume_envelopes", module.num_volume_envelopes);
    root.number("num_panning_envelopes", module.num_panning_envelopes);
    json_array(root.key("instruments"), root.inner_indent(), module.num_instruments,
               [&](unsigned i, int indent) {
                 const KV3Instrument& instrument = *module.instruments[i];
                 JsonObject object(out, indent);
                 object.text("name", instrument.name);
                 object.number("volume", instrument.volume);
                 object.number("panning", instrument.panning);
                 object.number("type", instrument.type);
                 object.number("volume_envelope", instrument.volume_envelope);
                 object.number("panning_envelope", instrument.panning_envelope);
                 object.number("base_rate", instrument.base_rate);
                 object.number("sample_index", instrument.sample_index);
                 object.number("loop_start", instrument.loop_start);
                 object.number("loop_length", instrument.loop_length);
                 object.number("flags", instrument.flags);
               });
    json_array(root.key("samples"), root.inner_indent(), module.num_samples,
               [&](unsigned s, int indent) {
                 JsonObject object(out, indent);
                 object.number("length", module.samples[s]->length);
               });
    json_array(root.key("songs"), root.inner_indent(), module.num_songs,
               [&](unsigned s, int indent) {
                 const KV3Song& song = *module.songs[s];
                 JsonObject object(out, indent);
                 object.text("name", song.name);
                 object.number("num_orders", song.num_orders);
                 json_numbers(object.key("orders"), song.orders, song.num_orders);
               });
    json_array(root.key("patterns"), root.inner_indent(), module.num_patterns,
               [&](unsigned p, int indent) {
                 JsonObject object(out, indent);
                 object.number("num_rows", module.patterns[p]->num_rows);
               });
    json_envelopes(root, "volume_envelopes", module.volume_envelopes,
                   module.num_volume_envelopes, out);
    json_envelopes(root, "panning_envelopes", module.panning_envelopes,
                   module.num_panning_envelopes, out);
    json_numbers(root.key("channel_echo"), module.channel_echo, module.num_channels);
    root.number("echo_delay", module.echo_delay);
    root.number("echo_feedback", module.echo_feedback);
    root.number("echo_mix", module.echo_mix);
    root.number("echo_cross", module.echo_cross);
  }
  out << "\n";
}

int info_command(int argc, char** argv) {
  bool json = false;
  const char* path = nullptr;
  for (int a = 0; a < argc; ++a) {
    const char* arg = argv[a];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::cout << kInfoHelp;
      return 0;
    }
    if (std::strcmp(arg, "--json") == 0) {
      json = true;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      std::cerr << "korvatune info: unknown option '" << arg << "'\n"
                << "Try 'korvatune info --help'.\n";
      return 2;
    } else if (path == nullptr) {
      path = arg;
    } else {
      std::cerr << "korvatune info: more than one FILE\nTry 'korvatune info --help'.\n";
      return 2;
    }
  }
  if (path == nullptr) {
    std::cerr << "korvatune info: no FILE given\nTry 'korvatune info --help'.\n";
    return 2;
  }

  install_output_signal_handlers();
  KV3Module* module = load_module(path, std::cerr);
  if (module == nullptr) return 1;
  std::ostringstream text;
  if (json) {
    print_info_json(*module, text);
  } else {
    print_info_text(*module, path, text);
  }
  KV3_Unload(module);
  const int error = write_standard_output(text.str());
  if (error != 0 && error != EPIPE) {
    std::cerr << "korvatune: standard output: " << std::strerror(error) << "\n";
    return 1;
  }
  return 0;
}
