// The replay engine: one KV3Engine plays one loaded module into 16-bit stereo frames.
// Create with KV3_NewEngine, render with KV3_Mix, release with KV3_DisposeEngine before the
// module is unloaded. An engine is used by one thread at a time.
#pragma once

#include <cstdint>

#include "engine/alloc.h"
#include "engine/dsp/dsp.h"
#include "engine/dsp/kernels.h"
#include "engine/module.h"
#include "engine/song_position.h"

constexpr int32_t KV3_GAIN_UNITY = 0x4000;        // 14-bit channel gain and volume envelope 1.0
constexpr int32_t KV3_COUNTDOWN_NONE = 0x7FFFFFFF;  // countdown sentinel: nothing pending
constexpr int32_t KV3_SONG_STOPPED = KV3_STOPPED_ROW_DELAY;  // row_delay of a stopped song
constexpr int KV3_PAN_TABLE_SIZE = 128;
constexpr uint32_t KV3_MIN_MIX_RATE = 8000;
constexpr uint32_t KV3_MAX_MIX_RATE = 192000;

// Running state of one envelope of a channel.
struct EnvelopeState {
  uint16_t countdown;      // ticks left in the current section; 0: a section starts next step
  uint16_t point;          // point at which the next section starts
  int16_t section_length;  // ticks of the current section
  int32_t section_delta;   // value difference of the section, scaled (needs 17 bits)
  int16_t start_value;     // scaled value of the section's first point
  uint16_t sustain_a;      // barrier: first sustain point, KV3_NONE when cleared
  uint16_t sustain_b;      // barrier: second sustain point, KV3_NONE when cleared
  uint16_t loop_end;       // barrier: loop end point, KV3_NONE when cleared
};

// One tick started during a KV3_Mix call, for players that report the position heard.
struct KV3TickMark {
  uint32_t offset;      // frames into the KV3_Mix call at which the tick starts
  int32_t tick;         // the tick within its row
  int32_t stopped;      // nonzero once the song has been found stopped
  KV3RowState row;      // the row the tick belongs to, as recorded at its row start
  uint64_t rows;        // row starts from the song's start up to this tick's, its own included
};

// Where KV3_Mix notes the ticks it starts; owned by the caller.
struct KV3TickLog {
  KV3TickMark* marks;   // capacity entries
  uint32_t capacity;    // marks past it are dropped
  uint32_t count;       // marks of the last KV3_Mix call
};

// A switch of every channel's shared echo (effect 31, 0x10 or 0x11), kept for the channels to
// apply as they catch up: a row of them costs the same whatever the number of channels.
struct KV3EchoSwitch {
  int32_t add;            // 1 a shared echo on every channel, 0 the shared echoes removed
  uint32_t command;       // the engine's echo_command_count at the switch
  int32_t delay;          // the shared parameters at the switch, 0..255
  int32_t feedback;
  int32_t mix;
  int32_t cross;
  // For a channel that met earlier switches of the row: the last entry up to this one at
  // which it takes the shared parameters (the entry before added an echo, and a command came
  // between them), and the last at which its echo is made new (the entry before removed it and
  // this one adds one); -1 for none.
  int32_t last_take;
  int32_t last_renew;
};

// The slots of KV3Channel::memories: the effect whose last nonzero parameter each keeps.
constexpr int KV3_MEMORY_VOLUME_SLIDE = 0;        // 10 volume slide
constexpr int KV3_MEMORY_PANNING_SLIDE = 1;       // 25 panning slide
constexpr int KV3_MEMORY_PORTA_UP = 2;            // 1 portamento up
constexpr int KV3_MEMORY_PORTA_DOWN = 3;          // 2 portamento down
constexpr int KV3_MEMORY_TONE_PORTA = 4;          // 3 tone portamento; the speed of 5 too
constexpr int KV3_MEMORY_TONE_PORTA_VOLUME = 5;   // 5 tone portamento + volume slide: its slide
constexpr int KV3_MEMORY_VIBRATO = 6;             // 4 vibrato; the speed and depth of 6 too
constexpr int KV3_MEMORY_VIBRATO_VOLUME = 7;      // 6 vibrato + volume slide: its slide
constexpr int KV3_MEMORY_SLOTS = 8;

