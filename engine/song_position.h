// The song position logic, written once for every record that walks a song: the engine and
// the scheduler-only scanner that finds a song's length. A position record S has the engine's
// position fields (module, song, order, pattern, row, tick, speed, tempo, tick_frac,
// row_delay, song_end, break_row, jump_order, loop_jump, loop_count, loop_order, loop_row,
// mix_rate, row_state) and nothing here touches anything else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/module.h"
#include "engine/pattern_rows.h"
#include "engine/purefuncs.h"

constexpr int32_t KV3_NO_REQUEST = -1;          // pending jump, break and loop fields: none
constexpr int32_t KV3_MAX_PATTERN_DELAY = 15;   // row_delay above this: the song has stopped
constexpr int32_t KV3_STOPPED_ROW_DELAY = 0x7FFFFFFF;  // row_delay of a stopped song
constexpr int32_t KV3_START_SPEED = 6;          // ticks per row until a speed command
constexpr int32_t KV3_START_TEMPO = 125;        // beats per minute until a tempo command
constexpr uint8_t KV3_EFFECT_POSITION_JUMP = 11;
constexpr uint8_t KV3_EFFECT_PATTERN_BREAK = 13;
constexpr uint8_t KV3_EFFECT_EXTENDED = 14;
constexpr uint8_t KV3_EFFECT_SPEED_TEMPO = 15;
constexpr uint8_t KV3_FIRST_TEMPO_PARAM = 32;   // effect 15: 1..31 speed, 32..255 tempo

// The state that decides a song's future position, taken at a row start just before the
// row's cells are processed (after the pending changes and the row's own effect 15).
struct KV3RowState {
  int32_t order;       // position in the order list of the row about to be processed
  int32_t pattern;     // its pattern
  int32_t row;         // the row
  int32_t speed;       // ticks per row the row plays at
  int32_t tempo;       // beats per minute the row plays at
  int32_t loop_count;  // pattern-loop repetitions still to play
  int32_t loop_order;  // pattern-loop start order
  int32_t loop_row;    // pattern-loop start row
  int32_t row_delay;   // 0, or KV3_STOPPED_ROW_DELAY after a stop command of the row

  bool operator==(const KV3RowState&) const = default;
};

// What a row boundary of a tick's scheduler run turned out to be.
enum class KV3Boundary {
  NONE,     // not the first tick of a row
  HELD,     // a pattern delay holds the row
  STOPPED,  // the song has stopped: the scheduler reports the stop
  ROW,      // a row start: the position moves and a row is processed
};

