// Writes the browser test's modules into DIR:
//   echoes.kvt     32 channels, each with an echo from the start and a looped note from row 0,
//                  new notes every eight rows at every channel's own pitch and panning; the
//                  pattern repeats for ever. The heavy case for the cost per quantum.
//   one-shots.kvt  short unlooped notes without echo, whose output depends on the piece size
//                  (the frames still in the resampler's window at a note's end are heard or not
//                  depending on where mix calls split).
//   short.kvt      one blip in four rows: a song that stops before its first second is out,
//                  with a tail after its stop.
//   two-shorts.kvt the same blip in two songs, each stopping within a second (the playlist's
//                  case).
//   quiet.kvt      channel 1 plays a looped sample of silence at full volume, channel 2 a loud
//                  looped saw: a channel's gain is not what it sounds like.
//   web_test_modules DIR
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "module_factory/module_writer.h"

using namespace writer;

namespace {

constexpr uint32_t CHANNELS = 32;
constexpr uint8_t SET_PANNING = 8;
constexpr uint8_t POSITION_JUMP = 11;

std::vector<uint8_t> echo_module_bytes() {
  ModuleSpec tune;
  tune.name = "thirty-two echoes";
  tune.num_channels = CHANNELS;
  std::vector<int32_t> wave(4000);
  for (std::size_t i = 0; i < wave.size(); ++i) {
    wave[i] = static_cast<int32_t>((i * 53) % 2000) * 16 - 16000;
  }
  tune.samples.push_back(sample16(wave));
  InstrumentSpec instrument;
  instrument.name = "looped saw";
  instrument.base_rate = 22050;
  instrument.volume = 24;
  instrument.flags = 1;  // forward loop
  instrument.loop_start = 1000;
  instrument.loop_length = 3000;
  tune.instruments.push_back(instrument);
  PatternSpec pattern;
  pattern.num_rows = 64;
  for (uint32_t row = 0; row < 64; row += 8) {
    for (uint32_t c = 0; c < CHANNELS; ++c) {
      CellSpec cell = play(static_cast<uint8_t>(2 + (c + row / 8) % 4),
                           static_cast<uint8_t>((c * 7 + row) % 12), 1);
      if (row == 0) cell.fx1(SET_PANNING, static_cast<uint8_t>(c * 8));
      pattern.cell(row, c) = cell;
    }
  }
  pattern.cell(63, 0).fx2(POSITION_JUMP, 0);
  tune.patterns.push_back(pattern);
  tune.songs.push_back(SongSpec{"echoes everywhere", {0}});
  EchoSpec echo;
  echo.channel_bytes.assign(CHANNELS, 0);  // every channel starts with an echo
  tune.echo = echo;
  return write_module(tune);
}

std::vector<uint8_t> one_shot_module_bytes() {
  ModuleSpec tune;
  tune.name = "one shots";
  tune.num_channels = 4;
  std::vector<int32_t> blip(300);
  for (std::size_t i = 0; i < blip.size(); ++i) {
    blip[i] = static_cast<int32_t>((i * 37) % 200) * 120 - 12000;
  }
  tune.samples.push_back(sample16(blip));
  InstrumentSpec instrument;
  instrument.name = "blip";
  instrument.base_rate = 16000;
  tune.instruments.push_back(instrument);
  PatternSpec pattern;
  pattern.num_rows = 64;
  for (uint32_t row = 0; row < 64; ++row) {
    pattern.cell(row, row % 4) = play(static_cast<uint8_t>(3 + row % 3), static_cast<uint8_t>(row * 5 % 12), 1);
  }
  pattern.cell(63, 0).fx2(POSITION_JUMP, 0);
  tune.patterns.push_back(pattern);
  tune.songs.push_back(SongSpec{"blips", {0}});
  return write_module(tune);
}

std::vector<uint8_t> short_module_bytes(bool two_songs) {
  ModuleSpec tune;
  tune.name = two_songs ? "two shorts" : "short";
  tune.num_channels = 2;
  std::vector<int32_t> blip(2000);
  for (std::size_t i = 0; i < blip.size(); ++i) {
    blip[i] = static_cast<int32_t>((i * 37) % 200) * 100 - 10000;
  }
  tune.samples.push_back(sample16(blip));
  InstrumentSpec instrument;
  instrument.name = "blip";
  instrument.base_rate = 8000;
  tune.instruments.push_back(instrument);
  PatternSpec pattern;
  pattern.num_rows = 4;
  pattern.cell(2, 0) = play(4, 0, 1);
  tune.patterns.push_back(pattern);
  tune.songs.push_back(SongSpec{"under a second", {0}});
  if (two_songs) tune.songs.push_back(SongSpec{"again under a second", {0}});
  return write_module(tune);
}

std::vector<uint8_t> quiet_module_bytes() {
  ModuleSpec tune;
  tune.name = "quiet and loud";
  tune.num_channels = 2;
  tune.samples.push_back(sample16(std::vector<int32_t>(1000, 0)));
  std::vector<int32_t> saw(1000);
  for (std::size_t i = 0; i < saw.size(); ++i) saw[i] = static_cast<int32_t>(i * 30) - 15000;
  tune.samples.push_back(sample16(saw));
  for (uint16_t sample = 0; sample < 2; ++sample) {
    InstrumentSpec instrument;
    instrument.name = sample == 0 ? "silence" : "saw";
    instrument.base_rate = 22050;
    instrument.volume = 64;
    instrument.sample = static_cast<uint16_t>(sample + 1);
    instrument.flags = 1;  // forward loop
    instrument.loop_start = 0;
    instrument.loop_length = 1000;
    tune.instruments.push_back(instrument);
  }
  PatternSpec pattern;
  pattern.num_rows = 64;
  pattern.cell(0, 0) = play(4, 0, 1);
  pattern.cell(0, 1) = play(4, 0, 2);
  pattern.cell(63, 0).fx2(POSITION_JUMP, 0);
  tune.patterns.push_back(pattern);
  tune.songs.push_back(SongSpec{"hum", {0}});
  return write_module(tune);
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "web_test_modules: %s: write failed\n", path.c_str());
    std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: web_test_modules DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const bool written = write_file(dir + "/echoes.kvt", echo_module_bytes()) &&
                       write_file(dir + "/one-shots.kvt", one_shot_module_bytes()) &&
                       write_file(dir + "/short.kvt", short_module_bytes(false)) &&
                       write_file(dir + "/two-shorts.kvt", short_module_bytes(true)) &&
                       write_file(dir + "/quiet.kvt", quiet_module_bytes());
  return written ? 0 : 1;
}
