// ovhost: a small Orvanta-style host. It loads a plugin file with dlopen, finds the seven entry
// points by name, hands it the substitute host's service table and plays one module through
// it, writing the delivered frames to a WAV or raw file.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/audio_output.h"
#include "common/numbers.h"
#include "host/substitute_host.h"
#include "plugin/orvanta.h"

namespace {

// The defaults in this text (4096, 441000, 6.0) are written out by hand, so a change to the
// constants or to the initialisers in Options has to be repeated here.
const char USAGE[] =
    "usage: ovhost PLUGIN FILE [--frames N] [--request R] [--attr TEXT] [--seek-after M]\n"
    "              [--host-version V.R] -o OUT\n"
    "\n"
    "Loads the plugin PLUGIN (a korvatune.ovp) with dlopen, calls InitPlugin as host V.R\n"
    "(default 6.0; the service table's version word is V), opens FILE with OpenStream\n"
    "(--attr TEXT as the open attribute string) and asks StreamSamples for R frames at a\n"
    "time (default 4096; the last request asks only for what is left of N, default 441000).\n"
    "--seek-after M calls SeekStream(0) once after M delivered frames and goes on. The\n"
    "delivered frames go to OUT: WAV for a name ending in .wav, raw little-endian signed\n"
    "16-bit stereo for .raw or - (standard output), either in any case. OUT is written\n"
    "under a temporary name and renamed when complete. Prints\n"
    "  delivered=<frames> end=<0|1> registered=<0|1>\n"
    "(to stderr when OUT is -). Exit status: 0; 1 when the plugin, an entry point or the\n"
    "stream cannot be had, or OUT cannot be written; 2 on a usage error.\n";

// Ten seconds at 44100 Hz.
constexpr uint64_t DEFAULT_FRAMES = 441000;
constexpr uint32_t DEFAULT_REQUEST = 4096;
// Bounds the buffer that play allocates up front: 16777216 stereo 16-bit frames take 64 MiB. It
// also keeps the narrowing to uint32_t in parse_options lossless.
constexpr uint64_t MAX_REQUEST = 16777216;
constexpr uint32_t STREAM_RATE_HZ = 44100;  // the plugin's fixed mixing rate

// The const char* members point into argv and are not copied, so they stay valid for as long as
// main runs.
struct Options {
  const char* plugin = nullptr;     // the plugin file
  const char* module = nullptr;     // the module file
  std::string output;               // OUT
  uint64_t frames = DEFAULT_FRAMES; // frames to deliver in all
  uint32_t request = DEFAULT_REQUEST;
  const char* attr = nullptr;       // open attribute string, or null
  bool seek = false;                // --seek-after given
  uint64_t seek_after = 0;          // frames delivered before SeekStream(0)
  int32_t host_version = 6;         // PluginInfo words 3 and 4, and the table's version word
  int32_t host_revision = 0;
  AudioFormat format = AudioFormat::kRaw;  // from OUT's extension
};

// decltype takes each signature from the declarations in plugin/orvanta.h without evaluating the
// name, so a changed prototype there changes the pointer type here as well. The pointers may be
// used only until main calls dlclose.
struct EntryPoints {
  decltype(&InitPlugin) init_plugin;
  decltype(&ClosePlugin) close_plugin;
  decltype(&GetFormatName) get_format_name;
  decltype(&OpenStream) open_stream;
  decltype(&StreamSamples) stream_samples;
  decltype(&SeekStream) seek_stream;
  decltype(&CloseStream) close_stream;
};

int usage_error(const char* message) {
  std::fprintf(stderr, "ovhost: %s\nTry 'ovhost --help'.\n", message);
  return 2;
}

// "V.R" or "V", each part a small non-negative number.
bool parse_host_version(const char* text, int32_t* version, int32_t* revision) {
  const std::string word = text;
  const std::size_t dot = word.find('.');
  uint64_t v = 0;
  uint64_t r = 0;
  // With no dot, substr(0, npos) is the whole word and r keeps its 0: "7" gives 7 and 0, "6.1"
  // gives 6 and 1. The bound 65535 makes the casts to int32_t lossless, and the outputs are
  // written only once both parts have parsed.
  if (!parse_unsigned(word.substr(0, dot).c_str(), 65535, &v)) return false;
  if (dot != std::string::npos && !parse_unsigned(word.substr(dot + 1).c_str(), 65535, &r)) {
    return false;
  }
  *version = static_cast<int32_t>(v);
  *revision = static_cast<int32_t>(r);
  return true;
}

// Returns -1 to go on, else the exit status.
int parse_options(int argc, char** argv, Options* options) {
  std::vector<const char*> positional;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    // Acts as soon as it is reached: a bad argument before it still ends in a usage error, while
    // anything after it is not looked at.
    if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    // A name added here needs its own branch below, because the last branch takes whatever is left
    // to be --host-version.
    const bool takes_value = arg == "-o" || arg == "--frames" || arg == "--request" ||
                             arg == "--attr" || arg == "--seek-after" || arg == "--host-version";
    if (!takes_value) {
      // A lone "-" has size 1 and so counts as positional, not as an unknown option.
      if (arg.size() > 1 && arg[0] == '-') return usage_error("unknown option");
      positional.push_back(argv[a]);
      continue;
    }
    if (a + 1 == argc) return usage_error("an option lacks its value");
    // The value is consumed whatever it looks like, so "-o -" and an --attr text starting with a
    // dash both work.
    const char* value = argv[++a];
    uint64_t number = 0;
    if (arg == "-o") {
      options->output = value;
    } else if (arg == "--attr") {
      options->attr = value;
    } else if (arg == "--frames") {
      if (!parse_unsigned(value, UINT64_MAX, &options->frames)) return usage_error("bad --frames");
    } else if (arg == "--seek-after") {
      if (!parse_unsigned(value, UINT64_MAX, &options->seek_after)) {
        return usage_error("bad --seek-after");
      }
      options->seek = true;
    } else if (arg == "--request") {
      if (!parse_unsigned(value, MAX_REQUEST, &number) || number == 0) {
        return usage_error("--request takes 1..16777216");
      }
      options->request = static_cast<uint32_t>(number);
    } else if (!parse_host_version(value, &options->host_version, &options->host_revision)) {
      return usage_error("--host-version takes V.R, like 6.0");
    }
  }
  if (positional.size() != 2) return usage_error("give PLUGIN and FILE");
  options->plugin = positional[0];
  options->module = positional[1];
  if (options->output.empty()) return usage_error("no output given (-o OUT)");
  // The name lookup alone is not enough: a format it recognises other than WAV or raw is refused
  // too.
  if (!audio_format_for_name(options->output, &options->format) ||
      (options->format != AudioFormat::kWav && options->format != AudioFormat::kRaw)) {
    return usage_error("OUT must end in .wav or .raw (any case), or be -");
  }
  return -1;
}

