// The example module, composed with integer arithmetic only so its bytes never vary.
#include "module_factory/example_module.h"

#include <cstdint>
#include <vector>

namespace writer {

namespace {

constexpr int PERIOD = 64;           // frames in one cycle of the looped waveforms
constexpr uint32_t CYCLE_RATE = 16744;  // Hz: a 64-frame cycle sounds C-4 (261.6 Hz)

std::vector<int32_t> square_cycle() {
  std::vector<int32_t> v(PERIOD);
  for (int i = 0; i < PERIOD; ++i) v[i] = i < PERIOD / 2 ? 12000 : -12000;
  return v;
}

std::vector<int32_t> triangle_cycle() {
  std::vector<int32_t> v(PERIOD);
  for (int i = 0; i < PERIOD; ++i) v[i] = i < PERIOD / 2 ? -16000 + i * 1000 : 16000 - (i - PERIOD / 2) * 1000;
  return v;
}

// 32-bit values: a falling saw in the top 16 bits, noise-free low bits.
std::vector<int32_t> saw_cycle() {
  std::vector<int32_t> v(PERIOD);
  for (int i = 0; i < PERIOD; ++i) v[i] = static_cast<int32_t>(static_cast<uint32_t>(10000 - i * 312) << 16);
  return v;
}

// 8-bit noise under a linear decay, from a fixed linear congruential generator.
std::vector<int32_t> drum_hit() {
  std::vector<int32_t> v(2000);
  uint32_t state = 12345;
  for (int i = 0; i < 2000; ++i) {
    state = state * 1103515245u + 12345u;
    const int noise = static_cast<int>((state >> 16) & 0xFF) - 128;
    v[i] = noise * (2000 - i) / 2000;
  }
  return v;
}

PatternSpec verse(bool ending) {
  PatternSpec p;
  p.num_rows = 32;
  // Channel 0: the lead, with vibrato on the held notes.
  const uint8_t melody[][3] = {{0, 4, 0}, {4, 4, 4}, {6, 4, 7}, {8, 5, 0}, {12, 4, 9},
                               {16, 4, 7}, {20, 4, 4}, {24, 4, 2}, {28, 4, 0}};
  for (const auto& n : melody) p.cell(n[0], 0) = play(n[1], n[2], 1);
  p.cell(8, 0).fx1(4, 0x34);
  p.cell(28, 0).fx1(4, 0x24);
  // Channel 1: the bass on every fourth row.
  const uint8_t bass[] = {0, 0, 7, 7, 5, 5, 7, 7};
  for (uint32_t i = 0; i < 8; ++i) p.cell(i * 4, 1) = play(2, bass[i], 2);
  // Channel 2: the drum, softer off the beat.
  for (uint32_t row = 0; row < 32; row += 4) {
    p.cell(row, 2) = play(4, 0, 3);
    if (row % 8 == 4) p.cell(row, 2).fx1(12, 32);
  }
  // Channel 3: the pad, a chord by arpeggio, panned right.
  p.cell(0, 3) = play(3, 0, 4).fx1(0, 0x47).fx2(8, 176);
  p.cell(16, 3) = play(3, 5, 4).fx1(0, 0x34);
  if (ending) {
    p.cell(24, 3).fx1(10, 0x02);
    p.cell(31, 0) = key_off(4);
    p.cell(31, 3) = key_off(3);
  }
  return p;
}

}  // namespace

ModuleSpec example_module() {
  ModuleSpec tune;
  tune.version = 3;
  tune.revision = 0x11;
  tune.name = "Korvatune example";
  tune.num_channels = 4;
  tune.samples = {sample16(square_cycle()), sample16(triangle_cycle()), sample8(drum_hit()), sample32(saw_cycle())};
  tune.instruments = {InstrumentSpec{"lead", 1, 48, CYCLE_RATE, 0, PERIOD, -32, 1},
                      InstrumentSpec{"bass", 2, 64, CYCLE_RATE, 0, PERIOD, 0, 1},
                      InstrumentSpec{"drum", 3, 56, 22050, 0, 0, 0, 0},
                      InstrumentSpec{"pad", 4, 32, CYCLE_RATE, 0, PERIOD, 48, 2}};
  tune.songs = {SongSpec{"example", {0, 1, 0, 1}}};
  tune.patterns = {verse(false), verse(true)};

  EnvelopeSpec swell;
  swell.instrument = 1;
  swell.sustain_a_on = true;
  swell.sustain_a = 3;
  swell.points = {{0, 0}, {2, 64}, {10, 40}, {30, 40}, {60, 0}};
  tune.volume_envelopes = {swell};

  EnvelopeSpec sweep;
  sweep.instrument = 4;
  sweep.loop_on = true;
  sweep.loop_start = 0;
  sweep.loop_end = 2;
  sweep.points = {{0, -64}, {32, 64}, {64, -64}};
  tune.panning_envelopes = {sweep};

  tune.echo = EchoSpec{std::nullopt, {0, 1, 1, 1}, 48, 96, 80, 200};
  return tune;
}

}  // namespace writer
