/* The web player's glue: the few calls its script makes into libkorvatune, in plain numbers.
 * JavaScript sees 32-bit ints and doubles only, so records are copied into one shared result
 * array of doubles (kvtw_result) and strings are handed out as pointers into the module. */
#include <malloc.h>
#include <stddef.h>
#include <stdint.h>

#include "korvatune/korvatune.h"

#define KVTW_EXPORT __attribute__((used, visibility("default")))
#define RESULT_SLOTS 16
#define CELL_FIELDS 7
/* Seek checkpoints of one player: wasm memory is taken when it is reserved, not when it is
 * first touched, so the page keeps it well below the native default. */
#define CHECKPOINT_BYTES ((size_t)32 << 20)

static double result[RESULT_SLOTS];               /* the last query's values, see each call */
static int last_error;                            /* kvt_error of the last load or player_new */
static uint8_t row_cells[KVT_CHANNELS_MAX * CELL_FIELDS]; /* kvtw_row: note, octave, instrument,
                                                     effect1, param1, effect2, param2 */
static uint16_t channel_levels[KVT_CHANNELS_MAX]; /* kvtw_levels: gains 0..16384, 0 when silent */
static uint16_t channel_peaks[KVT_CHANNELS_MAX];  /* kvtw_levels: measured peaks 0..32767 */
static uint8_t channel_muted[KVT_CHANNELS_MAX];   /* kvtw_levels: 1 for a muted channel */

KVTW_EXPORT double *kvtw_result(void) { return result; }
KVTW_EXPORT uint8_t *kvtw_row_cells(void) { return row_cells; }
KVTW_EXPORT uint16_t *kvtw_channel_levels(void) { return channel_levels; }
KVTW_EXPORT uint16_t *kvtw_channel_peaks(void) { return channel_peaks; }
KVTW_EXPORT uint8_t *kvtw_channel_muted(void) { return channel_muted; }
KVTW_EXPORT int kvtw_last_error(void) { return last_error; }
KVTW_EXPORT const char *kvtw_error_text(int code) { return kvt_error_text((kvt_error)code); }
KVTW_EXPORT const char *kvtw_version(void) { return kvt_version(); }
KVTW_EXPORT const char *kvtw_simd_form(void) { return kvt_simd_form(); }

/* result: rate min, rate max, gain step min, max and default, separation max and default,
 * loops max, fade max (ms), channels max: the ranges of the public header. */
KVTW_EXPORT void kvtw_limits(void) {
  result[0] = KVT_RATE_MIN;
  result[1] = KVT_RATE_MAX;
  result[2] = KVT_GAIN_STEP_MIN;
  result[3] = KVT_GAIN_STEP_MAX;
  result[4] = KVT_GAIN_STEP_DEFAULT;
  result[5] = KVT_SEPARATION_MAX;
  result[6] = KVT_SEPARATION_DEFAULT;
  result[7] = KVT_LOOPS_MAX;
  result[8] = KVT_FADE_MS_MAX;
  result[9] = KVT_CHANNELS_MAX;
}

/* Bytes of the heap in use, to show that playing takes none. */
KVTW_EXPORT double kvtw_heap_in_use(void) { return (double)mallinfo().uordblks; }

/* Loads `size` bytes at `data` (the caller frees them); null with kvtw_last_error set. */
KVTW_EXPORT kvt_module *kvtw_module_load(const void *data, int size) {
  kvt_module *module = NULL;
  last_error = size < 0 ? KVT_ERROR_ARGUMENT
                        : kvt_module_load_memory(data, (size_t)size, &module);
  return module;
}

KVTW_EXPORT void kvtw_module_free(kvt_module *module) { kvt_module_free(module); }

/* result: songs, patterns, instruments, channels, version, revision; returns the title or
 * null. */
KVTW_EXPORT const char *kvtw_module_info(const kvt_module *module) {
  kvt_module_info info;
  if (kvt_module_get_info(module, &info) != KVT_OK) return NULL;
  result[0] = info.num_songs;
  result[1] = info.num_patterns;
  result[2] = info.num_instruments;
  result[3] = info.num_channels;
  result[4] = info.version;
  result[5] = info.revision;
  return info.title;
}

/* result: number of orders; returns the song's name, null for a bad song. */
KVTW_EXPORT const char *kvtw_song(const kvt_module *module, int song) {
  kvt_song_info info;
  if (kvt_module_get_song(module, song, &info) != KVT_OK) return NULL;
  result[0] = info.num_orders;
  return info.name;
}

/* The pattern at `order` of `song`, or -1. */
KVTW_EXPORT int kvtw_song_order(const kvt_module *module, int song, int order) {
  kvt_song_info info;
  if (kvt_module_get_song(module, song, &info) != KVT_OK) return -1;
  if (order < 0 || order >= info.num_orders) return -1;
  return info.orders[order];
}

KVTW_EXPORT const char *kvtw_instrument_name(const kvt_module *module, int instrument) {
  kvt_instrument_info info;
  return kvt_module_get_instrument(module, instrument, &info) == KVT_OK ? info.name : NULL;
}

/* Rows of `pattern`, 0 for a bad pattern. */
KVTW_EXPORT int kvtw_pattern_rows(const kvt_module *module, int pattern) {
  int rows = 0;
  return kvt_module_get_pattern_rows(module, pattern, &rows) == KVT_OK ? rows : 0;
}

