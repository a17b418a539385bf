// The GStreamer plugin with the real GStreamer: the tools (gst-inspect, gst-launch,
// gst-discoverer, gst-play) and pipelines built in this process, whose output is compared
// with libkorvatune's frames for the same song and settings.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korvatune/korvatune.h"
#include "module_factory/module_writer.h"
#include "tests/cli/run_program.h"

namespace {

using namespace writer;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrameBytes = 4;          // 16-bit stereo
constexpr GstClockTime kPullLimit = 60 * GST_SECOND;  // a stuck pipeline fails, not hangs

std::string demo_path() { return std::string(KORVATUNE_SOURCE_DIR) + "/examples/demo.kvt"; }

// Settings of one playback, shared by the element and the library's player.
struct Settings {
  int song = 0;
  uint32_t rate = kRate;
  int gain_step = 16;
  int loops = 0;
  uint32_t fade_ms = 3000;
  int separation = 100;
  std::vector<int> muted;  // channels from 0
};

kvt_player_config player_config(const Settings& settings) {
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.song = settings.song;
  config.rate = settings.rate;
  config.gain_step = settings.gain_step;
  config.request_frames = 4096;
  config.loops = settings.loops;
  config.fade_ms = settings.fade_ms;
  config.separation = settings.separation;
  return config;
}

// A player of `module` with `settings`, its mutes set before anything is rendered.
kvt_player* new_player(const kvt_module* module, const Settings& settings) {
  kvt_player_config config = player_config(settings);
  kvt_player* player = nullptr;
  if (kvt_player_new(module, &config, &player) != KVT_OK) return nullptr;
  for (int channel : settings.muted) EXPECT_EQ(kvt_player_set_channel_muted(player, channel, 1), KVT_OK);
  return player;
}

// `count` frames of the library's output for `path` from frame `first` (loops = -1 plays for
// ever), rendered in requests of 4096 frames.
std::vector<int16_t> library_frames(const std::string& path, const Settings& settings, uint64_t first, uint64_t count) {
  std::vector<int16_t> values(2 * count);
  kvt_module* module = nullptr;
  if (kvt_module_load_file(path.c_str(), &module) != KVT_OK) return {};
  kvt_player* player = new_player(module, settings);
  EXPECT_EQ(kvt_player_seek(player, first), KVT_OK);
  const int64_t got = kvt_player_render_s16(player, values.data(), static_cast<int64_t>(count));
  values.resize(got > 0 ? 2 * static_cast<std::size_t>(got) : 0);
  kvt_player_free(player);
  kvt_module_free(module);
  return values;
}

// The library's whole output for `path`, as interleaved values.
std::vector<int16_t> library_output(const std::string& path, const Settings& settings) {
  std::vector<int16_t> values;
  kvt_module* module = nullptr;
  if (kvt_module_load_file(path.c_str(), &module) != KVT_OK) return values;
  kvt_player* player = new_player(module, settings);
  if (player != nullptr) {
    std::vector<int16_t> piece(2 * 4096);
    long got = 0;
    while ((got = kvt_player_render_s16(player, piece.data(), 4096)) > 0)
      values.insert(values.end(), piece.begin(), piece.begin() + 2 * got);
  }
  kvt_player_free(player);
  kvt_module_free(module);
  return values;
}

kvt_song_length library_song_length(const std::string& path, int song, uint32_t rate) {
  // Zeroed first, so that a failed call returns an empty length and not stray memory. The checks
  // below are EXPECT because an ASSERT can't be used in a function that returns a value.
  kvt_song_length length{};
  kvt_module* module = nullptr;
  EXPECT_EQ(kvt_module_load_file(path.c_str(), &module), KVT_OK);
  EXPECT_EQ(kvt_module_song_length(module, song, rate, &length), KVT_OK);
  kvt_module_free(module);
  return length;
}

// ---- The GStreamer tools -------------------------------------------------------------------

// Points GStreamer, here and in the tools, at this build's plugin, a registry inside the
// build tree and the few system plugins the tests use.
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The variables have to be set before gst_init, which reads them when it builds the registry.
    // The final 1 replaces any value from the caller's environment, and the tools inherit the
    // result as child processes.
    setenv("GST_PLUGIN_PATH", KORVATUNE_GST_PLUGIN_PATH, 1);
    setenv("GST_PLUGIN_SYSTEM_PATH", KORVATUNE_GST_SYSTEM_PATH, 1);
    setenv("GST_REGISTRY", KORVATUNE_GST_REGISTRY, 1);
#ifdef KORVATUNE_GST_NO_FORK
    // Plugins are then scanned inside this process and not in a helper process.
    setenv("GST_REGISTRY_FORK", "no", 1);
#endif
    gst_init(nullptr, nullptr);
  }
  // GStreamer can't be initialised again after this, so it belongs to the end of the whole run and
  // not to a single test.
  void TearDown() override { gst_deinit(); }
};
// Registered while globals are initialised, before the tests run. GoogleTest takes ownership of
// the object and deletes it.
const auto* const gst_environment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

ProgramResult gst_tool(const char* tool, const std::vector<std::string>& args) {
#ifdef KORVATUNE_GST_TOOL_PRELOAD
  // The tools are not built with the sanitizers: an instrumented plugin needs their runtime.
  // Their code and GLib's keep no frame pointers, so a leak's stack is followed the slow way,
  // or the suppressions never see the GStreamer and GLib frames they name.
  setenv("LD_PRELOAD", KORVATUNE_GST_TOOL_PRELOAD, 1);
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  const std::string saved_options = asan_options != nullptr ? asan_options : "";
  setenv("ASAN_OPTIONS", (saved_options + (saved_options.empty() ? "" : ":") + "fast_unwind_on_malloc=0").c_str(), 1);
#endif
  ProgramResult result = run_program(tool, args);
#ifdef KORVATUNE_GST_TOOL_PRELOAD
  unsetenv("LD_PRELOAD");
  if (asan_options != nullptr) setenv("ASAN_OPTIONS", saved_options.c_str(), 1);
  else unsetenv("ASAN_OPTIONS");
#endif
  return result;
}

// gst-launch-1.0 with `args`, killed once it has run for `limit_seconds`: a pipeline that
// hangs ends with timeout's status 124 (137 when it had to be killed) and fails its test.
ProgramResult gst_launch(const std::vector<std::string>& args, const char* limit_seconds = "60") {
  // The words are in the order timeout expects: its option, the limit, then the program and its
  // arguments. At the limit the program is asked to terminate, and ten seconds later it is killed.
  std::vector<std::string> words = {"--kill-after=10", limit_seconds, GST_LAUNCH};
  words.insert(words.end(), args.begin(), args.end());
  return gst_tool(TIMEOUT_PROGRAM, words);
}

TEST(GstInspect, ListsTheElementWithItsPadsAndProperties) {
  const ProgramResult result = gst_tool(GST_INSPECT, {"kvtdec"});
  ASSERT_EQ(result.status, 0) << result.err;
  for (const char* text : {"Codec/Decoder/Audio", "primary (256)", "libgstkorvatune.so",
                           "audio/x-korvatune", "{ (string)S16LE, (string)F32LE }", "interleaved",
                           "[ 8000, 192000 ]", "current-subsong", "subsong-mode", "(0): single",
                           "(1): all", "num-subsongs", "subsong-names", "num-loops", "fade",
                           "volume-step", "muted-channels", "GstValueArray of GValues of type \"gint\"",
                           "stereo-separation", "Range: 0 - 200 Default: 100", "License                  MIT/X11",
                           "Source module            korvatune", "Binary package           Korvatune",
                           "Origin URL               Korvatune"}) {
    EXPECT_NE(result.out.find(text), std::string::npos) << "missing: " << text << "\n" << result.out;
  }
  // Descriptions in the element's own words, and no made-up origin.
  for (const char* text : {"plugin's", "example", "http"})
    EXPECT_EQ(result.out.find(text), std::string::npos) << "found: " << text << "\n" << result.out;
}

