// One cell of a pattern by row and channel: a search among the row's entries.
#include "engine/pattern_rows.h"

#include <algorithm>

KV3Cell kv3::pattern_cell(const KV3Pattern* pattern, uint32_t row, uint16_t channel) {
  const KV3RowCells cells = kv3::pattern_row(pattern, row);
  const KV3CellEntry* found = std::lower_bound(
      cells.begin, cells.end, channel, [](const KV3CellEntry& entry, uint16_t c) { return entry.channel < c; });
  if (found != cells.end && found->channel == channel) return found->cell;
  return KV3Cell{};
}
