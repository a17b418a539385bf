// KV3_LoadFrom reads a module front to back through its caller's reader: the header, then
// chunk after chunk through one reader per kind, then validation and linking.
// KV3_Unload releases whatever a module holds, also a partly built one.
#include "engine/loader.h"

#include <algorithm>
#include <cstring>

#include "engine/alloc.h"
#include "engine/loader_body.h"
#include "engine/loader_decode.h"

using namespace kv3;

namespace {

// Stored pattern cells and sample data of one module may take at most this many bytes; a file
// that asks for more is refused as too large. A pattern stores only the cells its packed
// bytes give and a sample's data is read from the file, so the limit is met only by files of
// hundreds of MB.
constexpr uint64_t MAX_MODULE_DATA_BYTES = uint64_t{1} << 30;

constexpr int32_t HEADER_BYTES = 8;             // file header and chunk header
constexpr int32_t INFO_BYTES = 10;
constexpr int32_t SONG_HEADER_BYTES = 46;       // name field and order count
constexpr int32_t INSTRUMENT_BYTES = 50;
constexpr int32_t PATTERN_HEADER_BYTES = 6;     // row count and packed size
constexpr int32_t SAMPLE_HEADER_BYTES = 8;      // flags and frame count
constexpr int32_t ECHO_TAIL_BYTES = 8;          // delay, feedback, mix, cross
constexpr int32_t CONVERSION_BUFFER_BYTES = 8192;  // file bytes per 8/32-bit piece
constexpr uint16_t MAX_COUNT = 255;             // instruments, samples, songs, envelopes
constexpr uint16_t MAX_CHANNELS = 254;
constexpr uint16_t LOOP_TYPE_MASK = 3;          // bits 0-1 of an instrument's flags
constexpr uint32_t SAMPLE_WIDTH_MASK = 7;       // bits 0-2 of a sample's flags

enum class ChunkKind { unknown, name, info, song, inst, patt, smpl, venv, penv, dspe };

struct LoadState {
  const KV3Reader* reader;                 // the module's byte source
  KV3Module* module;                       // the module being built
  bool info_seen;                          // an INFO chunk has been read and accepted
  uint64_t data_bytes;                     // pattern cells and sample data held, bytes
  uint8_t scratch[SKIP_PIECE_BYTES];   // skipped body bytes
};

// Compares exactly four bytes, because an id in the file has no terminator; the fifth char in the
// table only makes room for the literal's NUL. Case counts, and an id without a match is no error
// here.
ChunkKind chunk_kind(const uint8_t* id) {
  struct Known {
    char id[5];
    ChunkKind kind;
  };
  static constexpr Known known[] = {
      {"NAME", ChunkKind::name}, {"INFO", ChunkKind::info}, {"SONG", ChunkKind::song},
      {"INST", ChunkKind::inst}, {"PATT", ChunkKind::patt}, {"SMPL", ChunkKind::smpl},
      {"VENV", ChunkKind::venv}, {"PENV", ChunkKind::penv}, {"DSPE", ChunkKind::dspe}};
  for (const Known& k : known) {
    if (std::memcmp(id, k.id, 4) == 0) return k.kind;
  }
  return ChunkKind::unknown;
}

// What a pattern's stored cells take.
uint64_t stored_bytes(const PatternSize& size) {
  const uint64_t row_starts = size.stored_rows > 0 ? size.stored_rows + 1u : 0u;
  return row_starts * sizeof(uint32_t) + uint64_t{size.entries} * sizeof(KV3CellEntry);
}

uint64_t stored_bytes(const KV3Pattern* pattern) {
  const uint32_t entries = pattern->stored_rows > 0 ? pattern->row_starts[pattern->stored_rows] : 0;
  return stored_bytes(PatternSize{pattern->stored_rows, entries});
}

// The text of a fixed-size field (up to the first NUL, or all of it) as a new string.
char* copy_text(const uint8_t* field, std::size_t field_size) {
  std::size_t length = 0;
  while (length < field_size && field[length] != 0) ++length;
  char* text = kv3::alloc_array<char>(length + 1);
  if (text != nullptr) std::memcpy(text, field, length);
  return text;
}

void release_pattern(KV3Pattern* pattern) {
  if (pattern == nullptr) return;
  kv3::free(pattern->row_starts);
  kv3::free(pattern->entries);
  kv3::free(pattern);
}

void release_sample(KV3Sample* sample) {
  if (sample == nullptr) return;
  kv3::free(sample->data);
  kv3::free(sample);
}

void release_instrument(KV3Instrument* instrument) {
  if (instrument == nullptr) return;
  kv3::free(instrument->name);
  kv3::free(instrument);
}

void release_song(KV3Song* song) {
  if (song == nullptr) return;
  kv3::free(song->name);
  kv3::free(song->orders);
  kv3::free(song);
}

// Patterns, samples, instruments and songs with their records, then the four tables.
void release_tables(KV3Module* module) {
  for (uint32_t i = 0; module->patterns != nullptr && i < module->num_patterns; ++i) {
    release_pattern(module->patterns[i]);
  }
  for (uint32_t i = 0; module->samples != nullptr && i < module->num_samples; ++i) {
    release_sample(module->samples[i]);
  }
  for (uint32_t i = 0; module->instruments != nullptr && i < module->num_instruments; ++i) {
    release_instrument(module->instruments[i]);
  }
  for (uint32_t i = 0; module->songs != nullptr && i < module->num_songs; ++i) {
    release_song(module->songs[i]);
  }
  kv3::free(module->instruments);
  kv3::free(module->samples);
  kv3::free(module->songs);
  kv3::free(module->patterns);
  module->instruments = nullptr;
  module->samples = nullptr;
  module->songs = nullptr;
  module->patterns = nullptr;
}

// Counts `bytes` of cells or sample data against the module limit; false when it would pass it.
bool reserve_data(LoadState& state, uint64_t bytes) {
  if (bytes > MAX_MODULE_DATA_BYTES - state.data_bytes) return false;
  state.data_bytes += bytes;
  return true;
}

int32_t read_name(LoadState& state, BodyReader& body) {
  uint8_t field[KV3_MODULE_NAME_SIZE];
  const int32_t code = body.take(field, KV3_MODULE_NAME_SIZE);
  if (code != 0) return code;
  char* name = copy_text(field, KV3_MODULE_NAME_SIZE);
  if (name == nullptr) return KV3_ERROR_MEMORY;
  kv3::free(state.module->name);
  state.module->name = name;
  return 0;
}

int32_t read_info(LoadState& state, BodyReader& body) {
  uint8_t bytes[INFO_BYTES];
  const int32_t code = body.take(bytes, INFO_BYTES);
  if (code != 0) return code;
  KV3Module* m = state.module;
  // A second INFO starts every table afresh; the old ones go while their counts still hold.
  release_tables(m);
  kv3::free(m->channel_echo);
  m->channel_echo = nullptr;
  state.data_bytes = 0;

  m->num_instruments = be16(bytes);
  m->num_samples = be16(bytes + 2);
  m->num_songs = be16(bytes + 4);
  m->num_patterns = be16(bytes + 6);
  m->num_channels = be16(bytes + 8);
  const auto count_valid = [](uint16_t count) { return count >= 1 && count <= MAX_COUNT; };
  if (!count_valid(m->num_instruments) || !count_valid(m->num_samples) || !count_valid(m->num_songs) ||
      m->num_patterns < 1 || m->num_channels < 2 || m->num_channels > MAX_CHANNELS ||
      m->num_channels % 2 != 0) {
    return KV3_ERROR_CORRUPT;
  }
  m->instruments = kv3::alloc_array<KV3Instrument*>(m->num_instruments);
  if (m->instruments == nullptr) return KV3_ERROR_MEMORY;
  m->samples = kv3::alloc_array<KV3Sample*>(m->num_samples);
  if (m->samples == nullptr) return KV3_ERROR_MEMORY;
  m->songs = kv3::alloc_array<KV3Song*>(m->num_songs);
  if (m->songs == nullptr) return KV3_ERROR_MEMORY;
  m->patterns = kv3::alloc_array<KV3Pattern*>(m->num_patterns);
  if (m->patterns == nullptr) return KV3_ERROR_MEMORY;
  m->channel_echo = kv3::alloc_array<uint32_t>(m->num_channels);
  if (m->channel_echo == nullptr) return KV3_ERROR_MEMORY;
  m->echo_delay = 64;
  m->echo_feedback = 128;
  m->echo_mix = 128;
  m->echo_cross = 255;
  state.info_seen = true;
  return 0;
}

// One song into its slot, which it occupies from its allocation on.
int32_t read_song(BodyReader& body, KV3Song** slot) {
  KV3Song* song = kv3::alloc_array<KV3Song>(1);
  if (song == nullptr) return KV3_ERROR_MEMORY;
  *slot = song;
  uint8_t head[SONG_HEADER_BYTES];
  int32_t code = body.take(head, SONG_HEADER_BYTES);
  if (code != 0) return code;
  song->name = copy_text(head, KV3_SONG_NAME_SIZE);
  if (song->name == nullptr) return KV3_ERROR_MEMORY;
  const uint16_t num_orders = be16(head + KV3_SONG_NAME_SIZE);
  if (num_orders == 0) return KV3_ERROR_READ;
  song->num_orders = num_orders;
  song->orders = kv3::alloc_array<uint16_t>(num_orders);
  if (song->orders == nullptr) return KV3_ERROR_MEMORY;
  const int32_t order_bytes = 2 * int32_t{num_orders};
  code = body.take(song->orders, order_bytes);
  if (code != 0) return code;
  const auto* bytes = reinterpret_cast<const uint8_t*>(song->orders);
  for (uint32_t i = 0; i < num_orders; ++i) song->orders[i] = be16(bytes + 2 * i);
  return 0;
}

// One SONG chunk holds all songs back to back, as many as INFO announced. A repeated chunk
// replaces them one by one.
int32_t read_songs(LoadState& state, BodyReader& body) {
  KV3Module* m = state.module;
  for (uint32_t i = 0; i < m->num_songs; ++i) {
    release_song(m->songs[i]);
    // Cleared at once, since read_song can fail before it fills the slot, and KV3_Unload would
    // then release the old song a second time.
    m->songs[i] = nullptr;
    const int32_t code = read_song(body, &m->songs[i]);
    if (code != 0) return code;
  }
  return 0;
}

int32_t read_instrument(BodyReader& body, KV3Instrument* instrument) {
  uint8_t record[INSTRUMENT_BYTES];
  const int32_t code = body.take(record, INSTRUMENT_BYTES);
  if (code != 0) return code;
  instrument->name = copy_text(record, KV3_INSTRUMENT_NAME_SIZE);
  if (instrument->name == nullptr) return KV3_ERROR_MEMORY;
  // Sample number 0 wraps to 0xFFFF here; validation sends every index out of range to 0.
  instrument->sample_index = static_cast<uint16_t>(be16(record + 30) - 1u);
  instrument->volume = be16(record + 32);
  instrument->base_rate = be32(record + 34);
  instrument->loop_start = be32(record + 38);
  instrument->loop_length = be32(record + 42);
  instrument->panning = static_cast<int16_t>(be16(record + 46));
  instrument->flags = be16(record + 48);
  instrument->type = 1;
  instrument->volume_envelope = KV3_NONE;
  instrument->panning_envelope = KV3_NONE;
  if (instrument->loop_length == 0) instrument->flags = static_cast<uint16_t>(instrument->flags & ~LOOP_TYPE_MASK);
  if ((instrument->flags & LOOP_TYPE_MASK) == 0) {
    instrument->loop_start = 0;
    instrument->loop_length = 0;
  }
  return 0;
}

int32_t read_instruments(LoadState& state, BodyReader& body) {
  KV3Module* m = state.module;
  for (uint32_t i = 0; i < m->num_instruments; ++i) {
    release_instrument(m->instruments[i]);
    m->instruments[i] = nullptr;
    KV3Instrument* instrument = kv3::alloc_array<KV3Instrument>(1);
    if (instrument == nullptr) return KV3_ERROR_MEMORY;
    const int32_t code = read_instrument(body, instrument);
    if (code != 0) {
      release_instrument(instrument);
      return code;
    }
    m->instruments[i] = instrument;
  }
  return 0;
}

int32_t read_pattern(LoadState& state, BodyReader& body, KV3Pattern* pattern) {
  uint8_t head[PATTERN_HEADER_BYTES];
  int32_t code = body.take(head, PATTERN_HEADER_BYTES);
  if (code != 0) return code;
  pattern->num_rows = be16(head);
  const uint32_t packed_size = be32(head + 2);
  if (pattern->num_rows == 0 || packed_size == 0) return KV3_ERROR_CORRUPT;
  // The body is checked for the packed bytes before anything is allocated for them, so a file
  // cannot make the loader reserve space that it does not hold.
  code = body.need(packed_size);
  if (code != 0) return code;
  auto* packed = static_cast<uint8_t*>(kv3::alloc(packed_size));
  if (packed == nullptr) return KV3_ERROR_MEMORY;
  code = body.read(packed, static_cast<int32_t>(packed_size));  // fits: the body holds it
  const uint16_t num_channels = state.module->num_channels;
  PatternSize size{0, 0};
  if (code == 0) code = measure_cells(packed, packed_size, pattern->num_rows, num_channels, &size);
  if (code == 0 && !reserve_data(state, stored_bytes(size))) code = KV3_ERROR_TOO_LARGE;
  if (code == 0) {
    pattern->stored_rows = size.stored_rows;
    if (size.stored_rows > 0) pattern->row_starts = kv3::alloc_array<uint32_t>(size.stored_rows + 1u);
    if (size.entries > 0) pattern->entries = kv3::alloc_array<KV3CellEntry>(size.entries);
    if ((size.stored_rows > 0 && pattern->row_starts == nullptr) || (size.entries > 0 && pattern->entries == nullptr)) {
      code = KV3_ERROR_MEMORY;
    }
  }
  if (code == 0) store_cells(packed, packed_size, num_channels, pattern);
  kv3::free(packed);
  return code;
}

int32_t read_patterns(LoadState& state, BodyReader& body) {
  KV3Module* m = state.module;
  for (uint32_t i = 0; i < m->num_patterns; ++i) {
    if (m->patterns[i] != nullptr) {
      state.data_bytes -= stored_bytes(m->patterns[i]);
      release_pattern(m->patterns[i]);
      m->patterns[i] = nullptr;
    }
    auto* pattern = kv3::alloc_array<KV3Pattern>(1);
    if (pattern == nullptr) return KV3_ERROR_MEMORY;
    const int32_t code = read_pattern(state, body, pattern);
    if (code != 0) {
      release_pattern(pattern);
      return code;
    }
    m->patterns[i] = pattern;
  }
  return 0;
}

// 8- and 32-bit values pass through the conversion buffer in pieces; with `data` null the
// pieces are only read, which ends in the same failure as a full read would.
int32_t read_converted(BodyReader& body, uint8_t* conversion, uint32_t width, uint64_t file_bytes,
                       int16_t* data) {
  for (uint64_t done = 0; done < file_bytes;) {
    const auto piece = static_cast<int32_t>(std::min<uint64_t>(CONVERSION_BUFFER_BYTES, file_bytes - done));
    const int32_t code = body.take(conversion, piece);
    if (code != 0) return code;
    if (data != nullptr) {
      int16_t* out = data + done / width;
      if (width == 1) {
        convert_samples_8(conversion, static_cast<std::size_t>(piece), out);
      } else {
        convert_samples_32(conversion, static_cast<std::size_t>(piece) / 4, out);
      }
    }
    done += static_cast<uint64_t>(piece);
  }
  return data != nullptr ? 0 : KV3_ERROR_CORRUPT;
}

int32_t read_sample(LoadState& state, BodyReader& body, uint8_t* conversion, KV3Sample* sample) {
  uint8_t head[SAMPLE_HEADER_BYTES];
  int32_t code = body.take(head, SAMPLE_HEADER_BYTES);
  if (code != 0) return code;
  const uint32_t width = be32(head) & SAMPLE_WIDTH_MASK;
  const auto frames = static_cast<int32_t>(be32(head + 4));
  if (frames < 0) return KV3_ERROR_CORRUPT;
  sample->length = frames;
  if (frames == 0) return 0;
  // Width, body and size are judged before the data is allocated; where memory suffices the
  // outcome is the one the allocation-first order gives, without reserving what the file lacks.
  if (width != 1 && width != 2 && width != 4) return KV3_ERROR_CORRUPT;
  const uint64_t file_bytes = uint64_t{static_cast<uint32_t>(frames)} * width;
  const uint64_t data_size = uint64_t{static_cast<uint32_t>(frames)} * sizeof(int16_t);
  const bool body_holds_all = body.need(file_bytes) == 0;
  if (width == 2 && !body_holds_all) return KV3_ERROR_CORRUPT;
  if (width != 2 && !body_holds_all) return read_converted(body, conversion, width, file_bytes, nullptr);
  if (!reserve_data(state, data_size)) return KV3_ERROR_TOO_LARGE;
  sample->data = static_cast<int16_t*>(kv3::alloc(static_cast<std::size_t>(data_size)));
  if (sample->data == nullptr) return KV3_ERROR_MEMORY;
  if (width != 2) return read_converted(body, conversion, width, file_bytes, sample->data);
  code = body.read(sample->data, static_cast<int32_t>(file_bytes));  // fits: the body holds it
  if (code != 0) return code;
  convert_samples_16_in_place(sample->data, static_cast<std::size_t>(frames));
  return 0;
}

int32_t read_samples(LoadState& state, BodyReader& body) {
  KV3Module* m = state.module;
  auto* conversion = static_cast<uint8_t*>(kv3::alloc(CONVERSION_BUFFER_BYTES));
  if (conversion == nullptr) return KV3_ERROR_MEMORY;
  int32_t code = 0;
  for (uint32_t i = 0; code == 0 && i < m->num_samples; ++i) {
    if (m->samples[i] != nullptr) {
      state.data_bytes -= uint64_t{static_cast<uint32_t>(m->samples[i]->length)} * sizeof(int16_t);
      release_sample(m->samples[i]);
      m->samples[i] = nullptr;
    }
    auto* sample = kv3::alloc_array<KV3Sample>(1);
    if (sample == nullptr) {
      code = KV3_ERROR_MEMORY;
      break;
    }
    code = read_sample(state, body, conversion, sample);
    if (code != 0) {
      release_sample(sample);
    } else {
      m->samples[i] = sample;
    }
  }
  kv3::free(conversion);
  return code;
}

int32_t read_envelopes(LoadState& state, BodyReader& body, bool panning) {
  KV3Module* m = state.module;
  KV3Envelope*& envelopes = panning ? m->panning_envelopes : m->volume_envelopes;
  uint16_t& count = panning ? m->num_panning_envelopes : m->num_volume_envelopes;
  uint8_t head[2];
  int32_t code = body.take(head, 2);
  if (code != 0) return code;
  kv3::free(envelopes);
  envelopes = nullptr;
  count = be16(head);
  if (count > MAX_COUNT) return KV3_ERROR_CORRUPT;
  if (count == 0) return 0;
  envelopes = kv3::alloc_array<KV3Envelope>(count);
  if (envelopes == nullptr) return KV3_ERROR_MEMORY;
  for (uint32_t j = 0; j < count; ++j) {
    uint8_t record[ENVELOPE_RECORD_BYTES];
    code = body.take(record, ENVELOPE_RECORD_BYTES);
    if (code != 0) return code;
    code = decode_envelope(record, m->version, panning, &envelopes[j]);
    if (code != 0) return code;
  }
  return 0;
}

int32_t read_echo(LoadState& state, BodyReader& body) {
  KV3Module* m = state.module;
  uint8_t head[2];
  int32_t code = body.take(head, 2);
  if (code != 0) return code;
  const uint16_t channels = be16(head);
  if (channels != m->num_channels) return KV3_ERROR_CORRUPT;
  auto* flags = static_cast<uint8_t*>(kv3::alloc(channels));
  if (flags == nullptr) return KV3_ERROR_MEMORY;
  uint8_t tail[ECHO_TAIL_BYTES];
  code = body.take(flags, channels);
  if (code == 0) code = body.take(tail, ECHO_TAIL_BYTES);
  if (code == 0) {
    for (uint32_t c = 0; c < channels; ++c) {
      if (flags[c] == 0) m->channel_echo[c] |= 1u;
    }
    // Only the low byte of each 16-bit value is used.
    m->echo_delay = tail[1];
    m->echo_feedback = tail[3];
    m->echo_mix = tail[5];
    m->echo_cross = tail[7];
  }
  kv3::free(flags);
  return code;
}

// A reader need not use up its body; load_module skips what is left. An unknown chunk consumes
// nothing here, so its whole body is passed over that way.
int32_t read_chunk(LoadState& state, ChunkKind kind, BodyReader& body) {
  switch (kind) {
    case ChunkKind::name: return read_name(state, body);
    case ChunkKind::info: return read_info(state, body);
    case ChunkKind::song: return read_songs(state, body);
    case ChunkKind::inst: return read_instruments(state, body);
    case ChunkKind::patt: return read_patterns(state, body);
    case ChunkKind::smpl: return read_samples(state, body);
    case ChunkKind::venv: return read_envelopes(state, body, false);
    case ChunkKind::penv: return read_envelopes(state, body, true);
    case ChunkKind::dspe: return read_echo(state, body);
    case ChunkKind::unknown: return 0;
  }
  return 0;
}

int32_t link_envelopes(KV3Module* m, const KV3Envelope* envelopes, uint16_t count, bool panning) {
  for (uint16_t j = 0; j < count; ++j) {
    const uint16_t instrument = envelopes[j].instrument;
    if (instrument == KV3_NONE) continue;
    if (instrument > m->num_instruments) return KV3_ERROR_CORRUPT;
    // Envelopes number instruments from 1, so 3 means instruments[2], while the link stored in the
    // instrument is the envelope's index from 0. The slot can be used unchecked because
    // validate_and_link has already refused null instruments.
    KV3Instrument* owner = m->instruments[instrument - 1];
    (panning ? owner->panning_envelope : owner->volume_envelope) = j;  // a later envelope wins
  }
  return 0;
}

int32_t validate_and_link(const LoadState& state) {
  KV3Module* m = state.module;
  if (!state.info_seen) return KV3_ERROR_CORRUPT;
  for (uint32_t i = 0; i < m->num_instruments; ++i) {
    if (m->instruments[i] == nullptr) return KV3_ERROR_CORRUPT;
  }
  for (uint32_t i = 0; i < m->num_instruments; ++i) {
    KV3Instrument* instrument = m->instruments[i];
    if (instrument->sample_index >= m->num_samples) instrument->sample_index = 0;
    const KV3Sample* sample = m->samples[instrument->sample_index];
    if (sample == nullptr) return KV3_ERROR_CORRUPT;
    if (sample->length == 0) {
      instrument->flags = static_cast<uint16_t>(instrument->flags & ~LOOP_TYPE_MASK);
      instrument->loop_start = 0;
      instrument->loop_length = 0;
    } else {
      const auto frames = static_cast<uint64_t>(sample->length);
      if (instrument->loop_start >= frames ||
          uint64_t{instrument->loop_start} + instrument->loop_length > frames) {
        return KV3_ERROR_CORRUPT;
      }
    }
    if (instrument->base_rate < 2000 || instrument->base_rate > 192000) return KV3_ERROR_CORRUPT;
  }
  for (uint32_t i = 0; i < m->num_patterns; ++i) {
    if (m->patterns[i] == nullptr) return KV3_ERROR_CORRUPT;
  }
  for (uint32_t i = 0; i < m->num_songs; ++i) {
    if (m->songs[i] == nullptr) return KV3_ERROR_CORRUPT;
  }
  for (uint32_t i = 0; i < m->num_songs; ++i) {
    const KV3Song* song = m->songs[i];
    for (uint32_t k = 0; k < song->num_orders; ++k) {
      if (song->orders[k] >= m->num_patterns) return KV3_ERROR_CORRUPT;
    }
  }
  const int32_t code = link_envelopes(m, m->volume_envelopes, m->num_volume_envelopes, false);
  if (code != 0) return code;
  return link_envelopes(m, m->panning_envelopes, m->num_panning_envelopes, true);
}

int32_t load_module(LoadState& state) {
  uint8_t header[HEADER_BYTES];
  int32_t code = read_exact(*state.reader, header, HEADER_BYTES);
  if (code != 0) return code;
  if (std::memcmp(header, "KVT0", 4) != 0) return KV3_ERROR_CORRUPT;
  state.module->revision = static_cast<uint16_t>((header[5] >> 4) * 10 + (header[5] & 0x0F));
  if (header[4] != 2 && header[4] != 3) return KV3_ERROR_VERSION;
  state.module->version = header[4];

  uint64_t input_bytes = HEADER_BYTES;  // file header, chunk headers and bodies so far
  for (uint32_t chunks = 0;; ++chunks) {
    uint8_t chunk_header[HEADER_BYTES];
    const int32_t got = read_some(*state.reader, chunk_header, HEADER_BYTES);
    if (got == 0) break;  // the end of the chunk list
    if (got != HEADER_BYTES) return KV3_ERROR_READ;
    BodyReader body{state.reader, static_cast<int32_t>(be32(chunk_header + 4)), 0};
    input_bytes += HEADER_BYTES + static_cast<uint64_t>(std::max(body.length, int32_t{0}));
    if (chunks == KV3_MAX_CHUNKS || input_bytes > KV3_MAX_INPUT_BYTES) return KV3_ERROR_TOO_LARGE;
    const ChunkKind kind = chunk_kind(chunk_header);
    if (kind != ChunkKind::unknown && kind != ChunkKind::name && kind != ChunkKind::info && !state.info_seen) {
      return KV3_ERROR_CHUNK_ORDER;
    }
    code = read_chunk(state, kind, body);
    if (code == 0) code = body.skip_rest(state.scratch);
    if (code != 0) return code;
  }
  return validate_and_link(state);
}

}  // namespace

