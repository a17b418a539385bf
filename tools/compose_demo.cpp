// Composes the demo song examples/demo.kvt with the module writer: an A-minor house groove of
// about 54 seconds on 8 channels (kick, snare, hi-hat, bass, three pad voices, lead). Every
// sample is synthesised here in integer arithmetic, so the file comes out the same byte for
// byte on every machine. From the verse on the song shows the effect commands: glides and a
// fall, vibrato, arpeggios, volume and panning slides, swung hi-hats (note delay), a
// retriggered snare, a repeated bar (pattern loop), and echoes: the lead's shared echo from
// the module's echo flags, the snare's own slapback and a shared echo added to a pad.
// Song 1 plays the same material without an end: intro, groove, verse, breakdown and a
// chorus whose last row jumps back to the groove, about 31 seconds a pass.
//
//   compose_demo OUTPUT.kvt
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "module_factory/module_writer.h"

using namespace writer;

namespace {

// ---- Synthesis -------------------------------------------------------------------------------

constexpr uint32_t DRUM_RATE_HZ = 22050;  // drums play at C-4 at their own rate
// Zero frames after every one-shot sample. A chain stops being pulled once its sample has
// ended, and the resampler still holds up to 1016 input frames then: the tail makes sure
// those frames are silence, so every hit is heard to its end.
constexpr int32_t ONE_SHOT_TAIL = 2048;
constexpr int64_t UNITY_Q16 = 65536;   // 1.0 in the Q16 decay factors
constexpr uint32_t QUARTER_TURN = 0x40000000u;

// Sine of a 32-bit phase (2^32 is a full turn), in -32767..32767, by Bhaskara's rational
// approximation (within 0.2 % of the true sine).
int32_t sine(uint32_t phase) {
  const int64_t half = (phase & 0x7FFFFFFFu) >> 15;  // 0..65535 across half a turn
  const int64_t bell = half * (65536 - half);          // 0..2^32
  const int64_t value = 32767 * 16 * bell / (5 * (int64_t{1} << 32) - 4 * bell);
  return static_cast<int32_t>(phase >= 0x80000000u ? -value : value);
}

// A 32-bit phase increment for a frequency in millihertz at a sample rate in Hz.
uint32_t phase_step(int64_t millihertz, int64_t rate_hz) {
  return static_cast<uint32_t>((millihertz << 32) / (rate_hz * 1000));
}

// xorshift32: deterministic white noise in -32768..32767.
struct Noise {
  uint32_t state = 0x9E3779B9u;
  int32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<int32_t>(state >> 16) - 32768;
  }
};

int32_t clip16(int64_t value) {
  if (value > 32767) return 32767;
  if (value < -32767) return -32767;
  return static_cast<int32_t>(value);
}

// Scales a waveform so that its largest magnitude becomes `peak`.
std::vector<int32_t> normalise(const std::vector<int64_t>& wave, int64_t peak) {
  int64_t largest = 1;
  for (int64_t value : wave) {
    const int64_t magnitude = value < 0 ? -value : value;
    if (magnitude > largest) largest = magnitude;
  }
  std::vector<int32_t> out;
  out.reserve(wave.size());
  for (int64_t value : wave) out.push_back(clip16(value * peak / largest));
  return out;
}

void add_tail(std::vector<int32_t>& sound) { sound.insert(sound.end(), ONE_SHOT_TAIL, 0); }

// Kick: a sine swept from 160 Hz down to 45 Hz under an exponential decay, with a click.
std::vector<int32_t> kick() {
  std::vector<int32_t> sound;
  Noise noise;
  uint32_t phase = 0;
  int64_t step = phase_step(160000, DRUM_RATE_HZ);
  const int64_t floor_step = phase_step(45000, DRUM_RATE_HZ);
  int64_t level = UNITY_Q16;
  for (int32_t i = 0; i < 8000; ++i) {
    int64_t value = static_cast<int64_t>(sine(phase)) * level >> 16;
    if (i < 48) value += noise.next() * (48 - i) / 96;
    sound.push_back(clip16(value * 29000 / 32767));
    phase += static_cast<uint32_t>(step);
    step = step * 65498 >> 16;
    if (step < floor_step) step = floor_step;
    level = level * 65485 >> 16;
  }
  add_tail(sound);
  return sound;
}

