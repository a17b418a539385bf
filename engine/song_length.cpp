// The song-length scanner: the row boundaries, pending changes, speed and tempo scan, position
// effects and row advance of the engine, run on a position record without channels or sound.
#include "engine/song_length.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace {

// Effects that can change the position or its timing: jump, break, pattern loop, pattern
// delay, speed and tempo. Every other effect leaves the position alone.
bool moves_position(uint8_t effect, uint8_t param) {
  switch (effect) {
    case KV3_EFFECT_POSITION_JUMP:
    case KV3_EFFECT_PATTERN_BREAK:
    case KV3_EFFECT_SPEED_TEMPO:
      return true;
    case KV3_EFFECT_EXTENDED:
      return (param >> 4) == 0x6 || (param >> 4) == 0xE;
    default:
      return false;
  }
}

}  // namespace

// The position effects of the rows, in channel and column order, so that a row start reads
// only those and a run of rows without any is crossed at once.
class KV3RowIndex {
 public:
  // Every pattern of the module (song < 0), or those the song's order list holds.
  KV3RowIndex(const KV3Module* module, int32_t song) : base_(module->num_patterns, UINT32_MAX) {
    const KV3Song* played = song >= 0 ? module->songs[song] : nullptr;
    const int32_t count = played != nullptr ? played->num_orders : module->num_patterns;
    for (int32_t entry = 0; entry < count; ++entry) {
      const uint16_t pattern = played != nullptr ? played->orders[entry] : static_cast<uint16_t>(entry);
      if (base_[pattern] != UINT32_MAX) continue;
      base_[pattern] = static_cast<uint32_t>(first_.size());
      const KV3Pattern* rows = module->patterns[pattern];
      for (uint16_t row = 0; row < rows->num_rows; ++row) {
        first_.push_back(static_cast<uint32_t>(effects_.size() / 2));
        // Empty cells move nothing: only the row's entries are looked at.
        const KV3RowCells cells = kv3::pattern_row(rows, row);
        for (const KV3CellEntry* entry = cells.begin; entry != cells.end; ++entry) {
          const KV3Cell& cell = entry->cell;
          if (moves_position(cell.effect1, cell.param1)) add(cell.effect1, cell.param1);
          if (moves_position(cell.effect2, cell.param2)) add(cell.effect2, cell.param2);
        }
      }
      first_.push_back(static_cast<uint32_t>(effects_.size() / 2));
    }
  }

  // The effects of `row` of `pattern`: count pairs of effect and parameter.
  const uint8_t* effects(int32_t pattern, int32_t row, uint32_t* count) const {
    const uint32_t at = base_[static_cast<std::size_t>(pattern)] + static_cast<uint32_t>(row);
    *count = first_[at + 1] - first_[at];
    return effects_.data() + 2 * static_cast<std::size_t>(first_[at]);
  }

  // Rows from `row` on, at most `most`, without position effects.
  uint32_t plain_rows(int32_t pattern, int32_t row, uint32_t most) const {
    const uint32_t at = base_[static_cast<std::size_t>(pattern)] + static_cast<uint32_t>(row);
    uint32_t rows = 0;
    while (rows < most && first_[at + rows] == first_[at + rows + 1]) ++rows;
    return rows;
  }

 private:
  void add(uint8_t effect, uint8_t param) {
    effects_.push_back(effect);
    effects_.push_back(param);
  }

  std::vector<uint32_t> base_;     // per pattern: the entry of its row 0 in first_, UINT32_MAX unplayed
  std::vector<uint32_t> first_;    // per row of a played pattern, and one past its last row: first effect
  std::vector<uint8_t> effects_;   // effect and parameter pairs
};

