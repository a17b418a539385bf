// make_fuzz_corpus KIND DIR: writes the seed inputs of one fuzz target into DIR.
//   load    the loader's seeds: one module per shape of file worth starting from (every chunk
//           kind, each sample width, both versions, odd layouts)
//   stream  the plugin stream's seeds: a request plan (fuzz/stream_fuzzer.cpp) in front of
//           modules that sound (notes, loops, effects, echo, envelopes, song stops and jumps)
//   slow    stream inputs that render far slower than real time today: the highest octave
//           on a one-frame loop with the largest requests; the same limit applies to them
//           once loop passes are counted arithmetically
//   api     the public API's seeds: a player plan (fuzz/api_fuzzer.cpp) in front of the same
//           modules
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "module_factory/example_module.h"
#include "module_factory/module_writer.h"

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

std::vector<std::pair<std::string, ModuleSpec>> load_seeds() {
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

// A module whose notes sound: a 64-frame triangle (`loop_flags` picks the loop type) started
// on every channel in the first row of a 16-row pattern.
ModuleSpec sounding(uint16_t channels, uint16_t loop_flags) {
  ModuleSpec tune = minimal_module();
  tune.num_channels = channels;
  std::vector<int32_t> cycle(64);
  for (int i = 0; i < 64; ++i) cycle[i] = (i < 32 ? i : 63 - i) * 1500 - 24000;
  tune.samples = {sample16(cycle)};
  tune.instruments = {InstrumentSpec{"cycle", 1, 64, 16744, 8, 48, 0, loop_flags}};
  tune.patterns[0].num_rows = 16;
  for (uint32_t c = 0; c < channels; ++c) tune.patterns[0].cell(0, c) = play(static_cast<uint8_t>(3 + c % 3), static_cast<uint8_t>(c % 12), 1);
  return tune;
}

ModuleSpec effects_tune() {
  ModuleSpec tune = sounding(4, 1);
  PatternSpec& p = tune.patterns[0];
  p.num_rows = 32;
  p.cell(0, 0).fx1(15, 3).fx2(15, 140);          // speed 3, tempo 140
  p.cell(2, 0) = effect(1, 0x08, 10, 0x0F);       // portamento up, fine volume slide up
  p.cell(4, 1) = play(5, 7, 0).fx1(3, 0x10);      // tone portamento to G-5
  p.cell(6, 1) = effect(5, 0x02);                 // tone portamento + volume slide
  p.cell(8, 2) = effect(4, 0x46, 25, 0x40);       // vibrato, panning slide right
  p.cell(10, 2) = effect(6, 0x20);                // vibrato + volume slide
  p.cell(12, 3) = play(4, 0, 1).fx1(9, 0x01).fx2(14, 0x30);  // sample offset, backwards
  p.cell(14, 3) = effect(0, 0x37, 8, 40);         // arpeggio, set panning
  p.cell(16, 0) = effect(14, 0x93, 14, 0xC2);     // retrigger, note cut
  p.cell(18, 1) = play(4, 2, 1).fx1(14, 0xD1);    // note delay
  p.cell(20, 2) = effect(16, 40, 17, 0x20);       // global volume, global volume slide
  p.cell(22, 3) = effect(14, 0x60, 12, 20);       // pattern loop start, set volume
  p.cell(23, 3) = effect(14, 0x62);               // loop twice
  p.cell(24, 0) = effect(14, 0xE2, 14, 0x12);     // pattern delay, fine portamento up
  p.cell(26, 1) = effect(2, 0xF3, 14, 0x40);      // fine portamento down, channel off
  p.cell(28, 2) = key_off(4);
  p.cell(30, 0) = effect(13, 0x04);               // break to row 4 of the next order
  tune.patterns.push_back(sounding(4, 2).patterns[0]);
  tune.patterns[1].cell(15, 0) = effect(11, 0);   // jump back: the song never stops
  tune.songs = {SongSpec{"main", {0, 1}}, SongSpec{"second", {1}}};
  return tune;
}

ModuleSpec echo_tune() {
  ModuleSpec tune = sounding(6, 1);
  tune.echo = EchoSpec{std::nullopt, {0, 1, 0, 1, 1, 0}, 40, 160, 120, 64};
  PatternSpec& p = tune.patterns[0];
  p.cell(2, 1) = effect(31, 0x00, 32, 10);        // echo on, delay
  p.cell(4, 0) = effect(33, 200, 34, 255);        // feedback, mix
  p.cell(6, 3) = effect(31, 0x20, 35, 0);         // echo of the second kind, no cross-feed
  p.cell(8, 2) = effect(31, 0x10);                // echo on every channel
  p.cell(10, 0) = effect(31, 0x11);               // remove the first kind everywhere
  p.cell(12, 5) = effect(31, 0x01);
  p.cell(15, 0) = effect(15, 0);                  // stop: the echoes ring on
  return tune;
}

ModuleSpec envelope_tune(uint8_t version) {
  ModuleSpec tune = with_envelopes(version);
  tune.samples = sounding(4, 1).samples;
  tune.instruments[0] = InstrumentSpec{"enveloped", 1, 64, 16744, 0, 64, 0, 1};
  tune.instruments[1].flags = 2;
  tune.instruments[1].loop_start = 4;
  tune.instruments[1].loop_length = 40;
  PatternSpec& p = tune.patterns[0];
  p.num_rows = 24;
  p.cell(0, 0) = play(4, 0, 1);
  p.cell(0, 1) = play(3, 4, 2);
  p.cell(8, 2) = play(5, 9, 1);
  p.cell(12, 0) = key_off(4);
  p.cell(16, 1) = key_off(3);
  return tune;
}

// An unlooped one-shot whose end falls inside a request, at several speeds.
ModuleSpec one_shot_tune() {
  ModuleSpec tune = sounding(2, 0);
  tune.instruments[0].loop_start = 0;
  tune.instruments[0].loop_length = 0;
  tune.patterns[0].cell(0, 0).fx1(15, 1).fx2(15, 255);  // speed 1, tempo 255
  tune.patterns[0].cell(5, 1) = play(8, 11, 1);
  tune.patterns[0].cell(9, 0) = play(1, 0, 1).fx1(15, 31).fx2(15, 32);
  return tune;
}

// The costliest kind of module to render: every row retriggers a note of the highest octave
// on a loop of one frame at the highest base rate, at speed 1 and tempo 255. The seeds that
// use it ask for few frames; the fuzzer finds out what more frames cost.
ModuleSpec tiny_loop_tune(uint16_t loop_flags) {
  ModuleSpec tune = minimal_module();
  tune.num_channels = 2;
  tune.samples = {sample16({12000, -12000, 6000})};
  tune.instruments = {InstrumentSpec{"tiny", 1, 64, 192000, 1, 1, 0, loop_flags}};
  tune.patterns[0].num_rows = 4;
  for (uint32_t row = 0; row < 4; ++row) {
    for (uint32_t c = 0; c < 2; ++c) tune.patterns[0].cell(row, c) = play(15, 11, 1);
  }
  tune.patterns[0].cell(0, 0).fx1(15, 1).fx2(15, 255);
  tune.patterns[0].cell(2, 1).fx1(11, 0);  // jump back before the last row: the song never stops
  return tune;
}

// An input of the stream or API target: the plan bytes, then the module file.
struct StreamSeed {
  std::string name;
  std::vector<uint8_t> plan;  // 9 bytes (fuzz/stream_fuzzer.cpp) or 20 (fuzz/api_fuzzer.cpp)
  ModuleSpec tune;
};

std::vector<StreamSeed> stream_seeds() {
  // Request codes: 0x00 none, 0x20 one frame, 0x40+ small, 0x60 4096, 0x90 44100, 0xA0 65536,
  // 0xD0 882, 0xE0+ multiples of 2047.
  const std::vector<uint8_t> ticks = {0x02, 0xD0, 0x20, 0xD1, 0x45, 0x00, 0xD0, 0xCF, 0x5F};
  const std::vector<uint8_t> chunks = {0x07, 0x90, 0xA0, 0x8F, 0x91, 0x60, 0x20, 0x40, 0xE3};
  const std::vector<uint8_t> mixed = {0x0B, 0x60, 0x41, 0x00, 0xE7, 0xD0, 0x20, 0xA0, 0x4A};
  const std::vector<uint8_t> few = {0x02, 0x20, 0x20, 0x41, 0x20, 0x00, 0x20, 0x20, 0x20};
  const std::vector<uint8_t> plain_host = {0x04, 0xE0, 0x20, 0x60, 0x90, 0x43, 0x00, 0xD3, 0x20};
  std::vector<StreamSeed> out;
  out.push_back({"example-ticks", ticks, example_module()});
  out.push_back({"example-chunks", chunks, example_module()});
  out.push_back({"example-plain-host", plain_host, example_module()});
  out.push_back({"effects", mixed, effects_tune()});
  out.push_back({"effects-chunks", chunks, effects_tune()});
  out.push_back({"echo", mixed, echo_tune()});
  out.push_back({"echo-ticks", ticks, echo_tune()});
  out.push_back({"envelopes-v3", ticks, envelope_tune(3)});
  out.push_back({"envelopes-v2", mixed, envelope_tune(2)});
  out.push_back({"one-shot", ticks, one_shot_tune()});
  out.push_back({"ping-pong-wide", chunks, sounding(32, 2)});
  out.push_back({"silent-minimal", plain_host, minimal_module()});
  out.push_back({"tiny-loop-forward", few, tiny_loop_tune(1)});
  out.push_back({"tiny-loop-ping-pong", few, tiny_loop_tune(2)});
  ModuleSpec bad_magic = minimal_module();
  bad_magic.magic = {'K', 'V', 'T', '1'};
  out.push_back({"bad-magic", mixed, bad_magic});
  ModuleSpec truncated = effects_tune();
  truncated.truncate_at = write_module(truncated).size() - 7;
  out.push_back({"truncated", mixed, truncated});
  return out;
}

std::vector<StreamSeed> slow_seeds() {
  const std::vector<uint8_t> largest = {0x07, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0};
  return {{"tiny-loop-forward", largest, tiny_loop_tune(1)}, {"tiny-loop-ping-pong", largest, tiny_loop_tune(2)}};
}

// Player plans: byte 0 song, 1 rate, 2 piece size, 3 loops, fade and gain, 4-7 render
// sizes, 8-11 seek targets, 12 the reader, 13 an envelope query, 14 settings while playing
// and the order of the frees, 15 the second player, 16 and 17 the first player's mutes and
// separation, 18 the second player's song switch, 19 its mutes and separation while it plays
// (fuzz/api_fuzzer.cpp).
std::vector<StreamSeed> api_seeds() {
  const std::vector<uint8_t> plugin_like = {0x00, 0x04, 0x40, 0xC0, 0x60, 0x90, 0x21, 0xE3,
                                            0x00, 0x80, 0x10, 0xFF, 0x00, 0x00, 0x95, 0x31,
                                            0x00, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> looped = {0x00, 0x07, 0x0F, 0x79, 0x89, 0xA0, 0x40, 0x33,
                                       0xC0, 0x01, 0xFE, 0x40, 0xC0, 0x01, 0x20, 0x60,
                                       0x82, 0x01, 0x02, 0x71};
  const std::vector<uint8_t> second_song = {0x01, 0x00, 0xA3, 0x35, 0x41, 0x21, 0xC4, 0x60,
                                            0x7F, 0x00, 0x20, 0xFF, 0x40, 0x04, 0xE1, 0x01,
                                            0x02, 0xCA, 0x81, 0xD2};
  const std::vector<uint8_t> past_last = {0x85, 0x04, 0x40, 0x51, 0x60, 0x60, 0x60, 0x60,
                                          0x00, 0x80, 0x10, 0xFF, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0xFF, 0x00, 0x00};
  const std::vector<uint8_t> few = {0x00, 0x04, 0x00, 0x50, 0x21, 0x22, 0x20, 0x21,
                                    0x00, 0x80, 0x40, 0xFF, 0x80, 0x03, 0x02, 0x20,
                                    0x7F, 0x65, 0x03, 0xE1};
  // The reader answers -1 at its 9th call, within the load: the read error.
  const std::vector<uint8_t> failing_reader = {0x00, 0x04, 0x40, 0xC0, 0x60, 0x90, 0x21, 0xE3,
                                               0x00, 0x80, 0x10, 0xFF, 0x09, 0x00, 0x00, 0x00,
                                               0x00, 0x00, 0x00, 0x00};
  // One byte a call, and envelope kind 2, which is refused.
  const std::vector<uint8_t> short_reads = {0x00, 0x04, 0x40, 0xC0, 0x60, 0x90, 0x21, 0xE3,
                                            0x00, 0x80, 0x10, 0xFF, 0x40, 0x02, 0x8A, 0x11,
                                            0x03, 0x00, 0x83, 0x03};
  // Channel 0 alone at separation 0 (both sides equal); the second player muted whole, then
  // asked for a song past the last.
  const std::vector<uint8_t> mono = {0x00, 0x04, 0x40, 0xC0, 0x60, 0x90, 0x21, 0xE3,
                                     0x00, 0x80, 0x10, 0xFF, 0x00, 0x00, 0x95, 0x31,
                                     0x81, 0x01, 0x82, 0x0F};
  std::vector<StreamSeed> out;
  out.push_back({"example", plugin_like, example_module()});
  out.push_back({"example-looped", looped, example_module()});
  out.push_back({"effects-second-song", second_song, effects_tune()});
  out.push_back({"effects-looped", looped, effects_tune()});
  out.push_back({"echo", plugin_like, echo_tune()});
  out.push_back({"envelopes-v2", second_song, envelope_tune(2)});
  out.push_back({"envelopes-v3", looped, envelope_tune(3)});
  out.push_back({"one-shot", plugin_like, one_shot_tune()});
  out.push_back({"ping-pong-wide", looped, sounding(32, 2)});
  out.push_back({"song-past-last", past_last, busy_patterns()});
  out.push_back({"tiny-loop", few, tiny_loop_tune(2)});
  ModuleSpec truncated = effects_tune();
  truncated.truncate_at = write_module(truncated).size() - 7;
  out.push_back({"truncated", plugin_like, truncated});
  out.push_back({"example-failing-reader", failing_reader, example_module()});
  out.push_back({"envelopes-short-reads", short_reads, envelope_tune(3)});
  out.push_back({"echo-mono-muted", mono, echo_tune()});
  return out;
}

bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_fuzz_corpus: cannot write %s\n", path.string().c_str());
    return false;
  }
  return true;
}

