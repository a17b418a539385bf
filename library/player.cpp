// libkorvatune's player: one engine in a pool made at creation, mixed in requests on a grid
// counted from the song's start, with checkpoints for seeking (the pool's arena and the part of
// each echo ring its echo can still read), the song's end (tail after a stop, loop passes and
// fade) and the position of the frame heard.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/dsp/dsp.h"
#include "engine/dsp/fast_paths.h"
#include "engine/player.h"
#include "engine/pool.h"
#include "engine/song_length.h"
#include "library/module_handle.h"

static_assert(sizeof(Frame16) == 2 * sizeof(int16_t), "frames are two interleaved values");

namespace {

constexpr int32_t TAIL_QUIET_PEAK = 32;       // a tail second whose peak stays within this ends it
constexpr int TAIL_MAX_SECONDS = 10;          // the longest tail after a stop
constexpr uint32_t TAIL_FADE_DIVISOR = 10;    // a tail cut at its limit fades over rate / 10 frames
// Checkpoint storage: with the engine's own pool a default player stays within 64 MiB, even
// on 254 channels with an echo on every one (arenas and rings of 23 MB).
constexpr std::size_t DEFAULT_CHECKPOINT_BYTES = std::size_t{40} << 20;
constexpr std::size_t MAX_CHECKPOINTS = 1024;
// Checkpoints are kept in chains of chunks of one storage, so that checkpoints of any size
// share it without gaps.
constexpr std::size_t CHUNK_BYTES = std::size_t{4} << 10;
constexpr uint32_t NO_CHUNK = UINT32_MAX;     // the end of a chain
constexpr uint32_t START_CHUNK = UINT32_MAX - 1;  // Checkpoint::first_chunk of the song's start:
                                                  // made anew
constexpr int32_t NO_ECHO = -1;               // reach of a channel without echo
constexpr int FLOAT_CHUNK_FRAMES = 512;       // frames converted to float at a time
// The tick fraction at a recurrence takes at most 2 x 255 + 1 values, so the recurrences
// repeat with a fixed period within this many.
constexpr std::size_t RECURRENCE_CAPACITY = 1024;
constexpr int32_t MIXED_GAIN_STEPS = INT32_MIN;  // tail_gain_step: judged at more than one gain
// The first release's kvt_player_config ends with its separation.
constexpr std::size_t CONFIG_SIZE_1_0 = offsetof(kvt_player_config, separation) + sizeof(int);
constexpr std::size_t MUTE_WORDS = (KVT_CHANNELS_MAX + 31) / 32;

static_assert(KVT_RATE_MIN == KV3_MIN_MIX_RATE && KVT_RATE_MAX == KV3_MAX_MIX_RATE,
              "the header's rates are the engine's");
static_assert(KVT_CHANNELS_MAX <= 32 * MUTE_WORDS, "a mute bit for every channel");

// Everything besides the arena that decides the output from a request start on.
struct PlayState {
  uint64_t requests_started; // requests started
  KV3RequestCursor request;  // where the current request stands
  uint64_t mixed;            // frames mixed since the start
  int32_t stop_seen;         // the engine has found the song stopped
  uint64_t tail_start;       // frame at the end of the mix call in which the stop was found
  uint32_t window_left;      // frames left in the current tail second
  int32_t window_peak;       // largest magnitude in the current tail second
  int32_t tail_seconds;      // tail seconds completed
  int64_t tail_end;          // frame at which the tail ends, -1 until found
  int32_t tail_gain_step;    // gain step the tail has been judged at, or MIXED_GAIN_STEPS
  uint32_t tail_mixing;      // the player's mixing_changes when the stop was found
  KV3TickMark carry;         // the tick playing at the end of the last mix call
};

// A checkpoint's bytes, in its chain in this order: the reach of every channel's echo (int32_t,
// NO_ECHO without one), the arena's used part, then for each channel with an echo the last
// `reach` frames its ring holds, oldest first. The rest of a ring is not kept: from the
// checkpoint on, an echo whose delay stays within its reach reads only frames kept or frames
// written after it, and a checkpoint after which an echo reaches further back within the
// ring's length is dropped.
struct Checkpoint {
  uint64_t request;          // request at whose start it was taken
  uint32_t first_chunk;      // first chunk of its chain, START_CHUNK for the song's start
  KV3PoolState pool;         // the pool's counters
  PlayState play;            // the player's counters
};

// A run of bytes a checkpoint copies, or restores.
struct Piece {
  unsigned char* bytes;      // in the pool or the player
  std::size_t count;         // bytes
};

// Where a walk along a chain stands.
struct ChainCursor {
  uint32_t chunk;            // chunk read or written next
  std::size_t done;          // bytes of it done, below CHUNK_BYTES
};

}  // namespace

struct kvt_player {
  const KV3Module* module;          // the module played; not owned
  const KV3RowIndex* rows;          // its rows' position effects; not owned
  kvt_player_config config;         // the settings, as changed while playing
  KV3Pool* pool;                    // the engine's arena and buffers; owned
  KV3Engine* engine;                // lives in the pool; owned
  const KV3Kernels* kernels;        // the mixing loops' forms, chosen at creation
  int32_t length_known;             // nonzero once the song's end has been scanned
  KV3SongLength length;             // how the song ends (scanner), once length_known
  uint64_t limit;                   // frames of 4 hours at the player's rate: no output past it
  int64_t finish_pass;              // loops turned down behind the frame: the pass whose loop
                                    // point starts the fade instead of config.loops; -1 none
  Frame16* buffer;                  // the last mix call's frames
  uint32_t buffer_capacity;         // frames, min(request, KV3_MIX_CALL_FRAMES)
  uint64_t buffer_start;            // frame of buffer[0]
  uint32_t buffer_frames;           // frames in the buffer
  int32_t buffer_gain_step;         // the gain step the buffer was mixed at
  uint32_t mixing_changes;          // mute or separation changes so far (wraps)
  uint32_t buffer_mixing;           // mixing_changes when the buffer was mixed
  uint32_t muted[MUTE_WORDS];       // bit c % 32 of word c / 32: channel c is muted
  KV3TickLog log;                   // ticks of the last mix call
  uint64_t frame;                   // next frame delivered
  PlayState play;                   // counters of the mixing so far
  uint64_t* recurrences;            // frames of the loop-start state's first recurrences (LOOP only)
  KV3SongScan* recurrence_scans;    // the scanner just past each of them
  std::size_t recurrences_known;    // entries filled, 1..RECURRENCE_CAPACITY, all before limit
  std::size_t cycle_start;          // first recurrence of the repeating run of pass lengths
  std::size_t cycle_passes;         // passes in that run; 0: none, every later one is at or
                                    // past the limit
  unsigned char* storage;           // chunk_capacity chunks of CHUNK_BYTES
  uint32_t chunk_capacity;          // chunks in storage
  uint32_t* chunk_next;             // the chunk after each in its chain, NO_CHUNK last
  uint32_t* free_chunks;            // stack of unused chunks
  uint32_t free_chunk_count;        // entries on that stack
  std::size_t whole_bytes;          // a checkpoint's bytes when it keeps every ring whole
  Checkpoint* checkpoints;          // checkpoint_count entries ordered by request
  std::size_t checkpoint_capacity;  // entries besides the song's start, up to MAX_CHECKPOINTS
  std::size_t checkpoint_count;     // checkpoints kept
  uint64_t checkpoint_interval;     // requests between checkpoints; doubles when storage is full
  int32_t* reach;                   // per channel: ring frames the newest checkpoint keeps,
                                    // NO_ECHO without echo
  int32_t* restored_reach;          // per channel: the same, read back by a restore
  Piece* pieces;                    // what the newest checkpoint copies, piece_count entries
  std::size_t piece_count;          // 2 + up to 2 per channel
  int32_t copying;                  // nonzero while the newest checkpoint is copied
  std::size_t copy_piece;           // piece copied next
  std::size_t copy_piece_done;      // bytes of it copied
  std::size_t copy_left;            // bytes of the checkpoint still to copy
  ChainCursor copy_at;              // where they go
  uint64_t copy_deadline;           // frame delivered by which the copy is done: mixing past it
                                    // would overwrite ring frames it keeps
  uint32_t* renewals_at;            // per channel: its echo's renewals when the newest was taken
  int32_t watching;                 // nonzero while the echoes after the newest checkpoint
                                    // are watched for reads beyond what it keeps
  uint64_t watch_until;             // frame mixed at which the watch ends: no ring is longer
};