namespace {

// The position effects of the row about to be processed, in channel and column order, then the
// row advance: what process_row does to the position. Empty cells have none.
void process_row_position(KV3SongScan& s) {
  const KV3RowCells cells = kv3::row_cells(s);
  for (const KV3CellEntry* entry = cells.begin; entry != cells.end; ++entry) {
    kv3::position_effect(s, entry->cell.effect1, entry->cell.param1);
    kv3::position_effect(s, entry->cell.effect2, entry->cell.param2);
  }
  kv3::advance_row(s);
}

// Advances the frame clock and the carried fraction by `ticks` ticks at the current tempo,
// exactly as tick after tick would. While the fraction lies in 1..d it moves by r modulo d, a
// carry at each wrap; it starts at 0, and a tempo change can leave it above d for a while.
void pass_ticks(KV3SongScan& s, uint64_t ticks) {
  const int32_t d = 2 * s.tempo;
  const auto numerator = static_cast<int32_t>(5 * s.mix_rate);
  const int32_t q = numerator / d;
  const int32_t r = numerator - q * d;
  while (ticks > 0 && (s.tick_frac > d || (s.tick_frac == 0 && r > 0))) {
    const kv3::TickLength length = kv3::tick_length(s.mix_rate, s.tempo, s.tick_frac);
    s.tick_frac = length.tick_frac;
    s.frame += static_cast<uint64_t>(length.frames);
    --ticks;
  }
  if (ticks == 0) return;
  s.frame += ticks * static_cast<uint64_t>(q);
  if (s.tick_frac == 0) return;  // r is 0: no carry ever
  const uint64_t h = static_cast<uint64_t>(s.tick_frac - 1) + ticks * static_cast<uint64_t>(r);
  s.frame += h / static_cast<uint64_t>(d);
  s.tick_frac = static_cast<int32_t>(h % static_cast<uint64_t>(d)) + 1;
}

// One tick of the scheduler's position logic with the row's effects from the index. On ROW
// the scanner's row_state holds the row start's state and *landed says whether a pending
// change (or the order list's wrap) moved the position there.
KV3Boundary index_tick(KV3SongScan& s, const KV3RowIndex& index, uint64_t* tick_start, bool* landed) {
  *tick_start = s.frame;
  const KV3Boundary boundary = kv3::row_boundary(s);
  if (boundary == KV3Boundary::ROW) {
    *landed = s.jump_order != KV3_NO_REQUEST || s.break_row != KV3_NO_REQUEST ||
              s.loop_jump != KV3_NO_REQUEST || s.song_end != 0;
    kv3::apply_position_changes(s);
    uint32_t count = 0;
    const uint8_t* effects = index.effects(s.pattern, s.row, &count);
    for (uint32_t i = 0; i < count; ++i) kv3::apply_speed_tempo(s, effects[2 * i], effects[2 * i + 1]);
    kv3::record_row_state(s);
    for (uint32_t i = 0; i < count; ++i) kv3::position_effect(s, effects[2 * i], effects[2 * i + 1]);
    kv3::advance_row(s);
  }
  s.frame += static_cast<uint64_t>(kv3::end_tick(s));
  return boundary;
}

// A scanner just past a row start, walking the song row start by row start.
struct Walker {
  KV3SongScan scan;
  uint64_t row_starts = 0;  // row starts made
  uint64_t start = 0;       // frame of the last one
  bool landed = false;      // the last one was reached by a jump, break, loop or wrap
};

// Runs to just past the next row start; false when the song is found stopped first
// (walker.start is then the frame of that boundary).
bool step(Walker& w, const KV3RowIndex& index) {
  for (;;) {
    uint64_t tick_start = 0;
    bool landed = false;
    const KV3Boundary boundary = index_tick(w.scan, index, &tick_start, &landed);
    if (boundary == KV3Boundary::STOPPED) {
      w.start = tick_start;
      return false;
    }
    if (boundary == KV3Boundary::ROW) {
      w.row_starts += 1;
      w.start = tick_start;
      w.landed = landed;
      return true;
    }
  }
}

// Rows the walker can cross at once, at most `most`: from just past a row start that leaves
// nothing pending, the rows without position effects that follow it within the pattern, its
// last row excluded (the next order entry is reached one row at a time).
uint32_t plain_rows_ahead(const Walker& w, const KV3RowIndex& index, uint64_t most) {
  const KV3SongScan& s = w.scan;
  if (s.row_delay != 0 || s.jump_order != KV3_NO_REQUEST || s.break_row != KV3_NO_REQUEST ||
      s.loop_jump != KV3_NO_REQUEST || s.song_end != 0) {
    return 0;
  }
  const int32_t last_row = s.module->patterns[s.pattern]->num_rows - 1;
  if (s.row >= last_row) return 0;
  const uint64_t room = static_cast<uint64_t>(last_row - s.row);
  return index.plain_rows(s.pattern, s.row, static_cast<uint32_t>(most < room ? most : room));
}

// The state the walker's next row start records when no change is pending and that row has
// no position effects.
KV3RowState live_state(const Walker& w) {
  const KV3SongScan& s = w.scan;
  return KV3RowState{s.order, s.pattern, s.row, s.speed, s.tempo, s.loop_count, s.loop_order, s.loop_row, s.row_delay};
}

// Crosses `rows` rows without position effects: ends just past the row start of the last.
void cross(Walker& w, uint32_t rows) {
  KV3SongScan& s = w.scan;
  const uint64_t rest_of_row = s.tick == 0 ? 0 : static_cast<uint64_t>(s.speed - s.tick);
  pass_ticks(s, rest_of_row + uint64_t{rows - 1} * static_cast<uint64_t>(s.speed));
  w.start = s.frame;
  s.row += static_cast<int32_t>(rows) - 1;
  kv3::record_row_state(s);
  s.row += 1;
  pass_ticks(s, 1);
  s.tick = s.speed == 1 ? 0 : 1;
  w.row_starts += rows;
  w.landed = false;
}

// The next row start, crossing plain rows at once when allowed to: at most `most` row starts.
bool move(Walker& w, const KV3RowIndex& index, uint64_t most) {
  const uint32_t plain = most > 1 ? plain_rows_ahead(w, index, most) : 0;
  if (plain > 0) {
    cross(w, plain);
    return true;
  }
  return step(w, index);
}

}  // namespace