// Snare: a 185 Hz body that dies fast and low-passed noise that rings longer.
std::vector<int32_t> snare() {
  std::vector<int32_t> sound;
  Noise noise;
  uint32_t phase = 0;
  const uint32_t step = phase_step(185000, DRUM_RATE_HZ);
  int64_t body = UNITY_Q16;
  int64_t rattle = UNITY_Q16;
  int64_t smoothed = 0;
  for (int32_t i = 0; i < 6000; ++i) {
    smoothed += (noise.next() - smoothed) * 3 / 4;
    const int64_t value = (static_cast<int64_t>(sine(phase)) * body >> 16) * 6 / 10 +
                          (smoothed * rattle >> 16) * 8 / 10;
    sound.push_back(clip16(value));
    phase += step;
    body = body * 65380 >> 16;
    rattle = rattle * 65460 >> 16;
  }
  add_tail(sound);
  return sound;
}

// Hi-hat: high-passed noise with a short decay.
std::vector<int32_t> hihat() {
  std::vector<int32_t> sound;
  Noise noise;
  noise.state = 0x2545F491u;
  int64_t previous = 0;
  int64_t level = UNITY_Q16;
  for (int32_t i = 0; i < 1800; ++i) {
    const int64_t current = noise.next();
    sound.push_back(clip16(((current - previous) * level >> 16) * 7 / 10));
    previous = current;
    level = level * 65150 >> 16;
  }
  add_tail(sound);
  return sound;
}

// One cycle of `length` frames from harmonic weights (weights[k - 1] for harmonic k), each
// harmonic a cosine when `cosine` is set, else a sine, at phase offset `half_frame` x 1/2
// frame. Normalised to `peak`.
std::vector<int32_t> cycle(int32_t length, const std::vector<int32_t>& weights, bool cosine,
                           int32_t half_frame, int64_t peak) {
  std::vector<int64_t> wave(static_cast<std::size_t>(length), 0);
  for (int32_t i = 0; i < length; ++i) {
    for (std::size_t k = 1; k <= weights.size(); ++k) {
      // The phase in halves of a frame: harmonic k turns k times in 2 x length halves.
      const uint64_t halves = static_cast<uint64_t>(k) * static_cast<uint64_t>(2 * i + half_frame);
      uint32_t phase = static_cast<uint32_t>((halves << 32) / static_cast<uint64_t>(2 * length));
      if (cosine) phase += QUARTER_TURN;
      wave[static_cast<std::size_t>(i)] += static_cast<int64_t>(sine(phase)) * weights[k - 1];
    }
  }
  return normalise(wave, peak);
}

// Bass: a band-limited sawtooth, 128 frames per cycle, played as a forward loop.
std::vector<int32_t> bass_cycle() {
  std::vector<int32_t> weights;
  for (int32_t k = 1; k <= 16; ++k) weights.push_back(840 / k);
  return cycle(128, weights, false, 0, 28000);
}

// Lead: a hollow square-like tone (odd harmonics strong, even ones faint), 64 frames per cycle.
std::vector<int32_t> lead_cycle() {
  std::vector<int32_t> weights;
  for (int32_t k = 1; k <= 12; ++k) weights.push_back(k % 2 == 1 ? 840 / k : 210 / k);
  return cycle(64, weights, false, 0, 26000);
}

// Pad: half a cycle of a cosine sum sampled half a frame off the symmetry axes. Played as a
// ping-pong loop over all 64 frames (each end frame twice) it gives the full periodic wave
// with a period of 128 frames.
std::vector<int32_t> pad_half_cycle() {
  const std::vector<int32_t> weights = {840, 520, 300, 260, 120, 90, 40, 30};
  std::vector<int32_t> full = cycle(128, weights, true, 1, 26000);
  return std::vector<int32_t>(full.begin(), full.begin() + 64);
}

// ---- Instruments -----------------------------------------------------------------------------

// Base rates that put C-4 at 261.63 Hz for cycles of 128 and 64 frames.
constexpr uint32_t RATE_CYCLE_128 = 33488;
constexpr uint32_t RATE_CYCLE_64 = 16744;

enum Instrument : uint8_t {
  KICK = 1,
  SNARE = 2,
  HIHAT = 3,
  BASS = 4,
  PAD_LEFT = 5,
  PAD_RIGHT = 6,
  PAD_SWIRL = 7,
  LEAD = 8,
};