TEST(GstInspect, PluginHoldsTheTypeFinderForKvtFiles) {
  // Asks for the plugin and not for an element, which makes gst-inspect list the plugin's
  // features: the type finder with its file extension, and the decoder.
  const ProgramResult result = gst_tool(GST_INSPECT, {"korvatune"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("audio/x-korvatune: kvt"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("kvtdec: Korvatune module decoder"), std::string::npos) << result.out;
}

// Each string in the two lists is passed as one argument, so nothing needs quoting. Both lists
// have to describe the same settings, because the test compares the two outputs byte for byte.
struct LaunchCase {
  const char* name;
  std::vector<std::string> middle;       // pipeline elements between filesrc and filesink
  std::vector<std::string> render_args;  // the same settings for korvatune render
  bool float_output = false;             // F32LE: render's values v as v / 32768.0f
};

// 16-bit little-endian values as F32LE, each v as v / 32768.0f.
std::string s16_to_f32(const std::string& s16) {
  std::string f32;
  // Each 2-byte value becomes a 4-byte one.
  f32.reserve(2 * s16.size());
  // The bound i + 1 leaves out a single byte at the end that has no partner, and it also holds for
  // an empty string, where size() - 1 would wrap around.
  for (std::size_t i = 0; i + 1 < s16.size(); i += 2) {
    // The bytes go through uint8_t because char may be signed, and a low byte of 0xFF would then
    // extend its sign over the high byte. Bytes 00 80 make 0x8000, which is -32768 and becomes
    // -1.0f.
    const auto bits = static_cast<uint16_t>(static_cast<uint8_t>(s16[i]) | (static_cast<uint8_t>(s16[i + 1]) << 8));
    const float value = static_cast<float>(static_cast<int16_t>(bits)) / 32768.0f;
    uint32_t word = 0;
    // Copies the float's bit pattern without converting it: -1.0f is 0xBF800000.
    std::memcpy(&word, &value, sizeof word);
    // Writes the lowest byte first whatever the host's byte order, so -1.0f comes out as 00 00 80
    // BF.
    for (int shift = 0; shift < 32; shift += 8) f32 += static_cast<char>((word >> shift) & 0xFF);
  }
  return f32;
}
// GoogleTest finds this overload by the argument's type and uses it to print the parameter, which
// would otherwise appear as a dump of its bytes. The other PrintTo functions here serve the same
// end.
void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class GstLaunch : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(GstLaunch, WritesTheBytesOfRenderWith4096FrameRequests) {
  const LaunchCase& c = GetParam();
  ScratchDir dir;
  // The demo is decoded twice, by the pipeline and then by the command line program, into two
  // files of one scratch directory.
  std::vector<std::string> pipeline = {"-q", "filesrc", "location=" + demo_path(), "!"};
  for (const std::string& word : c.middle) pipeline.push_back(word);
  pipeline.insert(pipeline.end(), {"!", "filesink", "location=" + dir.file("gst.raw")});
  const ProgramResult launched = gst_launch(pipeline);
  ASSERT_EQ(launched.status, 0) << launched.out << launched.err;

  std::vector<std::string> render = {"render", demo_path(), "-o", dir.file("render.raw"),
                                     "--request", "4096", "--quiet"};
  // Options of the case come after the common ones, in step with the elements in c.middle.
  render.insert(render.end(), c.render_args.begin(), c.render_args.end());
  const ProgramResult rendered = run_program(built_program("korvatune"), render);
  ASSERT_EQ(rendered.status, 0) << rendered.err;

  std::string expected = read_file(dir.file("render.raw"));
  const std::string got = read_file(dir.file("gst.raw"));
  // Guards the comparison against two files that agree because both are empty or cut short. The
  // bound is 1,280,000 bytes, and it is tested before the float conversion, which would double the
  // size.
  ASSERT_GT(expected.size(), 40u * 8000 * kFrameBytes) << "forty seconds at the lowest rate";
  // Render writes 16-bit values, so the expected bytes are converted here and the pipeline's own
  // bytes stay untouched.
  if (c.float_output) expected = s16_to_f32(expected);
  EXPECT_EQ(got.size(), expected.size());
  // EXPECT_TRUE on the comparison keeps megabytes of audio out of the message that EXPECT_EQ would
  // print on a difference.
  EXPECT_TRUE(got == expected) << "the decoded bytes differ from korvatune render's";
}

INSTANTIATE_TEST_SUITE_P(
    Demo, GstLaunch,
    ::testing::Values(
        LaunchCase{"PulledFromFilesrc", {"kvtdec"}, {}},
        LaunchCase{"PushedThroughAQueue", {"queue", "!", "kvtdec"}, {}},
        LaunchCase{"FoundByDecodebin", {"decodebin"}, {}},
        LaunchCase{"At48000HzAskedByCaps", {"kvtdec", "!", "audio/x-raw,rate=48000"}, {"--rate", "48000"}},
        LaunchCase{"At8000HzAskedByCaps", {"kvtdec", "!", "audio/x-raw,rate=8000"}, {"--rate", "8000"}},
        LaunchCase{"NearestTo44100InARange", {"kvtdec", "!", "audio/x-raw,rate=[96000,192000]"},
                   {"--rate", "96000"}},
        LaunchCase{"WithVolumeStep10", {"kvtdec", "volume-step=10"}, {"--volume", "10"}},
        LaunchCase{"F32LEAskedByCaps", {"kvtdec", "!", "audio/x-raw,format=F32LE"}, {}, true},
        LaunchCase{"F32LEAt22050ThroughDecodebin", {"decodebin", "!", "audio/x-raw,format=F32LE,rate=22050"},
                   {"--rate", "22050"}, true},
        // decodebin exposes its pad before audioconvert is linked: the rate asked for then
        // comes with the reconfigure of the link.
        LaunchCase{"At48000HzThroughDecodebinAndAudioconvert",
                   {"decodebin", "!", "audioconvert", "!", "audio/x-raw,rate=48000"}, {"--rate", "48000"}},
        LaunchCase{"SongOneInAQueue", {"queue", "!", "kvtdec", "current-subsong=1"}, {"--song", "1"}},
        // The element counts channels from 0, the command from 1.
        LaunchCase{"ChannelsOneAndThreeMuted", {"kvtdec", "muted-channels=<0,2>"}, {"--mute", "1,3"}},
        LaunchCase{"Mono", {"kvtdec", "stereo-separation=0"}, {"--separation", "0"}},
        LaunchCase{"TwiceAsWideWithChannelTwoMutedAt48000Hz",
                   {"kvtdec", "stereo-separation=200", "muted-channels=<1>", "!", "audio/x-raw,rate=48000"},
                   {"--separation", "200", "--mute", "2", "--rate", "48000"}},
        LaunchCase{"HalfWidthAsF32LE", {"kvtdec", "stereo-separation=50", "!", "audio/x-raw,format=F32LE"},
                   {"--separation", "50"}, true}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

// A pipeline that must end by itself, with the exit status and words gst-launch-1.0 shows.
struct EndCase {
  const char* name;
  const char* pipeline;           // FILE stands for the module's path
  bool bad_module;                // FILE is a module that does not load, else the demo
  int status;                     // gst-launch-1.0's exit status
  std::vector<std::string> texts; // in its output; FILE stands for the path
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

std::string with_file(std::string text, const std::string& path) {
  // The search goes on after the inserted path and not at its start, so a path that itself
  // contains FILE is not replaced again and the loop ends. The 4 below is the length of FILE.
  for (std::size_t at = text.find("FILE"); at != std::string::npos; at = text.find("FILE", at + path.size()))
    text.replace(at, 4, path);
  return text;
}

// Declared ahead of its definition, which stands further down with the other modules that do not
// load.
ModuleSpec odd_channels();

class PipelineEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(PipelineEnds, WithTheOutcomeGstLaunchReports) {
  const EndCase& c = GetParam();
  ScratchDir dir;
  std::string path = demo_path();
  // The module is written anew into the scratch directory, and path then leads both the pipeline
  // and the expected texts to it.
  if (c.bad_module) {
    path = dir.file("bad.kvt");
    write_file(path, write_module(odd_channels()));
  }
  // gst-launch-1.0 takes the description word by word (the paths here have no spaces).
  std::vector<std::string> words;
  // FILE is replaced before the split at white space. "filesrc location=FILE ! kvtdec" gives four
  // words: filesrc, location= with the path, ! and kvtdec.
  std::istringstream description(with_file(c.pipeline, path));
  for (std::string word; description >> word;) words.push_back(word);
  const bool error_expected = c.status != 0;
  // A case that expects an error gets the shorter limit, because the hang described below uses up
  // the whole of it.
  const ProgramResult result = gst_launch(words, error_expected ? "20" : "60");
  // Both streams are joined, so an expected text may appear on either.
  const std::string output = result.out + result.err;
  // gst-launch-1.0 1.22 quits its main loop from the thread that posts an error; an error
  // posted before the loop has started (while the pipeline is still being set to PAUSED)
  // leaves the loop running after it has printed the error. That is gst-launch's hang, not
  // the element's: the error reached the bus, which is what this checks.
  const bool lost_quit = error_expected && result.status == 124 &&
                         output.find("ERROR: pipeline doesn't want to preroll.") != std::string::npos;
  if (!lost_quit) {
    EXPECT_EQ(result.status, c.status) << output;
  }
  // Checked after a lost quit too, so the expected error has to be in the output even when the
  // exit status says nothing.
  for (const std::string& text : c.texts)
    EXPECT_NE(output.find(with_file(text, path)), std::string::npos) << "missing: " << with_file(text, path) << "\n" << output;
}

// The message has to begin with the module's path, which with_file() puts in place of FILE.
const char kLoadError[] = "FILE: cannot load the Korvatune module: corrupt or inconsistent data";

// Status 1 is expected where the module does not load or no common format exists, and 0 where the
// stream ends with EOS. With tee, each branch's rate could be met alone, but both receive the same
// stream, so 48000 and 44100 together can't be. A rate of 4000 lies below the element's lowest,
// 8000.
INSTANTIATE_TEST_SUITE_P(
    Hangs, PipelineEnds,
    ::testing::Values(
        EndCase{"LoadErrorFromKvtdec", "filesrc location=FILE ! kvtdec ! fakesink", true, 1, {kLoadError}},
        EndCase{"LoadErrorThroughDecodebin", "filesrc location=FILE ! decodebin ! fakesink", true, 1, {kLoadError}},
        EndCase{"LoadErrorThroughPlaybin", "playbin uri=file://FILE audio-sink=fakesink", true, 1, {kLoadError}},
        EndCase{"LoadErrorWhenPushed", "filesrc location=FILE ! queue ! decodebin ! fakesink", true, 1, {kLoadError}},
        EndCase{"RateAskedAfterDecodebinExposedItsPad",
                "filesrc location=FILE ! decodebin ! audioconvert ! audio/x-raw,rate=48000 ! fakesink", false, 0,
                {"Got EOS from element \"pipeline0\""}},
        EndCase{"EosFromDownstream", "filesrc location=FILE ! kvtdec ! identity eos-after=10 ! fakesink", false, 0,
                {"Got EOS from element \"pipeline0\""}},
        EndCase{"EosFromDownstreamThroughDecodebin",
                "filesrc location=FILE ! decodebin ! identity eos-after=3 ! fakesink", false, 0,
                {"Got EOS from element \"pipeline0\""}},
        EndCase{"SourcePadNotLinked", "filesrc location=FILE ! kvtdec", false, 1,
                {"GstKvtDec:kvtdec0: Internal data stream error.", "streaming stopped, reason not-linked"}},
        EndCase{"CapsDecodebinCannotMeet", "filesrc location=FILE ! decodebin ! audio/x-raw,rate=4000 ! fakesink",
                false, 1, {"Internal data stream error.", "streaming stopped, reason not-linked"}},
        EndCase{"BranchesWithoutACommonRate",
                "filesrc location=FILE ! kvtdec ! tee name=t ! queue ! audio/x-raw,rate=48000 ! fakesink "
                "t. ! queue ! audio/x-raw,rate=44100 ! fakesink",
                false, 1, {"GstKvtDec:kvtdec0: Internal data stream error.", "streaming stopped, reason not-linked"}},
        EndCase{"RateBelow8000CannotLink", "filesrc location=FILE ! kvtdec ! audio/x-raw,rate=4000 ! fakesink", false,
                1, {"GstKvtDec:kvtdec0: Internal data stream error.", "streaming stopped, reason not-linked"}}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// identity eos-after=10 passes nine buffers and answers the tenth with EOS: the file holds
// those nine buffers, the first frames of render's output.
TEST(DownstreamEos, EndsWithTheFramesDownstreamTook) {
  ScratchDir dir;
  const ProgramResult launched = gst_launch({"-q", "filesrc", "location=" + demo_path(), "!", "kvtdec", "!",
                                             "identity", "eos-after=10", "!", "filesink",
                                             "location=" + dir.file("gst.raw")});
  ASSERT_EQ(launched.status, 0) << launched.out << launched.err;
  const ProgramResult rendered = run_program(
      built_program("korvatune"), {"render", demo_path(), "-o", dir.file("render.raw"), "--request", "4096", "--quiet"});
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  const std::string got = read_file(dir.file("gst.raw"));
  // Nine buffers of 4096 frames at 4 bytes are 147456 bytes. This check also pins the size of the
  // element's buffers.
  EXPECT_EQ(got.size(), 9u * 4096 * kFrameBytes);
  // Render wrote the whole song, so just as many bytes as the pipeline produced are taken from its
  // start.
  EXPECT_TRUE(got == read_file(dir.file("render.raw")).substr(0, got.size()));
}

// The whole build is installed: the element needs the library installed beside it.
TEST(Install, PutsThePluginWhereGStreamerFindsIt) {
  ScratchDir prefix;
  // Installs from the finished build tree into a scratch prefix, so the system's own directories
  // are not touched.
  const ProgramResult installed = run_program(
      KORVATUNE_CMAKE, {"--install", KORVATUNE_BINARY_DIR, "--prefix", prefix.file("")});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  const std::string plugin_dir = prefix.file(KORVATUNE_GST_INSTALL_DIR);
  ASSERT_TRUE(std::filesystem::exists(plugin_dir + "/libgstkorvatune.so")) << installed.out;

  // A fresh registry that sees only the installed copy.
  setenv("GST_PLUGIN_PATH", plugin_dir.c_str(), 1);
  // The usual registry already knows the plugin in the build tree; a new file forces a scan of the
  // installed directory.
  setenv("GST_REGISTRY", prefix.file("registry.bin").c_str(), 1);
  const ProgramResult inspected = gst_tool(GST_INSPECT, {"kvtdec"});
  // Both variables are put back before the first ASSERT after the run. A failing ASSERT returns at
  // once and would otherwise leave the later tests with the scratch paths.
  setenv("GST_PLUGIN_PATH", KORVATUNE_GST_PLUGIN_PATH, 1);
  setenv("GST_REGISTRY", KORVATUNE_GST_REGISTRY, 1);
  ASSERT_EQ(inspected.status, 0) << inspected.err;
  // gst-inspect prints the file a plugin was loaded from, which shows that the installed copy was
  // found and not the one in the build tree.
  EXPECT_NE(inspected.out.find(plugin_dir + "/libgstkorvatune.so"), std::string::npos) << inspected.out;
}

// "0:00:53.777414965", as GStreamer prints a time.
std::string gst_time_text(uint64_t frames, uint32_t rate) {
  // Multiplies before it divides, in arithmetic wide enough not to overflow, and rounds down.
  // 441000 frames at 44100 Hz give 10 seconds, printed as 0:00:10.000000000.
  const GstClockTime time = gst_util_uint64_scale_int(frames, GST_SECOND, static_cast<gint>(rate));
  char text[64];
  std::snprintf(text, sizeof text, "%" GST_TIME_FORMAT, GST_TIME_ARGS(time));
  return text;
}

TEST(GstDiscoverer, ReportsTheLibrarysDurationAndTheTitle) {
  const kvt_song_length length = library_song_length(demo_path(), 0, kRate);
  // The demo has to end by a stop for the duration below to be the library's length without the
  // tail.
  ASSERT_EQ(length.kind, KVT_END_STOP);
  const ProgramResult result = gst_tool(GST_DISCOVERER, {"-v", demo_path()});
  ASSERT_EQ(result.status, 0) << result.err;
  // The discoverer does not play the song through, so it shows the duration known at load, before
  // the tail has made it longer.
  EXPECT_NE(result.out.find("Duration: " + gst_time_text(length.frames, kRate)), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("title: Korvatune demo: Night Shift"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("container format: Korvatune module"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Seekable: yes"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Sample rate: 44100"), std::string::npos) << result.out;
}

TEST(Playbin, PlaysTheDemoIntoFakesinkToItsEnd) {
  // sync=false lets the sink take buffers without waiting for the clock, so the song does not play
  // in real time. It stays in one argument with fakesink because the property's value is a whole
  // sink description.
  const ProgramResult result = gst_tool(
      GST_LAUNCH, {"playbin", "uri=file://" + demo_path(), "audio-sink=fakesink sync=false"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // The closing quote is left out of the text, because GStreamer adds a number to the element's
  // name.
  EXPECT_NE(result.out.find("Got EOS from element \"playbin"), std::string::npos) << result.out;
}

TEST(GstPlay, PlaysTheDemoToItsEnd) {
  const ProgramResult result = gst_tool(
      GST_PLAY, {"--no-interactive", "--audiosink=fakesink sync=false", demo_path()});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Now playing " + demo_path()), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Reached end of play list."), std::string::npos) << result.out;
  // Errors in the printed text are checked apart from the exit status.
  EXPECT_EQ(result.out.find("ERROR"), std::string::npos) << result.out;
}

// ---- Pipelines in this process -------------------------------------------------------------

// "filesrc location=FILE ! <middle> ! appsink name=out sync=false", and what came out of it.
class Pipeline {
 public:
  // Wraps the middle elements between filesrc and the appsink, then hands over to the constructor
  // below. With max-buffers=8 the appsink blocks the stream once eight buffers wait, so the
  // decoder can't run far ahead of a test that changes something while it plays.
  explicit Pipeline(const std::string& file, const std::string& middle = "kvtdec name=dec")
      : Pipeline(Description{"filesrc location=\"" + file + "\" ! " + middle +
                             " ! appsink name=out sync=false max-buffers=8"}) {}

  // A whole pipeline description with an appsink named "out", or a playbin whose audio sink
  // is one; the decoder is the element named "dec", or else the first kvtdec found once
  // the pipeline has prerolled.
  struct Description {
    // A type of its own keeps a whole pipeline description apart from a file path, since both are
    // strings.
    std::string text;
  };
  explicit Pipeline(const Description& description) {
    GError* error = nullptr;
    // The parser can return a pipeline and still set the error, so the error pointer is tested and
    // not the result. ADD_FAILURE is used because an ASSERT can't leave a constructor.
    pipeline_ = gst_parse_launch(description.text.c_str(), &error);
    if (error != nullptr) {
      ADD_FAILURE() << description.text << ": " << error->message;
      g_error_free(error);
    }
    // Each lookup returns a reference that this object owns until its destructor.
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    // A playbin does not yet hold its sink as a child with that name, so the sink is read from the
    // property. g_object_get hands out a reference as well, so the destructor treats both cases
    // alike.
    if (sink_ == nullptr) g_object_get(pipeline_, "audio-sink", &sink_, nullptr);
    decoder_ = gst_bin_get_by_name(GST_BIN(pipeline_), "dec");
  }

  // The kvtdec inside the pipeline (playbin makes its own): null before it is made.
  GstElement* find_decoder() {
    // Once found, the decoder is kept, so later calls return the same element and no second
    // reference is taken.
    if (decoder_ != nullptr) return decoder_;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline_));
    GValue item = G_VALUE_INIT;
    // Walks through nested bins too, since playbin keeps its decoder several bins deep. The loop
    // ends at the first match or when the iterator has no further element.
    while (decoder_ == nullptr && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
      auto* element = GST_ELEMENT(g_value_get_object(&item));
      GstElementFactory* factory = gst_element_get_factory(element);
      // The name of the factory tells the element's kind, while the element's own name carries a
      // number. The reference taken below is needed because the reset of the value drops the
      // iterator's.
      if (factory != nullptr && std::string(GST_OBJECT_NAME(factory)) == "kvtdec")
        decoder_ = GST_ELEMENT(gst_object_ref(element));
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return decoder_;
  }
  ~Pipeline() {
    // Going to NULL stops the streaming threads and has to come before the references are dropped;
    // an element must not be freed in a higher state.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (decoder_ != nullptr) gst_object_unref(decoder_);
    gst_object_unref(sink_);
    gst_object_unref(pipeline_);
    gst_tag_list_unref(tags);
  }
  // A copy would drop the same references a second time.
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Null for a playbin until find_decoder() has found the element.
  GstElement* decoder() const { return decoder_; }
  GstElement* pipeline() const { return pipeline_; }

  // Goes to PAUSED and waits for the first buffer; false when that fails.
  bool preroll() {
    gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    // The change to PAUSED completes in the streaming thread, so this waits for it. An error and a
    // timeout both give false; error_text() or wait_for_error() tells them apart.
    return gst_element_get_state(pipeline_, nullptr, nullptr, kPullLimit) == GST_STATE_CHANGE_SUCCESS;
  }

  // Plays and collects the frames up to EOS (or up to `frames` frames when given).
  void play(uint64_t frames = UINT64_MAX) {
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    const GstAppSink* sink = GST_APP_SINK(sink_);
    while (values.size() / 2 < frames) {
      GstSample* sample = gst_app_sink_try_pull_sample(const_cast<GstAppSink*>(sink), kPullLimit);
      if (sample == nullptr) {
        eos = gst_app_sink_is_eos(const_cast<GstAppSink*>(sink));
        break;
      }
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (pts.empty() || first_caps.empty()) {
        gchar* caps = gst_caps_to_string(gst_sample_get_caps(sample));
        first_caps = caps;
        g_free(caps);
      }
      pts.push_back(GST_BUFFER_PTS(buffer));
      gint rate = 0;
      gst_structure_get_int(gst_caps_get_structure(gst_sample_get_caps(sample), 0), "rate", &rate);
      rates.push_back(rate);
      GstMapInfo map;
      gst_buffer_map(buffer, &map, GST_MAP_READ);
      const auto* data = reinterpret_cast<const int16_t*>(map.data);
      values.insert(values.end(), data, data + map.size / 2);
      gst_buffer_unmap(buffer, &map);
      gst_sample_unref(sample);
    }
  }

  // Reads the messages on the bus: the first error, tags, duration changes, segment-done.
  void drain_bus() {
    // Popping does not wait, and a message taken off the bus is gone. What matters is therefore
    // gathered in the public fields, and repeated calls add to them.
    GstBus* bus = gst_element_get_bus(pipeline_);
    while (GstMessage* message = gst_bus_pop(bus)) {
      switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_DURATION_CHANGED:
          ++duration_changes;
          break;
        case GST_MESSAGE_SEGMENT_DONE:
          ++segments_done;
          break;
        case GST_MESSAGE_TAG: {
          GstTagList* list = nullptr;
          gst_message_parse_tag(message, &list);
          // A later value replaces an earlier one of the same tag, so after a change of song the
          // list describes the latest song, while tags not sent again stay.
          gst_tag_list_insert(tags, list, GST_TAG_MERGE_REPLACE);
          gst_tag_list_unref(list);
          break;
        }
        case GST_MESSAGE_ERROR:
          // Later errors are often just consequences of the first, so the first is the one kept.
          if (error.empty()) {
            GError* gerror = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &gerror, &debug);
            error = gerror->message;
            g_error_free(gerror);
            g_free(debug);
          }
          break;
        default:
          break;
      }
      gst_message_unref(message);
    }
    gst_object_unref(bus);
  }

  // The first error message on the bus, empty when there is none.
  std::string error_text() {
    drain_bus();
    return error;
  }

  // The first error message, waiting for it: a bin may wake a waiting state query on an
  // error before it has forwarded the message to the bus.
  std::string wait_for_error() {
    // An earlier call may already have taken the error off the bus, where waiting for it would
    // last the full limit.
    drain_bus();
    if (!error.empty()) return error;
    GstBus* bus = gst_element_get_bus(pipeline_);
    // While it waits for an error, this discards every other message, so tags and duration changes
    // that arrive in that time are not counted.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, kPullLimit, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (message == nullptr) return {};
    GError* gerror = nullptr;
    gst_message_parse_error(message, &gerror, nullptr);
    error = gerror->message;
    g_error_free(gerror);
    gst_message_unref(message);
    return error;
  }

  // A string tag seen on the bus, empty when absent.
  std::string tag_string(const char* tag) {
    drain_bus();
    gchar* value = nullptr;
    // The tag list returns a newly allocated string, which is copied and then freed.
    if (!gst_tag_list_get_string(tags, tag, &value)) return {};
    std::string text = value;
    g_free(value);
    return text;
  }

  guint tag_uint(const char* tag) {
    drain_bus();
    // Stays 0 when the tag is absent.
    guint value = 0;
    gst_tag_list_get_uint(tags, tag, &value);
    return value;
  }

  int64_t query_duration(GstFormat format) {
    // -1 stands for a query that was not answered, which no valid duration equals.
    gint64 value = -1;
    if (!gst_element_query_duration(pipeline_, format, &value)) return -1;
    return value;
  }

  // The position the sink reports: in PAUSED, the start of the buffer it holds.
  int64_t query_position(GstFormat format) {
    gint64 value = -1;
    if (!gst_element_query_position(pipeline_, format, &value)) return -1;
    return value;
  }

  std::vector<int16_t> values;        // interleaved, as pulled
  std::vector<GstClockTime> pts;      // of every buffer pulled
  std::vector<int> rates;             // of every buffer pulled, from its caps
  std::string first_caps;             // caps of the first sample
  bool eos = false;                   // the sink saw EOS
  std::string error;                  // first error message seen by drain_bus()
  int duration_changes = 0;           // duration-changed messages seen by drain_bus()
  int segments_done = 0;              // segment-done messages seen by drain_bus()
  GstTagList* tags = gst_tag_list_new_empty();  // tags posted on the bus

 private:
  GstElement* pipeline_ = nullptr;
  GstElement* sink_ = nullptr;
  GstElement* decoder_ = nullptr;
};

// Takes frames and returns interleaved values, cut off at the end of the input. With 10 values,
// which are 5 frames, slice(values, 3, 4) returns values 6 to 9, and a start at frame 5 or later
// returns nothing.
std::vector<int16_t> slice(const std::vector<int16_t>& values, uint64_t first_frame, uint64_t frames) {
  if (2 * first_frame >= values.size()) return {};
  const uint64_t end = std::min<uint64_t>(values.size(), 2 * (first_frame + frames));
  return std::vector<int16_t>(values.begin() + static_cast<std::ptrdiff_t>(2 * first_frame),
                              values.begin() + static_cast<std::ptrdiff_t>(end));
}

// Both fields name the same place: the target in the units of the seek, and the frame that must
// come first afterwards. They are worked out for 44100 Hz.
struct SeekCase {
  const char* name;
  GstFormat format;
  int64_t target;          // in `format`
  uint64_t target_frame;   // the frame it lands on
};
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class Seek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(Seek, NextSecondIsTheLibrarysFramesFromTheTarget) {
  const SeekCase& c = GetParam();
  // The whole song is rendered from its start, so the frames after the seek are compared with
  // uninterrupted playback, including the notes that already sound at the target.
  const std::vector<int16_t> expected = library_output(demo_path(), Settings{});
  Pipeline pipeline(demo_path());
  ASSERT_TRUE(pipeline.preroll()) << pipeline.error_text();
  ASSERT_TRUE(gst_element_seek_simple(pipeline.pipeline(), c.format,
                                      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                      c.target));
  // A flushing seek drops the buffer that the sink held and prerolls again. Without this wait the
  // position query could still see the old state.
  ASSERT_EQ(gst_element_get_state(pipeline.pipeline(), nullptr, nullptr, kPullLimit),
            GST_STATE_CHANGE_SUCCESS);
  // The same scaling with rounding down as for buffer times, so the comparison can be exact to the
  // nanosecond.
  const GstClockTime target_time = gst_util_uint64_scale_int(c.target_frame, GST_SECOND, kRate);
  EXPECT_EQ(pipeline.query_position(GST_FORMAT_TIME), static_cast<int64_t>(target_time));
  pipeline.play(kRate);
  // ASSERT, because the pts are indexed below, and a short result would leave fewer than two of
  // them.
  ASSERT_GE(pipeline.values.size(), 2u * kRate) << pipeline.error_text();
  EXPECT_EQ(pipeline.pts.front(), target_time);
  // 4096 frames last 92879818 ns. The second buffer starts that far after the target, so pieces
  // are counted from the target and not from the start of the song.
  EXPECT_EQ(pipeline.pts[1] - pipeline.pts[0], gst_util_uint64_scale_int(4096, GST_SECOND, kRate));
  EXPECT_TRUE(slice(pipeline.values, 0, kRate) == slice(expected, c.target_frame, kRate))
      << "the second after the seek differs from the library's frames " << c.target_frame << "...";
}

// Ten seconds are 10 * 44100 = 441000 frames. In GST_FORMAT_DEFAULT the unit is the frame, and
// 123457 is 30 * 4096 + 577, inside a piece.
INSTANTIATE_TEST_SUITE_P(
    Demo, Seek,
    ::testing::Values(SeekCase{"ToTenSeconds", GST_FORMAT_TIME, 10 * static_cast<int64_t>(GST_SECOND), 441000},
                      SeekCase{"ToAFrameOffThePieceGrid", GST_FORMAT_DEFAULT, 123457, 123457},
                      SeekCase{"BackToTheStart", GST_FORMAT_TIME, 0, 0}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

TEST(Duration, StoppingSongLastsToItsStopThenTheTailMakesItLonger) {
  const kvt_song_length length = library_song_length(demo_path(), 0, kRate);
  ASSERT_EQ(length.kind, KVT_END_STOP);
  const std::vector<int16_t> expected = library_output(demo_path(), Settings{});
  // Without a tail the two durations below would be equal, and the test would not show the change.
  ASSERT_GT(expected.size() / 2, length.frames) << "the demo has a tail after its stop";

  Pipeline pipeline(demo_path());
  ASSERT_TRUE(pipeline.preroll()) << pipeline.error_text();
  // Before playback just the length up to the stop is known, in frames here and as a time in the
  // next check.
  EXPECT_EQ(pipeline.query_duration(GST_FORMAT_DEFAULT), static_cast<int64_t>(length.frames));
  EXPECT_EQ(pipeline.query_duration(GST_FORMAT_TIME),
            static_cast<int64_t>(gst_util_uint64_scale_int(length.frames, GST_SECOND, kRate)));
  EXPECT_EQ(pipeline.query_position(GST_FORMAT_TIME), 0);
  pipeline.play();
  EXPECT_TRUE(pipeline.eos) << pipeline.error_text();
  EXPECT_EQ(pipeline.values.size(), expected.size());
  EXPECT_TRUE(pipeline.values == expected);
  // The appsink accepts any caps, so this is what the element chooses when nothing downstream asks
  // for a format or rate.
  EXPECT_EQ(pipeline.first_caps,
            "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, channels=(int)2, rate=(int)44100");
  // The same query now counts the tail as well, because the whole output has passed.
  EXPECT_EQ(pipeline.query_duration(GST_FORMAT_DEFAULT), static_cast<int64_t>(expected.size() / 2));
  pipeline.drain_bus();
  EXPECT_EQ(pipeline.duration_changes, 2) << "once at load, once when the tail has ended";
}

TEST(Tags, TitleSongNameSubsongAndContainer) {
  Pipeline pipeline(demo_path());
  ASSERT_TRUE(pipeline.preroll()) << pipeline.error_text();
  EXPECT_EQ(pipeline.tag_string(GST_TAG_TITLE), "Korvatune demo: Night Shift - Night Shift")
      << "the demo has two songs: the title names the song";
  EXPECT_EQ(pipeline.tag_string("korvatune-song-name"), "Night Shift");
  EXPECT_EQ(pipeline.tag_string(GST_TAG_CONTAINER_FORMAT), "Korvatune module");
  kvt_module* module = nullptr;
  ASSERT_EQ(kvt_module_load_file(demo_path().c_str(), &module), KVT_OK);
  kvt_module_info info;
  ASSERT_EQ(kvt_module_get_info(module, &info), KVT_OK);
  kvt_module_free(module);
  // Track numbers count from 1, while current-subsong counts from 0.
  EXPECT_EQ(pipeline.tag_uint(GST_TAG_TRACK_NUMBER), 1u);
  EXPECT_EQ(pipeline.tag_uint(GST_TAG_TRACK_COUNT), static_cast<guint>(info.num_songs));
}

TEST(SegmentSeek, PlaysFromStartToStopThenPostsSegmentDone) {
  const std::vector<int16_t> expected = library_output(demo_path(), Settings{});
  Pipeline pipeline(demo_path());
  ASSERT_TRUE(pipeline.preroll()) << pipeline.error_text();
  // The range from 1 to 2 seconds covers frames 44100 up to but not including 88200. With the
  // SEGMENT flag the end of the range is announced by a message and not by EOS.
  ASSERT_TRUE(gst_element_seek(pipeline.pipeline(), 1.0, GST_FORMAT_TIME,
                               static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT),
                               GST_SEEK_TYPE_SET, 1 * GST_SECOND, GST_SEEK_TYPE_SET, 2 * GST_SECOND));
  // The samples have to be pulled before the wait below: one second is more than the eight buffers
  // the appsink holds, so the stream would block before its end. Ten buffers of 4096 frames leave
  // 3140 for the last.
  pipeline.play(kRate);
  GstBus* bus = gst_element_get_bus(pipeline.pipeline());
  GstMessage* done = gst_bus_timed_pop_filtered(bus, kPullLimit, GST_MESSAGE_SEGMENT_DONE);
  gst_object_unref(bus);
  // ASSERT, since the message is parsed next and a timeout gives null.
  ASSERT_NE(done, nullptr);
  GstFormat format;
  gint64 position = 0;
  gst_message_parse_segment_done(done, &format, &position);
  gst_message_unref(done);
  EXPECT_EQ(position, static_cast<int64_t>(2 * GST_SECOND));
  EXPECT_EQ(pipeline.values.size(), 2u * kRate) << "the last buffer ends at the stop";
  EXPECT_TRUE(pipeline.values == slice(expected, kRate, kRate));
  // play() returned because it had its 44100 frames, without finding the sink at its end.
  EXPECT_FALSE(pipeline.eos);
}

// A looped saw that sounds for as long as the song plays.
ModuleSpec saw_module() {
  ModuleSpec tune = minimal_module();
  std::vector<int32_t> saw;
  // One hundred values that climb evenly from -30000 to 29400.
  for (int32_t i = 0; i < 100; ++i) saw.push_back(i * 600 - 30000);
  tune.samples = {sample16(saw)};
  tune.instruments = {InstrumentSpec{"saw", 1, 48, 8363, 0, 100, 0, 1}};
  return tune;
}

// Song 0 plays pattern 0 once; song 1 plays patterns 1 and 0.
ModuleSpec two_song_module() {
  ModuleSpec tune = saw_module();
  tune.patterns.resize(2);
  tune.patterns[0].num_rows = 8;
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[1].num_rows = 12;
  tune.patterns[1].cell(0, 1) = play(5, 7, 1);
  // The second list starts with pattern 1, so the two songs differ from their first rows although
  // they share pattern 0.
  tune.songs = {SongSpec{"first", {0}}, SongSpec{"second", {1, 0}}};
  tune.name = "Two songs";
  return tune;
}

// One pattern of 16 rows that jumps back to its start from row 14. (A jump on the last row of
// the last order comes after the order list has wrapped, which stops the song.)
ModuleSpec looping_module() {
  ModuleSpec tune = saw_module();
  tune.patterns[0].num_rows = 16;
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[0].cell(8, 1) = play(4, 7, 1);
  // The jump back to the first order, which makes the library report KVT_END_LOOP for this module.
  tune.patterns[0].cell(14, 2) = effect(11, 0);
  return tune;
}

TEST(Subsong, CurrentSubsongOnePlaysTheLibrarysSongOne) {
  ScratchDir dir;
  const std::string path = dir.file("two.kvt");
  write_file(path, write_module(two_song_module()));
  Settings second;
  second.song = 1;
  const std::vector<int16_t> expected = library_output(path, second);
  ASSERT_FALSE(expected.empty());
  // If the songs sounded alike, an element that ignored current-subsong would pass as well.
  ASSERT_FALSE(expected == library_output(path, Settings{})) << "the two songs must differ";

  Pipeline pipeline(path, "kvtdec name=dec current-subsong=1");
  // Goes straight to PLAYING; prerolling first is not required.
  pipeline.play();
  EXPECT_TRUE(pipeline.eos) << pipeline.error_text();
  EXPECT_TRUE(pipeline.values == expected);
  EXPECT_EQ(pipeline.tag_string(GST_TAG_TITLE), "Two songs - second");
  EXPECT_EQ(pipeline.tag_string("korvatune-song-name"), "second");
  EXPECT_EQ(pipeline.tag_uint(GST_TAG_TRACK_NUMBER), 2u);
  EXPECT_EQ(pipeline.tag_uint(GST_TAG_TRACK_COUNT), 2u);
}

TEST(Subsong, SongPastTheLastIsAnErrorNamingFileAndCount) {
  ScratchDir dir;
  const std::string path = dir.file("two.kvt");
  write_file(path, write_module(two_song_module()));
  // With two songs the highest valid index is 1, so 2 is the first one out of range.
  Pipeline pipeline(path, "kvtdec name=dec current-subsong=2");
  EXPECT_FALSE(pipeline.preroll());
  EXPECT_EQ(pipeline.wait_for_error(), path + ": no song 2: the module has 2 songs (current-subsong counts from 0)");
}

struct LoopCase {
  const char* name;
  int num_loops;
  uint32_t fade_ms;
};
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class Looping : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Looping, EndsAfterItsFadeWithEosAndTheLibrarysFrames) {
  const LoopCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("loop.kvt");
  write_file(path, write_module(looping_module()));
  // Confirms that the module loops at all; for a song that stops, the loop and fade settings would
  // not be put to the test.
  ASSERT_EQ(library_song_length(path, 0, kRate).kind, KVT_END_LOOP);
  Settings settings;
  settings.loops = c.num_loops;
  settings.fade_ms = c.fade_ms;
  const std::vector<int16_t> expected = library_output(path, settings);
  ASSERT_FALSE(expected.empty());

  char fade[32];
  // Milliseconds to seconds with three decimals: 500 becomes 0.500, and no millisecond is lost.
  std::snprintf(fade, sizeof fade, "%.3f", c.fade_ms / 1000.0);
  Pipeline pipeline(path, "kvtdec name=dec num-loops=" + std::to_string(c.num_loops) + " fade=" + fade);
  ASSERT_TRUE(pipeline.preroll()) << pipeline.error_text();
  // Unlike a stopping song, whose tail is found by playing it, this one reports its full length
  // before playback.
  EXPECT_EQ(pipeline.query_duration(GST_FORMAT_DEFAULT), static_cast<int64_t>(expected.size() / 2))
      << "a looping song's duration, fade included, is known at load";
  pipeline.play();
  EXPECT_TRUE(pipeline.eos) << pipeline.error_text();
  EXPECT_EQ(pipeline.values.size(), expected.size());
  EXPECT_TRUE(pipeline.values == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Module, Looping,
    ::testing::Values(LoopCase{"OncePlusOneSecondFade", 0, 1000}, LoopCase{"TwoPassesHalfSecondFade", 1, 500},
                      LoopCase{"CutAtTheLoopPoint", 0, 0}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

struct BadFileCase {
  const char* name;
  std::vector<uint8_t> bytes;
  kvt_error cause;
  const char* middle;
};
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> demo_bytes(std::size_t count) {
  const std::string bytes = read_file(demo_path());
  // A count beyond the end of the file gives the whole file and does not read past it.
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size())));
}

ModuleSpec odd_channels() {
  ModuleSpec tune = minimal_module();
  // One field differs from the minimal module, so the loader's complaint has a single cause.
  tune.num_channels = 3;
  return tune;
}

ModuleSpec version_7() {
  ModuleSpec tune = minimal_module();
  // As above, the version is the one field changed.
  tune.version = 7;
  return tune;
}

class BadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadFile, PostsAnErrorWithTheFileAndTheLoadersCause) {
  const BadFileCase& c = GetParam();
  kvt_module* module = nullptr;
  // The library alone has to reject the bytes with this cause first. A wrong table entry then
  // fails here and is not blamed on the element.
  ASSERT_EQ(kvt_module_load_memory(c.bytes.data(), c.bytes.size(), &module), c.cause);
  ScratchDir dir;
  const std::string path = dir.file("bad.kvt");
  write_file(path, c.bytes);
  Pipeline pipeline(path, c.middle);
  EXPECT_FALSE(pipeline.preroll());
  // The expected text is built from the library's own wording, so the element has to pass on the
  // loader's cause and not a general message.
  EXPECT_EQ(pipeline.wait_for_error(),
            path + ": cannot load the Korvatune module: " + kvt_error_text(c.cause));
}

// The same 3000 bytes are tried by pull and, behind a queue, by push; both ways must end in the
// same error. MagicOnly holds four bytes and nothing after them.
INSTANTIATE_TEST_SUITE_P(
    Loader, BadFile,
    ::testing::Values(
        BadFileCase{"TruncatedDemo", demo_bytes(3000), KVT_ERROR_READ, "kvtdec name=dec"},
        BadFileCase{"TruncatedDemoPushed", demo_bytes(3000), KVT_ERROR_READ, "queue ! kvtdec name=dec"},
        BadFileCase{"OddChannelCount", write_module(odd_channels()), KVT_ERROR_CORRUPT, "kvtdec name=dec"},
        BadFileCase{"OddChannelCountThroughDecodebin", write_module(odd_channels()), KVT_ERROR_CORRUPT,
                    "decodebin"},
        BadFileCase{"Version7", write_module(version_7()), KVT_ERROR_VERSION, "kvtdec name=dec"},
        BadFileCase{"MagicOnly", {'K', 'V', 'T', '0'}, KVT_ERROR_READ, "kvtdec name=dec"}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

// Downstream changes its caps while the element plays (a capsfilter given new caps): none of
// the element's caps fit any more, and it stops with the standard not-negotiated error.
TEST(Negotiation, CapsDownstreamChangesToWhatNoOutputMeetsAreNotNegotiated) {
  Pipeline pipeline(demo_path(), "kvtdec name=dec ! capsfilter name=filter");
  // The first caps have been agreed and a buffer has reached the sink before the filter changes,
  // so this is a renegotiation and not a failed first link.
  ASSERT_TRUE(pipeline.preroll()) << pipeline.error_text();
  GstElement* filter = gst_bin_get_by_name(GST_BIN(pipeline.pipeline()), "filter");
  GstCaps* caps = gst_caps_from_string("audio/x-raw,rate=4000");
  g_object_set(filter, "caps", caps, nullptr);
  // The filter holds its own reference to the caps, so the local one is released.
  gst_caps_unref(caps);
  gst_object_unref(filter);
  pipeline.play();
  EXPECT_TRUE(pipeline.eos) << "EOS follows the error, as it does from the base elements";
  EXPECT_EQ(pipeline.wait_for_error(), "Internal data stream error.");
  // Buffers that were queued before the change may still arrive, so the check allows up to ten
  // seconds of audio and does not ask for none.
  EXPECT_LT(pipeline.values.size(), 2u * 44100 * 10) << "it stopped at the change, not at the end";
}

// Song 0 plays pattern 0, song 1 patterns 1 and 0, song 2 pattern 2: each lasts a few
// buffers.
ModuleSpec three_song_module() {
  ModuleSpec tune = two_song_module();
  // The resize keeps patterns 0 and 1 for the first two songs and adds the one for the third.
  tune.patterns.resize(3);
  tune.patterns[2].num_rows = 10;
  tune.patterns[2].cell(0, 2) = play(3, 4, 1);
  tune.songs.push_back(SongSpec{"third", {2}});
  tune.name = "Three songs";
  return tune;
}

// The position in the result is the song number, so tests can index it directly.
std::vector<std::vector<int16_t>> every_song_output(const std::string& path, int num_songs) {
  std::vector<std::vector<int16_t>> songs;
  for (int song = 0; song < num_songs; ++song) {
    Settings settings;
    settings.song = song;
    songs.push_back(library_output(path, settings));
  }
  return songs;
}

std::vector<std::string> string_array(GStrv strings) {
  std::vector<std::string> texts;
  // A null array gives an empty list. The strings are copied, and the caller still has to free the
  // array.
  for (GStrv at = strings; at != nullptr && *at != nullptr; ++at) texts.emplace_back(*at);
  return texts;
}

TEST(Subsong, CountAndNamesAreReadableOnceLoaded) {
  ScratchDir dir;
  const std::string path = dir.file("three.kvt");
  write_file(path, write_module(three_song_module()));
  Pipeline pipeline(path);
  gint songs = -1;
  g_object_get(pipeline.decoder(), "num-subsongs", &songs, nullptr);
  // The count is read before preroll on purpose, and the same variable is then overwritten with
  // the loaded count.
  EXPECT_EQ(songs, 0) << "nothing is loaded before the pipeline starts";
  ASSERT_TRUE(pipeline.preroll()) << pipeline.error_text();
  GStrv names = nullptr;
  g_object_get(pipeline.decoder(), "num-subsongs", &songs, "subsong-names", &names, nullptr);
  EXPECT_EQ(songs, 3);
  EXPECT_EQ(string_array(names), (std::vector<std::string>{"first", "second", "third"}));
  g_strfreev(names);
}

// playbin with the appsink as its audio sink and native audio (flags audio | native-audio):
// no converter or volume between the element and the sink.
Pipeline::Description playbin_into_appsink(const std::string& path, const std::string& extra = "") {
  // The flags are 0x02 for audio plus 0x20 for native audio. The sink's description is quoted, so
  // that its own properties are not taken for playbin's.
  return {"playbin uri=file://" + path + " flags=0x22 " + extra +
          " audio-sink=\"appsink name=out sync=false max-buffers=8\""};
}

TEST(Playbin, PlaysEverySongWithTheSongSwitchedWhilePlaying) {
  ScratchDir dir;
  const std::string path = dir.file("three.kvt");
  write_file(path, write_module(three_song_module()));
  const std::vector<std::vector<int16_t>> expected = every_song_output(path, 3);
  // Two buffers of a song are pulled before the switch, so each needs more than that for the
  // switch to happen before its end.
  for (const std::vector<int16_t>& song : expected) ASSERT_GT(song.size(), 2u * 3 * 4096) << "three buffers";

  Pipeline pipeline(playbin_into_appsink(path));
  ASSERT_TRUE(pipeline.preroll()) << pipeline.error_text();
  // Looked up after preroll, because playbin makes its decoder on the way to PAUSED.
  GstElement* decoder = pipeline.find_decoder();
  ASSERT_NE(decoder, nullptr);
  // Two buffers of each song, then the next one; the last song to its end.
  for (int song = 0; song < 3; ++song) {
    // Set while the pipeline is playing. Buffers of the old song that still wait in the sink must
    // not come out afterwards, since the next values pulled are compared with the new song's first
    // frames.
    if (song > 0) g_object_set(decoder, "current-subsong", song, nullptr);
    // play() appends, so without this the next comparison would begin with the previous song.
    pipeline.values.clear();
    if (song < 2) {
      // A multiple of 4096, so that play() returns with exactly two full buffers and nothing
      // beyond them.
      pipeline.play(2 * 4096);
      EXPECT_TRUE(pipeline.values == slice(expected[static_cast<std::size_t>(song)], 0, 2 * 4096))
          << "song " << song << " after the switch is the library's song from its start";
    } else {
      pipeline.play();
      EXPECT_TRUE(pipeline.eos) << pipeline.error_text();
      EXPECT_TRUE(pipeline.values == expected[2]) << "the last song plays whole";
    }
  }
  gint current = -1;
  g_object_get(decoder, "current-subsong", &current, nullptr);
  EXPECT_EQ(current, 2);
  EXPECT_EQ(pipeline.error_text(), "");
  EXPECT_EQ(pipeline.tag_string(GST_TAG_TITLE), "Three songs - third");
  EXPECT_EQ(pipeline.tag_uint(GST_TAG_TRACK_NUMBER), 3u);
  EXPECT_EQ(pipeline.tag_uint(GST_TAG_TRACK_COUNT), 3u);
}

struct AllSongsCase {
  const char* name;
  int first_song;
  bool through_playbin;
};
void PrintTo(const AllSongsCase& c, std::ostream* os) { *os << c.name; }

// playbin's element-setup: the decoder plays every song from song `first_song`.
void set_up_all_songs(GstElement*, GstElement* element, gpointer first_song) {
  // The signal comes for each element that playbin sets up, so all but the decoder are passed
  // over.
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory == nullptr || std::string(GST_OBJECT_NAME(factory)) != "kvtdec") return;
  // Sets the enum property from its text name, so the enum's type and number are not needed here.
  gst_util_set_object_arg(G_OBJECT(element), "subsong-mode", "all");
  // The number travels inside the pointer itself, so no memory has to outlive the signal.
  g_object_set(element, "current-subsong", GPOINTER_TO_INT(first_song), nullptr);
}

class AllSongs : public ::testing::TestWithParam<AllSongsCase> {};

TEST_P(AllSongs, PlayOneAfterAnotherEachFromItsStart) {
  const AllSongsCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("three.kvt");
  write_file(path, write_module(three_song_module()));
  const std::vector<std::vector<int16_t>> songs = every_song_output(path, 3);
  std::vector<int16_t> expected;
  std::vector<GstClockTime> song_starts;  // running time at which each song starts
  GstClockTime running = 0;
  // Starts at the chosen song: with first_song = 1, songs 1 and 2 are expected, and song 0 is not
  // played afterwards.
  for (std::size_t song = static_cast<std::size_t>(c.first_song); song < songs.size(); ++song) {
    expected.insert(expected.end(), songs[song].begin(), songs[song].end());
    // One entry for each song played; their number is compared below with the buffers that start
    // at 0.
    song_starts.push_back(running);
    running += gst_util_uint64_scale_int(songs[song].size() / 2, GST_SECOND, kRate);
  }

  const std::string settings = "subsong-mode=all current-subsong=" + std::to_string(c.first_song);
  // A pointer, because the pipeline is built in one of two ways and can't be copied.
  std::unique_ptr<Pipeline> pipeline;
  if (c.through_playbin) {
    // The handler has to be connected before play(), since the decoder is made during the state
    // change and its settings must be in place before it loads the module.
    pipeline = std::make_unique<Pipeline>(playbin_into_appsink(path));
    // playbin makes the decoder itself: set it up as it is made.
    g_signal_connect(pipeline->pipeline(), "element-setup", G_CALLBACK(set_up_all_songs),
                     GINT_TO_POINTER(c.first_song));
  } else {
    pipeline = std::make_unique<Pipeline>(path, "kvtdec name=dec " + settings);
  }
  pipeline->play();
  EXPECT_TRUE(pipeline->eos) << pipeline->error_text();
  EXPECT_EQ(pipeline->values.size(), expected.size());
  // The songs must follow each other without a gap or an extra frame, since the expected values
  // are simply joined.
  EXPECT_TRUE(pipeline->values == expected);
  EXPECT_EQ(pipeline->tag_uint(GST_TAG_TRACK_NUMBER), 3u) << "the last song's tags came last";
  EXPECT_EQ(pipeline->tag_string("korvatune-song-name"), "third");
  // Each song's buffers count from its own start.
  std::size_t song_starts_seen = 0;
  // Timestamps begin again at 0 with each song, so three songs give three buffers with pts 0.
  for (GstClockTime pts : pipeline->pts) song_starts_seen += pts == 0 ? 1 : 0;
  EXPECT_EQ(song_starts_seen, song_starts.size());
  gint current = -1;
  // find_decoder() works for both kinds of pipeline. The property has moved on with playback and
  // ends at the last song, 2, whatever the first one was.
  g_object_get(pipeline->find_decoder(), "current-subsong", &current, nullptr);
  EXPECT_EQ(current, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Module, AllSongs,
    ::testing::Values(AllSongsCase{"FromTheFirst", 0, false}, AllSongsCase{"FromTheSecond", 1, false},
                      AllSongsCase{"ThroughPlaybin", 0, true}),
    [](const ::testing::TestParamInfo<AllSongsCase>& info) { return std::string(info.param.name); });

// Downstream asks for a new rate while the element plays (a capsfilter given new caps): the
// element goes on from the same time at the new rate, and what it pushes at either rate is the
// library's output at that rate.
TEST(Negotiation, RateChangedWhilePlayingGoesOnFromTheSameTimeAtTheNewRate) {
  constexpr uint32_t kNewRate = 48000;
  Settings before;
  Settings after;
  after.rate = kNewRate;
  const std::vector<int16_t> expected_before = library_output(demo_path(), before);
  const std::vector<int16_t> expected_after = library_output(demo_path(), after);
  Pipeline pipeline(demo_path(), "kvtdec name=dec ! capsfilter name=filter");
  ASSERT_TRUE(pipeline.preroll()) << pipeline.error_text();
  pipeline.play(10 * 4096);
  GstElement* filter = gst_bin_get_by_name(GST_BIN(pipeline.pipeline()), "filter");
  GstCaps* caps = gst_caps_from_string("audio/x-raw,rate=48000");
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  gst_object_unref(filter);
  const std::size_t buffers_before = pipeline.pts.size();
  pipeline.play(10 * 4096 + 40 * 4096);
  ASSERT_EQ(pipeline.error_text(), "");

  // The buffers at 44100 Hz, then those at 48000 Hz, and nothing else.
  std::size_t first_new = 0;
  while (first_new < pipeline.rates.size() && pipeline.rates[first_new] == static_cast<int>(kRate)) ++first_new;
  ASSERT_GE(first_new, buffers_before) << "the buffers pulled before the change were at 44100 Hz";
  ASSERT_LT(first_new, pipeline.rates.size()) << "no buffer at 48000 Hz";
  for (std::size_t b = first_new; b < pipeline.rates.size(); ++b) ASSERT_EQ(pipeline.rates[b], static_cast<int>(kNewRate));
  const uint64_t frames_before = static_cast<uint64_t>(first_new) * 4096;
  EXPECT_TRUE(slice(pipeline.values, 0, frames_before) == slice(expected_before, 0, frames_before));

  // The first frame at the new rate starts at or just after the time the old rate reached.
  const GstClockTime time_reached = gst_util_uint64_scale_int(frames_before, GST_SECOND, kRate);
  const uint64_t first_frame = gst_util_uint64_scale_int_ceil(time_reached, kNewRate, GST_SECOND);
  EXPECT_EQ(pipeline.pts[first_new], gst_util_uint64_scale_int(first_frame, GST_SECOND, kNewRate));
  const uint64_t frames_after = pipeline.values.size() / 2 - frames_before;
  ASSERT_GE(frames_after, uint64_t{kNewRate}) << "a second at the new rate";
  EXPECT_TRUE(slice(pipeline.values, frames_before, frames_after) == slice(expected_after, first_frame, frames_after))
      << "the frames at 48000 Hz differ from the library's from frame " << first_frame;
}

// Two looped saws panned hard left and hard right on channels 0 and 1, from the first row of
// a song that never ends: muting either or narrowing the stereo image changes every buffer.
ModuleSpec panned_saws_module() {
  ModuleSpec tune = saw_module();
  tune.instruments = {InstrumentSpec{"left", 1, 48, 8363, 0, 100, -128, 1},
                      InstrumentSpec{"right", 1, 48, 8363, 0, 100, 128, 1}};
  tune.patterns[0].num_rows = 16;
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  tune.patterns[0].cell(0, 1) = play(4, 7, 2);
  tune.patterns[0].cell(14, 2) = effect(11, 0);
  return tune;
}

struct LiveCase {
  const char* name;
  const char* property;
  const char* value;        // as gst-launch-1.0 takes it
  Settings changed;         // the library's settings for the same change
  uint64_t start_frame;     // where playback starts (a seek when not 0)
  const char* read_back;    // the property as it reads back after the change
};
void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

Settings endless(Settings settings) {
  settings.loops = KVT_LOOPS_FOREVER;
  return settings;
}

class LiveChange : public ::testing::TestWithParam<LiveCase> {};

// The output is the library's with the old settings up to a buffer boundary and, from there,
// the library's with the new ones: no buffer mixes the two.
TEST_P(LiveChange, IsHeardWholeFromABufferAfterTheChange) {
  const LiveCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("saws.kvt");
  write_file(path, write_module(panned_saws_module()));
  constexpr uint64_t kBuffers = 40;
  constexpr uint64_t kPulledBefore = 3;
  const std::vector<int16_t> unchanged = library_frames(path, endless(Settings{}), c.start_frame, kBuffers * 4096);
  const std::vector<int16_t> changed = library_frames(path, endless(c.changed), c.start_frame, kBuffers * 4096);
  ASSERT_EQ(unchanged.size(), 2 * kBuffers * 4096);
  for (uint64_t b = 0; b < kBuffers; ++b)
    ASSERT_FALSE(slice(unchanged, b * 4096, 4096) == slice(changed, b * 4096, 4096)) << "buffer " << b << " is the same";

  Pipeline pipeline(path, "kvtdec name=dec num-loops=-1");
  ASSERT_TRUE(pipeline.preroll()) << pipeline.error_text();
  if (c.start_frame != 0) {
    ASSERT_TRUE(gst_element_seek_simple(pipeline.pipeline(), GST_FORMAT_DEFAULT,
                                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                        static_cast<gint64>(c.start_frame)));
    ASSERT_EQ(gst_element_get_state(pipeline.pipeline(), nullptr, nullptr, kPullLimit), GST_STATE_CHANGE_SUCCESS);
  }
  pipeline.play(kPulledBefore * 4096);
  gst_util_set_object_arg(G_OBJECT(pipeline.decoder()), c.property, c.value);
  pipeline.play(kBuffers * 4096);
  ASSERT_GE(pipeline.values.size(), unchanged.size()) << pipeline.error_text();
  pipeline.values.resize(unchanged.size());

  uint64_t heard_from = 0;
  for (uint64_t b = kPulledBefore; b < kBuffers && heard_from == 0; ++b) {
    std::vector<int16_t> expected = slice(unchanged, 0, b * 4096);
    const std::vector<int16_t> rest = slice(changed, b * 4096, (kBuffers - b) * 4096);
    expected.insert(expected.end(), rest.begin(), rest.end());
    if (pipeline.values == expected) heard_from = b;
  }
  EXPECT_NE(heard_from, 0u) << "the output is not the old settings' up to a buffer and the new ones' after it";

  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(g_object_class_find_property(G_OBJECT_GET_CLASS(pipeline.decoder()), c.property)));
  g_object_get_property(G_OBJECT(pipeline.decoder()), c.property, &value);
  gchar* text = gst_value_serialize(&value);
  EXPECT_STREQ(text, c.read_back);
  g_free(text);
  g_value_unset(&value);
}

Settings muted(std::vector<int> channels) {
  Settings settings;
  settings.muted = std::move(channels);
  return settings;
}
Settings separated(int percent) {
  Settings settings;
  settings.separation = percent;
  return settings;
}
Settings louder(int gain_step) {
  Settings settings;
  settings.gain_step = gain_step;
  return settings;
}

// A seek to a frame off the 4096-frame grid of the requests leaves every buffer straddling two
// requests, half mixed before the change.
INSTANTIATE_TEST_SUITE_P(
    Module, LiveChange,
    ::testing::Values(LiveCase{"ChannelMuted", "muted-channels", "<0>", muted({0}), 0, "< (int)0 >"},
                      LiveCase{"BothChannelsMuted", "muted-channels", "<1,0>", muted({0, 1}), 0, "< (int)0, (int)1 >"},
                      LiveCase{"Mono", "stereo-separation", "0", separated(0), 0, "0"},
                      LiveCase{"ChannelMutedAfterASeekOffTheGrid", "muted-channels", "<1>", muted({1}), 123457, "< (int)1 >"},
                      LiveCase{"WiderAfterASeekOffTheGrid", "stereo-separation", "170", separated(170), 123457, "170"},
                      LiveCase{"VolumeAfterASeekOffTheGrid", "volume-step", "4", louder(4), 123457, "4"}),
    [](const ::testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

// Mutes and separation belong to the element, not to one song: a song switch keeps them.
TEST(Subsong, SwitchWhilePlayingKeepsMutesAndSeparation) {
  ScratchDir dir;
  const std::string path = dir.file("three.kvt");
  write_file(path, write_module(three_song_module()));
  Settings settings;
  settings.song = 1;
  settings.muted = {1};
  settings.separation = 30;
  const std::vector<int16_t> expected = library_output(path, settings);
  Settings unmuted = settings;
  unmuted.muted.clear();
  ASSERT_FALSE(expected == library_output(path, unmuted)) << "channel 1 plays in song 1";

  Pipeline pipeline(path, "kvtdec name=dec muted-channels=<1> stereo-separation=30");
  ASSERT_TRUE(pipeline.preroll()) << pipeline.error_text();
  pipeline.play(4096);
  g_object_set(pipeline.decoder(), "current-subsong", 1, nullptr);
  pipeline.values.clear();
  pipeline.play();
  EXPECT_TRUE(pipeline.eos) << pipeline.error_text();
  EXPECT_TRUE(pipeline.values == expected) << "song 1 after the switch is the library's with the same mutes";
}

}  // namespace
