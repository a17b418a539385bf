// The cells of a pattern row, read from the pattern's stored entries (engine/module.h): the
// engine walks a row's entries once per row start, and a metadata query finds one cell.
#pragma once

#include <cstdint>

#include "engine/module.h"

// The non-empty cells of one row, in channel order: [begin, end), both null for an empty row.
struct KV3RowCells {
  const KV3CellEntry* begin;
  const KV3CellEntry* end;
};

namespace kv3 {

// The entries of `row` (below the pattern's num_rows).
inline KV3RowCells pattern_row(const KV3Pattern* pattern, uint32_t row) {
  if (row >= pattern->stored_rows) return KV3RowCells{nullptr, nullptr};
  const uint32_t first = pattern->row_starts[row];
  const uint32_t end = pattern->row_starts[row + 1];
  if (first == end) return KV3RowCells{nullptr, nullptr};
  return KV3RowCells{pattern->entries + first, pattern->entries + end};
}

}  // namespace kv3

// Hands out a row's cells channel by channel: every channel from 0 up, in order, once each.
class KV3RowCursor {
 public:
  explicit KV3RowCursor(KV3RowCells row) : next_(row.begin), end_(row.end) {}

  // The cell of `channel`: its entry, or an empty cell. Channels must come in rising order.
  const KV3Cell& cell(uint16_t channel) {
    if (next_ != end_ && next_->channel == channel) return (next_++)->cell;
    return empty_;
  }

 private:
  static constexpr KV3Cell empty_{};
  const KV3CellEntry* next_;
  const KV3CellEntry* end_;
};

namespace kv3 {

// The cell of `row` and `channel` (below num_rows and num_channels): its entry, or all zero.
KV3Cell pattern_cell(const KV3Pattern* pattern, uint32_t row, uint16_t channel);

}  // namespace kv3
