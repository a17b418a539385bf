// OpenStream, StreamSamples, SeekStream and CloseStream against the substitute host, with
// modules built by the module writer and served as memory files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/alloc.h"
#include "engine/loader.h"
#include "engine/player.h"
#include "host/substitute_host.h"
#include "module_factory/module_writer.h"
#include "plugin/host_services.h"
#include "plugin/module_file.h"
#include "plugin/orvanta.h"
#include "plugin/stream.h"
#include "tests/support/alloc_testing.h"
#include "tests/support/probe_node.h"

using namespace writer;

namespace {

constexpr const char* SONG_PATH = "stream.kvt";
constexpr uint32_t STREAM_LENGTH = 635040000;

void init_host(int32_t version, int32_t revision) {
  PluginInfo info{};
  info.host_version = version;
  info.host_revision = revision;
  InitPlugin(&info, host_service_table(version));
}

void serve(const std::vector<uint8_t>& bytes, const std::string& path = SONG_PATH) {
  host_add_memory_file(path, bytes.data(), bytes.size());
}

void serve(const ModuleSpec& tune, const std::string& path = SONG_PATH) {
  serve(write_module(tune), path);
}

// A module whose first row sets tempo 128: its ticks of 861 and 862 frames never end exactly
// at 44100, 88200 or 100000 frames.
ModuleSpec tempo_128_module() {
  ModuleSpec tune = minimal_module();
  tune.patterns[0].cell(0, 0) = effect(15, 128);
  return tune;
}

// Makes channel 0 of the stream's engine sound through a probe node.
// The probe stands in for the channel's sound: it renders silence, never ends, and notes
// every pull that stops inside a tick, which is where a KV3_Mix call ended.
void attach_probe(PluginStream* stream, std::vector<uint64_t>* call_ends) {
  ProbeNode* probe = new_probe_node();
  ASSERT_NE(probe, nullptr);
  probe->writes_frame = true;
  probe->engine = stream->engine;
  probe->call_ends = call_ends;
  KV3Channel& channel = stream->engine->channels[0];
  dsp_list_add_tail(&channel.fx_chain, &probe->node);
  channel.venv = KV3_NONE;
  channel.penv = KV3_NONE;
  channel.active = 1;
}

class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    init_host(6, 0);
    host_clear_faults();
    kv3::alloc_reset_counters();
    serve(minimal_module());
  }
  void TearDown() override {
    EXPECT_EQ(kv3::alloc_live_blocks(), 0);
    EXPECT_EQ(host_record().open_handles, 0);
    host_remove_memory_files();
    host_clear_faults();
    kv3::alloc_reset_counters();
    init_host(6, 0);
  }

  static PluginStream* open(const char* path = SONG_PATH, const char* attr = nullptr) {
    StreamFormat format{};
    format.open_attr = attr;
    return static_cast<PluginStream*>(OpenStream(path, &format));
  }

  // One StreamSamples call for `wanted` frames into `buffer` (resized to fit).
  static SampleRequest request(PluginStream* stream, uint32_t wanted, std::vector<Frame16>* buffer) {
    buffer->assign(wanted, Frame16{0x1234, 0x1234});
    SampleRequest request{buffer->data(), wanted, 0xDEAD, 0xBEEF};
    EXPECT_EQ(StreamSamples(stream, &request), 0);
    return request;
  }
};

TEST_F(Stream, OpenFillsTheFormatAndKeepsOtherFlagBits) {
  StreamFormat format{};
  format.flags = 0x100;
  format.reserved20 = 0x2020;
  format.reserved24 = 0x2424;
  auto* stream = static_cast<PluginStream*>(OpenStream(SONG_PATH, &format));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(format.length, STREAM_LENGTH);
  EXPECT_EQ(format.channels, 2u);
  EXPECT_EQ(format.bits, 16u);
  EXPECT_EQ(format.frequency, 44100u);
  EXPECT_EQ(format.flags, 0x103u);
  EXPECT_EQ(format.reserved20, 0x2020u);
  EXPECT_EQ(format.reserved24, 0x2424u);
  EXPECT_EQ(stream->length, STREAM_LENGTH);
  EXPECT_EQ(stream->played, 0u);
  EXPECT_STREQ(stream->path, SONG_PATH);
  EXPECT_STREQ(stream->open_attr, "");
  ASSERT_NE(stream->module, nullptr);
  ASSERT_NE(stream->engine, nullptr);
  EXPECT_EQ(stream->engine->mix_rate, 44100u);
  // Master gain step 16 on 4 channels.
  EXPECT_EQ(stream->engine->gain, 104032);
  CloseStream(stream);
}