// Resolves every entry point by its exact name; names the first one missing.
bool resolve(void* library, EntryPoints* entry, const char** missing) {
  // slot is the address of a function pointer member seen as a void*, so one loop can store the
  // results of dlsym for seven different function types.
  struct Wanted {
    const char* name;
    void** slot;
  };
  const Wanted wanted[] = {
      {"InitPlugin", reinterpret_cast<void**>(&entry->init_plugin)},
      {"ClosePlugin", reinterpret_cast<void**>(&entry->close_plugin)},
      {"GetFormatName", reinterpret_cast<void**>(&entry->get_format_name)},
      {"OpenStream", reinterpret_cast<void**>(&entry->open_stream)},
      {"StreamSamples", reinterpret_cast<void**>(&entry->stream_samples)},
      {"SeekStream", reinterpret_cast<void**>(&entry->seek_stream)},
      {"CloseStream", reinterpret_cast<void**>(&entry->close_stream)},
  };
  for (const Wanted& w : wanted) {
    *w.slot = dlsym(library, w.name);
    // Stops at the first gap and leaves the later slots null, so after a false return no entry may
    // be called.
    if (*w.slot == nullptr) {
      *missing = w.name;
      return false;
    }
  }
  return true;
}

// Plays the stream as the options say; returns the exit status.
int play(const EntryPoints& entry, void* stream, const Options& options, OutputFile* out) {
  // Two samples a frame: a request of 4096 frames needs 8192 elements.
  std::vector<int16_t> buffer(static_cast<std::size_t>(options.request) * 2);
  uint64_t delivered = 0;
  uint32_t end = 0;
  bool seek_pending = options.seek;
  while (delivered < options.frames) {
    // Tested before each request, so --seek-after 0 seeks before the first one. If the stream or
    // the frame count ends at or before M, no seek happens. The delivered count is not reset by
    // the seek, so N covers the frames on both sides of it.
    if (seek_pending && delivered >= options.seek_after) {
      entry.seek_stream(stream, 0);
      seek_pending = false;
    }
    uint64_t ask = options.frames - delivered;
    if (ask > options.request) ask = options.request;
    // Cuts the request short so that the seek falls exactly on frame M. With N 10000, R 4096 and M
    // 5000, full deliveries give requests of 4096 and 904, then the seek, then 4096 and 904. The
    // subtraction cannot wrap, since a seek still pending here means delivered is below M; for the
    // same reason ask is never 0.
    if (seek_pending && ask > options.seek_after - delivered) ask = options.seek_after - delivered;
    SampleRequest request{buffer.data(), static_cast<uint32_t>(ask), 0, 0};
    entry.stream_samples(stream, &request);
    end = request.end;
    // Written before the end flag is looked at, so frames that arrive together with the end are
    // kept.
    if (request.delivered != 0 && !out->write(buffer.data(), request.delivered)) {
      // A reader that closed the pipe counts as success, but the summary line is not printed.
      if (out->pipe_closed()) return 0;
      std::fprintf(stderr, "ovhost: %s: %s\n", options.output.c_str(), out->error().c_str());
      return 1;
    }
    delivered += request.delivered;
    // An empty delivery also stops the loop; without that test, a stream that gives nothing and
    // never sets end would keep it running for ever.
    if (request.end != 0 || request.delivered == 0) break;
  }
  // Printed before main calls finish, so the line can appear even though completing OUT then fails
  // and the exit status is 1.
  std::fprintf(options.output == "-" ? stderr : stdout, "delivered=%llu end=%u registered=%d\n",
               static_cast<unsigned long long>(delivered), end,
               host_record().registrations > 0 ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = parse_options(argc, argv, &options);
  if (parsed >= 0) return parsed;

  void* library = dlopen(options.plugin, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "ovhost: cannot load %s: %s\n", options.plugin, dlerror());
    return 1;
  }
  EntryPoints entry{};
  const char* missing = nullptr;
  if (!resolve(library, &entry, &missing)) {
    std::fprintf(stderr, "ovhost: %s: no entry point %s\n", options.plugin, missing);
    dlclose(library);
    return 1;
  }

  PluginInfo info{};
  info.host_version = options.host_version;
  info.host_revision = options.host_revision;
  entry.init_plugin(&info, host_service_table(options.host_version));

  StreamFormat format{};
  format.open_attr = options.attr;
  void* stream = entry.open_stream(options.module, &format);
  int status = 0;
  if (stream == nullptr) {
    std::fprintf(stderr, "ovhost: %s: OpenStream refused the file\n", options.module);
    status = 1;
  }
  OutputFile out;
  if (status == 0 && options.output != "-" && same_file(options.module, options.output)) {
    std::fprintf(stderr, "ovhost: %s: is the module being played; refusing to overwrite it\n",
                 options.output.c_str());
    status = 1;
  }
  if (status == 0) {
    install_output_signal_handlers();
    OutputSettings settings;
    settings.format = options.format;
    settings.rate_hz = STREAM_RATE_HZ;
    settings.max_frames = options.frames;
    if (!out.open(options.output, settings)) {
      std::fprintf(stderr, "ovhost: %s: %s\n", options.output.c_str(), out.error().c_str());
      status = 1;
    }
  }
  if (status == 0) status = play(entry, stream, options, &out);
  if (status == 0 && !out.pipe_closed() && !out.finish()) {
    std::fprintf(stderr, "ovhost: %s: %s\n", options.output.c_str(), out.error().c_str());
    status = 1;
  }
  out.discard();
  if (stream != nullptr) entry.close_stream(stream);
  entry.close_plugin();
  dlclose(library);
  return status;
}
