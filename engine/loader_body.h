// The loader's one way into a chunk body: every field is checked against the bytes left in
// the body first (too few: corrupt data) and every read must deliver exactly what it asked
// (fewer: read error). Big-endian fields are assembled from single bytes by be16 and be32.
#pragma once

#include <cstdint>

#include "engine/reader.h"

namespace kv3 {

constexpr int32_t SKIP_PIECE_BYTES = 512;  // largest read when skipping a body's rest

// Big-endian u16 / u32 from the bytes at `bytes`.
inline uint16_t be16(const uint8_t* bytes) {
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}
inline uint32_t be32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

// Reads up to `count` bytes by the reader's rule: one call (EXACT), or calls until `count`
// bytes or the end (STREAM). Returns the bytes delivered, 0..count, or -1 when a STREAM
// reader reported an error or a reader claimed more than it was asked for (an EXACT reader's
// error delivers nothing).
int32_t read_some(const KV3Reader& reader, void* buffer, int32_t count);

// Reads exactly `count` bytes from `reader`; 0 on success, KV3_ERROR_READ when fewer arrive.
int32_t read_exact(const KV3Reader& reader, void* buffer, int32_t count);

struct BodyReader {
  const KV3Reader* reader;  // the module's byte source
  int32_t length;           // body length from the chunk header; a negative length holds nothing
  int32_t consumed;         // body bytes delivered so far

  // Body bytes not yet read (negative for a negative length).
  int64_t remaining() const { return int64_t{length} - consumed; }

  // 0 when the body still holds `bytes` more bytes, else KV3_ERROR_CORRUPT.
  int32_t need(uint64_t bytes) const;

  // Reads `count` bytes, which the caller has checked with need(); 0 or KV3_ERROR_READ.
  int32_t read(void* buffer, int32_t count);

  // need(count), then read(count).
  int32_t take(void* buffer, int32_t count);

  // Reads and drops the rest of the body in pieces of at most SKIP_PIECE_BYTES.
  int32_t skip_rest(uint8_t* scratch);
};

}  // namespace kv3