struct RefusedFile {
  const char* name;
  std::vector<uint8_t> bytes;
};
void PrintTo(const RefusedFile& c, std::ostream* os) { *os << c.name; }

class StreamRefusesByMagic : public Stream, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(StreamRefusesByMagic, WithoutCallingTheLoader) {
  serve(GetParam().bytes);
  EXPECT_EQ(open(), nullptr);
  // Only the magic check opened the file: the loader would have opened it again.
  EXPECT_EQ(host_record().opens, 1);
  EXPECT_EQ(host_record().closes, 1);
  EXPECT_EQ(host_record().reads, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StreamRefusesByMagic,
    ::testing::Values(RefusedFile{"LastMagicByteDiffers", {'K', 'V', 'T', '1', 3, 0x10, 0, 0}},
                      RefusedFile{"ThreeBytes", {'K', 'V', 'T'}}, RefusedFile{"Empty", {}}),
    [](const ::testing::TestParamInfo<RefusedFile>& info) { return info.param.name; });

TEST_F(Stream, RefusesAMissingFileAndAFileTheLoaderRejects) {
  EXPECT_EQ(open("no-such-file.kvt"), nullptr);
  ModuleSpec bad_version = minimal_module();
  bad_version.version = 4;
  serve(bad_version);
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(host_record().opens, 3);  // the missing file, then the magic check and the loader
}

TEST_F(Stream, OpenBeforeInitPluginStoredATableReturnsNull) {
  plugin::ovcl = nullptr;
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(host_record().opens, 0);
}

TEST_F(Stream, OpenReleasesEverythingWhenAnyAllocationFails) {
  PluginStream* stream = nullptr;
  std::size_t fail_at = 1;
  for (; stream == nullptr && fail_at < 1000; ++fail_at) {
    kv3::alloc_reset_counters();
    kv3::alloc_fail_at(fail_at);
    stream = open();
    if (stream == nullptr) {
      ASSERT_EQ(kv3::alloc_live_blocks(), 0) << "allocation " << fail_at;
      ASSERT_EQ(host_record().open_handles, 0) << "allocation " << fail_at;
    }
  }
  ASSERT_NE(stream, nullptr);
  EXPECT_GT(fail_at, 3u);  // the stream record, the module, the engine all failed on the way
  kv3::alloc_fail_at(0);
  CloseStream(stream);
}

struct LongText {
  const char* name;
  std::size_t path_length;  // bytes of the path, without its NUL
  std::size_t attr_length;  // bytes of the attribute string; 0: none
  int32_t host_version;     // the table's version word
  bool opens;
};
void PrintTo(const LongText& c, std::ostream* os) { *os << c.name; }

class StreamTextLengths : public Stream, public ::testing::WithParamInterface<LongText> {};

// Texts that do not fit their fields are refused, never shortened; below version 6 the
// attribute string is not read at all.
TEST_P(StreamTextLengths, RefusedWhenTheyDoNotFitTheirFields) {
  const LongText c = GetParam();
  init_host(c.host_version, 0);
  host_clear_faults();
  const std::string path = std::string(c.path_length - 4, 'p') + ".kvt";
  serve(minimal_module(), path);
  const std::string attr(c.attr_length, 'a');
  PluginStream* stream = open(path.c_str(), c.attr_length != 0 ? attr.c_str() : nullptr);
  EXPECT_EQ(stream != nullptr, c.opens);
  if (stream != nullptr) {
    EXPECT_EQ(std::string(stream->path), path);
    EXPECT_EQ(std::string(stream->open_attr), c.host_version > 5 ? attr : std::string());
  } else {
    EXPECT_EQ(host_record().opens, 0);
  }
  if (stream != nullptr) CloseStream(stream);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamTextLengths,
    ::testing::Values(LongText{"Path1023", 1023, 0, 6, true}, LongText{"Path1024", 1024, 0, 6, false},
                      LongText{"Path5000", 5000, 0, 6, false},
                      LongText{"Attr255Host6", 20, 255, 6, true},
                      LongText{"Attr256Host6", 20, 256, 6, false},
                      LongText{"Attr256Host5", 20, 256, 5, true},
                      LongText{"Attr4000Host5", 20, 4000, 5, true}),
    [](const ::testing::TestParamInfo<LongText>& info) { return info.param.name; });

struct AttrCase {
  const char* name;
  int32_t host_version;
  const char* attr;
  int attribute_opens;       // magic check and loader together
  const char* open_attr;     // the stream's stored copy
};
void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.name; }