struct KV3Channel {
  int32_t instrument;          // 1-based instrument of the built instr_chain, 0 none
  int32_t active;              // nonzero while the chain sounds (the chain's last process result)
  DspList instr_chain;         // sampled instrument -> resampler -> panoramizer
  DspList fx_chain;            // fetch-instrument node, then an optional echo node
  int32_t echo_kind;           // kind of the echo node in fx_chain (1 or 2), 0 none; what the
                               // chain answers to DSPTAG_ECHOKIND, kept by echo_add/_remove
  DspNode* spare_echo;         // the echo node last removed, kept for the next echo_add to
                               // renew; null while the chain has one. Owned
  int16_t left_gain;           // left mix gain, KV3_GAIN_UNITY = 1.0
  int16_t right_gain;          // right mix gain
  int32_t volume;              // volume x speed, 0..64 x speed
  int32_t pan;                 // pan x speed, -128 x speed .. 128 x speed
  int32_t pitch;               // pitch in 1/8 semitones x speed
  int16_t volume_slide;        // added to volume every tick
  int16_t pan_slide;           // added to pan every tick
  int16_t pitch_slide;         // added to pitch every tick
  int16_t porta_slide;         // tone-portamento step per tick, stops at the target
  int16_t arp[3];              // pitch offsets (x speed) for arp_tick 0, 1, 2; arp[0] is 0
  int16_t porta_target;        // tone-portamento target pitch, unscaled
  int16_t vib_speed;           // vibrato phase advance per tick, 0..15
  int16_t vib_depth;           // vibrato depth x speed
  int16_t vib_pos;             // vibrato phase 0..63
  uint16_t venv;               // index into volume_envelopes, KV3_NONE none
  EnvelopeState venv_state;    // volume envelope playback
  uint16_t penv;               // index into panning_envelopes, KV3_NONE none
  EnvelopeState penv_state;    // panning envelope playback
  int16_t venv_value;          // volume envelope factor, KV3_GAIN_UNITY = full
  int16_t penv_value;          // panning envelope value, -0x4000 left .. 0x4000 right
  int32_t trigger_countdown;   // ticks until the note (re)starts, KV3_COUNTDOWN_NONE none
  int32_t cut_countdown;       // ticks until the volume is cut, KV3_COUNTDOWN_NONE none
  int32_t retrig_interval;     // ticks between retriggers, 0 none
  int32_t sample_offset;       // start frame for the next trigger
  int32_t backwards;           // nonzero: the next trigger plays backwards
  uint8_t memories[KV3_MEMORY_SLOTS];  // last nonzero parameters of eight effect commands,
                                      // one per KV3_MEMORY_ slot above
  int32_t echo_delay;          // echo delay, 0..255 in units of 2 ms
  int32_t echo_feedback;       // echo feedback, 0..255
  int32_t echo_mix;            // echo wet/dry mix, 0..255
  int32_t echo_cross;          // echo cross-feed, 0..255
  uint32_t echo_command_seen;  // engine echo_command_count when the channel last caught up
  uint32_t switches_seen;      // entries of the engine's echo_switches already applied
  int32_t muted;               // nonzero: the channel plays on but adds nothing to the mix
  int32_t mix_high;            // largest value the channel's gains gave it this mix call, 0 up
  int32_t mix_low;             // smallest such value, 0 down
  int32_t peak;                // 0..32767: the channel alone in the last mix call's output
};