namespace kv3 {

template <typename S>
void set_order(S& s, int32_t order) {
  s.order = order;
  s.pattern = s.module->songs[s.song]->orders[order];
}

// Puts a fresh position record at the start of `song`.
template <typename S>
void start_song(S& s, int32_t song) {
  s.song = song;
  s.row = 0;
  s.tick = 0;
  s.speed = KV3_START_SPEED;
  s.tempo = KV3_START_TEMPO;
  s.tick_frac = 0;
  s.row_delay = 0;
  s.song_end = 0;
  s.break_row = KV3_NO_REQUEST;
  s.jump_order = KV3_NO_REQUEST;
  s.loop_jump = KV3_NO_REQUEST;
  s.loop_count = 0;
  s.loop_order = 0;
  s.loop_row = 0;
  set_order(s, 0);
  s.row_state = KV3RowState{s.order, s.pattern, s.row, s.speed, s.tempo, 0, 0, 0, 0};
}

// The decision at the start of a tick: a row start only on tick 0 without a held row. A held
// boundary counts row_delay down; a stopped song reports the stop at every boundary.
template <typename S>
KV3Boundary row_boundary(S& s) {
  if (s.tick != 0) return KV3Boundary::NONE;
  if (s.row_delay <= 0) return KV3Boundary::ROW;
  const int32_t before = s.row_delay;
  s.row_delay = before - 1;
  return before > KV3_MAX_PATTERN_DELAY ? KV3Boundary::STOPPED : KV3Boundary::HELD;
}

// The pending position changes of a row start, in their fixed order: a later one overrides
// an earlier one. A wrapped order list turns into a stop here.
template <typename S>
void apply_position_changes(S& s) {
  const KV3Module* module = s.module;
  const KV3Song* song = module->songs[s.song];
  if (s.jump_order != KV3_NO_REQUEST) {
    set_order(s, s.jump_order < song->num_orders ? s.jump_order : 0);
    s.row = 0;
  }
  if (s.break_row != KV3_NO_REQUEST) {
    // Row 0 here means the row advance has already left the broken pattern.
    int32_t order = s.order;
    if (s.jump_order == KV3_NO_REQUEST && s.row > 0) {
      order += 1;
      if (order >= song->num_orders) order = 0;
    }
    set_order(s, order);
    const int32_t num_rows = module->patterns[s.pattern]->num_rows;
    s.row = s.break_row < num_rows ? s.break_row : num_rows - 1;
  }
  if (s.loop_jump != KV3_NO_REQUEST) {
    set_order(s, s.loop_order);
    s.row = s.loop_row;
  }
  if (s.song_end != 0) s.row_delay = KV3_STOPPED_ROW_DELAY;
  s.loop_jump = KV3_NO_REQUEST;
  s.break_row = KV3_NO_REQUEST;
  s.jump_order = KV3_NO_REQUEST;
  s.song_end = 0;
}

template <typename S>
void apply_speed_tempo(S& s, uint8_t effect, uint8_t param) {
  if (effect != KV3_EFFECT_SPEED_TEMPO) return;
  if (param == 0) {
    s.row_delay = KV3_STOPPED_ROW_DELAY;
  } else if (param < KV3_FIRST_TEMPO_PARAM) {
    s.speed = param;
  } else {
    s.tempo = param;
  }
}

// The cells of the row about to be processed.
template <typename S>
KV3RowCells row_cells(const S& s) {
  return pattern_row(s.module->patterns[s.pattern], static_cast<uint32_t>(s.row));
}

// The state of the row about to be processed, once its own effect 15 has been applied.
template <typename S>
void record_row_state(S& s) {
  s.row_state = KV3RowState{s.order,      s.pattern,    s.row,      s.speed,    s.tempo,
                            s.loop_count, s.loop_order, s.loop_row, s.row_delay};
}

// Effect 15 of the row about to be processed (later columns and channels override), then the
// row's state is recorded. An empty cell holds no effect 15, so only the entries are seen.
template <typename S>
void scan_speed_tempo(S& s) {
  const KV3RowCells cells = row_cells(s);
  for (const KV3CellEntry* entry = cells.begin; entry != cells.end; ++entry) {
    apply_speed_tempo(s, entry->cell.effect1, entry->cell.param1);
    apply_speed_tempo(s, entry->cell.effect2, entry->cell.param2);
  }
  record_row_state(s);
}

// Pattern loop: E60 marks the start, E6x with x > 0 jumps back x times; the start is forgotten
// when a loop has run out, so a later E6x without a new E60 goes back to order 0, row 0.
template <typename S>
void pattern_loop(S& s, int32_t count) {
  if (count == 0) {
    if (s.loop_count == 0) {
      s.loop_order = s.order;
      s.loop_row = s.row;
    }
  } else if (s.loop_count == 0) {
    s.loop_count = count;
    s.loop_jump = 0;
  } else {
    s.loop_count -= 1;
    if (s.loop_count > 0) {
      s.loop_jump = 0;
    } else {
      s.loop_count = 0;
      s.loop_order = 0;
      s.loop_row = 0;
    }
  }
}

// The position effects of one effect column of a processed row: 11 position jump, 13 pattern
// break, E6x pattern loop, EEx pattern delay. Every other effect leaves the position alone.
template <typename S>
void position_effect(S& s, uint8_t effect, uint8_t param) {
  switch (effect) {
    case KV3_EFFECT_POSITION_JUMP:  // 11 position jump
      s.jump_order = param;
      break;
    case KV3_EFFECT_PATTERN_BREAK:  // 13 pattern break
      s.break_row = decode_bcd(param);
      break;
    case KV3_EFFECT_EXTENDED:
      if ((param >> 4) == 0x6) pattern_loop(s, param & 15);    // E6x pattern loop
      if ((param >> 4) == 0xE) s.row_delay = param & 15;           // EEx pattern delay
      break;
    default:
      break;
  }
}

// Row advance after a processed row: next row, or the next order entry (wrapping and setting
// song_end after the last one).
template <typename S>
void advance_row(S& s) {
  const KV3Module* module = s.module;
  s.row += 1;
  if (s.row < module->patterns[s.pattern]->num_rows) return;
  int32_t order = s.order + 1;
  if (order >= module->songs[s.song]->num_orders) {
    order = 0;
    s.song_end = 1;
  }
  set_order(s, order);
  s.row = 0;
}

// The end of a tick's scheduler run: the length of the tick that begins now, then the tick
// count. Follows the row start, so a row's own tempo governs its first tick.
template <typename S>
int32_t end_tick(S& s) {
  const TickLength length = tick_length(s.mix_rate, s.tempo, s.tick_frac);
  s.tick_frac = length.tick_frac;
  s.tick += 1;
  if (s.tick == s.speed) s.tick = 0;
  return length.frames;
}

}  // namespace kv3