enum Channel : uint32_t {
  CH_KICK = 0,
  CH_SNARE = 1,
  CH_HIHAT = 2,
  CH_BASS = 3,
  CH_PAD_LEFT = 4,
  CH_PAD_RIGHT = 5,
  CH_PAD_SWIRL = 6,
  CH_LEAD = 7,
  NUM_CHANNELS = 8,
};

InstrumentSpec instrument(const char* name, uint16_t sample, uint16_t volume, int16_t panning,
                          uint32_t base_rate) {
  InstrumentSpec record;
  record.name = name;
  record.sample = sample;
  record.volume = volume;
  record.panning = panning;
  record.base_rate = base_rate;
  return record;
}

InstrumentSpec looped(InstrumentSpec record, uint16_t loop_type, uint32_t length) {
  record.flags = loop_type;
  record.loop_start = 0;
  record.loop_length = length;
  return record;
}

// A volume envelope: attack to full, sustain at point 2 until key-off, release to silence.
EnvelopeSpec sustained(uint16_t owner, std::vector<EnvelopePointSpec> points) {
  EnvelopeSpec envelope;
  envelope.instrument = owner;
  envelope.sustain_a_on = true;
  envelope.sustain_a = 2;
  envelope.points = std::move(points);
  return envelope;
}

// ---- Patterns --------------------------------------------------------------------------------

constexpr uint32_t ROWS_PER_BAR = 16;
constexpr uint16_t ROWS_PER_PATTERN = 64;

// The module's echo settings: a dotted-sixteenth delay (180 ms, 2 ms units) with a moderate
// feedback, a light mix and a wide cross-feed.
constexpr uint8_t ECHO_DELAY = 90;
constexpr uint8_t ECHO_FEEDBACK = 100;
constexpr uint8_t ECHO_MIX = 72;
constexpr uint8_t ECHO_CROSS = 220;

// A note as a semitone number, octave x 12 + note (C-4 = 48).
CellSpec note(int32_t semitone, uint8_t instrument) {
  return play(static_cast<uint8_t>(semitone / 12), static_cast<uint8_t>(semitone % 12),
              instrument);
}

constexpr int32_t A2 = 33, C3 = 36, F2 = 29, G2 = 31;
constexpr int32_t F3 = 41, G3 = 43, A3 = 45, B3 = 47, C4 = 48, D4 = 50, E4 = 52;
constexpr int32_t G4 = 55, A4 = 57, B4 = 59, C5 = 60, D5 = 62, E5 = 64, G5 = 67, A5 = 69,
                  B5 = 71, C6 = 72, F5 = 65;

struct Chord {
  int32_t bass;      // bass root
  int32_t voice[3];  // pad voices, low to high
  uint8_t arpeggio;  // arpeggio parameter: minor or major third and fifth
};

// i - VI - III - VII in A minor, one chord per bar.
constexpr Chord PROGRESSION[4] = {
    {A2, {A3, C4, E4}, 0x37},
    {F2, {F3, A3, C4}, 0x47},
    {C3, {G3, C4, E4}, 0x47},
    {G2, {G3, B3, D4}, 0x47},
};

struct Tone {
  uint32_t step;      // row within the bar
  int32_t semitone;   // pitch
  uint32_t length;    // rows until the key-off (or the next tone)
  uint8_t glide = 0;  // nonzero: glide from the previous tone, 1/8 semitones per tick
};

struct Layers {
  bool kick = true;
  bool kick_fill = false;    // extra kicks in the last bar
  bool snare = true;
  bool snare_roll = false;   // a rising roll at the end of the last bar
  bool hats_offbeat_only = false;
  uint32_t hats_from_bar = 0;
  uint32_t bass_from_bar = 0;
  bool bass_long = false;     // one held note per bar instead of the groove
  bool pads = true;
  bool swirl = true;
  bool arpeggio = false;      // the lead plays the chords as arpeggios
  const std::vector<Tone>* melody[4] = {nullptr, nullptr, nullptr, nullptr};
  bool ending = false;        // the last bar holds the tonic and the song stops
  bool swing = false;         // the soft sixteenth hats come two ticks late
  uint32_t bars = 4;          // bars in the pattern
  bool repeat_last_bar = false;  // the last bar plays twice (a pattern loop)
};