namespace {

bool config_valid(const kvt_player_config& c) {
  return c.rate >= KVT_RATE_MIN && c.rate <= KVT_RATE_MAX && c.gain_step >= KVT_GAIN_STEP_MIN &&
         c.gain_step <= KVT_GAIN_STEP_MAX && c.request_frames >= KVT_REQUEST_FRAMES_MIN &&
         c.request_frames <= KVT_REQUEST_FRAMES_MAX && c.loops >= KVT_LOOPS_FOREVER &&
         c.loops <= KVT_LOOPS_MAX && c.fade_ms <= KVT_FADE_MS_MAX && c.separation >= 0 &&
         c.separation <= KVT_SEPARATION_MAX;
}

bool is_muted(const kvt_player* p, int channel) {
  return (p->muted[channel / 32] >> (channel % 32) & 1u) != 0;
}

// The mutes and the separation into the engine: after a change, and after a checkpoint (taken
// with the settings of its time) is restored.
void apply_mixing(kvt_player* p) {
  for (uint16_t channel = 0; channel < p->module->num_channels; ++channel) {
    p->engine->channels[channel].muted = is_muted(p, channel) ? 1 : 0;
  }
  KV3_SetSeparation(p->engine, p->config.separation);
}

// A change of what the mix adds up, applied from the next mix call.
void mixing_changed(kvt_player* p) {
  apply_mixing(p);
  p->mixing_changes += 1;
}

uint64_t fade_frames(const kvt_player* p) {
  return uint64_t{p->config.fade_ms} * p->config.rate / 1000;
}

// Scanners just past two recurrences that will go on alike: only the frame clock may differ.
bool same_future(KV3SongScan a, const KV3SongScan& b) {
  a.frame = b.frame;
  return a == b;
}

// Scans the recurrences of the loop-start state up to the limit, until the scanner just past
// one equals that of an earlier one: the passes from there on repeat, and the cycle is noted
// instead. Bounded by the limit and by RECURRENCE_CAPACITY passes.
void know_recurrences(kvt_player* p) {
  while (p->recurrences_known < RECURRENCE_CAPACITY) {
    const std::size_t next = p->recurrences_known;
    KV3SongScan scan = p->recurrence_scans[next - 1];
    const uint64_t frame = KV3_ScanToState(&scan, p->length.loop_state, p->limit, p->rows);
    if (frame >= p->limit) return;
    p->recurrences[next] = frame;
    p->recurrence_scans[next] = scan;
    p->recurrences_known = next + 1;
    for (std::size_t earlier = 0; earlier < next; ++earlier) {
      if (same_future(p->recurrence_scans[earlier], scan)) {
        p->cycle_start = earlier;
        p->cycle_passes = next - earlier;
        return;
      }
    }
  }
}

// The frame of the k-th recurrence of the loop-start state (k = 0: the loop point), or
// UINT64_MAX when it lies at or past the limit. Arithmetic only: the scan was done before.
uint64_t recurrence(const kvt_player* p, uint64_t k) {
  if (k < p->recurrences_known) return p->recurrences[k];
  if (p->cycle_passes == 0) return UINT64_MAX;
  const uint64_t first = p->cycle_start;
  const uint64_t passes = p->cycle_passes;
  const uint64_t cycle_frames = p->recurrences[first + passes] - p->recurrences[first];
  const uint64_t laps = (k - first) / passes;
  const uint64_t base = p->recurrences[first + (k - first) % passes];
  if (laps > (p->limit - base) / cycle_frames) return UINT64_MAX;
  const uint64_t frame = base + laps * cycle_frames;
  return frame < p->limit ? frame : UINT64_MAX;
}

// Recurrences at or before `frame`: the loop passes completed when it is heard.
uint64_t recurrences_until(const kvt_player* p, uint64_t frame) {
  if (p->length_known == 0 || p->length.kind != KV3SongEnd::LOOP || recurrence(p, 0) > frame) return 0;
  uint64_t below = 0;   // recurrence(below) <= frame
  uint64_t above = 1;   // doubles until recurrence(above) > frame; a pass is at least a frame
  while (recurrence(p, above) <= frame) {
    below = above;
    above *= 2;
  }
  while (above - below > 1) {
    const uint64_t middle = below + (above - below) / 2;
    if (recurrence(p, middle) <= frame) {
      below = middle;
    } else {
      above = middle;
    }
  }
  return below + 1;
}

// The frame at which a looping song's fade starts with the current settings, or UINT64_MAX
// (the 4-hour limit comes first, or the song does not loop or loops for ever).
uint64_t fade_start(const kvt_player* p) {
  if (p->config.loops < 0 || p->length_known == 0 || p->length.kind != KV3SongEnd::LOOP) return UINT64_MAX;
  const int64_t pass = p->finish_pass >= 0 ? p->finish_pass : p->config.loops;
  return recurrence(p, static_cast<uint64_t>(pass));
}

// The frame at which the output ends with the current settings, or -1 when not known.
int64_t end_frame(const kvt_player* p) {
  if (p->config.loops < 0) return -1;
  uint64_t end = p->limit;
  switch (p->length.kind) {
    case KV3SongEnd::STOP:
      if (p->play.tail_end < 0) return -1;
      end = static_cast<uint64_t>(p->play.tail_end);
      break;
    case KV3SongEnd::LOOP: {
      const uint64_t start = fade_start(p);
      if (start != UINT64_MAX) end = start + fade_frames(p);
      break;
    }
    case KV3SongEnd::UNKNOWN:
      break;
  }
  return static_cast<int64_t>(end < p->limit ? end : p->limit);
}

// The echo node of a channel's chain, or null.
DspNode* echo_of(KV3Channel& channel) {
  if (channel.echo_kind <= 0) return nullptr;
  for (DspNode* node = dsp_list_first(&channel.fx_chain); node->succ != nullptr; node = node->succ) {
    if (node->node_type == DSPTYPE_ECHO) return node;
  }
  return nullptr;
}

// The last `reach` frames of a ring, oldest first, as one or two pieces; returns the count.
std::size_t window_pieces(const DspEchoRing& r, int32_t reach, Piece* out) {
  auto* ring = reinterpret_cast<unsigned char*>(r.ring);
  const auto frame_bytes = [](int32_t frames) { return static_cast<std::size_t>(frames) * sizeof(Frame16); };
  if (reach == 0) return 0;
  if (reach <= r.write_pos) {
    out[0] = Piece{ring + frame_bytes(r.write_pos - reach), frame_bytes(reach)};
    return 1;
  }
  const int32_t older = reach - r.write_pos;  // frames at the ring's end
  out[0] = Piece{ring + frame_bytes(r.ring_frames - older), frame_bytes(older)};
  if (r.write_pos == 0) return 1;
  out[1] = Piece{ring, frame_bytes(r.write_pos)};
  return 2;
}

uint32_t chunks_for(std::size_t bytes) {
  return static_cast<uint32_t>((bytes + CHUNK_BYTES - 1) / CHUNK_BYTES);
}

void release_chain(kvt_player* p, uint32_t chunk) {
  if (chunk == START_CHUNK) return;
  while (chunk != NO_CHUNK) {
    p->free_chunks[p->free_chunk_count++] = chunk;
    chunk = p->chunk_next[chunk];
  }
}

// Copies `count` bytes between `bytes` and the chain at `at`: onto it, or off it.
void walk_chain(kvt_player* p, ChainCursor* at, unsigned char* bytes, std::size_t count, bool onto) {
  while (count != 0) {
    std::size_t n = CHUNK_BYTES - at->done;
    if (n > count) n = count;
    unsigned char* chunk = p->storage + std::size_t{at->chunk} * CHUNK_BYTES + at->done;
    if (onto) {
      std::memcpy(chunk, bytes, n);
    } else {
      std::memcpy(bytes, chunk, n);
    }
    bytes += n;
    count -= n;
    at->done += n;
    if (at->done == CHUNK_BYTES) {
      at->chunk = p->chunk_next[at->chunk];
      at->done = 0;
    }
  }
}

// Copies `bytes` more of the newest checkpoint.
void copy_checkpoint(kvt_player* p, std::size_t bytes) {
  if (bytes > p->copy_left) bytes = p->copy_left;
  p->copy_left -= bytes;
  while (bytes != 0) {
    const Piece& piece = p->pieces[p->copy_piece];
    std::size_t n = piece.count - p->copy_piece_done;
    if (n > bytes) n = bytes;
    walk_chain(p, &p->copy_at, piece.bytes + p->copy_piece_done, n, true);
    bytes -= n;
    p->copy_piece_done += n;
    if (p->copy_piece_done == piece.count) {
      p->copy_piece += 1;
      p->copy_piece_done = 0;
    }
  }
  if (p->copy_left == 0) p->copying = 0;
}

// Bytes of the newest checkpoint's reach and arena still to copy.
std::size_t arena_left(const kvt_player* p) {
  std::size_t left = 0;
  for (std::size_t i = p->copy_piece; i < 2; ++i) left += p->pieces[i].count;
  return p->copy_piece < 2 ? left - p->copy_piece_done : 0;
}

// Drops the newest checkpoint.
void drop_newest(kvt_player* p) {
  release_chain(p, p->checkpoints[--p->checkpoint_count].first_chunk);
  p->copying = 0;
  p->watching = 0;
}

// Keeps every other checkpoint, and takes them half as often from now on.
void thin_checkpoints(kvt_player* p) {
  p->checkpoint_interval *= 2;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < p->checkpoint_count; ++i) {
    if (p->checkpoints[i].request % p->checkpoint_interval == 0) {
      p->checkpoints[kept++] = p->checkpoints[i];
    } else {
      release_chain(p, p->checkpoints[i].first_chunk);
    }
  }
  p->checkpoint_count = kept;
}

