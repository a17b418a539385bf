// The in-memory module: everything the replay engine reads, unpacked and validated by KV3_Load.
// Read-only after loading; released with KV3_Unload (engine/loader.h).
#pragma once

#include <cstdint>

constexpr uint16_t KV3_NONE = 0xFFFF;           // "no envelope / no point" in u16 index fields
constexpr int KV3_ENVELOPE_POINTS = 32;          // point slots in every envelope record
constexpr int KV3_MODULE_NAME_SIZE = 44;         // text field sizes in the file
constexpr int KV3_SONG_NAME_SIZE = 44;
constexpr int KV3_INSTRUMENT_NAME_SIZE = 30;

struct KV3EnvelopePoint {
  uint16_t position;  // ticks from the start of the envelope, 0..2048
  int16_t value;      // volume 0..64 (64 = full) or panning -128..128 (0 = centre)
};

struct KV3Envelope {
  uint16_t instrument;   // 1-based owner instrument, 1..255, or KV3_NONE when attached to none
  uint16_t last_point;   // index of the last point, 0..31
  uint16_t loop_start;   // loop restart point, or KV3_NONE
  uint16_t loop_end;     // point that ends the loop, or KV3_NONE
  uint16_t sustain_a;    // first sustain point, or KV3_NONE
  uint16_t sustain_b;    // second sustain point (>= sustain_a when both set), or KV3_NONE
  KV3EnvelopePoint points[KV3_ENVELOPE_POINTS];  // entries above last_point are zero
  uint16_t on;           // 1 when the record's "envelope on" flag (bit 0) is set, else 0
};

struct KV3Cell {
  uint8_t note;        // semitone 0..11 (0 = C); above 11 with a nonzero octave: key-off
  uint8_t octave;      // 0 = no note in this cell
  uint8_t instrument;  // 1-based instrument number, 0 = none
  uint8_t effect1;     // first effect number
  uint8_t param1;      // first effect parameter
  uint8_t effect2;     // second effect number
  uint8_t param2;      // second effect parameter
  uint8_t reserved;    // always 0
};

// A cell that the file gives a value, in its row.
struct KV3CellEntry {
  uint8_t channel;  // 0-based channel, below num_channels
  KV3Cell cell;     // never all zero
};

// A pattern holds only what its file gives: the cells that are not empty, row by row and by
// channel within a row, with the start of each row up to the last one the packed data
// reaches. Its size follows the packed data's (at most 9 bytes an entry and 4 a row, where an
// entry takes at least 3 packed bytes and a row 1), not rows x channels. Cells are read through
// engine/pattern_rows.h.
struct KV3Pattern {
  uint16_t num_rows;       // at least 1
  uint16_t stored_rows;    // rows the packed data reaches, 0..num_rows; every later row is empty
  uint32_t* row_starts;    // stored_rows + 1 indices into entries: row r is entries
                           // [row_starts[r], row_starts[r + 1]); owned, null when stored_rows is 0
  KV3CellEntry* entries;   // row_starts[stored_rows] entries; owned, null when there are none
};

struct KV3Song {
  char* name;           // NUL-terminated, at most 44 characters; owned
  uint16_t num_orders;  // at least 1
  uint16_t* orders;     // pattern indices, each below num_patterns; owned
};

struct KV3Sample {
  int32_t length;  // frames (mono), 0..2^31-1
  int16_t* data;   // length values; null when length is 0; owned
};

struct KV3Instrument {
  char* name;                 // NUL-terminated, at most 30 characters; owned
  uint16_t volume;            // default volume, 64 = full; stored as read
  int16_t panning;            // default panning, -128..128, 0 = centre; stored as read
  uint16_t type;              // always 1 (sampled instrument)
  uint16_t volume_envelope;   // index into volume_envelopes, or KV3_NONE
  uint16_t panning_envelope;  // index into panning_envelopes, or KV3_NONE
  uint32_t base_rate;         // Hz at which the sample sounds at C of octave 4, 2000..192000
  uint16_t sample_index;      // 0-based index into samples
  uint32_t loop_start;        // first frame of the loop
  uint32_t loop_length;       // frames in the loop
  uint16_t flags;             // bits 0-1: loop type (0 none, 1 forward, 2 and 3 ping-pong)
};

struct KV3Module {
  char* name;                      // title, at most 44 characters, or null without NAME; owned
  uint16_t version;                // file format version, 2 or 3
  uint16_t revision;               // header revision byte read as two BCD digits
  uint16_t num_instruments;        // 1..255
  uint16_t num_samples;            // 1..255
  uint16_t num_songs;              // 1..255
  uint16_t num_patterns;           // 1..65535
  uint16_t num_channels;           // even, 2..254
  uint16_t num_volume_envelopes;   // 0..255
  uint16_t num_panning_envelopes;  // 0..255
  KV3Instrument** instruments;     // num_instruments entries; file instrument n is entry n-1
  KV3Sample** samples;             // num_samples entries; file sample n is entry n-1
  KV3Song** songs;                 // num_songs entries; song 0 is played
  KV3Pattern** patterns;           // num_patterns entries; indexed by order entries
  KV3Envelope* volume_envelopes;   // num_volume_envelopes records, or null
  KV3Envelope* panning_envelopes;  // num_panning_envelopes records, or null
  uint32_t* channel_echo;          // num_channels flag words; bit 0: echo from the start
  uint8_t echo_delay;              // echo delay for every channel at engine start (64)
  uint8_t echo_feedback;           // echo feedback (128)
  uint8_t echo_mix;                // echo mix (128)
  uint8_t echo_cross;              // echo cross-feed (255)
};