// Effect numbers used by the composer.
constexpr uint8_t FX_PORTA_DOWN = 2;
constexpr uint8_t FX_TONE_PORTA = 3;
constexpr uint8_t FX_VIBRATO = 4;
constexpr uint8_t FX_VOLUME_SLIDE = 10;
constexpr uint8_t FX_POSITION_JUMP = 11;
constexpr uint8_t FX_EXTENDED = 14;
constexpr uint8_t FX_PAN_SLIDE = 25;
constexpr uint8_t FX_ECHO_SWITCH = 31;
constexpr uint8_t FX_ECHO_DELAY = 32;
constexpr uint8_t FX_ECHO_FEEDBACK = 33;
constexpr uint8_t FX_ECHO_MIX = 34;
constexpr uint8_t FX_ECHO_CROSS = 35;

// Puts a tone with its key-off into a channel; held tones of 4 rows or more get a vibrato
// from their third row on. A gliding tone keeps the sounding note (no instrument number, so
// neither the sample nor its envelope restarts) and slides to its pitch over two rows.
void put_tone(PatternSpec& pattern, uint32_t channel, uint32_t bar_row, const Tone& tone,
              uint8_t instrument, bool vibrato) {
  const uint32_t row = bar_row + tone.step;
  if (tone.glide != 0) {
    pattern.cell(row, channel) = note(tone.semitone, 0).fx2(FX_TONE_PORTA, tone.glide);
    pattern.cell(row + 1, channel).fx2(FX_TONE_PORTA, 0);  // on at the same speed
  } else {
    pattern.cell(row, channel) = note(tone.semitone, instrument);
  }
  if (vibrato && tone.length >= 4) {
    for (uint32_t held = 2; held < tone.length; ++held) {
      pattern.cell(row + held, channel).fx1(FX_VIBRATO, 0x34);
    }
  }
  const uint32_t end = row + tone.length;
  if (end < pattern.num_rows && pattern.cells.count(end * 65536 + channel) == 0) {
    pattern.cell(end, channel) = key_off(1);
  }
}

void put_drums(PatternSpec& pattern, const Layers& layers, uint32_t bar, uint32_t bar_row) {
  const bool last_bar = bar == 3;
  if (layers.kick) {
    for (uint32_t step = 0; step < ROWS_PER_BAR; step += 4) {
      pattern.cell(bar_row + step, CH_KICK) = note(48, KICK);
    }
    if (last_bar && layers.kick_fill) {
      pattern.cell(bar_row + 10, CH_KICK) = note(48, KICK);
      pattern.cell(bar_row + 14, CH_KICK) = note(48, KICK);
    }
  }
  if (layers.snare) {
    pattern.cell(bar_row + 4, CH_SNARE) = note(48, SNARE);
    pattern.cell(bar_row + 12, CH_SNARE) = note(48, SNARE);
    if (last_bar && layers.snare_roll) {
      const uint8_t volumes[3] = {8, 12, 16};
      for (uint32_t i = 0; i < 3; ++i) {
        pattern.cell(bar_row + 13 + i, CH_SNARE) = note(49 + static_cast<int32_t>(i), SNARE)
                                                       .fx1(12, volumes[i]);
      }
      pattern.cell(bar_row + 15, CH_SNARE).fx2(FX_EXTENDED, 0x93);  // two hits in the last row
    }
  }
  if (bar >= layers.hats_from_bar) {
    for (uint32_t step = 0; step < ROWS_PER_BAR; ++step) {
      const bool offbeat = step % 4 == 2;
      if (layers.hats_offbeat_only && !offbeat) continue;
      // Accented off-beats, soft sixteenths in between, the open hats a little higher.
      const uint8_t volume = offbeat ? 19 : (step % 2 == 0 ? 9 : 7);
      CellSpec& hat = pattern.cell(bar_row + step, CH_HIHAT);
      hat = note(offbeat ? 50 : 48, HIHAT).fx1(12, volume);
      if (layers.swing && step % 2 == 1) hat.fx2(FX_EXTENDED, 0xD2);
    }
  }
}