// A checkpoint of the state at the end of the last mix call, the start of the next request. It
// is copied while the frames mixed ahead are delivered (the pool does not change until the next
// mix call), in shares of their count: a render call copies no more of it than its frames are
// of the buffer. Then it is watched until no echo can read back to before it.
void begin_checkpoint(kvt_player* p) {
  // A released ring holds its free-list link, which a checkpoint does not keep.
  if (p->pool->state.free_ring != nullptr) return;
  KV3Engine* e = p->engine;
  const uint16_t channels = p->module->num_channels;
  std::size_t pieces = 2;
  std::size_t bytes = std::size_t{channels} * sizeof(int32_t) + p->pool->state.arena_used;
  // A ring is written one slot per frame mixed at most, so its last `reach` frames stay as
  // they are for ring_frames - reach frames: the copy of the rings may take that long.
  uint64_t unchanged = UINT64_MAX;
  for (uint16_t c = 0; c < channels; ++c) {
    DspNode* echo = echo_of(e->channels[c]);
    if (echo == nullptr) {
      p->reach[c] = NO_ECHO;
      continue;
    }
    const DspEchoRing ring = dsp_echo_ring(echo);
    p->reach[c] = ring.reach_frames;
    p->renewals_at[c] = ring.renewals;
    const auto kept = static_cast<uint64_t>(ring.ring_frames - ring.reach_frames);
    if (kept < unchanged) unchanged = kept;
    const std::size_t added = window_pieces(ring, ring.reach_frames, p->pieces + pieces);
    for (std::size_t i = 0; i < added; ++i) bytes += p->pieces[pieces + i].count;
    pieces += added;
  }
  const uint32_t needed = chunks_for(bytes);
  if (needed > p->chunk_capacity) return;
  while (p->checkpoint_count == p->checkpoint_capacity + 1 || p->free_chunk_count < needed) {
    thin_checkpoints(p);
    if (p->play.requests_started % p->checkpoint_interval != 0) return;
  }
  p->pieces[0] = Piece{reinterpret_cast<unsigned char*>(p->reach), std::size_t{channels} * sizeof(int32_t)};
  p->pieces[1] = Piece{p->pool->arena, p->pool->state.arena_used};
  p->piece_count = pieces;
  // The chain is linked now; the copy follows it.
  uint32_t first = NO_CHUNK;
  for (uint32_t i = 0; i < needed; ++i) {
    const uint32_t chunk = p->free_chunks[--p->free_chunk_count];
    p->chunk_next[chunk] = first;
    first = chunk;
  }
  // From here the reach of each echo counts anew, for the watch and the next checkpoint.
  for (uint16_t c = 0; c < channels; ++c) {
    if (p->reach[c] != NO_ECHO) dsp_echo_restart_reach(echo_of(e->channels[c]));
  }
  Checkpoint& c = p->checkpoints[p->checkpoint_count++];
  c.request = p->play.requests_started;
  c.first_chunk = first;
  c.pool = p->pool->state;
  c.play = p->play;
  // The tick playing at the end of the call just made; a restored player has no log of it.
  if (p->log.count != 0) c.play.carry = p->log.marks[p->log.count - 1];
  p->copying = bytes != 0 ? 1 : 0;
  p->copy_piece = 0;
  p->copy_piece_done = 0;
  p->copy_left = bytes;
  p->copy_at = ChainCursor{first, 0};
  // The last mix call before the deadline ends no later than `unchanged` frames from here.
  p->copy_deadline = p->play.mixed;
  if (unchanged != UINT64_MAX && unchanged > p->buffer_capacity) p->copy_deadline += unchanged - p->buffer_capacity;
  // A ring is shorter than the rate's frames: after a second no echo reads back past here.
  p->watching = 1;
  p->watch_until = p->play.mixed + p->config.rate;
}

