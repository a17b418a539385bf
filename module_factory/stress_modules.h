// Modules that make rendering as costly as the format allows, for the tests that pin their
// output and the benchmarks that time them. Every one plays for ever (its pattern jumps back
// to its start).
#pragma once

#include <cstdint>

#include "module_factory/module_writer.h"

namespace writer {

constexpr uint32_t STRESS_BASE_RATE_HZ = 192000;  // the highest base rate a module may give
constexpr uint8_t STRESS_TEMPO = 255;             // the shortest ticks: 432 frames at 44100 Hz

// `num_channels` channels, every one playing a 24-frame sample whose loop of `loop_frames`
// frames (1 forward, 2 ping-pong) starts at frame 7, at speed 1 and STRESS_TEMPO.
// Unclamped: B of octave 15 on every row of every channel, so each tick starts a note whose
// pitch is not yet clamped (a resampler step of about 16800 input frames per output frame).
// Clamped: that note only on row 0, so from its second tick on it plays at C of octave 9
// (about 139 input frames per output frame).
ModuleSpec high_step_module(uint16_t num_channels, uint16_t loop_type, uint32_t loop_frames,
                            bool clamped);

// `num_channels` channels with an echo parameter command (32 to 35, varied parameters) in
// the first effect column of every cell, notes on some rows, echoes from the module's flags on
// every third channel and echo switches (31) in the second column of some cells, so that echo
// kinds change between the commands of a row. Speed 2, 16 rows.
ModuleSpec echo_command_module(uint16_t num_channels);

// `num_channels` channels, each starting a note on row 0 and then only echo parameter
// commands (32 to 35) in every cell, at speed 1 and STRESS_TEMPO, so a row is a tick of 432
// frames; with `shared_echoes` every channel has a kind 1 echo from the module's flags.
ModuleSpec echo_rows_module(uint16_t num_channels, bool shared_echoes);

// `num_channels` channels, each starting a note on every row, with effect 31 (echo switch)
// `first` in the first effect column and `second` in the second of every cell, at speed 1
// and STRESS_TEMPO: with 0x10 and 0x11 every cell of a row gives every channel an echo and
// takes them all away again, 2 x num_channels x num_channels switches a row.
ModuleSpec echo_switch_module(uint16_t num_channels, uint8_t first, uint8_t second);

// Effects that act on every tick, for the search for costly constructions.
enum class TickEffect {
  kEnvelopes,        // 32-point volume and panning envelopes, a point every tick, looped
  kRetrigger,        // E91: the note starts again on every tick
  kNoteCutAndStart,  // a new note on every row with EC0 cutting it at once
  kSampleOffset,     // a new note on every row at a sample offset (9xx) that moves on
  kPortamento,       // portamento up by 255 on every row, from a low note every 64 rows
  kSlides,           // volume slide and panning slide on every tick, up and down in turn
  kVibrato,          // the deepest, fastest vibrato: a new step on every tick
  kArpeggio,         // arpeggio 0xFF: the step changes on every tick
  kPatternBreak,     // a pattern break on every row, to the next row
  kPatternLoop,      // a pattern loop of one row, looped 15 times, on every row
};

// `num_channels` channels playing a looped 4000-frame saw (base rate 192000, a forward loop over
// its last 3000 frames) from row 0 at octave 6, at speed 1 and STRESS_TEMPO, with `effect` in
// every cell of every channel; the song plays for ever.
ModuleSpec tick_effect_module(uint16_t num_channels, TickEffect effect);

// `num_channels` channels on one looped 4000-frame saw (base rate 22050, a forward loop over
// its last 3000 frames), each starting a note on row 0 (octaves 3 to 6, pannings across the
// field) and another on row 32, for ever; with `echoes` every channel has an echo from the
// module's flags. The common load of the speed, memory and bounds benchmarks.
ModuleSpec looped_module(uint16_t num_channels, bool echoes);

}  // namespace writer
