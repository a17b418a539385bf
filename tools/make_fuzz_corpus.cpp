// make_fuzz_corpus DIR: writes the loader fuzzer's seed modules into DIR, one file per shape
// of file worth starting from (every chunk kind, each sample width, both versions, odd layouts).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/writer/module_writer.h"

using namespace writer;

namespace {

ModuleSpec with_envelopes(uint8_t version) {
  ModuleSpec tune = minimal_module();
  tune.version = version;
  tune.instruments.push_back(InstrumentSpec{"second", 1, 48, 16000, 8, 40, -32, 2});
  EnvelopeSpec volume;
  volume.instrument = 1;
  volume.sustain_a_on = true;
  volume.sustain_a = 1;
  volume.loop_on = true;
  volume.loop_start = 1;
  volume.loop_end = 3;
  volume.points = {{0, 0}, {4, 64}, {20, 32}, {40, 48}};
  EnvelopeSpec panning;
  panning.instrument = 2;
  panning.sustain_b_on = true;
  panning.sustain_b = 2;
  panning.points = {{0, version == 2 ? int16_t{0} : int16_t{-128}}, {16, 32}, {64, 64}};
  tune.volume_envelopes = {volume, EnvelopeSpec{}};
  tune.panning_envelopes = {panning};
  return tune;
}

ModuleSpec busy_patterns() {
  ModuleSpec tune = minimal_module();
  tune.num_channels = 8;
  tune.instruments.push_back(InstrumentSpec{"lead", 1, 64, 22050, 16, 48, 0, 1});
  for (int p = 0; p < 3; ++p) {
    PatternSpec pattern;
    pattern.num_rows = static_cast<uint16_t>(16 + 16 * p);
    for (uint32_t row = 0; row < pattern.num_rows; row += 3) {
      pattern.cell(row, row % 8) = play(static_cast<uint8_t>(3 + row % 4), static_cast<uint8_t>(row % 12), 1 + row % 2);
      pattern.cell(row, (row + 5) % 8) = effect(static_cast<uint8_t>(row % 24), static_cast<uint8_t>(row * 7), 14,
                                                static_cast<uint8_t>(0x10 + row % 16));
    }
    pattern.cell(pattern.num_rows - 1u, 7) = key_off(2);
    tune.patterns.push_back(pattern);
  }
  tune.songs = {SongSpec{"main", {1, 2, 3, 0, 1}}, SongSpec{"other", {3}}};
  return tune;
}

std::vector<std::pair<std::string, ModuleSpec>> seeds() {
  std::vector<std::pair<std::string, ModuleSpec>> out;
  out.emplace_back("minimal", minimal_module());

  ModuleSpec widths = minimal_module();
  widths.name = "three widths";
  std::vector<int32_t> ramp8(300), ramp32(100);
  for (int i = 0; i < 300; ++i) ramp8[i] = i % 256 - 128;
  for (int i = 0; i < 100; ++i) ramp32[i] = i * 0x01000100;
  widths.samples = {sample8(ramp8), sample16({1, -1, 300, -300}), sample32(ramp32), SampleSpec{2, {}, std::nullopt}};
  widths.instruments = {InstrumentSpec{"a", 1, 64, 8363, 0, 300, 0, 1}, InstrumentSpec{"b", 2, 64, 2000, 1, 2, 0, 2},
                        InstrumentSpec{"c", 3, 64, 192000, 0, 0, 0, 0}, InstrumentSpec{"d", 4, 64, 8363, 0, 0, 0, 1}};
  out.emplace_back("sample-widths", widths);

  out.emplace_back("envelopes-v3", with_envelopes(3));
  out.emplace_back("envelopes-v2", with_envelopes(2));
  out.emplace_back("patterns", busy_patterns());

  ModuleSpec echo = minimal_module();
  echo.num_channels = 6;
  echo.echo = EchoSpec{std::nullopt, {0, 1, 0, 1, 1, 0}, 32, 96, 200, 128};
  out.emplace_back("echo", echo);

  ModuleSpec repeated = with_envelopes(3);
  repeated.name = "repeated";
  repeated.echo = EchoSpec{};
  repeated.chunks = default_layout(repeated);
  for (const ChunkEntry& c : default_layout(repeated)) repeated.chunks.push_back(c);
  out.emplace_back("repeated-chunks", repeated);

  ModuleSpec unknown = minimal_module();
  unknown.chunks = default_layout(unknown);
  unknown.chunks.insert(unknown.chunks.begin(), raw_chunk("XTRA", {1, 2, 3, 4, 5}));
  unknown.chunks.insert(unknown.chunks.begin() + 2, raw_chunk("song", {0, 0}));
  for (ChunkEntry& c : unknown.chunks) c.surplus = {0xEE, 0xEE, 0xEE};
  ChunkEntry negative = raw_chunk("NEGA", {});  // skips nothing: the next header follows
  negative.declared_length = -8;
  unknown.chunks.insert(unknown.chunks.end() - 1, negative);
  out.emplace_back("unknown-chunks", unknown);

  ModuleSpec raw = minimal_module();
  raw.patterns[0].num_rows = 4;
  raw.patterns[0].packed = std::vector<uint8_t>{1, 0x40, 2, 0x3F, 0x31, 7, 0x0A, 0x20, 0x0F, 0x06, 2, 0x01, 0x25, 0, 0, 4, 0x3F};
  out.emplace_back("raw-packed", raw);

  ModuleSpec wide = minimal_module();
  wide.num_channels = 254;
  wide.patterns[0].num_rows = 2;
  wide.patterns[0].cell(1, 253) = play(8, 11, 1);
  out.emplace_back("wide", wide);

  ModuleSpec before_info = minimal_module();
  before_info.chunks = default_layout(before_info);
  before_info.chunks.insert(before_info.chunks.begin(), raw_chunk("SONG", {}));
  out.emplace_back("song-before-info", before_info);

  ModuleSpec truncated = busy_patterns();
  truncated.truncate_at = write_module(truncated).size() - 40;
  out.emplace_back("truncated", truncated);

  ModuleSpec huge = minimal_module();
  huge.samples[0] = SampleSpec{1, {1, 2, 3}, 0x7FFFFFFF};
  huge.chunks = default_layout(huge);
  huge.chunks.back().declared_length = 0x7FFFFFFF;
  out.emplace_back("huge-sample", huge);

  ModuleSpec long_samples = minimal_module();
  std::vector<int32_t> long8(9000), long32(2100);
  for (int i = 0; i < 9000; ++i) long8[i] = (i * 7) % 256 - 128;
  for (int i = 0; i < 2100; ++i) long32[i] = static_cast<int32_t>(static_cast<uint32_t>(i) * 0x00210011u);
  long_samples.samples = {sample8(long8), sample32(long32)};
  long_samples.instruments.push_back(InstrumentSpec{"long", 2, 64, 8363, 100, 2000, 0, 1});
  out.emplace_back("long-samples", long_samples);

  ModuleSpec version2 = busy_patterns();
  version2.version = 2;
  version2.revision = 0x23;
  version2.name = std::string(44, 'N');
  out.emplace_back("version2", version2);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_corpus DIR\n");
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir);
  int number = 0;
  for (const auto& [name, tune] : seeds()) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d-", ++number);
    const std::filesystem::path path = dir / (prefix + name + ".kvt");
    const std::vector<uint8_t> bytes = write_module(tune);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "make_fuzz_corpus: cannot write %s\n", path.string().c_str());
      return 1;
    }
  }
  std::printf("wrote %d modules to %s\n", number, dir.string().c_str());
  return 0;
}