// After a mix call: drops the newest checkpoint when an echo has read further back than it
// keeps.
void watch_checkpoint(kvt_player* p) {
  if (p->watching == 0) return;
  for (uint16_t c = 0; c < p->module->num_channels; ++c) {
    if (p->reach[c] == NO_ECHO) continue;
    DspNode* echo = echo_of(p->engine->channels[c]);
    if (echo == nullptr) continue;
    const DspEchoRing ring = dsp_echo_ring(echo);
    // A ring renewed while it is copied has been written over from its start.
    if (ring.reach_frames > p->reach[c] || (p->copying != 0 && ring.renewals != p->renewals_at[c])) {
      drop_newest(p);
      return;
    }
  }
  if (p->play.mixed >= p->watch_until) p->watching = 0;
}

// Drops the newest checkpoint while it is copied (the pool is about to change) or watched
// (what is played next may not be what follows it).
void abandon_pending(kvt_player* p) {
  if (p->copying != 0 || p->watching != 0) drop_newest(p);
}

// Makes the engine at the start of the song in the emptied pool: nothing outside the pool is
// allocated, and the engine lies where it lay before.
bool start_engine(kvt_player* p) {
  p->engine = KV3_NewEngineWith(p->module, p->config.rate, p->buffer_capacity, &p->pool->allocator,
                                p->kernels);
  if (p->engine == nullptr) return false;
  KV3_StartSong(p->engine, p->config.song);
  KV3_SetVolume(p->engine, p->config.gain_step);
  KV3_SetSeparation(p->engine, p->config.separation);
  p->engine->tick_log = &p->log;
  return true;
}

// Whether the tail accounting of `s` is what a player created with the current gain, mutes and
// separation would hold: the engine's state does not depend on them, only the tail judged on
// its output.
bool judged_at_current_mixing(const kvt_player* p, const PlayState& s) {
  return s.stop_seen == 0 ||
         (s.tail_gain_step == p->config.gain_step && s.tail_mixing == p->mixing_changes);
}

void restore_checkpoint(kvt_player* p, const Checkpoint& c) {
  if (c.first_chunk == START_CHUNK) {
    kv3::pool_reset(p->pool);
    start_engine(p);  // cannot fail: the pool held this engine before
  } else {
    const uint16_t channels = p->module->num_channels;
    ChainCursor at{c.first_chunk, 0};
    walk_chain(p, &at, reinterpret_cast<unsigned char*>(p->restored_reach), std::size_t{channels} * sizeof(int32_t), false);
    walk_chain(p, &at, p->pool->arena, c.pool.arena_used, false);
    p->pool->state = c.pool;
    // The rings' blocks, with the sizes before them, lie where they lay: rings are only made
    // anew at the same addresses, and kept until the engine goes.
    for (uint16_t channel = 0; channel < channels; ++channel) {
      if (p->restored_reach[channel] == NO_ECHO) continue;
      Piece window[2];
      const std::size_t count =
          window_pieces(dsp_echo_ring(echo_of(p->engine->channels[channel])), p->restored_reach[channel], window);
      for (std::size_t i = 0; i < count; ++i) walk_chain(p, &at, window[i].bytes, window[i].count, false);
    }
  }
  p->play = c.play;
  // The master gain, mutes and separation set since then apply to everything rendered from here.
  KV3_SetVolume(p->engine, p->config.gain_step);
  apply_mixing(p);
  p->buffer_start = p->play.mixed;
  p->buffer_frames = 0;
  p->log.count = 0;
  p->frame = p->play.mixed;
}

// The tail after a stop, judged on the frames of one mix call as they come.
void watch_tail(kvt_player* p) {
  PlayState& s = p->play;
  if (s.stop_seen == 0 || s.tail_end >= 0) return;
  uint64_t first = s.tail_start > p->buffer_start ? s.tail_start - p->buffer_start : 0;
  for (uint64_t i = first; i < p->buffer_frames; ++i) {
    const int32_t left = p->buffer[i].left < 0 ? -p->buffer[i].left : p->buffer[i].left;
    const int32_t right = p->buffer[i].right < 0 ? -p->buffer[i].right : p->buffer[i].right;
    if (left > s.window_peak) s.window_peak = left;
    if (right > s.window_peak) s.window_peak = right;
    if (--s.window_left != 0) continue;
    ++s.tail_seconds;
    if (s.window_peak <= TAIL_QUIET_PEAK || s.tail_seconds == TAIL_MAX_SECONDS) {
      s.tail_end = static_cast<int64_t>(p->buffer_start + i + 1);
      return;
    }
    s.window_left = p->config.rate;
    s.window_peak = 0;
  }
}

