// The module writer: builds the exact bytes of a Korvatune module file ("KVT0") from records
// held in memory. The factory of the modules that the tests, the benchmarks, the fuzz corpus,
// the web tests and the example and demo tools play.
//
//   ModuleSpec tune = minimal_module();              // 4 channels, 1 instrument/sample/song/pattern
//   tune.patterns[0].cell(0, 0) = play(4, 0, 1);      // row 0, channel 0: C-4 with instrument 1
//   std::vector<uint8_t> bytes = write_module(tune);
//
// Every count and length field is derived from the records unless an override is set, so
// a ModuleSpec can describe valid files and deliberately broken ones alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace writer {

// One pattern cell as the player sees it. The packer emits an entry for every cell with a
// nonzero field, carrying exactly the nonzero fields.
struct CellSpec {
  uint8_t note = 0;        // semitone 0..11; above 11 with a nonzero octave: key-off
  uint8_t octave = 0;      // 0 = no note
  uint8_t instrument = 0;  // 1-based, 0 = none
  uint8_t effect1 = 0;     // first effect number
  uint8_t param1 = 0;      // first effect parameter
  uint8_t effect2 = 0;     // second effect number
  uint8_t param2 = 0;      // second effect parameter

  CellSpec& fx1(uint8_t effect, uint8_t param);  // sets effect1/param1, returns *this
  CellSpec& fx2(uint8_t effect, uint8_t param);  // sets effect2/param2, returns *this
};

// A note start: octave, semitone (0 = C) and 1-based instrument (0 = keep the channel's).
CellSpec play(uint8_t octave, uint8_t note, uint8_t instrument);
// A key-off event (note byte 0xF with the given nonzero octave).
CellSpec key_off(uint8_t octave = 1);
// A cell that carries only effects.
CellSpec effect(uint8_t effect1, uint8_t param1, uint8_t effect2 = 0, uint8_t param2 = 0);

struct PatternSpec {
  uint16_t num_rows = 64;                       // row count field, at least 1 for a valid file
  std::map<uint32_t, CellSpec> cells;           // key row x 65536 + channel; use cell()
  std::optional<std::vector<uint8_t>> packed;   // raw packed bytes, written instead of cells

  // The cell of `row` and 0-based `channel`, created empty on first use.
  CellSpec& cell(uint32_t row, uint32_t channel);
};

// Sample frames as stored in the file at the width of the width code.
struct SampleSpec {
  uint32_t flags = 2;                     // bits 0-2 width code: 1 = 8, 2 = 16, 4 = 32 bits
  std::vector<int32_t> values;            // one per frame; written in the width's low bytes
  std::optional<int32_t> declared_length;  // frame count field instead of values.size()
};

SampleSpec sample8(const std::vector<int32_t>& values);   // width code 1
SampleSpec sample16(const std::vector<int32_t>& values);  // width code 2
SampleSpec sample32(const std::vector<int32_t>& values);  // width code 4

struct InstrumentSpec {
  std::string name;              // written into a 30-byte field, cut or NUL-padded
  uint16_t sample = 1;           // 1-based sample number (0 or too large: the first sample)
  uint16_t volume = 64;          // default volume, 64 = full
  uint32_t base_rate = 8363;     // Hz at C of octave 4, valid 2000..192000
  uint32_t loop_start = 0;       // first loop frame
  uint32_t loop_length = 0;      // loop frames
  int16_t panning = 0;           // -128..128, 0 = centre
  uint16_t flags = 0;            // bits 0-1 loop type: 0 none, 1 forward, 2 ping-pong
};

struct SongSpec {
  std::string name;              // written into a 44-byte field, cut or NUL-padded
  std::vector<uint16_t> orders;  // pattern indices; the count field is their number
};

struct EnvelopePointSpec {
  uint16_t position;  // ticks from the envelope's start, valid 0..2048
  int16_t value;      // volume 0..64; panning -128..128 (version 3) or 0..64 (version 2)
};