struct KV3Engine {
  uint32_t mix_rate;             // output rate in Hz, 8000..192000
  const KV3Module* module;       // the module played; not owned
  KV3Channel* channels;          // num_channels records; owned
  int32_t pattern;               // current pattern index
  int32_t song;                  // current song index
  int32_t row;                   // row processed at the next row start
  int32_t order;                 // position in the song's order list
  int32_t tick;                  // tick within the row, 0..speed-1
  int32_t speed;                 // ticks per row, 1..31
  int32_t tempo;                 // beats per minute, 32..255
  int32_t tick_frac;             // carried remainder of the tick-length division
  int32_t tick_left;             // frames still to render in the current tick
  int32_t row_delay;             // pattern delay rows 1..15; above 15: the song has stopped
  int32_t song_end;              // set when the order list wraps; a stop at the next row start
  int32_t break_row;             // pending pattern-break row, -1 none
  int32_t jump_order;            // pending position-jump order, -1 none
  int32_t loop_jump;             // pending pattern-loop jump, -1 none
  int32_t loop_count;            // pattern-loop repetitions still to play
  int32_t loop_order;            // order of the pattern-loop start
  int32_t loop_row;              // row of the pattern-loop start
  int16_t global_volume;         // 0..64
  int16_t global_volume_slide;   // per-tick change of global_volume
  uint8_t global_volume_memory;  // last nonzero global volume slide parameter
  Frame16* scratch;              // capacity frames every chain renders into; owned
  Frame32* accum;                // capacity stereo accumulators; owned
  int16_t volume_min;            // channel volume clamp: 0
  int16_t volume_max;            // 64 x speed
  int16_t pan_min;               // -128 x speed
  int16_t pan_max;               // 128 x speed
  int16_t pitch_min;             // 96 x speed
  int16_t pitch_max;             // 864 x speed
  uint8_t arp_tick;              // arpeggio step 0, 1, 2
  int32_t gain;                  // master gain, 16.16
  int32_t clip_limit;            // largest accumulator magnitude scaled rather than clipped
  int16_t pan_table[KV3_PAN_TABLE_SIZE];  // panoramizer delays for mix_rate; shared by nodes
  int32_t song_stopped;          // 1 once the scheduler found the song stopped at a row boundary
  KV3RowState row_state;         // the state of the last row start, before its cells
  uint64_t rows_started;         // row starts since the song's start (a held row is not one)
  KV3TickLog* tick_log;          // null, or where KV3_Mix notes the ticks it starts; not owned
  const KV3Allocator* allocator; // where the engine and its nodes live; null: the heap
  int32_t echo_shared_delay;     // the latest shared echo command's delay, 0..255
  int32_t echo_shared_feedback;  // its feedback, 0..255
  int32_t echo_shared_mix;       // its mix, 0..255
  int32_t echo_shared_cross;     // its cross-feed, 0..255
  uint32_t echo_command_count;   // shared echo commands so far (wraps)
  uint32_t echo_caught_up;       // echo_command_count when every channel last caught up
  KV3EchoSwitch* echo_switches;  // the row's switches of every channel, in order; owned
  uint32_t echo_switch_capacity;  // entries: two per channel, the columns of a row's cells
  uint32_t echo_switch_count;     // entries of this row so far
  const KV3Kernels* kernels;     // the hot loops' forms, chosen at creation; a constant table
  int32_t fast_paths;            // nonzero: chains of the shapes the engine builds are mixed
                                 // past their last node's process (the same frames)
  int32_t separation;            // stereo separation in percent, 0..200; 100 leaves the mix alone
};

// Restarts the song position at the start of `song` (below the module's num_songs); the
// channels and their sound are left as they are. For a fresh engine, before the first mix.
void KV3_StartSong(KV3Engine* engine, int32_t song);

// Creates an engine at the start of song 0.
//   module    the loaded module; not owned, must outlive the engine.
//   mix_rate  output rate in Hz, 8000..192000.
//   capacity  the most frames any one KV3_Mix call will ask for (> 0).
// Returns null on bad arguments or exhausted memory, with nothing left allocated.
KV3Engine* KV3_NewEngine(const KV3Module* module, uint32_t mix_rate, uint32_t capacity);

