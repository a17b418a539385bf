// Cell unpacking, sample conversion and envelope decoding from bytes in memory.
#include "engine/loader_decode.h"

#include "engine/loader_body.h"
#include "engine/reader.h"

namespace kv3 {

namespace {

constexpr int ROW_SCRATCH_CHANNELS = 256;  // above the largest channel count, 254

// One row being unpacked: every channel's cell, and which channels the row has named.
struct RowScratch {
  KV3Cell cells[ROW_SCRATCH_CHANNELS];
  uint64_t named[ROW_SCRATCH_CHANNELS / 64];  // bit c: channel c has an entry in the row
};

bool is_empty(const KV3Cell& cell) {
  return (cell.note | cell.octave | cell.instrument | cell.effect1 | cell.param1 | cell.effect2 | cell.param2) == 0;
}

// Hands the non-empty cells of the scratch row to `emit`, in channel order, and clears the row.
template <typename Emit>
void finish_row(RowScratch& scratch, Emit&& emit) {
  for (int word = 0; word < ROW_SCRATCH_CHANNELS / 64; ++word) {
    while (scratch.named[word] != 0) {
      const int bit = __builtin_ctzll(scratch.named[word]);
      scratch.named[word] &= scratch.named[word] - 1;
      const auto channel = static_cast<uint8_t>(word * 64 + bit);
      KV3Cell& cell = scratch.cells[channel];
      if (!is_empty(cell)) emit(channel, cell);
      cell = KV3Cell{};
    }
  }
}

// The packed state machine. `row_done(row)` follows each row that a 0 byte ends and the row
// in which the bytes stop (when it lies inside the pattern), so rows 0.. come once each, in
// order; the row's cells are in `scratch` until it returns.
template <typename RowDone>
int32_t unpack_rows(const uint8_t* packed, uint32_t size, uint16_t num_rows, uint16_t num_channels,
                    RowScratch& scratch, RowDone&& row_done) {
  uint32_t at = 0;
  uint32_t row = 0;
  bool bytes_ended = false;
  while (!bytes_ended && at < size && row < num_rows) {
    const uint8_t channel = packed[at++];
    if (channel == 0) {
      row_done(row);
      ++row;
      continue;
    }
    if (channel > num_channels) return KV3_ERROR_CORRUPT;
    const uint32_t index = channel - 1u;
    scratch.named[index / 64] |= uint64_t{1} << (index % 64);
    KV3Cell& cell = scratch.cells[index];
    if (at >= size) break;
    const uint8_t mask = packed[at++];
    // Fields in mask-bit order; an entry cut short by the end of the bytes keeps what it has.
    uint8_t* const fields[6] = {nullptr, &cell.instrument, &cell.effect1, &cell.param1, &cell.effect2,
                                &cell.param2};
    for (int bit = 0; bit < 6; ++bit) {
      if ((mask & (1u << bit)) == 0) continue;
      if (at >= size) {
        bytes_ended = true;
        break;
      }
      const uint8_t value = packed[at++];
      if (bit == 0) {
        cell.note = static_cast<uint8_t>(value & 0x0F);
        cell.octave = static_cast<uint8_t>(value >> 4);
      } else {
        *fields[bit] = value;
      }
    }
  }
  if (row < num_rows) row_done(row);
  return 0;
}

}  // namespace

int32_t measure_cells(const uint8_t* packed, uint32_t size, uint16_t num_rows, uint16_t num_channels,
                      PatternSize* out) {
  RowScratch scratch{};
  PatternSize measured{0, 0};
  const int32_t code = unpack_rows(packed, size, num_rows, num_channels, scratch, [&](uint32_t row) {
    finish_row(scratch, [&](uint8_t, const KV3Cell&) { ++measured.entries; });
    measured.stored_rows = static_cast<uint16_t>(row + 1);
  });
  if (code == 0) *out = measured;
  return code;
}

void store_cells(const uint8_t* packed, uint32_t size, uint16_t num_channels, KV3Pattern* pattern) {
  RowScratch scratch{};
  uint32_t stored = 0;
  unpack_rows(packed, size, pattern->num_rows, num_channels, scratch, [&](uint32_t row) {
    pattern->row_starts[row] = stored;
    finish_row(scratch, [&](uint8_t channel, const KV3Cell& cell) {
      pattern->entries[stored++] = KV3CellEntry{channel, cell};
    });
    pattern->row_starts[row + 1] = stored;
  });
}

void convert_samples_8(const uint8_t* bytes, std::size_t count, int16_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<int16_t>(static_cast<int8_t>(bytes[i]) * 256);
  }
}

void convert_samples_32(const uint8_t* bytes, std::size_t count, int16_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto value = static_cast<int32_t>(be32(bytes + 4 * i));
    out[i] = static_cast<int16_t>(value >> 16);
  }
}

void convert_samples_16_in_place(int16_t* data, std::size_t count) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<int16_t>(be16(bytes + 2 * i));
}

namespace {

bool point_value_valid(int16_t value, uint16_t version, bool panning) {
  if (!panning || version == 2) return value >= 0 && value <= 64;
  return value >= -128 && value <= 128;
}

}  // namespace

int32_t decode_envelope(const uint8_t* record, uint16_t version, bool panning, KV3Envelope* out) {
  const uint16_t instrument = be16(record);
  const uint8_t flags = record[2];
  out->instrument = instrument >= 1 && instrument <= 255 ? instrument : KV3_NONE;
  out->last_point = record[3] > 31 ? uint16_t{31} : uint16_t{record[3]};
  out->loop_start = KV3_NONE;
  out->loop_end = KV3_NONE;
  out->sustain_a = KV3_NONE;
  out->sustain_b = KV3_NONE;
  out->on = static_cast<uint16_t>(flags & 1);
  if ((flags & 1) == 0) return 0;  // off: no points, no sustain, no loop, but still linked

  const uint16_t last = out->last_point;
  if (flags & 8) {
    if (record[7] > last) return KV3_ERROR_CORRUPT;
    out->sustain_b = record[7];
  }
  if (flags & 2) {
    if (record[4] > last) return KV3_ERROR_CORRUPT;
    out->sustain_a = record[4];
  }
  if (flags & 4) {
    if (record[6] > last || record[5] >= record[6]) return KV3_ERROR_CORRUPT;
    out->loop_start = record[5];
    out->loop_end = record[6];
  }
  if (out->sustain_a != KV3_NONE && out->sustain_b != KV3_NONE && out->sustain_a > out->sustain_b) {
    const uint16_t first = out->sustain_b;
    out->sustain_b = out->sustain_a;
    out->sustain_a = first;
  }
  for (uint16_t i = 0; i <= last; ++i) {
    const uint8_t* point = record + 8 + 4 * i;
    const uint16_t position = be16(point);
    const auto value = static_cast<int16_t>(be16(point + 2));
    if (position > ENVELOPE_MAX_POSITION || !point_value_valid(value, version, panning)) {
      return KV3_ERROR_CORRUPT;
    }
    out->points[i].position = position;
    // A version-2 panning point of 0..64 becomes -128..128.
    out->points[i].value = panning && version == 2 ? static_cast<int16_t>(4 * value - 128) : value;
  }
  return 0;
}

}  // namespace kv3
