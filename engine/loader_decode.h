// Decoding of the loader's records once their bytes are in memory: the pattern cell
// unpacker, the sample width conversions and the 136-byte envelope record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/module.h"
#include "engine/reader.h"

namespace kv3 {

constexpr int ENVELOPE_RECORD_BYTES = 136;   // one VENV / PENV record
constexpr uint16_t ENVELOPE_MAX_POSITION = 2048;  // ticks

// What a pattern's packed bytes take once stored: the rows they reach and the non-empty cells.
struct PatternSize {
  uint16_t stored_rows;  // 0..num_rows
  uint32_t entries;      // non-empty cells in those rows
};

// Unpacking runs over `size` packed bytes for a pattern of `num_rows` rows and `num_channels`
// channels, and stops when the bytes run out or the last row has ended. A channel named twice
// in a row keeps the fields that the later entry does not carry.
//
// measure_cells finds the stored size; returns 0, or KV3_ERROR_CORRUPT for a channel byte
// above num_channels.
int32_t measure_cells(const uint8_t* packed, uint32_t size, uint16_t num_rows, uint16_t num_channels,
                      PatternSize* out);

// Fills `pattern` (num_rows set, stored_rows, row_starts and entries allocated for the size
// that measure_cells found in the same bytes, which it accepted).
void store_cells(const uint8_t* packed, uint32_t size, uint16_t num_channels, KV3Pattern* pattern);

// `count` signed 8-bit values -> value x 256.
void convert_samples_8(const uint8_t* bytes, std::size_t count, int16_t* out);
// `count` big-endian signed 32-bit values -> their top 16 bits.
void convert_samples_32(const uint8_t* bytes, std::size_t count, int16_t* out);
// `count` big-endian signed 16-bit values read straight into `data`, turned in place.
void convert_samples_16_in_place(int16_t* data, std::size_t count);

// Decodes one envelope record of a `version` 2 or 3 file into `out` (zeroed by the caller);
// `panning` selects the panning point range. Returns 0, or KV3_ERROR_CORRUPT when invalid.
int32_t decode_envelope(const uint8_t* record, uint16_t version, bool panning, KV3Envelope* out);

}  // namespace kv3