// As KV3_NewEngine, with the parts it otherwise chooses itself given by the caller:
//   allocator  where the engine, its channels and every node it ever creates come from
//              (null: the heap); must outlive the engine.
//   kernels    the forms of the hot loops (kernels.h; null: as KORVATUNE_SIMD asks, see
//              kv3::kernels_from_environment: the fastest forms when it names none this
//              processor runs).
KV3Engine* KV3_NewEngineWith(const KV3Module* module, uint32_t mix_rate, uint32_t capacity,
                             const KV3Allocator* allocator, const KV3Kernels* kernels);

// Releases the engine, its channels and all their nodes. Null is ignored.
void KV3_DisposeEngine(KV3Engine* engine);

// Sets the master level in steps of a sixth of a doubling (about 1 dB); 0 maps all channels
// at full scale to full scale. Takes effect at the next conversion to Frame16.
void KV3_SetVolume(KV3Engine* engine, int32_t step);

// Stereo separation of the mix from the next KV3_Mix call, in percent (0..200): with
// L and R the accumulated sides, L' = (L x (100 + p) + R x (100 - p)) / 200 and R' likewise,
// divided towards zero, before the master gain and the clipping. 100 leaves them as they are,
// 0 gives both sides their truncated mean.
void KV3_SetSeparation(KV3Engine* engine, int32_t percent);

// Renders `count` frames (at most the engine's capacity) into `out`.
// Returns count, or fewer when the scheduler found the song stopped at a row boundary during
// this call; all count frames are written, those past the returned number are silence.
// count 0 returns 0 and does nothing. A channel's `muted` takes effect from the next call: its
// chains are pulled as always and its frames are added with gains 0. Every channel's `peak` is
// set at the end of the call: the largest magnitude of the call's output with every other
// channel muted and separation 100 (the channel's own frames after its gains, the master gain
// and the clipping; a muted channel is measured as if it were not), with -32768 read as 32767.
uint32_t KV3_Mix(KV3Engine* engine, uint32_t count, Frame16* out);

// Nonzero once the scheduler has found the song stopped at a row boundary.
int32_t KV3_SongStopped(const KV3Engine* engine);

// Two words for two sizes. A request is what a caller asks for at a time (the host's
// StreamSamples request, the library's request_frames); a mix call is one KV3_Mix call, at
// most KV3_MIX_CALL_FRAMES. A request is mixed in calls of at most that many, and a call that
// finds the song stopped returns short; the next call asks for the rest of the request. The
// output depends on the sequence of request sizes, so everything that must give the plugin's
// frames steps a cursor through its requests with KV3_MixNext.
constexpr uint32_t KV3_MIX_CALL_FRAMES = 44100;

// Where a caller stands in its current request.
struct KV3RequestCursor {
  uint32_t left;  // frames of the request still to mix; 0 when it has been served
};

// Starts a request of `request` frames at the cursor (request 0: nothing to mix).
inline void KV3_StartRequest(KV3RequestCursor* cursor, uint32_t request) { cursor->left = request; }

// What one mix call of a request gave.
struct KV3MixCall {
  uint32_t frames;   // frames mixed into out: the call's size, or fewer at the song's stop
  int32_t stopped;   // nonzero when this call found the song stopped for the first time
};

// Mixes the next call of the cursor's request into `out`: min(left, KV3_MIX_CALL_FRAMES)
// frames asked for (the engine's capacity must hold them), left reduced by what came. With
// nothing left, mixes nothing.
KV3MixCall KV3_MixNext(KV3Engine* engine, KV3RequestCursor* cursor, Frame16* out);

struct KV3Position {
  int32_t order;    // position in the order list
  int32_t pattern;  // pattern index
  int32_t row;      // row processed at the next row start
  int32_t speed;    // ticks per row
  int32_t tempo;    // beats per minute
};

// The current song position and timing.
KV3Position KV3_GetPosition(const KV3Engine* engine);
