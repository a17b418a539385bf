// The song-length scanner: the row boundaries, pending changes, speed and tempo scan, position
// effects and row advance of the engine, run on a position record without channels or sound.
#include "engine/song_length.h"

#include <cstddef>
#include <new>
#include <unordered_map>

namespace {

struct RowStateHash {
  std::size_t operator()(const KV3RowState& s) const {
    std::uint64_t h = 1469598103934665603ull;
    const int32_t fields[] = {s.order,      s.pattern,    s.row,      s.speed,    s.tempo,
                              s.loop_count, s.loop_order, s.loop_row, s.row_delay};
    for (const int32_t field : fields) {
      h ^= static_cast<std::uint32_t>(field);
      h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
  }
};

// The position effects of the row about to be processed, in channel and column order, then the
// row advance: what process_row does to the position. Empty cells have none.
void process_row_position(KV3SongScan& s) {
  const KV3RowCells cells = kv3_row_cells(s);
  for (const KV3CellEntry* entry = cells.begin; entry != cells.end; ++entry) {
    kv3_position_effect(s, entry->cell.effect1, entry->cell.param1);
    kv3_position_effect(s, entry->cell.effect2, entry->cell.param2);
  }
  kv3_advance_row(s);
}

}  // namespace

void KV3_ScanStart(KV3SongScan* scan, const KV3Module* module, int32_t song, uint32_t mix_rate) {
  *scan = KV3SongScan{};
  scan->module = module;
  scan->mix_rate = mix_rate;
  kv3_start_song(*scan, song);
  scan->frame = 0;
}

KV3Boundary KV3_ScanTick(KV3SongScan* scan, uint64_t* tick_start) {
  KV3SongScan& s = *scan;
  *tick_start = s.frame;
  const KV3Boundary boundary = kv3_row_boundary(s);
  if (boundary == KV3Boundary::ROW) {
    kv3_apply_position_changes(s);
    kv3_scan_speed_tempo(s);
    process_row_position(s);
  }
  s.frame += static_cast<uint64_t>(kv3_end_tick(s));
  return boundary;
}

bool KV3_FindSongLength(const KV3Module* module, int32_t song, uint32_t mix_rate,
                        uint64_t limit, KV3SongLength* length) {
  *length = KV3SongLength{};
  KV3SongScan scan;
  KV3_ScanStart(&scan, module, song, mix_rate);
  try {
    std::unordered_map<KV3RowState, uint64_t, RowStateHash> seen;
    while (scan.frame < limit) {
      uint64_t start = 0;
      const KV3Boundary boundary = KV3_ScanTick(&scan, &start);
      if (boundary == KV3Boundary::STOPPED) {
        length->kind = KV3SongEnd::STOP;
        length->frames = start;
        return true;
      }
      if (boundary != KV3Boundary::ROW) continue;
      const auto [earlier, inserted] = seen.emplace(scan.row_state, start);
      if (inserted) continue;
      length->kind = KV3SongEnd::LOOP;
      length->frames = start;
      length->loop_frame = earlier->second;
      length->loop_state = scan.row_state;
      length->after_loop = scan;
      return true;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  length->kind = KV3SongEnd::UNKNOWN;
  length->frames = limit;
  return true;
}

uint64_t KV3_ScanToState(KV3SongScan* scan, const KV3RowState& state) {
  for (;;) {
    uint64_t start = 0;
    if (KV3_ScanTick(scan, &start) == KV3Boundary::ROW && scan->row_state == state) return start;
  }
}