void put_bass(PatternSpec& pattern, const Layers& layers, const Chord& chord, uint32_t bar_row) {
  if (layers.bass_long) {
    put_tone(pattern, CH_BASS, bar_row, {0, chord.bass, 14}, BASS, false);
    return;
  }
  // A syncopated groove on the root with octave and fifth jumps; staccato by key-offs.
  const Tone groove[] = {{0, chord.bass, 2},     {3, chord.bass, 2},
                         {6, chord.bass + 12, 2}, {8, chord.bass, 2},
                         {11, chord.bass + 7, 2}, {14, chord.bass + 10, 2}};
  for (const Tone& tone : groove) put_tone(pattern, CH_BASS, bar_row, tone, BASS, false);
}

void put_pads(PatternSpec& pattern, const Layers& layers, const Chord& chord, uint32_t bar_row) {
  if (layers.pads) {
    put_tone(pattern, CH_PAD_LEFT, bar_row, {0, chord.voice[0], 14}, PAD_LEFT, false);
    put_tone(pattern, CH_PAD_RIGHT, bar_row, {0, chord.voice[1], 14}, PAD_RIGHT, false);
  }
  if (layers.swirl) {
    put_tone(pattern, CH_PAD_SWIRL, bar_row, {0, chord.voice[2] + 12, 14}, PAD_SWIRL, false);
    if (layers.arpeggio) {
      // In the breakdown the swirl swells by one step of volume every other row.
      for (uint32_t step = 1; step < 14; step += 2) {
        pattern.cell(bar_row + step, CH_PAD_SWIRL).fx2(FX_VOLUME_SLIDE, 0x1F);
      }
    }
  }
}

void put_lead(PatternSpec& pattern, const Layers& layers, const Chord& chord, uint32_t bar,
              uint32_t bar_row) {
  if (layers.arpeggio) {
    // The chord's root two octaves up, spread over the ticks of every row, swept to the
    // right and back by panning slides.
    pattern.cell(bar_row, CH_LEAD) = note(chord.bass + 36, LEAD).fx1(0, chord.arpeggio);
    for (uint32_t step = 1; step < 12; ++step) {
      pattern.cell(bar_row + step, CH_LEAD)
          .fx1(0, chord.arpeggio)
          .fx2(FX_PAN_SLIDE, step < 6 ? 0x20 : 0x02);
    }
    pattern.cell(bar_row + 12, CH_LEAD) = key_off(1);
    return;
  }
  if (layers.melody[bar] == nullptr) return;
  for (const Tone& tone : *layers.melody[bar]) {
    put_tone(pattern, CH_LEAD, bar_row, tone, LEAD, true);
  }
}

PatternSpec compose_pattern(const Layers& layers) {
  PatternSpec pattern;
  pattern.num_rows = static_cast<uint16_t>(layers.bars * ROWS_PER_BAR);
  for (uint32_t bar = 0; bar < layers.bars; ++bar) {
    const uint32_t bar_row = bar * ROWS_PER_BAR;
    const Chord& chord = PROGRESSION[bar];
    if (layers.ending && bar == 3) {
      // The tonic held over the whole bar, released after half of it; then the song stops.
      const Chord& tonic = PROGRESSION[0];
      pattern.cell(bar_row, CH_KICK) = note(48, KICK);
      pattern.cell(bar_row, CH_SNARE) = note(48, SNARE);
      pattern.cell(bar_row, CH_HIHAT) = note(50, HIHAT).fx1(12, 19);
      put_tone(pattern, CH_BASS, bar_row, {0, tonic.bass, 8}, BASS, false);
      put_tone(pattern, CH_PAD_LEFT, bar_row, {0, tonic.voice[0], 8}, PAD_LEFT, false);
      put_tone(pattern, CH_PAD_RIGHT, bar_row, {0, tonic.voice[1], 8}, PAD_RIGHT, false);
      put_tone(pattern, CH_PAD_SWIRL, bar_row, {0, tonic.voice[2] + 12, 8}, PAD_SWIRL, false);
      put_tone(pattern, CH_LEAD, bar_row, {0, A5, 8}, LEAD, true);
      // The last note falls away before its release.
      pattern.cell(bar_row + 6, CH_LEAD).fx2(FX_PORTA_DOWN, 0x02);
      pattern.cell(bar_row + 7, CH_LEAD).fx2(FX_PORTA_DOWN, 0x04);
      pattern.cell(ROWS_PER_PATTERN - 1, CH_KICK).fx2(15, 0);  // stop after this row
      continue;
    }
    put_drums(pattern, layers, bar, bar_row);
    if (bar >= layers.bass_from_bar) put_bass(pattern, layers, chord, bar_row);
    put_pads(pattern, layers, chord, bar_row);
    put_lead(pattern, layers, chord, bar, bar_row);
  }
  if (layers.repeat_last_bar) {
    const uint32_t last_bar_row = (layers.bars - 1) * ROWS_PER_BAR;
    pattern.cell(last_bar_row, CH_KICK).fx2(FX_EXTENDED, 0x60);                    // loop start
    pattern.cell(last_bar_row + ROWS_PER_BAR - 1, CH_KICK).fx2(FX_EXTENDED, 0x61);  // once more
  }
  return pattern;
}