class StreamOpenAttribute : public Stream, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(StreamOpenAttribute, AccompaniesEveryOpenOnlyAboveVersion5) {
  const AttrCase c = GetParam();
  init_host(c.host_version, 0);
  host_clear_faults();
  PluginStream* stream = open(SONG_PATH, c.attr);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(host_record().opens, 2);
  EXPECT_EQ(host_record().attribute_opens, c.attribute_opens);
  if (c.attribute_opens != 0) {
    EXPECT_EQ(host_record().last_open_attr, c.attr);
  }
  EXPECT_STREQ(stream->open_attr, c.open_attr);
  CloseStream(stream);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, StreamOpenAttribute,
    ::testing::Values(AttrCase{"Host6", 6, "volume=7", 2, "volume=7"},
                      AttrCase{"Host5", 5, "volume=7", 0, ""},
                      AttrCase{"Host6NoAttribute", 6, nullptr, 0, ""},
                      // An empty string goes with the magic check; the loader gets none.
                      AttrCase{"Host6Empty", 6, "", 1, ""}),
    [](const ::testing::TestParamInfo<AttrCase>& info) { return info.param.name; });

TEST_F(Stream, ZeroFramesDeliversNothingAndDoesNotRender) {
  PluginStream* stream = open();
  ASSERT_NE(stream, nullptr);
  std::vector<Frame16> buffer;
  const SampleRequest r = request(stream, 0, &buffer);
  EXPECT_EQ(r.delivered, 0u);
  EXPECT_EQ(r.end, 0u);
  EXPECT_EQ(stream->played, 0u);
  EXPECT_EQ(stream->engine->tick_left, 0);  // no tick has run
  EXPECT_EQ(stream->engine->tick, 0);
  CloseStream(stream);
}

TEST_F(Stream, LargeRequestsAreMixedIn44100FramePieces) {
  serve(tempo_128_module());
  PluginStream* stream = open();
  ASSERT_NE(stream, nullptr);
  std::vector<uint64_t> call_ends;
  attach_probe(stream, &call_ends);
  std::vector<Frame16> buffer;
  const SampleRequest r = request(stream, 100000, &buffer);
  EXPECT_EQ(r.delivered, 100000u);
  EXPECT_EQ(r.end, 0u);
  EXPECT_EQ(stream->played, 100000u);
  EXPECT_EQ(call_ends, (std::vector<uint64_t>{44100, 88200, 100000}));
  CloseStream(stream);
}

TEST_F(Stream, LargeRequestHoldsTheEnginesPiecesInOrder) {
  // A looped saw on channel 1: every frame of the request carries sound.
  ModuleSpec tune = tempo_128_module();
  std::vector<int32_t> saw;
  for (int32_t i = 0; i < 300; ++i) saw.push_back(i * 200 - 30000);
  tune.samples = {sample16(saw)};
  tune.instruments[0].loop_length = 300;
  tune.instruments[0].flags = 1;
  tune.patterns[0].cell(0, 1) = play(4, 3, 1);
  serve(tune);
  PluginStream* stream = open();
  ASSERT_NE(stream, nullptr);
  std::vector<Frame16> delivered;
  const SampleRequest r = request(stream, 100000, &delivered);
  EXPECT_EQ(r.delivered, 100000u);

  // The same module on an engine of its own, at the stream's rate and gain step, mixed in the
  // pieces the stream must use.
  KV3Module* module = KV3_Load(SONG_PATH, nullptr, nullptr);
  ASSERT_NE(module, nullptr);
  KV3Engine* engine = KV3_NewEngine(module, 44100, 44100);
  ASSERT_NE(engine, nullptr);
  KV3_SetVolume(engine, 16);
  std::vector<Frame16> expected(100000);
  uint32_t done = 0;
  for (uint32_t piece : {44100u, 44100u, 11800u}) {
    ASSERT_EQ(KV3_Mix(engine, piece, expected.data() + done), piece);
    done += piece;
  }
  KV3_DisposeEngine(engine);
  KV3_Unload(module);

  EXPECT_EQ(std::memcmp(delivered.data(), expected.data(), expected.size() * sizeof(Frame16)), 0);
  bool sounds = false;
  for (const Frame16& frame : expected) sounds = sounds || frame.left != 0;
  EXPECT_TRUE(sounds);
  CloseStream(stream);
}

