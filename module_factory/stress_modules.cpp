// The costly modules, built from a few readable rules so that a reader sees what they hold.
#include "module_factory/stress_modules.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace writer {

namespace {

constexpr uint32_t kSampleFrames = 24;
constexpr uint32_t kLoopStart = 7;
constexpr uint16_t kRows = 64;
constexpr uint8_t kSpeedTempoEffect = 15;
constexpr uint8_t kPanningEffect = 8;
constexpr uint8_t kPositionJumpEffect = 11;
constexpr uint8_t kEchoSwitchEffect = 31;
constexpr uint8_t kFirstEchoParamEffect = 32;  // 32 delay, 33 feedback, 34 mix, 35 cross

// Distinct values over most of the 16-bit range, so a frame taken from the wrong place shows.
std::vector<int32_t> stress_wave(uint32_t frames) {
  std::vector<int32_t> wave(frames);
  for (uint32_t i = 0; i < frames; ++i) {
    wave[i] = static_cast<int32_t>((i * 7919u) % 997u) * 61 - 30000;
  }
  return wave;
}

// One sample and the one instrument that plays it, with a loop of `loop_type` (1 forward,
// 2 ping-pong) over loop_start .. loop_start + loop_length - 1.
void add_instrument(ModuleSpec& tune, const std::vector<int32_t>& wave, const char* name,
                    uint32_t base_rate, uint16_t loop_type, uint32_t loop_start,
                    uint32_t loop_length) {
  tune.samples.push_back(sample16(wave));
  InstrumentSpec instrument;
  instrument.name = name;
  instrument.base_rate = base_rate;
  instrument.flags = loop_type;
  instrument.loop_start = loop_start;
  instrument.loop_length = loop_length;
  tune.instruments.push_back(instrument);
}

// A 4000-frame saw, looped forward over its last 3000 frames.
void add_looped_instrument(ModuleSpec& tune, const char* name, uint32_t base_rate) {
  std::vector<int32_t> wave(4000);
  for (std::size_t i = 0; i < wave.size(); ++i) {
    wave[i] = static_cast<int32_t>((i * 37) % 2000) * 16 - 16000;
  }
  add_instrument(tune, wave, name, base_rate, 1, 1000, 3000);
}

}  // namespace

ModuleSpec high_step_module(uint16_t num_channels, uint16_t loop_type, uint32_t loop_frames,
                            bool clamped) {
  ModuleSpec tune;
  tune.num_channels = num_channels;
  add_instrument(tune, stress_wave(kSampleFrames), "tiny loop", STRESS_BASE_RATE_HZ, loop_type,
                 kLoopStart, loop_frames);
  PatternSpec pattern;
  pattern.num_rows = kRows;
  const uint32_t note_rows = clamped ? 1 : kRows;
  for (uint32_t row = 0; row < note_rows; ++row) {
    for (uint32_t c = 0; c < num_channels; ++c) pattern.cell(row, c) = play(15, 11, 1);
  }
  for (uint32_t c = 1; c < num_channels; ++c) {
    pattern.cell(0, c).fx1(kPanningEffect, static_cast<uint8_t>(c * 37));
  }
  pattern.cell(0, 0).fx1(kSpeedTempoEffect, 1).fx2(kSpeedTempoEffect, STRESS_TEMPO);
  pattern.cell(kRows - 2, 0).fx1(kPositionJumpEffect, 0);  // back to order 0: plays for ever
  tune.patterns.push_back(pattern);
  tune.songs.push_back(SongSpec{"costly", {0}});
  return tune;
}