// Mixes the next call of the current request (starting a request first, and taking a
// checkpoint after it when it ends one on the grid).
void mix_next(kvt_player* p) {
  PlayState& s = p->play;
  // The arena changes with this call; the rings' frames kept only from the deadline on.
  if (p->copying != 0) copy_checkpoint(p, p->play.mixed >= p->copy_deadline ? SIZE_MAX : arena_left(p));
  if (p->log.count != 0) s.carry = p->log.marks[p->log.count - 1];
  p->log.count = 0;
  if (s.request.left == 0) {
    KV3_StartRequest(&s.request, p->config.request_frames);
    s.requests_started += 1;
  }
  const KV3MixCall call = KV3_MixNext(p->engine, &s.request, p->buffer);
  p->buffer_start = s.mixed;
  p->buffer_frames = call.frames;
  s.mixed += call.frames;
  p->buffer_gain_step = p->config.gain_step;
  p->buffer_mixing = p->mixing_changes;
  if (call.stopped != 0) {
    s.stop_seen = 1;
    s.tail_start = s.mixed;
    s.tail_gain_step = p->config.gain_step;
    s.tail_mixing = p->mixing_changes;
  }
  watch_tail(p);
  watch_checkpoint(p);
  if (s.request.left == 0 && s.requests_started % p->checkpoint_interval == 0 &&
      p->checkpoints[p->checkpoint_count - 1].request < s.requests_started) {
    begin_checkpoint(p);
  }
}

// A fade out: frame f of [start, start + frames) has each value v replaced by
// v x (frames - (f - start)) / frames; the output ends at start + frames.
struct Fade {
  uint64_t start;   // first faded frame, UINT64_MAX: none
  uint64_t frames;  // its length
};

// The fade of the output with the current settings: after a looping song's last pass, or
// over the last tenth of a second of a tail that reaches its 10 s.
Fade fade_of(const kvt_player* p) {
  const uint64_t start = fade_start(p);
  if (start != UINT64_MAX) return Fade{start, fade_frames(p)};
  const PlayState& s = p->play;
  if (p->config.loops < 0 || p->length.kind != KV3SongEnd::STOP || s.stop_seen == 0) {
    return Fade{UINT64_MAX, 0};
  }
  // Frames of the last tail second are delivered only once the nine before it were heard
  // without a quiet one: the tail reaches its limit then, whatever the last second holds.
  const uint64_t frames = p->config.rate / TAIL_FADE_DIVISOR;
  const uint64_t limit = s.tail_start + uint64_t{TAIL_MAX_SECONDS} * p->config.rate;
  return Fade{limit - frames, frames};
}

// Copies frames [frame, frame + count) of the buffer to out with the fade applied.
void deliver(kvt_player* p, int16_t* out, uint32_t count) {
  const Frame16* from = p->buffer + (p->frame - p->buffer_start);
  const Fade fade = fade_of(p);
  // Frames before the fade go out as they are, in one copy.
  uint32_t unfaded = count;
  if (fade.start < p->frame + count) {
    unfaded = fade.start > p->frame ? static_cast<uint32_t>(fade.start - p->frame) : 0;
  }
  std::memcpy(out, from, std::size_t{unfaded} * sizeof(Frame16));
  const auto whole = static_cast<int64_t>(fade.frames);
  for (uint32_t i = unfaded; i < count; ++i) {
    const uint64_t f = p->frame + i;
    const auto remaining = static_cast<int64_t>(fade.frames - (f - fade.start));
    out[2 * i] = static_cast<int16_t>(from[i].left * remaining / whole);
    out[2 * i + 1] = static_cast<int16_t>(from[i].right * remaining / whole);
  }
}

// Renders (or, with out null, skips) up to `frames` frames.
uint64_t advance(kvt_player* p, int16_t* out, uint64_t frames) {
  uint64_t done = 0;
  while (done < frames) {
    const int64_t end = end_frame(p);
    if (end >= 0 && p->frame >= static_cast<uint64_t>(end)) break;
    const uint64_t buffered_end = p->buffer_start + p->buffer_frames;
    if (p->frame >= buffered_end) {
      mix_next(p);
      continue;
    }
    uint64_t n = buffered_end - p->frame;
    if (n > frames - done) n = frames - done;
    if (end >= 0 && n > static_cast<uint64_t>(end) - p->frame) n = static_cast<uint64_t>(end) - p->frame;
    if (out != nullptr) deliver(p, out + 2 * done, static_cast<uint32_t>(n));
    if (p->copying != 0) {
      // This call's shares, rounded up: of the arena, all of it with the buffer's last frame;
      // of the rings, all of them with the deadline's.
      const uint64_t left = buffered_end - p->frame;
      const uint64_t until = (p->copy_deadline > buffered_end ? p->copy_deadline : buffered_end) - p->frame;
      const std::size_t arena = arena_left(p);
      const uint64_t rings = p->copy_left - arena;
      copy_checkpoint(p, static_cast<std::size_t>((uint64_t{arena} * n + left - 1) / left + (rings * n + until - 1) / until));
    }
    p->frame += n;
    done += n;
  }
  return done;
}

// Scans the song's end, once: the stop or the loop and every recurrence of it within the
// limit. False when memory for it runs out.
bool know_length(kvt_player* p) {
  if (p->length_known != 0) return true;
  if (!KV3_FindSongLength(p->module, p->config.song, p->config.rate, p->limit, &p->length, p->rows)) return false;
  if (p->length.kind == KV3SongEnd::LOOP) {
    p->recurrences = static_cast<uint64_t*>(std::calloc(RECURRENCE_CAPACITY, sizeof(uint64_t)));
    p->recurrence_scans =
        static_cast<KV3SongScan*>(std::calloc(RECURRENCE_CAPACITY, sizeof(KV3SongScan)));
    if (p->recurrences == nullptr || p->recurrence_scans == nullptr) {
      std::free(p->recurrences);
      std::free(p->recurrence_scans);
      p->recurrences = nullptr;
      p->recurrence_scans = nullptr;
      return false;
    }
    p->recurrences[0] = p->length.frames;
    p->recurrence_scans[0] = p->length.after_loop;
    p->recurrences_known = 1;
    know_recurrences(p);
  }
  p->length_known = 1;
  return true;
}

void release(kvt_player* p) {
  if (p == nullptr) return;
  KV3_DisposeEngine(p->engine);
  kv3::pool_free(p->pool);
  std::free(p->buffer);
  std::free(p->log.marks);
  std::free(p->recurrences);
  std::free(p->recurrence_scans);
  std::free(p->storage);
  std::free(p->chunk_next);
  std::free(p->free_chunks);
  std::free(p->checkpoints);
  std::free(p->reach);
  std::free(p->restored_reach);
  std::free(p->renewals_at);
  std::free(p->pieces);
  std::free(p);
}