TEST_F(Stream, ShortMixCallsAtTheSongsStopAreFollowedByTheRest) {
  // One row: the song stops two rows and one tick in, and then at every row boundary.
  ModuleSpec tune = minimal_module();
  tune.patterns[0].num_rows = 1;
  serve(tune);
  PluginStream* stream = open();
  ASSERT_NE(stream, nullptr);
  std::vector<Frame16> buffer;
  const SampleRequest r = request(stream, 100000, &buffer);
  EXPECT_EQ(r.delivered, 100000u);
  EXPECT_EQ(r.end, 0u);
  EXPECT_NE(KV3_SongStopped(stream->engine), 0);
  CloseStream(stream);
}

TEST_F(Stream, EndsAtFourHours) {
  PluginStream* stream = open();
  ASSERT_NE(stream, nullptr);
  stream->played = 635039000;
  std::vector<Frame16> buffer;
  SampleRequest r = request(stream, 4096, &buffer);
  EXPECT_EQ(r.delivered, 1000u);
  EXPECT_EQ(r.end, 1u);
  EXPECT_EQ(stream->played, STREAM_LENGTH);
  r = request(stream, 4096, &buffer);
  EXPECT_EQ(r.delivered, 0u);
  EXPECT_EQ(r.end, 1u);
  EXPECT_EQ(stream->played, STREAM_LENGTH);
  CloseStream(stream);
}

// The call that reaches the length is the last one mixed: 44100 + 44100 frames are rendered,
// 50000 delivered, and the buffer beyond the second call is left as the host filled it.
TEST_F(Stream, ALargeRequestStopsMixingAtTheCallThatReachesTheLength) {
  PluginStream* stream = open();
  ASSERT_NE(stream, nullptr);
  stream->played = STREAM_LENGTH - 50000;
  std::vector<Frame16> buffer;
  const SampleRequest r = request(stream, 100000, &buffer);
  EXPECT_EQ(r.delivered, 50000u);
  EXPECT_EQ(r.end, 1u);
  EXPECT_EQ(stream->played, STREAM_LENGTH);
  EXPECT_NE(buffer[88199].left, 0x1234);
  EXPECT_EQ(buffer[88200].left, 0x1234);
  EXPECT_EQ(buffer[99999].right, 0x1234);
  CloseStream(stream);
}

TEST_F(Stream, SeekIgnoresOtherPositionsAndAnUnplayedStream) {
  PluginStream* stream = open();
  ASSERT_NE(stream, nullptr);
  KV3Engine* engine = stream->engine;
  SeekStream(stream, 0);  // nothing played yet
  EXPECT_EQ(stream->engine, engine);
  EXPECT_EQ(host_record().opens, 2);
  std::vector<Frame16> buffer;
  request(stream, 1000, &buffer);
  SeekStream(stream, 44100);
  EXPECT_EQ(stream->engine, engine);
  EXPECT_EQ(stream->played, 1000u);
  EXPECT_EQ(host_record().opens, 2);
  CloseStream(stream);
}