std::string numbered(int number, const std::string& name, const char* extension) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%02d-", number);
  return prefix + name + extension;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: make_fuzz_corpus load|stream|slow|api DIR\n"
                "Writes the seed inputs of the loader, plugin-stream or public-API fuzz target, or the\n"
                "stream inputs known to render slowly, into DIR.\n");
    return 0;
  }
  const std::string kind = argc == 3 ? argv[1] : "";
  if (kind != "load" && kind != "stream" && kind != "slow" && kind != "api") {
    std::fprintf(stderr, "usage: make_fuzz_corpus load|stream|slow|api DIR\n");
    return 2;
  }
  const std::filesystem::path dir(argv[2]);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "make_fuzz_corpus: cannot create %s: %s\n", dir.string().c_str(), error.message().c_str());
    return 1;
  }
  int number = 0;
  if (kind == "load") {
    for (const auto& [name, tune] : load_seeds()) {
      if (!write_file(dir / numbered(++number, name, ".kvt"), write_module(tune))) return 1;
    }
  } else {
    const std::vector<StreamSeed> seeds = kind == "stream" ? stream_seeds() : kind == "slow" ? slow_seeds() : api_seeds();
    for (const StreamSeed& seed : seeds) {
      std::vector<uint8_t> bytes = seed.plan;
      const std::vector<uint8_t> module = write_module(seed.tune);
      bytes.insert(bytes.end(), module.begin(), module.end());
      if (!write_file(dir / numbered(++number, seed.name, ".plan"), bytes)) return 1;
    }
  }
  std::printf("wrote %d inputs to %s\n", number, dir.string().c_str());
  return 0;
}