void KV3_ScanStart(KV3SongScan* scan, const KV3Module* module, int32_t song, uint32_t mix_rate) {
  *scan = KV3SongScan{};
  scan->module = module;
  scan->mix_rate = mix_rate;
  kv3::start_song(*scan, song);
  scan->frame = 0;
}

KV3Boundary KV3_ScanTick(KV3SongScan* scan, uint64_t* tick_start) {
  KV3SongScan& s = *scan;
  *tick_start = s.frame;
  const KV3Boundary boundary = kv3::row_boundary(s);
  if (boundary == KV3Boundary::ROW) {
    kv3::apply_position_changes(s);
    kv3::scan_speed_tempo(s);
    process_row_position(s);
  }
  s.frame += static_cast<uint64_t>(kv3::end_tick(s));
  return boundary;
}

// The sequence of row-start states is fixed by its first state: each state decides the next.
// It either stops or runs into a cycle, and the loop point is the first state met again. A
// cycle must contain a row start reached by a jump, break, loop or wrap (plain row advances
// only move forward), so the states of those "landings" alone reveal it: Brent's search over
// them finds a distance between two equal states (a multiple of the cycle) in memory of its
// own size. Two walkers that far apart then meet at the cycle's first state, and a third walks
// one cycle from there. Runs of rows without position effects are crossed at once.
bool KV3_FindSongLength(const KV3Module* module, int32_t song, uint32_t mix_rate,
                        uint64_t limit, KV3SongLength* length, const KV3RowIndex* shared_index) {
  *length = KV3SongLength{};
  length->kind = KV3SongEnd::UNKNOWN;
  length->frames = limit;
  try {
    std::unique_ptr<KV3RowIndex> own_index;
    if (shared_index == nullptr) own_index = std::make_unique<KV3RowIndex>(module, song);
    const KV3RowIndex& index = shared_index != nullptr ? *shared_index : *own_index;
    Walker start;
    KV3_ScanStart(&start.scan, module, song, mix_rate);
    // A landing seen again lies at most about three times the loop point's frame ahead.
    const uint64_t search_end = limit > UINT64_MAX / 4 ? UINT64_MAX : 4 * limit;
    Walker hare = start;
    KV3RowState tortoise{};
    uint64_t tortoise_at = 0;     // row starts made when the tortoise's landing was met
    uint64_t landings = 0;        // landings since the tortoise's
    uint64_t power = 1;
    bool have_tortoise = false;
    uint64_t distance = 0;        // row starts between two equal states
    while (distance == 0) {
      if (!move(hare, index, UINT64_MAX)) {
        if (hare.start < limit) {
          length->kind = KV3SongEnd::STOP;
          length->frames = hare.start;
        }
        return true;
      }
      if (hare.start >= search_end) return true;
      if (!hare.landed) continue;
      if (have_tortoise && hare.scan.row_state == tortoise) {
        distance = hare.row_starts - tortoise_at;
      } else if (!have_tortoise || ++landings == power) {
        tortoise = hare.scan.row_state;
        tortoise_at = hare.row_starts;
        if (have_tortoise) power *= 2;
        have_tortoise = true;
        landings = 0;
      }
    }
    // The first state of the cycle: walkers `distance` row starts apart meet there.
    Walker behind = start;
    Walker ahead = start;
    while (ahead.row_starts < distance) move(ahead, index, distance - ahead.row_starts);
    step(behind, index);
    step(ahead, index);
    while (!(behind.scan.row_state == ahead.scan.row_state)) {
      // Walkers in different states stay so across plain rows, unless the rows they have just
      // processed left them alike (a pattern-loop start does): then they meet at the next.
      const uint64_t plain = std::min<uint64_t>(plain_rows_ahead(behind, index, UINT64_MAX),
                                                plain_rows_ahead(ahead, index, UINT64_MAX));
      if (plain > 0 && !(live_state(behind) == live_state(ahead))) {
        cross(behind, static_cast<uint32_t>(plain));
        cross(ahead, static_cast<uint32_t>(plain));
      } else {
        step(behind, index);
        step(ahead, index);
      }
    }
    // One cycle on: the first state met again, the loop point.
    const KV3RowState loop_state = behind.scan.row_state;
    Walker again = behind;
    do {
      uint64_t most = UINT64_MAX;
      if (again.scan.order == loop_state.order && again.scan.row <= loop_state.row) {
        most = static_cast<uint64_t>(loop_state.row - again.scan.row);
      }
      move(again, index, most);
    } while (!(again.scan.row_state == loop_state));
    if (again.start >= limit) return true;
    length->kind = KV3SongEnd::LOOP;
    length->frames = again.start;
    length->loop_frame = behind.start;
    length->loop_state = loop_state;
    length->after_loop = again.scan;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

uint64_t KV3_ScanToState(KV3SongScan* scan, const KV3RowState& state, uint64_t limit,
                         const KV3RowIndex* index) {
  if (index != nullptr) {
    // Row start by row start, crossing plain rows up to the state's row.
    Walker w;
    w.scan = *scan;
    for (;;) {
      uint64_t most = UINT64_MAX;
      if (w.scan.order == state.order && w.scan.row <= state.row) most = static_cast<uint64_t>(state.row - w.scan.row);
      if (!move(w, *index, most)) return UINT64_MAX;
      if (w.scan.row_state == state && w.start < limit) {
        *scan = w.scan;
        return w.start;
      }
      if (w.scan.frame >= limit) return UINT64_MAX;
    }
  }
  for (;;) {
    if (scan->frame >= limit) return UINT64_MAX;
    uint64_t start = 0;
    if (KV3_ScanTick(scan, &start) == KV3Boundary::ROW && scan->row_state == state) return start;
  }
}

KV3RowIndex* KV3_NewRowIndex(const KV3Module* module) {
  try {
    return new KV3RowIndex(module, -1);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void KV3_FreeRowIndex(KV3RowIndex* index) { delete index; }