TEST_F(Stream, SeekToZeroReloadsAndRestartsTheSong) {
  // A note with an echo: a rewind that kept any channel or echo state would be heard.
  ModuleSpec tune = tempo_128_module();
  std::vector<int32_t> ramp;
  for (int32_t i = 0; i < 300; ++i) ramp.push_back(i * 200 - 30000);
  tune.samples = {sample16(ramp)};
  tune.instruments[0].loop_length = 300;
  tune.instruments[0].flags = 1;
  tune.patterns[0].cell(0, 1) = play(4, 3, 1);
  EchoSpec echo;
  echo.channel_bytes = {1, 0, 1, 1};
  tune.echo = echo;
  serve(tune);
  PluginStream* stream = open();
  ASSERT_NE(stream, nullptr);
  std::vector<Frame16> first;
  std::vector<Frame16> later;
  request(stream, 30000, &first);
  request(stream, 30000, &later);
  request(stream, 30000, &later);

  SeekStream(stream, 0);
  EXPECT_EQ(host_record().opens, 3);  // the loader read the file again
  EXPECT_EQ(stream->played, 0u);
  ASSERT_NE(stream->engine, nullptr);
  EXPECT_EQ(stream->engine->tick_left, 0);
  EXPECT_EQ(stream->engine->tempo, 125);  // a fresh engine: the first row has not run yet
  EXPECT_EQ(stream->engine->gain, 104032);

  std::vector<Frame16> again;
  request(stream, 30000, &again);
  EXPECT_EQ(stream->played, 30000u);
  ASSERT_EQ(again.size(), first.size());
  EXPECT_EQ(std::memcmp(again.data(), first.data(), first.size() * sizeof(Frame16)), 0);
  bool sounds = false;
  for (const Frame16& frame : first) sounds = sounds || frame.left != 0;
  EXPECT_TRUE(sounds);
  CloseStream(stream);
}

struct RebuildFailure {
  const char* name;
  bool bad_file;  // the file no longer loads; otherwise the new engine's allocation fails
};
void PrintTo(const RebuildFailure& c, std::ostream* os) { *os << c.name; }

class StreamFailedRewind : public Stream, public ::testing::WithParamInterface<RebuildFailure> {};

// After a rewind that could not rebuild, the stream holds neither module nor engine: it
// delivers nothing, reports its end, and closes without releasing anything twice.
TEST_P(StreamFailedRewind, LeavesAStreamAtItsEnd) {
  PluginStream* stream = open();
  ASSERT_NE(stream, nullptr);
  std::vector<Frame16> buffer;
  request(stream, 5000, &buffer);

  if (GetParam().bad_file) {
    serve(std::vector<uint8_t>{'K', 'V', 'T', '0', 9, 0, 0, 0});
  } else {
    // The loader's allocations for this module, counted on a separate load.
    kv3::alloc_fail_at(0);
    KV3_Unload(KV3_Load(SONG_PATH, nullptr, nullptr));
    const std::size_t loader_allocations = kv3::alloc_calls();
    kv3::alloc_fail_at(loader_allocations + 1);
  }
  const long live_before = kv3::alloc_live_blocks();
  SeekStream(stream, 0);
  kv3::alloc_fail_at(0);
  EXPECT_EQ(stream->module, nullptr);
  EXPECT_EQ(stream->engine, nullptr);
  EXPECT_EQ(stream->played, 0u);
  EXPECT_LT(kv3::alloc_live_blocks(), live_before);

  const SampleRequest r = request(stream, 4096, &buffer);
  EXPECT_EQ(r.delivered, 0u);
  EXPECT_EQ(r.end, 1u);
  SeekStream(stream, 0);  // nothing played: stays as it is
  EXPECT_EQ(stream->engine, nullptr);
  CloseStream(stream);
}

INSTANTIATE_TEST_SUITE_P(Causes, StreamFailedRewind,
                         ::testing::Values(RebuildFailure{"FileNoLongerLoads", true},
                                           RebuildFailure{"EngineAllocationFails", false}),
                         [](const ::testing::TestParamInfo<RebuildFailure>& info) {
                           return info.param.name;
                         });

TEST_F(Stream, CloseReleasesEngineModuleAndRecord) {
  PluginStream* stream = open();
  ASSERT_NE(stream, nullptr);
  EXPECT_GT(kv3::alloc_live_blocks(), 2);
  CloseStream(stream);
  EXPECT_EQ(kv3::alloc_live_blocks(), 0);
}

}  // namespace