// Checkpoint storage of `chunks` chunks, in one reservation: memory that refuses it fails the
// player rather than giving it less. Its pages are touched only as checkpoints fill them.
bool reserve_checkpoints(kvt_player* p, uint32_t chunks) {
  const uint16_t channels = p->module->num_channels;
  p->checkpoint_capacity = chunks < MAX_CHECKPOINTS ? chunks : MAX_CHECKPOINTS;
  // One more of each than used: a room of no chunks still gets blocks to free.
  p->storage = static_cast<unsigned char*>(std::malloc((std::size_t{chunks} + 1) * CHUNK_BYTES));
  p->chunk_next = static_cast<uint32_t*>(std::calloc(std::size_t{chunks} + 1, sizeof(uint32_t)));
  p->free_chunks = static_cast<uint32_t*>(std::calloc(std::size_t{chunks} + 1, sizeof(uint32_t)));
  p->checkpoints = static_cast<Checkpoint*>(std::calloc(p->checkpoint_capacity + 1, sizeof(Checkpoint)));
  p->reach = static_cast<int32_t*>(std::calloc(channels, sizeof(int32_t)));
  p->restored_reach = static_cast<int32_t*>(std::calloc(channels, sizeof(int32_t)));
  p->renewals_at = static_cast<uint32_t*>(std::calloc(channels, sizeof(uint32_t)));
  p->pieces = static_cast<Piece*>(std::calloc(2 + std::size_t{2} * channels, sizeof(Piece)));
  if (p->storage == nullptr || p->chunk_next == nullptr || p->free_chunks == nullptr ||
      p->checkpoints == nullptr || p->reach == nullptr || p->restored_reach == nullptr ||
      p->renewals_at == nullptr || p->pieces == nullptr) {
    return false;
  }
  p->chunk_capacity = chunks;
  for (uint32_t i = 0; i < chunks; ++i) p->free_chunks[i] = chunks - 1 - i;
  p->free_chunk_count = chunks;
  return true;
}

// Checkpoint chunks for the budget, and no more than a song of known end takes at one a second
// keeping every ring whole.
uint32_t checkpoint_chunks(const kvt_player* p) {
  const kvt_player_config& c = p->config;
  const uint64_t whole = chunks_for(p->whole_bytes);
  uint64_t chunks = c.checkpoint_bytes / CHUNK_BYTES;
  if (c.loops >= 0 && p->length.kind != KV3SongEnd::UNKNOWN) {
    // The end, or for a stopping song its latest: the stop, a mix call and 10 s of tail.
    int64_t end = end_frame(p);
    if (end < 0) end = static_cast<int64_t>(p->length.frames + KV3_MIX_CALL_FRAMES + uint64_t{TAIL_MAX_SECONDS} * c.rate);
    const uint64_t frames_apart = p->checkpoint_interval * c.request_frames;
    const uint64_t needed = static_cast<uint64_t>(end) / frames_apart + 1;
    if (needed < MAX_CHECKPOINTS && needed * whole < chunks) chunks = needed * whole;
  }
  if (chunks > START_CHUNK - 1) chunks = START_CHUNK - 1;
  return static_cast<uint32_t>(chunks);
}

kvt_error build(kvt_player* p) {
  const kvt_player_config& c = p->config;
  p->limit = KV3_SongLengthLimit(c.rate);
  // A player that plays for ever needs no end until its loops are set.
  if (c.loops >= 0 && !know_length(p)) return KVT_ERROR_MEMORY;

  p->buffer_capacity = c.request_frames < KV3_MIX_CALL_FRAMES ? c.request_frames : KV3_MIX_CALL_FRAMES;
  KV3PoolSizes sizes{};
  if (!kv3::pool_size_for_engine(p->module, c.rate, p->buffer_capacity, &sizes)) return KVT_ERROR_MEMORY;
  p->pool = kv3::pool_new(sizes);
  if (p->pool == nullptr) return KVT_ERROR_MEMORY;
  if (!start_engine(p)) return KVT_ERROR_MEMORY;

  p->buffer = static_cast<Frame16*>(std::calloc(p->buffer_capacity, sizeof(Frame16)));
  // Ticks are at least 5 x rate / 510 frames long (tempo 255).
  const uint32_t shortest_tick = 5 * c.rate / 510;
  p->log.capacity = p->buffer_capacity / shortest_tick + 2;
  p->log.marks = static_cast<KV3TickMark*>(std::calloc(p->log.capacity, sizeof(KV3TickMark)));
  if (p->buffer == nullptr || p->log.marks == nullptr) return KVT_ERROR_MEMORY;

  p->finish_pass = -1;
  p->play.tail_end = -1;
  p->play.window_left = c.rate;
  p->play.carry = KV3TickMark{0, 0, 0, p->engine->row_state, 0};

  // About one checkpoint a second to begin with; the song's start is one that costs nothing.
  p->checkpoint_interval = (c.rate + c.request_frames - 1) / c.request_frames;
  p->whole_bytes = std::size_t{p->module->num_channels} * sizeof(int32_t) + sizes.arena_bytes + sizes.ring_bytes;
  if (!reserve_checkpoints(p, checkpoint_chunks(p))) return KVT_ERROR_MEMORY;
  p->checkpoints[0] = Checkpoint{0, START_CHUNK, p->pool->state, p->play};
  p->checkpoint_count = 1;
  return KVT_OK;
}

kvt_error check_player(const kvt_player* p) { return p == nullptr ? KVT_ERROR_ARGUMENT : KVT_OK; }

// A player of a checked config. A KORVATUNE_SIMD that names no form this processor runs is
// passed over for the fastest form (kvt_simd_form names the one taken).
kvt_error create(const KV3Module* module, const KV3RowIndex* rows, const kvt_player_config& c,
                 kvt_player** player) {
  if (c.song < 0 || c.song >= module->num_songs) return KVT_ERROR_SONG;
  auto* p = static_cast<kvt_player*>(std::calloc(1, sizeof(kvt_player)));
  if (p == nullptr) return KVT_ERROR_MEMORY;
  kv3::kernels_from_environment(&p->kernels);
  p->module = module;
  p->rows = rows;
  p->config = c;
  const kvt_error error = build(p);
  if (error != KVT_OK) {
    release(p);
    return error;
  }
  *player = p;
  return KVT_OK;
}

}  // namespace