/* Fills row_cells with every channel's cell of one row; returns the channel count or -1. */
KVTW_EXPORT int kvtw_row(const kvt_module *module, int pattern, int row) {
  kvt_module_info info;
  if (kvt_module_get_info(module, &info) != KVT_OK) return -1;
  for (int channel = 0; channel < info.num_channels && channel < KVT_CHANNELS_MAX; ++channel) {
    kvt_cell cell;
    if (kvt_module_get_cell(module, pattern, row, channel, &cell) != KVT_OK) return -1;
    uint8_t *out = &row_cells[channel * CELL_FIELDS];
    out[0] = (uint8_t)cell.note;
    out[1] = (uint8_t)cell.octave;
    out[2] = (uint8_t)cell.instrument;
    out[3] = (uint8_t)cell.effect1;
    out[4] = (uint8_t)cell.param1;
    out[5] = (uint8_t)cell.effect2;
    out[6] = (uint8_t)cell.param2;
  }
  return info.num_channels;
}

/* result: kind (0 stop, 1 loop, 2 unknown), frames, loop_frame, loop_order, loop_row;
 * returns a kvt_error. */
KVTW_EXPORT int kvtw_song_length(const kvt_module *module, int song, int rate) {
  kvt_song_length length;
  const kvt_error error = kvt_module_song_length(module, song, (uint32_t)rate, &length);
  if (error != KVT_OK) return error;
  result[0] = length.kind;
  result[1] = (double)length.frames;
  result[2] = (double)length.loop_frame;
  result[3] = length.loop_order;
  result[4] = length.loop_row;
  return KVT_OK;
}

/* A player of `song` at `rate` Hz mixing in requests of `request_frames` frames; null with
 * kvtw_last_error set. */
KVTW_EXPORT kvt_player *kvtw_player_new(const kvt_module *module, int song, int rate,
                                        int request_frames, int loops, int fade_ms,
                                        int gain_step, int separation) {
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.song = song;
  config.rate = (uint32_t)rate;
  config.request_frames = (uint32_t)request_frames;
  config.loops = loops;
  config.fade_ms = (uint32_t)fade_ms;
  config.gain_step = gain_step;
  config.separation = separation;
  config.checkpoint_bytes = CHECKPOINT_BYTES;
  kvt_player *player = NULL;
  last_error = kvt_player_new(module, &config, &player);
  return player;
}

KVTW_EXPORT void kvtw_player_free(kvt_player *player) { kvt_player_free(player); }

/* Renders `frames` interleaved float frames into `out`; returns the count written. */
KVTW_EXPORT int kvtw_render(kvt_player *player, float *out, int frames) {
  return (int)kvt_player_render_float(player, out, frames);
}

/* Renders `frames` interleaved 16-bit frames into `out`; returns the count written. */
KVTW_EXPORT int kvtw_render_s16(kvt_player *player, int16_t *out, int frames) {
  return (int)kvt_player_render_s16(player, out, frames);
}

/* Frames past the end leave the player at its end; NaN and negatives seek to the start. */
KVTW_EXPORT int kvtw_seek(kvt_player *player, double frame) {
  const double LAST_FRAME = 9.0e15; /* exact in a double, far past any song's end */
  if (!(frame > 0)) frame = 0;
  if (frame > LAST_FRAME) frame = LAST_FRAME;
  return kvt_player_seek(player, (uint64_t)frame);
}

/* Fewer loops than the passes already played finish the pass that is playing, then fade:
 * the end never moves back before the frame being heard. */
KVTW_EXPORT int kvtw_set_loops(kvt_player *player, int loops) {
  kvt_position position;
  const kvt_error error = kvt_player_get_position(player, &position);
  if (error != KVT_OK) return error;
  if (loops >= 0 && loops < position.loops_done) loops = position.loops_done;
  return kvt_player_set_loops(player, loops);
}

KVTW_EXPORT int kvtw_set_gain_step(kvt_player *player, int gain_step) {
  return kvt_player_set_gain_step(player, gain_step);
}

KVTW_EXPORT int kvtw_set_channel_muted(kvt_player *player, int channel, int muted) {
  return kvt_player_set_channel_muted(player, channel, muted);
}

KVTW_EXPORT int kvtw_solo_channel(kvt_player *player, int channel) {
  return kvt_player_solo_channel(player, channel);
}

KVTW_EXPORT int kvtw_set_separation(kvt_player *player, int percent) {
  return kvt_player_set_separation(player, percent);
}

/* result: frame, order, pattern, row, tick, speed, tempo, loops_done, stopped, ended,
 * end frame (-1 while unknown); returns a kvt_error. */
KVTW_EXPORT int kvtw_position(const kvt_player *player) {
  kvt_position position;
  const kvt_error error = kvt_player_get_position(player, &position);
  if (error != KVT_OK) return error;
  result[0] = (double)position.frame;
  result[1] = position.order;
  result[2] = position.pattern;
  result[3] = position.row;
  result[4] = position.tick;
  result[5] = position.speed;
  result[6] = position.tempo;
  result[7] = position.loops_done;
  result[8] = position.stopped;
  result[9] = position.ended;
  result[10] = (double)kvt_player_end_frame(player);
  return KVT_OK;
}

/* Fills channel_levels, channel_peaks and channel_muted for the first `channels` channels;
 * returns a kvt_error. */
KVTW_EXPORT int kvtw_levels(const kvt_player *player, int channels) {
  for (int channel = 0; channel < channels && channel < KVT_CHANNELS_MAX; ++channel) {
    kvt_channel_state state;
    int muted = 0;
    kvt_error error = kvt_player_get_channel(player, channel, &state);
    if (error == KVT_OK) error = kvt_player_get_channel_muted(player, channel, &muted);
    if (error != KVT_OK) return error;
    channel_levels[channel] = (uint16_t)(state.sounding ? state.level : 0);
    channel_peaks[channel] = (uint16_t)state.peak;
    channel_muted[channel] = (uint8_t)(muted != 0);
  }
  return KVT_OK;
}