// Echo commands. The lead's echo comes from the module's echo flags and starts with the echo
// node's own settings; the verse's first row sends it the module's settings (all four go with
// every parameter command). Kind 1 echoes share their settings; the snare's kind 2 echo has
// its own.
void put_verse_echoes(PatternSpec& pattern) {
  pattern.cell(0, CH_LEAD).fx2(FX_ECHO_DELAY, ECHO_DELAY);
  pattern.cell(2, CH_LEAD).fx2(FX_ECHO_MIX, ECHO_MIX);
}

void put_chorus_echoes(PatternSpec& pattern) {
  pattern.cell(0, CH_SNARE).fx2(FX_ECHO_SWITCH, 0x20);  // the snare's own echo
  pattern.cell(1, CH_SNARE).fx2(FX_ECHO_DELAY, 40);     // an 80 ms slapback
  pattern.cell(2, CH_SNARE).fx2(FX_ECHO_FEEDBACK, 40);
  pattern.cell(0, CH_LEAD).fx2(FX_ECHO_FEEDBACK, 140);  // longer, then wetter lead echoes
  pattern.cell(32, CH_LEAD).fx2(FX_ECHO_MIX, 96);
}

void put_breakdown_echoes(PatternSpec& pattern) {
  pattern.cell(0, CH_PAD_SWIRL).fx2(FX_ECHO_SWITCH, 0x00);  // a shared echo for the swirl
  // Sent from the bass, which has no echo of its own: the lead and the swirl take the bass
  // channel's settings, with a narrower cross-feed.
  pattern.cell(1, CH_BASS).fx2(FX_ECHO_CROSS, 160);
}

// Song 1's chorus jumps back to its second order (the groove) after its last row. A jump
// out of the last order would come with the order list's wrap, which stops the song, so the
// ending stands after the jump and is never reached.
constexpr uint8_t LOOP_ORDER = 1;
void put_loop_jump(PatternSpec& pattern) {
  pattern.cell(ROWS_PER_PATTERN - 1, CH_KICK).fx2(FX_POSITION_JUMP, LOOP_ORDER);
}

void put_ending_echoes(PatternSpec& pattern) {
  pattern.cell(0, CH_SNARE).fx2(FX_ECHO_SWITCH, 0x21);  // the snare's echo goes
}

const std::vector<Tone> MELODY_A[4] = {
    {{0, E5, 4}, {4, D5, 2}, {6, C5, 2}, {8, A4, 4}, {12, C5, 2}, {14, D5, 2}},
    {{0, C5, 6}, {6, A4, 2}, {8, C5, 2}, {10, D5, 2}, {12, E5, 4}},
    {{0, G5, 4}, {4, E5, 4}, {8, D5, 2}, {10, C5, 2}, {12, D5, 2}, {14, E5, 2}},
    {{0, D5, 4}, {4, B4, 2}, {6, G4, 2}, {8, B4, 4}, {12, D5, 3}},
};

const std::vector<Tone> MELODY_B[4] = {
    {{0, A5, 4}, {4, G5, 2, 4}, {6, E5, 2}, {8, D5, 4}, {12, E5, 2}, {14, G5, 2}},
    {{0, A5, 8}, {8, G5, 2}, {10, F5, 2, 3}, {12, C5, 4}},
    {{0, E5, 4}, {4, G5, 4}, {8, C6, 4, 6}, {12, B5, 2}, {14, G5, 2}},
    {{0, A5, 14}},
};

