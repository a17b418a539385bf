// Byte layout of a Korvatune module file: the header, one builder per chunk kind, the cell
// packer and the chunk assembly. Every multi-byte field is written big-endian.
#include "module_factory/module_writer.h"

#include <algorithm>
#include <cstring>

namespace writer {

namespace {

using Bytes = std::vector<uint8_t>;

void put_u8(Bytes& out, uint32_t value) { out.push_back(static_cast<uint8_t>(value & 0xFF)); }

void put_u16(Bytes& out, uint32_t value) {
  put_u8(out, value >> 8);
  put_u8(out, value);
}

void put_u32(Bytes& out, uint32_t value) {
  put_u16(out, value >> 16);
  put_u16(out, value);
}

// A fixed-size text field: the text's bytes, cut to the field or padded with NUL bytes.
void put_text(Bytes& out, const std::string& text, std::size_t field_size) {
  for (std::size_t i = 0; i < field_size; ++i) {
    put_u8(out, i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  }
}

std::array<uint8_t, 4> id_bytes(const char (&id)[5]) {
  return {static_cast<uint8_t>(id[0]), static_cast<uint8_t>(id[1]), static_cast<uint8_t>(id[2]),
          static_cast<uint8_t>(id[3])};
}

bool id_is(const std::array<uint8_t, 4>& id, const char (&name)[5]) { return id == id_bytes(name); }

uint16_t count_or(const std::optional<uint16_t>& value, std::size_t count) {
  return value ? *value : static_cast<uint16_t>(count);
}

Bytes name_body(const ModuleSpec& tune) {
  Bytes out;
  put_text(out, tune.name.value_or(""), 44);
  return out;
}

Bytes info_body(const ModuleSpec& tune) {
  Bytes out;
  put_u16(out, count_or(tune.info_instruments, tune.instruments.size()));
  put_u16(out, count_or(tune.info_samples, tune.samples.size()));
  put_u16(out, count_or(tune.info_songs, tune.songs.size()));
  put_u16(out, count_or(tune.info_patterns, tune.patterns.size()));
  put_u16(out, tune.num_channels);
  return out;
}

Bytes song_body(const ModuleSpec& tune) {
  Bytes out;
  for (const SongSpec& song : tune.songs) {
    put_text(out, song.name, 44);
    put_u16(out, static_cast<uint32_t>(song.orders.size()));
    for (uint16_t order : song.orders) put_u16(out, order);
  }
  return out;
}

Bytes inst_body(const ModuleSpec& tune) {
  Bytes out;
  for (const InstrumentSpec& instrument : tune.instruments) {
    put_text(out, instrument.name, 30);
    put_u16(out, instrument.sample);
    put_u16(out, instrument.volume);
    put_u32(out, instrument.base_rate);
    put_u32(out, instrument.loop_start);
    put_u32(out, instrument.loop_length);
    put_u16(out, static_cast<uint16_t>(instrument.panning));
    put_u16(out, instrument.flags);
  }
  return out;
}

Bytes patt_body(const ModuleSpec& tune) {
  Bytes out;
  for (const PatternSpec& pattern : tune.patterns) {
    const Bytes packed = pack_cells(pattern);
    put_u16(out, pattern.num_rows);
    put_u32(out, static_cast<uint32_t>(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

Bytes smpl_body(const ModuleSpec& tune) {
  Bytes out;
  for (const SampleSpec& sample : tune.samples) {
    put_u32(out, sample.flags);
    const int32_t length =
        sample.declared_length ? *sample.declared_length : static_cast<int32_t>(sample.values.size());
    put_u32(out, static_cast<uint32_t>(length));
    const uint32_t width = sample.flags & 7;
    for (int32_t value : sample.values) {
      const auto bits = static_cast<uint32_t>(value);
      if (width == 1) {
        put_u8(out, bits);
      } else if (width == 4) {
        put_u32(out, bits);
      } else {
        put_u16(out, bits);  // width code 2, and the invalid codes
      }
    }
  }
  return out;
}

void put_envelope(Bytes& out, const EnvelopeSpec& envelope) {
  put_u16(out, envelope.instrument);
  uint32_t flags = envelope.extra_flags;
  if (envelope.on) flags |= 1;
  if (envelope.sustain_a_on) flags |= 2;
  if (envelope.loop_on) flags |= 4;
  if (envelope.sustain_b_on) flags |= 8;
  put_u8(out, flags);
  const std::size_t default_last = envelope.points.empty() ? 0 : envelope.points.size() - 1;
  put_u8(out, envelope.last_point ? *envelope.last_point : static_cast<uint8_t>(default_last));
  put_u8(out, envelope.sustain_a);
  put_u8(out, envelope.loop_start);
  put_u8(out, envelope.loop_end);
  put_u8(out, envelope.sustain_b);
  for (std::size_t i = 0; i < 32; ++i) {
    const EnvelopePointSpec point = i < envelope.points.size() ? envelope.points[i] : EnvelopePointSpec{0, 0};
    put_u16(out, point.position);
    put_u16(out, static_cast<uint16_t>(point.value));
  }
}

Bytes envelope_body(const std::vector<EnvelopeSpec>& envelopes) {
  Bytes out;
  put_u16(out, static_cast<uint32_t>(envelopes.size()));
  for (const EnvelopeSpec& envelope : envelopes) put_envelope(out, envelope);
  return out;
}

Bytes dspe_body(const ModuleSpec& tune) {
  Bytes out;
  const EchoSpec echo = tune.echo.value_or(EchoSpec{});
  Bytes channel_bytes = echo.channel_bytes;
  if (channel_bytes.empty()) channel_bytes.assign(tune.num_channels, 1);
  put_u16(out, echo.channel_count ? *echo.channel_count : static_cast<uint16_t>(channel_bytes.size()));
  out.insert(out.end(), channel_bytes.begin(), channel_bytes.end());
  put_u16(out, echo.delay);
  put_u16(out, echo.feedback);
  put_u16(out, echo.mix);
  put_u16(out, echo.cross);
  return out;
}

Bytes built_body(const ModuleSpec& tune, const std::array<uint8_t, 4>& id) {
  if (id_is(id, "NAME")) return name_body(tune);
  if (id_is(id, "INFO")) return info_body(tune);
  if (id_is(id, "SONG")) return song_body(tune);
  if (id_is(id, "INST")) return inst_body(tune);
  if (id_is(id, "PATT")) return patt_body(tune);
  if (id_is(id, "SMPL")) return smpl_body(tune);
  if (id_is(id, "VENV")) return envelope_body(tune.volume_envelopes);
  if (id_is(id, "PENV")) return envelope_body(tune.panning_envelopes);
  if (id_is(id, "DSPE")) return dspe_body(tune);
  return {};
}

}  // namespace

CellSpec& CellSpec::fx1(uint8_t effect, uint8_t param) {
  effect1 = effect;
  param1 = param;
  return *this;
}

CellSpec& CellSpec::fx2(uint8_t effect, uint8_t param) {
  effect2 = effect;
  param2 = param;
  return *this;
}

CellSpec play(uint8_t octave, uint8_t note, uint8_t instrument) {
  CellSpec cell;
  cell.octave = octave;
  cell.note = note;
  cell.instrument = instrument;
  return cell;
}

CellSpec key_off(uint8_t octave) {
  CellSpec cell;
  cell.octave = octave;
  cell.note = 0xF;
  return cell;
}

CellSpec effect(uint8_t effect1, uint8_t param1, uint8_t effect2, uint8_t param2) {
  CellSpec cell;
  cell.fx1(effect1, param1).fx2(effect2, param2);
  return cell;
}

CellSpec& PatternSpec::cell(uint32_t row, uint32_t channel) { return cells[row * 65536u + channel]; }

SampleSpec sample8(const std::vector<int32_t>& values) { return SampleSpec{1, values, std::nullopt}; }
SampleSpec sample16(const std::vector<int32_t>& values) { return SampleSpec{2, values, std::nullopt}; }
SampleSpec sample32(const std::vector<int32_t>& values) { return SampleSpec{4, values, std::nullopt}; }

ChunkEntry chunk(const char (&id)[5]) { return ChunkEntry{id_bytes(id), std::nullopt, std::nullopt, {}, std::nullopt}; }

ChunkEntry raw_chunk(const char (&id)[5], const std::vector<uint8_t>& body) {
  return ChunkEntry{id_bytes(id), body, std::nullopt, {}, std::nullopt};
}

ModuleSpec minimal_module() {
  ModuleSpec tune;
  InstrumentSpec instrument;
  instrument.name = "instrument";
  tune.instruments.push_back(instrument);
  std::vector<int32_t> values(64);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i) * 256 - 8192;
  tune.samples.push_back(sample16(values));
  tune.songs.push_back(SongSpec{"song", {0}});
  tune.patterns.push_back(PatternSpec{});
  return tune;
}

std::vector<ChunkEntry> default_layout(const ModuleSpec& tune) {
  std::vector<ChunkEntry> layout;
  if (tune.name) layout.push_back(chunk("NAME"));
  layout.push_back(chunk("INFO"));
  layout.push_back(chunk("SONG"));
  layout.push_back(chunk("INST"));
  layout.push_back(chunk("PATT"));
  layout.push_back(chunk("SMPL"));
  if (!tune.volume_envelopes.empty()) layout.push_back(chunk("VENV"));
  if (!tune.panning_envelopes.empty()) layout.push_back(chunk("PENV"));
  if (tune.echo) layout.push_back(chunk("DSPE"));
  return layout;
}

std::vector<uint8_t> chunk_body(const ModuleSpec& tune, const char (&id)[5]) {
  return built_body(tune, id_bytes(id));
}

std::vector<uint8_t> pack_cells(const PatternSpec& pattern) {
  if (pattern.packed) return *pattern.packed;
  Bytes out;
  auto next = pattern.cells.begin();
  for (uint32_t row = 0; row < pattern.num_rows; ++row) {
    for (; next != pattern.cells.end() && next->first / 65536u == row; ++next) {
      const CellSpec& c = next->second;
      const uint8_t fields[6] = {static_cast<uint8_t>((c.octave << 4) | (c.note & 0xF)), c.instrument,
                                 c.effect1, c.param1, c.effect2, c.param2};
      uint32_t mask = 0;
      for (int bit = 0; bit < 6; ++bit) {
        if (fields[bit] != 0) mask |= 1u << bit;
      }
      if (mask == 0) continue;
      put_u8(out, next->first % 65536u + 1);
      put_u8(out, mask);
      for (int bit = 0; bit < 6; ++bit) {
        if (mask & (1u << bit)) put_u8(out, fields[bit]);
      }
    }
    put_u8(out, 0);
  }
  return out;
}

std::vector<uint8_t> write_module(const ModuleSpec& tune) {
  Bytes out(tune.magic.begin(), tune.magic.end());
  put_u8(out, tune.version);
  put_u8(out, tune.revision);
  put_u16(out, 0);
  const std::vector<ChunkEntry> layout = tune.chunks.empty() ? default_layout(tune) : tune.chunks;
  for (const ChunkEntry& entry : layout) {
    Bytes body = entry.body ? *entry.body : built_body(tune, entry.id);
    if (entry.body_size) body.resize(*entry.body_size, 0);
    body.insert(body.end(), entry.surplus.begin(), entry.surplus.end());
    out.insert(out.end(), entry.id.begin(), entry.id.end());
    const int32_t length = entry.declared_length ? *entry.declared_length : static_cast<int32_t>(body.size());
    put_u32(out, static_cast<uint32_t>(length));
    out.insert(out.end(), body.begin(), body.end());
  }
  if (tune.truncate_at && *tune.truncate_at < out.size()) out.resize(*tune.truncate_at);
  return out;
}

}  // namespace writer