struct EnvelopeSpec {
  uint16_t instrument = 0;             // 1-based owner, 0 (or above 255) attaches to none
  bool on = true;                      // flag bit 0
  bool sustain_a_on = false;           // flag bit 1
  bool loop_on = false;                // flag bit 2
  bool sustain_b_on = false;           // flag bit 3
  uint8_t extra_flags = 0;             // ORed into the flag byte as it stands (bits 4-7)
  std::optional<uint8_t> last_point;   // last-point byte; default points.size() - 1 (or 0)
  uint8_t sustain_a = 0;               // sustain A point byte
  uint8_t loop_start = 0;              // loop start point byte
  uint8_t loop_end = 0;                // loop end point byte
  uint8_t sustain_b = 0;               // sustain B point byte
  std::vector<EnvelopePointSpec> points;  // the first 32 are written, the rest of the slots 0
};

// The DSPE chunk.
struct EchoSpec {
  std::optional<uint16_t> channel_count;  // count field; default the channel byte count
  std::vector<uint8_t> channel_bytes;     // one per channel, 0 = echo from the start;
                                          // empty: num_channels bytes of 1 (no echo)
  uint16_t delay = 64;                    // echo delay; a reader uses only the low byte
  uint16_t feedback = 128;                // echo feedback, low byte used
  uint16_t mix = 128;                     // echo mix, low byte used
  uint16_t cross = 255;                   // echo cross-feed, low byte used
};

// One chunk of the file as laid out by write_module.
struct ChunkEntry {
  std::array<uint8_t, 4> id;                    // four id bytes, written as they stand
  std::optional<std::vector<uint8_t>> body;     // raw body; absent: built from the ModuleSpec
                                                // records (known ids only, else empty)
  std::optional<std::size_t> body_size;         // cut or zero-pad the body to this many bytes
  std::vector<uint8_t> surplus;                 // bytes after the body, inside the length
  std::optional<int32_t> declared_length;       // length field instead of the true length
};

ChunkEntry chunk(const char (&id)[5]);                                      // built body
ChunkEntry raw_chunk(const char (&id)[5], const std::vector<uint8_t>& body);  // given body

struct ModuleSpec {
  std::array<uint8_t, 4> magic = {'K', 'V', 'T', '0'};  // first four file bytes
  uint8_t version = 3;                          // format version byte, 2 or 3 valid
  uint8_t revision = 0x10;                      // BCD revision byte
  std::optional<std::string> name;              // NAME chunk (44-byte field) when set
  uint16_t num_channels = 4;                    // INFO channel count, even 2..254 valid
  std::optional<uint16_t> info_instruments;     // INFO counts written instead of the
  std::optional<uint16_t> info_samples;         //   numbers of records below
  std::optional<uint16_t> info_songs;
  std::optional<uint16_t> info_patterns;
  std::vector<InstrumentSpec> instruments;      // INST records; file instrument n is [n-1]
  std::vector<SampleSpec> samples;              // SMPL records; file sample n is [n-1]
  std::vector<SongSpec> songs;                  // SONG records
  std::vector<PatternSpec> patterns;            // PATT records; order entries index them
  std::vector<EnvelopeSpec> volume_envelopes;   // VENV chunk in the default layout if any
  std::vector<EnvelopeSpec> panning_envelopes;  // PENV chunk in the default layout if any
  std::optional<EchoSpec> echo;                 // DSPE chunk in the default layout when set
  std::vector<ChunkEntry> chunks;               // the file's chunks in order; empty: default_layout()
  std::optional<std::size_t> truncate_at;       // cut the finished file to this many bytes
};

// A valid module: 4 channels, one instrument playing one 16-bit sample of 64 frames, one
// song with the order list {0}, one empty pattern of 64 rows.
ModuleSpec minimal_module();

// NAME (if set), INFO, SONG, INST, PATT, SMPL, then VENV, PENV and DSPE when present.
std::vector<ChunkEntry> default_layout(const ModuleSpec& tune);

// The body the writer builds for a known chunk id ("INFO", "PATT", ...); empty for others.
std::vector<uint8_t> chunk_body(const ModuleSpec& tune, const char (&id)[5]);

// The packed cell bytes of a pattern (its raw bytes when given): per row, an entry for each
// nonempty cell in channel order (channel byte, mask, data bytes), then a 0 byte.
std::vector<uint8_t> pack_cells(const PatternSpec& pattern);

// The whole file.
std::vector<uint8_t> write_module(const ModuleSpec& tune);

}  // namespace writer