void kvt_player_config_init(kvt_player_config* config) {
  if (config == nullptr) return;
  *config = kvt_player_config{};
  config->struct_size = sizeof(kvt_player_config);
  config->song = 0;
  config->rate = KVT_RATE_DEFAULT;
  config->gain_step = KVT_GAIN_STEP_DEFAULT;
  config->request_frames = KVT_REQUEST_FRAMES_DEFAULT;
  config->loops = 0;
  config->fade_ms = KVT_FADE_MS_DEFAULT;
  config->checkpoint_bytes = DEFAULT_CHECKPOINT_BYTES;
  config->separation = KVT_SEPARATION_DEFAULT;
}

kvt_error kvt_player_new(const kvt_module* module, const kvt_player_config* config,
                         kvt_player** player) {
  if (player == nullptr) return KVT_ERROR_ARGUMENT;
  *player = nullptr;
  if (module == nullptr || module->module == nullptr) return KVT_ERROR_ARGUMENT;
  kvt_player_config c;
  kvt_player_config_init(&c);
  if (config != nullptr) {
    // The fields the caller's struct has; the rest keep their defaults.
    if (config->struct_size < CONFIG_SIZE_1_0) return KVT_ERROR_ARGUMENT;
    const std::size_t known = config->struct_size < sizeof c ? config->struct_size : sizeof c;
    std::memcpy(&c, config, known);
    c.struct_size = sizeof c;
  }
  if (!config_valid(c)) return KVT_ERROR_ARGUMENT;
  return create(module->module, module->rows, c, player);
}

void kvt_player_free(kvt_player* player) { release(player); }

const char* kvt_simd_form(void) {
  const KV3Kernels* kernels = nullptr;
  kv3::kernels_from_environment(&kernels);
  return kernels->name;
}

int64_t kvt_player_render_s16(kvt_player* player, int16_t* out, int64_t frames) {
  if (player == nullptr || frames < 0 || (out == nullptr && frames != 0)) return -KVT_ERROR_ARGUMENT;
  if (frames == 0) return 0;
  return static_cast<int64_t>(advance(player, out, static_cast<uint64_t>(frames)));
}

int64_t kvt_player_render_float(kvt_player* player, float* out, int64_t frames) {
  if (player == nullptr || frames < 0 || (out == nullptr && frames != 0)) return -KVT_ERROR_ARGUMENT;
  int64_t done = 0;
  int16_t chunk[2 * FLOAT_CHUNK_FRAMES];
  while (done < frames) {
    const int64_t want = frames - done < FLOAT_CHUNK_FRAMES ? frames - done : FLOAT_CHUNK_FRAMES;
    const auto got = static_cast<int64_t>(advance(player, chunk, static_cast<uint64_t>(want)));
    for (int64_t i = 0; i < 2 * got; ++i) out[2 * done + i] = static_cast<float>(chunk[i]) / 32768.0f;
    done += got;
    if (got < want) break;
  }
  return done;
}

kvt_error kvt_player_seek(kvt_player* player, uint64_t frame) {
  if (check_player(player) != KVT_OK) return KVT_ERROR_ARGUMENT;
  kvt_player* p = player;
  // Targets past the end are the end; past 4 hours, without an end, they are refused.
  const int64_t end = end_frame(p);
  if (end < 0 && p->config.loops < 0 && frame > p->limit) return KVT_ERROR_ARGUMENT;
  if (end >= 0 && frame >= static_cast<uint64_t>(end)) {
    frame = static_cast<uint64_t>(end);
    // Nothing is delivered from the end on: the frames up to it are mixed only if the end
    // moves later again (advance catches up then).
    if (frame >= p->frame && judged_at_current_mixing(p, p->play)) {
      p->frame = frame;
      return KVT_OK;
    }
  }
  // The nearest usable checkpoint at or before the target, unless going on from here is
  // shorter and gives the same frames. One still copied or watched is not usable.
  const Checkpoint* best = nullptr;
  const std::size_t usable = p->checkpoint_count - (p->copying != 0 || p->watching != 0 ? 1 : 0);
  for (std::size_t i = 0; i < usable; ++i) {
    const Checkpoint& c = p->checkpoints[i];
    if (c.request * p->config.request_frames <= frame && judged_at_current_mixing(p, c.play)) {
      best = &c;
    }
  }
  const uint64_t buffered_end = p->buffer_start + p->buffer_frames;
  const bool buffer_current =
      p->buffer_gain_step == p->config.gain_step && p->buffer_mixing == p->mixing_changes;
  const bool can_go_on = frame >= p->frame && judged_at_current_mixing(p, p->play) &&
                         (frame >= buffered_end || buffer_current);
  if (best != nullptr) {
    const uint64_t best_frame = best->request * p->config.request_frames;
    if (!can_go_on || frame - p->frame > frame - best_frame) {
      abandon_pending(p);
      restore_checkpoint(p, *best);
    }
  }
  if (frame > p->frame) advance(p, nullptr, frame - p->frame);
  return KVT_OK;
}

kvt_error kvt_player_prepare_seeks(kvt_player* player, uint64_t frame) {
  if (check_player(player) != KVT_OK) return KVT_ERROR_ARGUMENT;
  kvt_player* p = player;
  const int64_t end = end_frame(p);
  if (end < 0 && p->config.loops < 0 && frame > p->limit) return KVT_ERROR_ARGUMENT;
  // The last frame before the end: a seek to the end itself mixes nothing.
  if (end >= 0 && frame >= static_cast<uint64_t>(end)) frame = end > 0 ? static_cast<uint64_t>(end) - 1 : 0;
  // Mixed (and checkpointed) up to there already.
  const uint64_t newest = p->checkpoints[p->checkpoint_count - 1].request * p->config.request_frames;
  if (frame <= newest || frame <= p->play.mixed) return KVT_OK;
  const uint64_t here = p->frame;
  // Mixing up to `frame` takes the checkpoints past the newest; the way back restores one.
  kvt_error error = kvt_player_seek(p, frame);
  if (error == KVT_OK) error = kvt_player_seek(p, here);
  return error;
}

kvt_error kvt_player_set_song(kvt_player* player, int song) {
  if (player == nullptr) return KVT_ERROR_ARGUMENT;
  kvt_player_config c = player->config;
  c.song = song;
  kvt_player* fresh = nullptr;
  const kvt_error error = create(player->module, player->rows, c, &fresh);
  if (error != KVT_OK) return error;
  std::memcpy(fresh->muted, player->muted, sizeof fresh->muted);
  apply_mixing(fresh);
  // The new player's records move into the caller's handle; the engine notes its ticks into
  // the log of the record that holds it.
  std::swap(*player, *fresh);
  player->engine->tick_log = &player->log;
  fresh->engine->tick_log = &fresh->log;
  release(fresh);
  return KVT_OK;
}