ModuleSpec compose() {
  ModuleSpec tune;
  tune.name = "Korvatune demo: Night Shift";
  tune.num_channels = NUM_CHANNELS;

  tune.samples = {sample16(kick()),       sample16(snare()),          sample16(hihat()),
                  sample16(bass_cycle()), sample16(pad_half_cycle()), sample16(lead_cycle())};
  tune.instruments = {
      instrument("kick", 1, 27, 0, DRUM_RATE_HZ),
      instrument("snare", 2, 18, 10, DRUM_RATE_HZ),
      instrument("hi-hat", 3, 19, 40, DRUM_RATE_HZ),
      looped(instrument("bass", 4, 23, 0, RATE_CYCLE_128), 1, 128),
      looped(instrument("pad left", 5, 9, -72, RATE_CYCLE_128), 2, 64),
      looped(instrument("pad right", 5, 9, 72, RATE_CYCLE_128), 2, 64),
      looped(instrument("pad swirl", 5, 8, 0, RATE_CYCLE_128), 2, 64),
      looped(instrument("lead", 6, 16, -16, RATE_CYCLE_64), 1, 64),
  };

  const std::vector<EnvelopePointSpec> pad_shape = {{0, 0}, {10, 64}, {30, 48}, {42, 0}};
  tune.volume_envelopes = {
      sustained(BASS, {{0, 24}, {1, 64}, {6, 48}, {12, 0}}),
      sustained(PAD_LEFT, pad_shape),
      sustained(PAD_RIGHT, pad_shape),
      sustained(PAD_SWIRL, pad_shape),
      sustained(LEAD, {{0, 0}, {2, 64}, {8, 50}, {20, 0}}),
  };
  // The swirl voice wanders from left to right and back once per bar (96 ticks).
  EnvelopeSpec swirl;
  swirl.instrument = PAD_SWIRL;
  swirl.loop_on = true;
  swirl.loop_start = 0;
  swirl.loop_end = 2;
  swirl.points = {{0, -96}, {48, 96}, {96, -96}};
  tune.panning_envelopes = {swirl};

  Layers intro;
  intro.snare = false;
  intro.pads = false;
  intro.hats_from_bar = 1;
  intro.hats_offbeat_only = true;
  intro.bass_from_bar = 2;

  Layers groove;
  groove.kick_fill = true;

  Layers verse = groove;
  verse.swing = true;
  for (uint32_t bar = 0; bar < 4; ++bar) verse.melody[bar] = &MELODY_A[bar];

  Layers chorus = groove;
  chorus.snare_roll = true;
  for (uint32_t bar = 0; bar < 4; ++bar) chorus.melody[bar] = &MELODY_B[bar];

  Layers breakdown;
  breakdown.kick = false;
  breakdown.snare = false;
  breakdown.hats_offbeat_only = true;
  breakdown.bass_long = true;
  breakdown.arpeggio = true;
  breakdown.bars = 3;  // i, VI and III, the third bar twice: as long as the others
  breakdown.repeat_last_bar = true;

  Layers ending = chorus;
  ending.snare_roll = false;
  ending.ending = true;

  tune.patterns = {compose_pattern(intro),     compose_pattern(groove), compose_pattern(verse),
                   compose_pattern(chorus),    compose_pattern(breakdown),
                   compose_pattern(ending),    compose_pattern(chorus)};
  put_verse_echoes(tune.patterns[2]);
  put_chorus_echoes(tune.patterns[3]);
  put_breakdown_echoes(tune.patterns[4]);
  put_ending_echoes(tune.patterns[5]);
  put_chorus_echoes(tune.patterns[6]);
  put_loop_jump(tune.patterns[6]);

  EchoSpec echo;
  echo.channel_bytes.assign(NUM_CHANNELS, 1);
  echo.channel_bytes[CH_LEAD] = 0;  // the lead starts with a (shared) echo
  echo.delay = ECHO_DELAY;
  echo.feedback = ECHO_FEEDBACK;
  echo.mix = ECHO_MIX;
  echo.cross = ECHO_CROSS;
  tune.echo = echo;
  tune.songs = {SongSpec{"Night Shift", {0, 1, 2, 3, 4, 2, 5}},
                SongSpec{"Night Shift (all night)", {0, 1, 2, 4, 6, 5}}};
  return tune;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: compose_demo OUTPUT.kvt\n");
    return 2;
  }
  const std::vector<uint8_t> bytes = write_module(compose());
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "compose_demo: %s: cannot open for writing\n", argv[1]);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "compose_demo: %s: write failed\n", argv[1]);
    return 1;
  }
  return 0;
}
