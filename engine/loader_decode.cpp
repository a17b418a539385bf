// Cell unpacking, sample conversion and envelope decoding from bytes in memory.
#include "engine/loader_decode.h"

#include "engine/loader.h"
#include "engine/loader_body.h"

namespace kv3 {

int32_t unpack_cells(const uint8_t* packed, uint32_t size, uint16_t num_rows, uint16_t num_channels,
                     KV3Cell* cells) {
  uint32_t at = 0;
  uint32_t row = 0;
  while (at < size && row < num_rows) {
    const uint8_t channel = packed[at++];
    if (channel == 0) {
      ++row;
      continue;
    }
    if (channel > num_channels) return KV3_ERROR_CORRUPT;
    KV3Cell& cell = cells[static_cast<std::size_t>(row) * num_channels + (channel - 1u)];
    if (at >= size) break;
    const uint8_t mask = packed[at++];
    // Fields in mask-bit order; an entry cut short by the end of the bytes keeps what it has.
    uint8_t* const fields[6] = {nullptr, &cell.instrument, &cell.effect1, &cell.param1, &cell.effect2,
                                &cell.param2};
    for (int bit = 0; bit < 6; ++bit) {
      if ((mask & (1u << bit)) == 0) continue;
      if (at >= size) return 0;
      const uint8_t value = packed[at++];
      if (bit == 0) {
        cell.note = static_cast<uint8_t>(value & 0x0F);
        cell.octave = static_cast<uint8_t>(value >> 4);
      } else {
        *fields[bit] = value;
      }
    }
  }
  return 0;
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
    if (position > KV3_ENVELOPE_MAX_POSITION || !point_value_valid(value, version, panning)) {
      return KV3_ERROR_CORRUPT;
    }
    out->points[i].position = position;
    // A version-2 panning point of 0..64 becomes -128..128.
    out->points[i].value = panning && version == 2 ? static_cast<int16_t>(4 * value - 128) : value;
  }
  return 0;
}

}  // namespace kv3