kvt_error kvt_player_set_gain_step(kvt_player* player, int gain_step) {
  if (player == nullptr || gain_step < KVT_GAIN_STEP_MIN || gain_step > KVT_GAIN_STEP_MAX) {
    return KVT_ERROR_ARGUMENT;
  }
  PlayState& s = player->play;
  if (s.stop_seen != 0 && s.tail_gain_step != gain_step) s.tail_gain_step = MIXED_GAIN_STEPS;
  player->config.gain_step = gain_step;
  KV3_SetVolume(player->engine, gain_step);
  return KVT_OK;
}

kvt_error kvt_player_set_loops(kvt_player* player, int loops) {
  if (player == nullptr || loops < KVT_LOOPS_FOREVER || loops > KVT_LOOPS_MAX) return KVT_ERROR_ARGUMENT;
  if (!know_length(player)) return KVT_ERROR_MEMORY;
  kvt_player* p = player;
  const uint64_t fading_from = fade_start(p);
  p->config.loops = loops;
  p->finish_pass = -1;
  // Turned down behind the next frame: this pass is finished, then the fade; a fade already
  // under way goes on as it is.
  if (loops >= 0 && p->length.kind == KV3SongEnd::LOOP && fade_start(p) < p->frame) {
    const uint64_t passes_behind = recurrences_until(p, p->frame - 1);
    p->finish_pass = fading_from < p->frame ? static_cast<int64_t>(recurrences_until(p, fading_from) - 1)
                                            : static_cast<int64_t>(passes_behind);
  }
  return KVT_OK;
}

kvt_error kvt_player_set_fade(kvt_player* player, uint32_t fade_ms) {
  if (player == nullptr || fade_ms > KVT_FADE_MS_MAX) return KVT_ERROR_ARGUMENT;
  player->config.fade_ms = fade_ms;
  return KVT_OK;
}

kvt_error kvt_player_set_channel_muted(kvt_player* player, int channel, int muted) {
  if (player == nullptr || channel < 0 || channel >= player->module->num_channels) {
    return KVT_ERROR_ARGUMENT;
  }
  const uint32_t bit = 1u << (channel % 32);
  uint32_t& word = player->muted[channel / 32];
  const uint32_t wanted = muted != 0 ? word | bit : word & ~bit;
  if (wanted == word) return KVT_OK;
  word = wanted;
  mixing_changed(player);
  return KVT_OK;
}

kvt_error kvt_player_get_channel_muted(const kvt_player* player, int channel, int* muted) {
  if (player == nullptr || muted == nullptr || channel < 0 ||
      channel >= player->module->num_channels) {
    return KVT_ERROR_ARGUMENT;
  }
  *muted = is_muted(player, channel) ? 1 : 0;
  return KVT_OK;
}

kvt_error kvt_player_solo_channel(kvt_player* player, int channel) {
  if (player == nullptr || channel < -1 || channel >= player->module->num_channels) {
    return KVT_ERROR_ARGUMENT;
  }
  uint32_t wanted[MUTE_WORDS] = {};
  if (channel >= 0) {
    for (int other = 0; other < player->module->num_channels; ++other) {
      if (other != channel) wanted[other / 32] |= 1u << (other % 32);
    }
  }
  if (std::memcmp(wanted, player->muted, sizeof wanted) == 0) return KVT_OK;
  std::memcpy(player->muted, wanted, sizeof wanted);
  mixing_changed(player);
  return KVT_OK;
}

kvt_error kvt_player_set_separation(kvt_player* player, int percent) {
  if (player == nullptr || percent < 0 || percent > KVT_SEPARATION_MAX) return KVT_ERROR_ARGUMENT;
  if (percent == player->config.separation) return KVT_OK;
  player->config.separation = percent;
  mixing_changed(player);
  return KVT_OK;
}

int64_t kvt_player_end_frame(const kvt_player* player) {
  if (player == nullptr) return -KVT_ERROR_ARGUMENT;
  return end_frame(player);
}

namespace {

// The tick of the frame delivered last: the latest mark at or before it in the mix call made
// last, else the tick that call started in.
KV3TickMark heard_mark(const kvt_player* p) {
  KV3TickMark mark = p->play.carry;
  if (p->frame > p->buffer_start && p->frame <= p->buffer_start + p->buffer_frames) {
    const uint64_t heard = p->frame - 1 - p->buffer_start;
    for (uint32_t i = 0; i < p->log.count && p->log.marks[i].offset <= heard; ++i) {
      mark = p->log.marks[i];
    }
  }
  return mark;
}

}  // namespace

kvt_error kvt_player_get_position(const kvt_player* player, kvt_position* position) {
  if (player == nullptr || position == nullptr) return KVT_ERROR_ARGUMENT;
  const kvt_player* p = player;
  const KV3TickMark mark = heard_mark(p);
  *position = kvt_position{};
  position->frame = p->frame;
  position->order = mark.row.order;
  position->pattern = mark.row.pattern;
  position->row = mark.row.row;
  position->tick = mark.tick;
  position->speed = mark.row.speed;
  position->tempo = mark.row.tempo;
  const uint64_t loops_done = recurrences_until(p, p->frame);
  position->loops_done = loops_done < INT32_MAX ? static_cast<int>(loops_done) : INT32_MAX;
  position->stopped = mark.stopped != 0 ? 1 : 0;
  const int64_t end = end_frame(p);
  position->ended = end >= 0 && p->frame >= static_cast<uint64_t>(end) ? 1 : 0;
  return KVT_OK;
}

kvt_error kvt_player_get_rows_played(const kvt_player* player, uint64_t* rows) {
  if (player == nullptr || rows == nullptr) return KVT_ERROR_ARGUMENT;
  *rows = heard_mark(player).rows;
  return KVT_OK;
}

kvt_error kvt_player_get_channel(const kvt_player* player, int channel, kvt_channel_state* state) {
  if (player == nullptr || state == nullptr || channel < 0 ||
      channel >= player->module->num_channels) {
    return KVT_ERROR_ARGUMENT;
  }
  const KV3Engine* e = player->engine;
  const KV3Channel& ch = e->channels[channel];
  const int32_t speed = e->speed > 0 ? e->speed : 1;
  const int32_t semitone = ch.pitch / speed / 8;
  const int32_t volume = ch.volume / speed;
  const int32_t left = ch.left_gain < 0 ? -ch.left_gain : ch.left_gain;
  const int32_t right = ch.right_gain < 0 ? -ch.right_gain : ch.right_gain;
  state->sounding = ch.active != 0 ? 1 : 0;
  state->instrument = ch.instrument;
  state->note = semitone % 12;
  state->octave = semitone / 12;
  state->volume = volume < 0 ? 0 : volume > 64 ? 64 : volume;
  state->level = left > right ? left : right;
  if (state->level > 16384) state->level = 16384;
  state->peak = ch.peak;
  return KVT_OK;
}
