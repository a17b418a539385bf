// KV3_Load, the plugin's loader road: one ovos_Open, the loader's reads passed to ovos_FRead
// one for one (the read plan), one ovos_Close, and the codes the host sees.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/loader.h"
#include "host/substitute_host.h"
#include "module_factory/module_writer.h"
#include "plugin/host_services.h"
#include "plugin/module_file.h"
#include "plugin/orvanta.h"
#include "tests/support/module_fixtures.h"

using namespace writer;

namespace {

using Bytes = std::vector<uint8_t>;

// The path under which the bytes are served.
constexpr const char* KV3_FIXTURE_PATH = "fixture.kvt";

// Makes sure InitPlugin has stored the substitute host's table with version word 6.
void ensure_host_services() {
  const OvServiceTable* table = host_service_table(6);
  if (plugin::ovcl == table) return;
  PluginInfo info{};
  info.host_version = 6;
  info.host_revision = 0;
  InitPlugin(&info, table);
}

// Serves `bytes` as the memory file KV3_FIXTURE_PATH and loads it with KV3_Load.
KV3Module* load_through_host(const Bytes& bytes, int32_t* error) {
  ensure_host_services();
  host_add_memory_file(KV3_FIXTURE_PATH, bytes.data(), bytes.size());
  return KV3_Load(KV3_FIXTURE_PATH, error, nullptr);
}

int32_t host_load_error_code(const Bytes& bytes) {
  int32_t error = 0;
  KV3Module* module = load_through_host(bytes, &error);
  KV3_Unload(module);
  return module != nullptr ? 0 : error;
}

struct HostCodeCase {
  const char* name;
  Bytes file;
  int32_t code;
};

// Every code reaches the host unchanged, and the file is closed once on every path.
TEST(Loader, HostSeesTheLoaderCodeAndOneClose) {
  const HostCodeCase cases[] = {
      {"Loads", write_module(minimal_module()), 0},
      {"WrongMagic", Bytes{'K', 'V', 'T', '1', 3, 0, 0, 0}, 3},
      {"Version4", Bytes{'K', 'V', 'T', '0', 4, 0, 0, 0}, 4},
      {"CutShort", Bytes{'K', 'V', 'T'}, 5},
      {"SongBeforeInfo", minimal_module_laid_out([](ModuleSpec&, std::vector<ChunkEntry>& chunks) {
         chunks.insert(chunks.begin(), chunk("SONG"));
       }), 6},
  };
  for (const HostCodeCase& c : cases) {
    host_clear_faults();
    EXPECT_EQ(host_load_error_code(c.file), c.code) << c.name;
    EXPECT_EQ(host_record().opens, 1) << c.name;
    EXPECT_EQ(host_record().closes, 1) << c.name;
    EXPECT_EQ(host_record().open_handles, 0) << c.name;
  }
}

// A 16-bit sample of 2^30 - 16 frames in a chunk that claims to hold it would pass the
// player's 1 GiB of data: too large for the loader, out of memory for the host.
TEST(Loader, ModuleAboveTheDataLimitIsOutOfMemoryToTheHost) {
  ModuleSpec tune = minimal_module();
  tune.samples[0] = SampleSpec{2, {}, (int32_t{1} << 30) - 16};
  tune.chunks = default_layout(tune);
  tune.chunks.back().declared_length = 0x7FFFFFFF;
  const Bytes file = write_module(tune);
  EXPECT_EQ(load_error_code(file), KV3_ERROR_TOO_LARGE);
  host_clear_faults();
  EXPECT_EQ(host_load_error_code(file), KV3_ERROR_MEMORY);
  EXPECT_EQ(host_record().opens, 1);
  EXPECT_EQ(host_record().closes, 1);
}

TEST(Loader, FailedOpenGivesCode1AndClosesNothing) {
  ensure_host_services();
  host_clear_faults();
  host_add_memory_file(KV3_FIXTURE_PATH, "KVT0", 4);
  host_fail_open_at(1);
  int32_t error = 0;
  EXPECT_EQ(KV3_Load(KV3_FIXTURE_PATH, &error, nullptr), nullptr);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(host_record().opens, 1);
  EXPECT_EQ(host_record().closes, 0);
  EXPECT_EQ(host_record().reads, 0);
  host_clear_faults();
  error = 0;
  EXPECT_EQ(KV3_Load("no such module.kvt", &error, nullptr), nullptr);
  EXPECT_EQ(error, 1);
}

TEST(Loader, OpenAttributeStringIsPassedToTheHost) {
  const Bytes file = write_module(minimal_module());
  ensure_host_services();
  host_add_memory_file(KV3_FIXTURE_PATH, file.data(), file.size());
  host_clear_faults();
  ModulePtr module(KV3_Load(KV3_FIXTURE_PATH, nullptr, "volume=2"));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(host_record().attribute_opens, 1);
  EXPECT_EQ(host_record().last_open_attr, "volume=2");
  EXPECT_EQ(host_record().closes, 1);
}

// Every chunk kind, a skipped chunk, surplus bytes to skip and an 8-bit sample of two
// conversion pieces: no read of it asks for a single byte.
Bytes module_with_every_read_kind() {
  return minimal_module_laid_out([](ModuleSpec& s, std::vector<ChunkEntry>& chunks) {
    s.name = "every read";
    s.samples[0] = sample8(std::vector<int32_t>(9000, 5));
    s.volume_envelopes = {EnvelopeSpec{}};
    s.panning_envelopes = {EnvelopeSpec{}};
    s.echo = EchoSpec{};
    chunks = default_layout(s);
    chunks.insert(chunks.begin() + 2, raw_chunk("XTRA", Bytes(700, 0x55)));
    chunks[3].surplus = Bytes(600, 0xEE);
  });
}

// Every read, cut to one byte, fails the load with 5 and closes the file; only the final
// chunk-header read, which finds the end of the file, is harmless.
TEST(Loader, EveryShortReadGivesCode5) {
  for (const Bytes& file : {write_module(minimal_module()), module_with_every_read_kind()}) {
    host_clear_faults();
    ModulePtr(load_through_host(file, nullptr));
    const int reads = host_record().reads;
    ASSERT_GT(reads, 10);
    for (int n = 1; n <= reads; ++n) {
      host_clear_faults();
      host_short_read_at(n, 1);
      int32_t error = 0;
      ModulePtr module(load_through_host(file, &error));
      if (n < reads) {
        EXPECT_EQ(module, nullptr) << "read " << n << " of " << reads;
        EXPECT_EQ(error, 5) << "read " << n << " of " << reads;
      } else {
        EXPECT_NE(module, nullptr);
      }
      EXPECT_EQ(host_record().closes, 1) << "read " << n;
      EXPECT_EQ(host_record().open_handles, 0) << "read " << n;
    }
  }
  host_clear_faults();
}

struct ReadPlanCase {
  const char* name;
  std::function<Bytes()> file;
  int reads;  // host read calls of a successful load
};

void PrintTo(const ReadPlanCase& c, std::ostream* os) { *os << c.name; }

class LoaderReads : public ::testing::TestWithParam<ReadPlanCase> {};

// The minimal module takes 15 reads: the file header, each chunk header and each record
// part (INFO 1, SONG 2, INST 1, PATT 2, SMPL 2), and the header read that finds the end.
TEST_P(LoaderReads, ReadsInTheFixedPieces) {
  const Bytes file = GetParam().file();
  host_clear_faults();
  ModulePtr module(load_through_host(file, nullptr));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(host_record().reads, GetParam().reads);
  MemoryReader source(file);
  const KV3Reader reader = source.reader();
  ModulePtr from_memory(KV3_LoadFrom(&reader, nullptr));
  ASSERT_NE(from_memory, nullptr);
  EXPECT_EQ(source.reads, GetParam().reads);
}

const auto with_unknown_chunk = [](std::size_t size) {
  return [=] {
    return minimal_module_laid_out([=](ModuleSpec&, std::vector<ChunkEntry>& chunks) {
      chunks.push_back(raw_chunk("XTRA", Bytes(size, 1)));
    });
  };
};

const auto with_sample = [](SampleSpec sample) {
  return [=] { return minimal_module_edited([=](ModuleSpec& s) { s.samples[0] = sample; }); };
};

const auto frames = [](std::size_t count) { return std::vector<int32_t>(count, 1); };

INSTANTIATE_TEST_SUITE_P(
    Plan, LoaderReads,
    ::testing::Values(
        ReadPlanCase{"Minimal", [] { return write_module(minimal_module()); }, 15},
        ReadPlanCase{"EmptyUnknownChunk", with_unknown_chunk(0), 16},
        ReadPlanCase{"SkipOf512BytesIsOneRead", with_unknown_chunk(512), 17},
        ReadPlanCase{"SkipOf513BytesIsTwoReads", with_unknown_chunk(513), 18},
        ReadPlanCase{"SkipOf1100BytesIsThreeReads", with_unknown_chunk(1100), 19},
        ReadPlanCase{"SurplusIsSkippedIn512BytePieces",
                     [] {
                       return minimal_module_laid_out([](ModuleSpec&, std::vector<ChunkEntry>& chunks) {
                         chunks[0].surplus = Bytes(700, 0);
                       });
                     },
                     17},
        ReadPlanCase{"SixteenBitSampleInOneRead", with_sample(sample16(frames(20000))), 15},
        ReadPlanCase{"EightBitSampleOf8192BytesInOnePiece", with_sample(sample8(frames(8192))), 15},
        ReadPlanCase{"EightBitSampleIn8192BytePieces", with_sample(sample8(frames(20000))), 17},
        ReadPlanCase{"ThirtyTwoBitSampleIn8192BytePieces", with_sample(sample32(frames(4097))), 17},
        ReadPlanCase{"EmptySampleHasNoDataRead", with_sample(SampleSpec{2, {}, std::nullopt}), 14},
        ReadPlanCase{"PackedCellsInOneRead",
                     [] {
                       return minimal_module_edited([](ModuleSpec& s) {
                         for (uint32_t r = 0; r < 64; ++r) s.patterns[0].cell(r, 1) = play(4, 1, 1);
                       });
                     },
                     15},
        ReadPlanCase{"NameIsOneRead", [] { return minimal_module_edited([](ModuleSpec& s) { s.name = "title"; }); }, 17},
        ReadPlanCase{"EnvelopeCountThenOneReadPerRecord",
                     [] { return minimal_module_edited([](ModuleSpec& s) { s.volume_envelopes = {EnvelopeSpec{}, EnvelopeSpec{}}; }); },
                     19},
        ReadPlanCase{"EchoCountChannelBytesAndTail",
                     [] { return minimal_module_edited([](ModuleSpec& s) { s.echo = EchoSpec{}; }); }, 19}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Loader, ChunkHeaderReadDeliveringNothingEndsTheFile) {
  const Bytes file = write_module(minimal_module());
  host_clear_faults();
  host_short_read_at(2, 0);  // the INFO chunk header
  EXPECT_EQ(host_load_error_code(file), 3);
  host_clear_faults();
  host_short_read_at(1, 0);  // the file header
  EXPECT_EQ(host_load_error_code(file), 5);
  host_clear_faults();
}

// A host that answers one read with -1 and serves every other call from the substitute host.
int negative_read_at = 0;
int reads_seen = 0;

int32_t read_or_minus_one(OvFileHandle file, void* buffer, int32_t count) {
  if (++reads_seen == negative_read_at) return -1;
  return host_service_table(6)->files->read(file, buffer, count);
}

struct NegativeReadCase {
  const char* name;
  int read;      // the read answered with -1, counted over the minimal module's 15
  int32_t code;  // 0: loads
};

void PrintTo(const NegativeReadCase& c, std::ostream* os) { *os << c.name; }

class LoaderNegativeRead : public ::testing::TestWithParam<NegativeReadCase> {};

// A result below 1 delivers nothing: at a chunk header it ends the chunk list, anywhere else
// the load fails with 5.
TEST_P(LoaderNegativeRead, CountsAsNothingDelivered) {
  const Bytes file = write_module(minimal_module());
  static OvFileFunctions files = *host_service_table(6)->files;
  files.read = read_or_minus_one;
  static const OvServiceTable table = {6, nullptr, nullptr, host_service_table(6)->functions, &files};
  PluginInfo info{};
  info.host_version = 5;
  InitPlugin(&info, &table);
  host_add_memory_file(KV3_FIXTURE_PATH, file.data(), file.size());
  host_clear_faults();
  negative_read_at = GetParam().read;
  reads_seen = 0;
  int32_t error = 0;
  ModulePtr module(KV3_Load(KV3_FIXTURE_PATH, &error, nullptr));
  EXPECT_EQ(module != nullptr ? 0 : error, GetParam().code);
  EXPECT_EQ(host_record().closes, 1);
  EXPECT_EQ(host_record().open_handles, 0);
  negative_read_at = 0;
  ensure_host_services();
}

INSTANTIATE_TEST_SUITE_P(
    Reads, LoaderNegativeRead,
    ::testing::Values(NegativeReadCase{"FileHeader", 1, 5}, NegativeReadCase{"InfoChunkHeader", 2, 3},
                      NegativeReadCase{"InfoBody", 3, 5}, NegativeReadCase{"SongOrders", 6, 5},
                      NegativeReadCase{"SampleData", 14, 5}, NegativeReadCase{"HeaderAfterTheLastChunk", 15, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
