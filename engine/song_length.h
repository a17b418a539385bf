// A song's length without mixing: the scheduler's position logic alone, tick by tick, with the
// tick lengths and their carried fraction exactly as the engine counts them.
#pragma once

#include <cstdint>

#include "engine/module.h"
#include "engine/song_position.h"

// A position record walked by the scanner: the engine's position fields and a frame clock.
struct KV3SongScan {
  const KV3Module* module;  // the module; not owned
  uint32_t mix_rate;        // Hz, sets the tick lengths
  int32_t song;             // the song walked
  int32_t order;            // as the engine's fields of the same names
  int32_t pattern;
  int32_t row;
  int32_t tick;
  int32_t speed;
  int32_t tempo;
  int32_t tick_frac;
  int32_t row_delay;
  int32_t song_end;
  int32_t break_row;
  int32_t jump_order;
  int32_t loop_jump;
  int32_t loop_count;
  int32_t loop_order;
  int32_t loop_row;
  KV3RowState row_state;    // the state of the last row start
  uint64_t frame;           // frame at which the next tick starts

  bool operator==(const KV3SongScan&) const = default;
};

enum class KV3SongEnd { STOP, LOOP, UNKNOWN };

constexpr uint64_t KV3_SONG_SECONDS_LIMIT = 14400;        // a song is followed for 4 hours at most
constexpr uint64_t KV3_SONG_LENGTH_LIMIT = 635040000;     // frames: those 4 hours at 44100 Hz

// The 4 hours in frames at `mix_rate`.
constexpr uint64_t KV3_SongLengthLimit(uint32_t mix_rate) { return KV3_SONG_SECONDS_LIMIT * mix_rate; }

struct KV3SongLength {
  KV3SongEnd kind;        // how the song ends
  uint64_t frames;        // STOP: the row boundary found stopped; LOOP: the loop point
  uint64_t loop_frame;    // LOOP: frame of the earlier row start with the same state
  KV3RowState loop_state; // LOOP: that state (order and row of the row looped back to)
  KV3SongScan after_loop; // LOOP: the scanner just past the loop point's row start
};

// Puts a scanner at frame 0 of `song` (below module->num_songs).
void KV3_ScanStart(KV3SongScan* scan, const KV3Module* module, int32_t song, uint32_t mix_rate);

// One tick of the scheduler's position logic. Returns the row boundary it met; on ROW the
// scanner's row_state holds the row start's state. `tick_start` gets the tick's first frame.
KV3Boundary KV3_ScanTick(KV3SongScan* scan, uint64_t* tick_start);

// The position effects of every row of a module, which the scanner reads instead of the
// cells. Read-only once made: any number of scans, on any threads, may share one.
class KV3RowIndex;

// The index of `module`'s rows, or null when memory runs out. It must not outlive the module.
KV3RowIndex* KV3_NewRowIndex(const KV3Module* module);

// Releases an index. Null is ignored.
void KV3_FreeRowIndex(KV3RowIndex* index);

// Finds how `song` ends when mixed at `mix_rate`: the stop, or the first row start whose
// state equals that of an earlier row start, searching up to `limit` frames. Reads the rows
// through `index` (null: makes one of the song's patterns while it runs). Memory beyond the
// index stays a few hundred bytes; the scan crosses rows without position effects at once and
// walks at most about four times the rows before the limit. False when memory runs out.
bool KV3_FindSongLength(const KV3Module* module, int32_t song, uint32_t mix_rate,
                        uint64_t limit, KV3SongLength* length, const KV3RowIndex* index = nullptr);

// From a scanner just past a row start with `state`, runs to the next row start with the same
// state and returns its frame (the scanner is left just past it), or UINT64_MAX once the scan
// reaches `limit` frames without meeting it. With the module's `index` rows without position
// effects are crossed at once; without, the scan goes tick by tick. Allocates nothing.
uint64_t KV3_ScanToState(KV3SongScan* scan, const KV3RowState& state, uint64_t limit = UINT64_MAX,
                         const KV3RowIndex* index = nullptr);