KV3Module* KV3_LoadFrom(const KV3Reader* reader, int32_t* error) {
  if (reader == nullptr || reader->read == nullptr) {
    if (error != nullptr) *error = KV3_ERROR_OPEN;
    return nullptr;
  }
  LoadState state{};
  state.reader = reader;
  state.module = kv3::alloc_array<KV3Module>(1);
  const int32_t code = state.module != nullptr ? load_module(state) : KV3_ERROR_MEMORY;
  if (code == 0) return state.module;
  KV3_Unload(state.module);
  if (error != nullptr) *error = code;
  return nullptr;
}

void KV3_Unload(KV3Module* module) {
  if (module == nullptr) return;
  kv3::free(module->volume_envelopes);
  kv3::free(module->panning_envelopes);
  release_tables(module);
  kv3::free(module->channel_echo);
  kv3::free(module->name);
  kv3::free(module);
}

// Returns string literals, which the caller must not free.
const char* KV3_LoadErrorText(int32_t code) {
  switch (code) {
    case KV3_ERROR_OPEN: return "cannot open the file";
    case KV3_ERROR_MEMORY: return "out of memory";
    case KV3_ERROR_CORRUPT: return "corrupt or inconsistent data";
    case KV3_ERROR_VERSION: return "unsupported format version";
    case KV3_ERROR_READ: return "read error or file cut short";
    case KV3_ERROR_CHUNK_ORDER: return "chunk before the INFO chunk";
    case KV3_ERROR_TOO_LARGE: return "larger than the player accepts";
    default: return "unknown error";
  }
}