ModuleSpec echo_command_module(uint16_t num_channels) {
  constexpr uint16_t kEchoRows = 16;
  ModuleSpec tune;
  tune.num_channels = num_channels;
  add_instrument(tune, stress_wave(2000), "echoed", 22050, 1, 500, 1500);
  EchoSpec echo;
  echo.channel_bytes.assign(num_channels, 1);
  for (uint16_t c = 0; c < num_channels; c += 3) echo.channel_bytes[c] = 0;
  echo.delay = 20;
  echo.feedback = 90;
  echo.mix = 100;
  echo.cross = 40;
  tune.echo = echo;
  // Switches that add and remove shared and own echoes, cycled over the cells.
  const uint8_t switches[] = {0x00, 0x20, 0x01, 0x10, 0x21, 0x11};
  PatternSpec pattern;
  pattern.num_rows = kEchoRows;
  for (uint32_t row = 0; row < kEchoRows; ++row) {
    for (uint32_t c = 0; c < num_channels; ++c) {
      CellSpec& cell = pattern.cell(row, c);
      if ((row + c) % 5 == 0) cell = play(static_cast<uint8_t>(3 + (c + row) % 3), (c * 5) % 12, 1);
      const uint32_t which = (row + 3 * c) % 4;
      cell.fx1(static_cast<uint8_t>(kFirstEchoParamEffect + which),
               static_cast<uint8_t>((row * 53 + c * 29 + which * 71) % 256));
      if ((row * 7 + c) % 11 == 0) cell.fx2(kEchoSwitchEffect, switches[(row + c) % 6]);
    }
  }
  pattern.cell(0, 0).fx2(kSpeedTempoEffect, 2);
  pattern.cell(kEchoRows - 2, 1).fx2(kPositionJumpEffect, 0);  // back to order 0: for ever
  tune.patterns.push_back(pattern);
  tune.songs.push_back(SongSpec{"echo commands", {0}});
  return tune;
}

ModuleSpec echo_rows_module(uint16_t num_channels, bool shared_echoes) {
  ModuleSpec tune;
  tune.num_channels = num_channels;
  add_instrument(tune, stress_wave(2000), "echoed", 22050, 1, 500, 1500);
  EchoSpec echo;
  echo.channel_bytes.assign(num_channels, shared_echoes ? 0 : 1);
  tune.echo = echo;
  PatternSpec pattern;
  pattern.num_rows = kRows;
  for (uint32_t row = 0; row < kRows; ++row) {
    for (uint32_t c = 0; c < num_channels; ++c) {
      const uint32_t which = (row + c) % 4;
      pattern.cell(row, c).fx1(static_cast<uint8_t>(kFirstEchoParamEffect + which),
                               static_cast<uint8_t>((row * 31 + c * 17) % 256));
    }
  }
  for (uint32_t c = 0; c < num_channels; ++c) {
    pattern.cell(0, c) = play(static_cast<uint8_t>(3 + c % 3), (c * 7) % 12, 1).fx1(32, 40);
  }
  pattern.cell(0, 0).fx2(kSpeedTempoEffect, 1);
  pattern.cell(0, 1).fx2(kSpeedTempoEffect, STRESS_TEMPO);
  pattern.cell(kRows - 2, 0).fx2(kPositionJumpEffect, 0);  // back to order 0: for ever
  tune.patterns.push_back(pattern);
  tune.songs.push_back(SongSpec{"echo rows", {0}});
  return tune;
}

ModuleSpec echo_switch_module(uint16_t num_channels, uint8_t first, uint8_t second) {
  ModuleSpec tune;
  tune.num_channels = num_channels;
  add_instrument(tune, stress_wave(2000), "switched", 22050, 1, 500, 1500);
  PatternSpec pattern;
  pattern.num_rows = kRows;
  for (uint32_t row = 0; row < kRows; ++row) {
    for (uint32_t c = 0; c < num_channels; ++c) {
      pattern.cell(row, c) = play(static_cast<uint8_t>(3 + (row + c) % 3), (row * 5 + c * 7) % 12, 1)
                                 .fx1(kEchoSwitchEffect, first)
                                 .fx2(kEchoSwitchEffect, second);
    }
  }
  pattern.cell(0, 0).fx2(kSpeedTempoEffect, 1);
  pattern.cell(0, 1).fx2(kSpeedTempoEffect, STRESS_TEMPO);
  pattern.cell(kRows - 2, 0).fx2(kPositionJumpEffect, 0);  // back to order 0: for ever
  tune.patterns.push_back(pattern);
  tune.songs.push_back(SongSpec{"echo switches", {0}});
  return tune;
}

ModuleSpec looped_module(uint16_t num_channels, bool echoes) {
  ModuleSpec tune;
  tune.num_channels = num_channels;
  add_looped_instrument(tune, "looped", 22050);
  PatternSpec pattern;
  pattern.num_rows = kRows;
  for (uint32_t c = 0; c < num_channels; ++c) {
    CellSpec cell = play(static_cast<uint8_t>(3 + c % 4), static_cast<uint8_t>(c % 12), 1);
    cell.fx1(kPanningEffect, static_cast<uint8_t>(c * 37));
    pattern.cell(0, c) = cell;
    pattern.cell(32, c) = play(static_cast<uint8_t>(4 + c % 3), static_cast<uint8_t>((c * 5) % 12), 1);
  }
  pattern.cell(62, 0).fx2(kPositionJumpEffect, 0);  // back to order 0 before the last row
  tune.patterns.push_back(pattern);
  tune.songs.push_back(SongSpec{"looped", {0}});
  if (echoes) {
    EchoSpec echo;
    echo.channel_bytes.assign(num_channels, 0);
    tune.echo = echo;
  }
  return tune;
}

ModuleSpec tick_effect_module(uint16_t num_channels, TickEffect kind) {
  ModuleSpec tune;
  tune.num_channels = num_channels;
  add_looped_instrument(tune, "ticking", STRESS_BASE_RATE_HZ);
  if (kind == TickEffect::kEnvelopes) {
    EnvelopeSpec volume;
    volume.instrument = 1;
    volume.loop_on = true;
    volume.loop_start = 0;
    volume.loop_end = 31;
    EnvelopeSpec panning = volume;
    for (uint16_t point = 0; point < 32; ++point) {
      volume.points.push_back({point, static_cast<int16_t>(point % 2 == 0 ? 64 : point)});
      panning.points.push_back({point, static_cast<int16_t>(point % 2 == 0 ? -128 : 128 - 8 * point)});
    }
    tune.volume_envelopes.push_back(volume);
    tune.panning_envelopes.push_back(panning);
  }
  PatternSpec pattern;
  pattern.num_rows = kRows;
  for (uint32_t row = 0; row < kRows; ++row) {
    for (uint32_t c = 0; c < num_channels; ++c) {
      const auto note = static_cast<uint8_t>((c + row) % 12);
      CellSpec cell;
      switch (kind) {
        case TickEffect::kEnvelopes:
          break;
        case TickEffect::kRetrigger:
          cell = effect(14, 0x91);
          break;
        case TickEffect::kNoteCutAndStart:
          cell = play(6, note, 1).fx1(14, 0xC0);
          break;
        case TickEffect::kSampleOffset:
          cell = play(6, note, 1).fx1(9, static_cast<uint8_t>(1 + (row * 3 + c) % 15));
          break;
        case TickEffect::kPortamento:
          cell = effect(1, 255);
          if (row == 0) cell = play(1, note, 1).fx1(1, 255);
          break;
        case TickEffect::kSlides:
          cell = effect(10, row % 2 == 0 ? 0x0F : 0xF0, 25, row % 2 == 0 ? 0x0F : 0xF0);
          break;
        case TickEffect::kVibrato:
          cell = effect(4, 0xFF);
          break;
        case TickEffect::kArpeggio:
          cell = effect(0, 0xFF);
          break;
        case TickEffect::kPatternBreak:
          break;
        case TickEffect::kPatternLoop:
          break;
      }
      if (row == 0 && cell.octave == 0) {
        const CellSpec started = play(6, note, 1);
        cell.note = started.note;
        cell.octave = started.octave;
        cell.instrument = started.instrument;
      }
      if (row == 0 && c > 0 && cell.effect2 == 0) cell.fx2(kPanningEffect, static_cast<uint8_t>(c * 37));
      if (cell.octave != 0 || cell.effect1 != 0 || cell.effect2 != 0) pattern.cell(row, c) = cell;
    }
    if (kind == TickEffect::kPatternBreak && row + 1 < kRows) {
      const uint32_t next = row + 1;
      pattern.cell(row, 0).fx1(13, static_cast<uint8_t>((next / 10) << 4 | next % 10));
    }
    if (kind == TickEffect::kPatternLoop) {
      pattern.cell(row, 0).fx1(14, 0x60);  // loop start on this row
      pattern.cell(row, 1 % num_channels).fx1(14, 0x6F);  // back to it 15 times
    }
  }
  pattern.cell(0, 0).fx1(kSpeedTempoEffect, 1).fx2(kSpeedTempoEffect, STRESS_TEMPO);
  pattern.cell(kRows - 2, num_channels > 2 ? 2 : 0).fx2(kPositionJumpEffect, 0);  // plays for ever
  tune.patterns.push_back(pattern);
  // A break leaves every pattern at its first row for the next order: many orders.
  const std::size_t orders = kind == TickEffect::kPatternBreak ? 255 : 1;
  tune.songs.push_back(SongSpec{"ticking", std::vector<uint16_t>(orders, 0)});
  return tune;
}

}  // namespace writer
