/* libkorvatune: loads Korvatune modules ("KVT0" files, extension .kvt) and plays them into
 * 16-bit or float stereo. The output is defined to the bit: it depends on the module and the
 * player's settings only, on every host.
 *
 * Plain C, usable from C and C++. Every name starts with kvt_ or KVT_.
 *
 * Versions: the shared library's soname is libkorvatune.so.1 for every 1.x release. Within a
 * major version nothing is removed or changed: functions, constants and the values of error
 * codes stay as they are; a minor version may add functions, constants, error codes (treat an
 * unknown code as a failure) and fields at the end of kvt_player_config. Structs the library
 * fills (kvt_module_info, kvt_position, ...) never change within a major version: a release
 * that reports more adds a struct and a function beside them.
 *
 * Contract for every function:
 *  - No function writes to a process-wide variable: different modules and players may be used
 *    on different threads at the same time.
 *  - A kvt_module is read-only once loaded: any number of players, on any threads, may share
 *    one module. It must outlive them.
 *  - A kvt_player is used by one thread at a time (calls on one player must not overlap).
 *    Once created, kvt_player_render_*, kvt_player_seek and kvt_player_prepare_seeks
 *    allocate no memory, take no locks and make no system calls. The render calls are
 *    real-time and may run in an audio callback: a render call mixes at most one request (a
 *    call smaller than the request mixes a whole request now and then) and copies a
 *    checkpoint in shares of the frames it delivers, so its work follows the frames it asks
 *    for. An audio callback of N frames sets request_frames to N: every call then does the
 *    same work, where calls smaller than the request do a request's work in one of them.
 *    A seek renders up to the distance between checkpoints (milliseconds on most songs),
 *    and kvt_player_prepare_seeks renders the song ahead: neither is real-time.
 *  - Bad arguments (null handles or pointers, out-of-range numbers) give KVT_ERROR_ARGUMENT
 *    or KVT_ERROR_SONG and change nothing; no function crashes on them.
 *  - Songs, patterns, instruments, samples, channels and envelopes are numbered from 0.
 *  - Frames are stereo: one frame is two interleaved values, left then right.
 */
#ifndef KORVATUNE_KORVATUNE_H
#define KORVATUNE_KORVATUNE_H

#include <stddef.h>
#include <stdint.h>

#include "korvatune/version.h" /* KVT_VERSION_MAJOR, _MINOR, _PATCH, KVT_VERSION_STRING */

#if defined(_WIN32)
#define KVT_API
#else
#define KVT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---------------------------------------------------------------------------- */

/* The library's version as "MAJOR.MINOR.PATCH"; equals KVT_VERSION_STRING of the header the
 * library was built with. */
KVT_API const char *kvt_version(void);

/* ---- Errors ----------------------------------------------------------------------------- */

/* Codes 1-6 are the loader's own, in the order of its checks. The values are fixed for 1.x. */
typedef enum kvt_error {
  KVT_OK = 0,
  KVT_ERROR_OPEN = 1,        /* the file could not be opened */
  KVT_ERROR_MEMORY = 2,      /* an allocation failed */
  KVT_ERROR_CORRUPT = 3,     /* corrupt or inconsistent data */
  KVT_ERROR_VERSION = 4,     /* format version other than 2 or 3 */
  KVT_ERROR_READ = 5,        /* read error or file cut short */
  KVT_ERROR_CHUNK_ORDER = 6, /* a chunk came before the INFO chunk */
  KVT_ERROR_TOO_LARGE = 7,   /* more pattern and sample data than the library accepts (1 GiB),
                                or an input longer than any module (past 2 GiB + 64 MiB, or
                                more than 65536 chunks) */
  KVT_ERROR_ARGUMENT = 8,    /* a null handle or pointer, or a number out of its range */
  KVT_ERROR_SONG = 9         /* a song number at or above the module's song count */
} kvt_error;

/* A short lower-case description ("corrupt or inconsistent data"); never null. Unknown codes
 * give "unknown error". */
KVT_API const char *kvt_error_text(kvt_error code);

/* ---- Ranges -----------------------------------------------------------------------------
 * The limits of the numbers the functions below take; every setting outside them is refused
 * with KVT_ERROR_ARGUMENT. */

#define KVT_RATE_MIN 8000                 /* mixing rate, Hz */
#define KVT_RATE_MAX 192000
#define KVT_RATE_DEFAULT 44100
#define KVT_GAIN_STEP_MIN (-1000)         /* master gain, steps of about 1 dB */
#define KVT_GAIN_STEP_MAX 1000
#define KVT_GAIN_STEP_DEFAULT 16
#define KVT_REQUEST_FRAMES_MIN 1          /* request size, frames */
#define KVT_REQUEST_FRAMES_MAX 16777216
#define KVT_REQUEST_FRAMES_DEFAULT 4096
#define KVT_LOOPS_FOREVER (-1)            /* extra passes of a looping song */
#define KVT_LOOPS_MAX 65535
#define KVT_FADE_MS_MAX 600000            /* fade after the last pass, ms */
#define KVT_FADE_MS_DEFAULT 3000
#define KVT_SEPARATION_MAX 200            /* stereo separation, percent; 0 is mono */
#define KVT_SEPARATION_DEFAULT 100
#define KVT_CHANNELS_MAX 254              /* channels of a module (an even count from 2) */
#define KVT_SONGS_MAX 255                 /* songs of a module (from 1) */

/* ---- Loading ---------------------------------------------------------------------------- */

typedef struct kvt_module kvt_module;

/* Loads the module file at `path`. On success stores the module in *module and returns KVT_OK;
 * otherwise stores null and returns the cause (KVT_ERROR_OPEN also for a directory). */
KVT_API kvt_error kvt_module_load_file(const char *path, kvt_module **module);

/* Loads a module from `size` bytes at `data`. The bytes are copied: the caller may free them
 * as soon as the call returns. */
KVT_API kvt_error kvt_module_load_memory(const void *data, size_t size, kvt_module **module);

/* A source of module bytes, read once, front to back. `read` delivers up to `count` bytes
 * into `buffer` and returns how many it delivered (at most `count`): 0 at the end of the
 * data, a negative value on an error. A result between 1 and `count` - 1 is taken as a pipe
 * or socket gives it, and the loader calls again for the rest, until it has what it asked
 * for, the reader returns 0 (the end: KVT_ERROR_READ or KVT_ERROR_CORRUPT as the loader
 * finds, or a loaded module when the end falls between chunks) or a negative value (an error,
 * never taken as the end: KVT_ERROR_READ). `context` is passed through untouched. */
typedef struct kvt_reader {
  void *context;
  int32_t (*read)(void *context, void *buffer, int32_t count);
} kvt_reader;

/* Loads a module from a reader; the reader is not used after the call returns. */
KVT_API kvt_error kvt_module_load_reader(const kvt_reader *reader, kvt_module **module);

/* Releases a module. Null is ignored. Every player of the module must be freed first. */
KVT_API void kvt_module_free(kvt_module *module);

/* ---- Metadata ----------------------------------------------------------------------------
 * Strings and arrays handed out point into the module and stay valid until it is freed. Names
 * are the file's bytes up to the first NUL: usually ASCII, but any byte may occur. */

typedef struct kvt_module_info {
  const char *title;         /* the module's title; null when the file has no NAME chunk */
  int version;               /* file format version, 2 or 3 */
  int revision;              /* header revision, two decimal digits read as a number */
  int num_songs;             /* 1..KVT_SONGS_MAX */
  int num_patterns;          /* 1..65535 */
  int num_instruments;       /* 1..255 */
  int num_samples;           /* 1..255 */
  int num_channels;          /* even, 2..KVT_CHANNELS_MAX */
  int num_volume_envelopes;  /* 0..255 */
  int num_panning_envelopes; /* 0..255 */
} kvt_module_info;

KVT_API kvt_error kvt_module_get_info(const kvt_module *module, kvt_module_info *info);

typedef struct kvt_song_info {
  const char *name;       /* never null; empty when the song has no name */
  int num_orders;         /* at least 1 */
  const uint16_t *orders; /* num_orders pattern indices */
} kvt_song_info;

KVT_API kvt_error kvt_module_get_song(const kvt_module *module, int song, kvt_song_info *info);

#define KVT_NONE 0xFFFF /* "none" in envelope and point index fields */

typedef struct kvt_instrument_info {
  const char *name;         /* never null */
  int volume;               /* default volume, 64 = full, as stored */
  int panning;              /* default panning, -128..128, 0 = centre, as stored */
  int type;                 /* 1: sampled instrument */
  int volume_envelope;      /* index into the volume envelopes, or KVT_NONE */
  int panning_envelope;     /* index into the panning envelopes, or KVT_NONE */
  uint32_t base_rate;       /* Hz at which the sample sounds at C of octave 4 */
  int sample;               /* 0-based sample index */
  uint32_t loop_start;      /* first frame of the loop */
  uint32_t loop_length;     /* frames in the loop */
  int loop_type;            /* 0 none, 1 forward, 2 or 3 ping-pong (flags bits 0-1) */
  int flags;                /* the instrument's flag word as stored */
} kvt_instrument_info;

KVT_API kvt_error kvt_module_get_instrument(const kvt_module *module, int instrument,
                                           kvt_instrument_info *info);

/* Frames of sample `sample` (mono, 16-bit after loading). */
KVT_API kvt_error kvt_module_get_sample_length(const kvt_module *module, int sample,
                                              int32_t *frames);

typedef enum kvt_envelope_kind { KVT_ENVELOPE_VOLUME = 0, KVT_ENVELOPE_PANNING = 1 } kvt_envelope_kind;

typedef struct kvt_envelope_info {
  int instrument;     /* 1-based owner instrument as stored, or KVT_NONE */
  int on;             /* 1 when the envelope is switched on */
  int last_point;     /* index of the last point, 0..31 */
  int loop_start;     /* point index or KVT_NONE */
  int loop_end;       /* point index or KVT_NONE */
  int sustain_a;      /* point index or KVT_NONE */
  int sustain_b;      /* point index or KVT_NONE */
  struct {
    int position;     /* ticks from the envelope's start */
    int value;        /* volume 0..64 or panning -128..128 */
  } points[32];       /* entries above last_point are zero */
} kvt_envelope_info;

KVT_API kvt_error kvt_module_get_envelope(const kvt_module *module, kvt_envelope_kind kind,
                                         int envelope, kvt_envelope_info *info);

typedef struct kvt_echo_info {
  int delay;     /* 0..255, units of 2 ms */
  int feedback;  /* 0..255 */
  int mix;       /* 0..255 */
  int cross;     /* 0..255 */
} kvt_echo_info;

/* The echo settings every channel starts with. */
KVT_API kvt_error kvt_module_get_echo(const kvt_module *module, kvt_echo_info *info);

/* The flag word of `channel` from the file's DSPE chunk (bit 0: the channel starts with an
 * echo); 0 for every channel when the file has none. */
KVT_API kvt_error kvt_module_get_channel_echo(const kvt_module *module, int channel,
                                             uint32_t *flags);

/* Rows of pattern `pattern`, at least 1. */
KVT_API kvt_error kvt_module_get_pattern_rows(const kvt_module *module, int pattern, int *rows);

typedef struct kvt_cell {
  int note;        /* semitone 0..11 (0 = C); above 11 with a nonzero octave: key-off */
  int octave;      /* 0: no note */
  int instrument;  /* 1-based instrument number, 0 none */
  int effect1;     /* first effect number and parameter (0, 0: none) */
  int param1;
  int effect2;     /* second effect number and parameter */
  int param2;
} kvt_cell;

KVT_API kvt_error kvt_module_get_cell(const kvt_module *module, int pattern, int row,
                                     int channel, kvt_cell *cell);

/* ---- Song length -------------------------------------------------------------------------
 * Found by running the song's scheduler alone (no mixing), from the song's start:
 *  - KVT_END_STOP: the song stops; `frames` is the frame of the row boundary at which the
 *    scheduler first finds it stopped.
 *  - KVT_END_LOOP: the song never stops; `frames` is the frame of the first row start whose
 *    position state (order, pattern, row, speed and tempo after the row's own speed and
 *    tempo commands, pattern-loop count and start, row delay) equals that of an earlier row
 *    start: the loop point. The song then repeats from that earlier row, at `loop_frame`,
 *    `loop_order`, `loop_row`.
 *  - KVT_END_UNKNOWN: neither within 4 hours: 14400 x rate frames (635040000 at 44100 Hz). */

typedef enum kvt_end_kind { KVT_END_STOP = 0, KVT_END_LOOP = 1, KVT_END_UNKNOWN = 2 } kvt_end_kind;

typedef struct kvt_song_length {
  kvt_end_kind kind;
  uint64_t frames;      /* stop frame or loop point; 14400 x rate for KVT_END_UNKNOWN */
  uint64_t loop_frame;  /* KVT_END_LOOP: frame of the row the song loops back to, else 0 */
  int loop_order;       /* KVT_END_LOOP: order of that row, else -1 */
  int loop_row;         /* KVT_END_LOOP: that row, else -1 */
} kvt_song_length;

/* The length of `song` when mixed at `rate` Hz (KVT_RATE_MIN..KVT_RATE_MAX). */
KVT_API kvt_error kvt_module_song_length(const kvt_module *module, int song, uint32_t rate,
                                        kvt_song_length *length);

/* ---- Player ------------------------------------------------------------------------------
 * A player plays one song of a module at one rate.
 *
 * Requests and mix calls. The engine mixes in mix calls of at most 44100 frames. A player
 * mixes its song in requests of `request_frames` frames counted from the song's start, whatever
 * sizes the caller renders: a request is mixed in calls of 44100 frames and the rest, and when
 * the song stops within a call (the call comes back short) the rest of the request is mixed in
 * a further call. A channel whose sound has ended is no longer mixed after the call in which it
 * ended, so the output depends on where requests split: it is a function of the module, the
 * song, the rate, the gain step, the request size, the mutes, the separation and the end
 * settings, and nothing else. The engine's stream is song 0 of a module played at 44100 Hz and
 * gain step 16 as one endless stream from its start, served in requests of one size; a player
 * with the defaults and loops = KVT_LOOPS_FOREVER gives it for requests of request_frames.
 *
 * How a song ends (loops >= 0):
 *  - A song that stops plays on past its stop while anything still sounds: the tail starts at
 *    the end of the mix call in which the stop is found and ends after the first whole second
 *    whose peak stays within +-32, or after 10 s. A tail that reaches its 10 s fades out over
 *    its last n = rate / 10 frames (integer division): with T the frame after the tail, frame
 *    f of [T - n, T) has each 16-bit value v replaced by v x (T - f) / n (integer division,
 *    towards zero).
 *  - A song that loops is delivered up to its loop point at the (loops + 1)-th recurrence of
 *    the loop-start state, then fades out while it plays on: over n = fade_ms x rate / 1000
 *    frames, frame i of the fade (0-based) has each 16-bit value v replaced by
 *    v x (n - i) / n (integer division, towards zero). fade_ms 0 cuts at the loop point.
 *  - A song of KVT_END_UNKNOWN ends at 4 hours, frame 14400 x rate. No output goes past that
 *    frame: passes and a fade that would reach past it end there.
 * After the end, render calls return 0. With loops = KVT_LOOPS_FOREVER the player never ends. */

typedef struct kvt_player kvt_player;

/* The settings of a new player. Fill it with kvt_player_config_init, then change the fields
 * wanted: the init function sets struct_size, by which a library newer than the caller's
 * header knows which fields the caller has (the others keep their defaults) and a library
 * older than the header ignores the fields it does not know. */
typedef struct kvt_player_config {
  size_t struct_size;      /* sizeof(kvt_player_config) as the caller was built; set by init */
  int song;                /* 0..num_songs-1; default 0 */
  uint32_t rate;           /* mixing rate in Hz, KVT_RATE_MIN..KVT_RATE_MAX; default 44100 */
  int gain_step;           /* master gain in steps of about 1 dB, KVT_GAIN_STEP_MIN..MAX;
                              default KVT_GAIN_STEP_DEFAULT */
  uint32_t request_frames; /* request size, KVT_REQUEST_FRAMES_MIN..MAX; default 4096 */
  int loops;               /* extra passes of a looping song, 0..KVT_LOOPS_MAX, or
                              KVT_LOOPS_FOREVER; default 0 */
  uint32_t fade_ms;        /* fade after the last pass, 0..KVT_FADE_MS_MAX; default 3000 */
  size_t checkpoint_bytes; /* the most memory reserved at creation for the checkpoints that
                              make seeking back cheap (copies of the engine's state, taken
                              about once a second at first; when the room is full every other
                              one is dropped and they are taken half as often); default 40 MiB,
                              with which a default player stays within 64 MiB. The reservation
                              is the smaller of this and the room the song needs at one a second
                              (when the player knows its end). A checkpoint keeps the engine's
                              records and, of each echo ring, only the frames its echo reads
                              (its longest recent delay), so checkpoints of echoes at short
                              delays are small; one larger than the whole room is not taken,
                              and seeks then start from the song's start. Pages are used only
                              as the song plays. A reservation the system refuses (ulimit -v,
                              say) fails the player with KVT_ERROR_MEMORY rather than making
                              the room smaller. Fewer checkpoints make a seek back render
                              further. */
  int separation;          /* stereo separation in percent, 0..KVT_SEPARATION_MAX (0 mono);
                              default 100, see kvt_player_set_separation */
} kvt_player_config;

/* Fills `config` with the defaults and sets its struct_size. Always start from this. */
KVT_API void kvt_player_config_init(kvt_player_config *config);

/* Creates a player at frame 0 of config->song (null config: the defaults). All memory the
 * player will ever need is taken here. With loops >= 0 it finds how the song ends (the scan of
 * kvt_module_song_length, and the loop passes up to 4 hours); with loops = KVT_LOOPS_FOREVER it
 * does not, until kvt_player_set_loops is called. KVT_ERROR_ARGUMENT also for a struct_size
 * below that of this header's first release (a config not filled by kvt_player_config_init). */
KVT_API kvt_error kvt_player_new(const kvt_module *module, const kvt_player_config *config,
                                kvt_player **player);

/* Releases a player. Null is ignored. */
KVT_API void kvt_player_free(kvt_player *player);

/* The form of the mixing loops that players created now use: "plain", "sse2" or "avx2" ("plain"
 * or "simd128" in WebAssembly, by the module loaded); every form gives the same output bit for
 * bit. The environment variable KORVATUNE_SIMD forces one
 * by its name, in any case; unset, empty, naming no form, or naming one this processor lacks,
 * the fastest this processor runs is used (the environment never makes kvt_player_new fail).
 * A program that wants to tell its user that a value was passed over compares it with this. */
KVT_API const char *kvt_simd_form(void);

/* Renders up to `frames` frames into `out` (2 x frames values) and returns how many were
 * written: `frames` until the song's end, fewer at the end, 0 after it. A negative result is
 * -kvt_error (bad arguments: a null player, a null out with frames above 0, negative frames);
 * frames 0 returns 0. */
KVT_API int64_t kvt_player_render_s16(kvt_player *player, int16_t *out, int64_t frames);

/* As kvt_player_render_s16, each value v given as v / 32768.0f. */
KVT_API int64_t kvt_player_render_float(kvt_player *player, float *out, int64_t frames);

/* Moves to frame `frame` (counted from the song's start) of the player's output: the next
 * render delivers exactly the frames frame, frame + 1, ... that it delivers without the seek,
 * which are those a player newly created with the current settings delivers. A frame at or
 * past the end leaves the player at its end at once, without mixing up to it. With loops = -1
 * a frame past 4 hours (14400 x rate) is refused with KVT_ERROR_ARGUMENT. Seeking back
 * within what was played restores a checkpoint kept while playing and renders forward from
 * it (at most the distance between checkpoints, see checkpoint_bytes); seeking forward
 * past what was mixed renders the distance, unless kvt_player_prepare_seeks took the
 * checkpoints ahead. A seek's time therefore grows with what it renders: it allocates
 * nothing, but is real-time only for short distances. */
KVT_API kvt_error kvt_player_seek(kvt_player *player, uint64_t frame);

/* Takes the checkpoints of the song up to frame `frame` (or its end) ahead of playing, and
 * leaves the player where it was: afterwards a seek anywhere up to there renders at most the
 * distance between checkpoints, as a seek back does. It mixes every frame not mixed before up
 * to there, so it is not real-time: call it where waiting is fine (after loading, say). The
 * checkpoints come out of the room of checkpoint_bytes, which fills and thins as when playing.
 * With loops = -1 a frame past 4 hours is refused with KVT_ERROR_ARGUMENT, as by
 * kvt_player_seek. */
KVT_API kvt_error kvt_player_prepare_seeks(kvt_player *player, uint64_t frame);

/* Switches the player to `song` at its frame 0, keeping every other setting (rate, gain step,
 * request size, loops, fade, separation, mutes): the player then plays as one newly created
 * with config.song = song and the same mutes. Not for an audio callback: it allocates, and it
 * finds the song's length as kvt_player_new does. On failure (KVT_ERROR_SONG for a song the
 * module lacks, KVT_ERROR_MEMORY) the player is unchanged and plays on where it was. */
KVT_API kvt_error kvt_player_set_song(kvt_player *player, int song);

/* Settings of a playing player, with the ranges of kvt_player_config; out of range:
 * KVT_ERROR_ARGUMENT and nothing changes.
 *  - The gain step applies from the next mix call: the frames already mixed ahead (at most
 *    min(request_frames, 44100), as for kvt_player_get_channel) keep the gain they have.
 *  - Loops and fade apply from the next frame delivered: the end and the fade are those of a
 *    player created with the new setting. When the end moves to or before the next frame,
 *    the player has ended: render calls return 0 (moving it later again resumes).
 *  - Loops turned down so far that the loop point of the last pass lies behind the next frame
 *    finish the pass being played: the fade starts at the next loop point at or after the
 *    next frame (at the next frame when it is one), as if loops had been set to the passes
 *    completed there. A fade already under way goes on as it is. The pass so chosen holds
 *    across seeks until the loops are set again.
 * A song's tail is judged on the output as played, so a gain change after the stop can move
 * its end. The first kvt_player_set_loops on a player created with loops = -1 finds how the
 * song ends, as kvt_player_new does for loops >= 0 (not for an audio callback; KVT_ERROR_MEMORY
 * when that fails). */
KVT_API kvt_error kvt_player_set_gain_step(kvt_player *player, int gain_step);
KVT_API kvt_error kvt_player_set_loops(kvt_player *player, int loops);
KVT_API kvt_error kvt_player_set_fade(kvt_player *player, uint32_t fade_ms);

/* Channel mutes and stereo separation, from the next mix call (the frames already mixed ahead
 * keep what they were mixed with; a seek renders with the current settings).
 *  - A muted channel plays on: its notes, envelopes, effects and echo advance as always, and
 *    its frames are added into the mix with gains 0, so its sound (its echo included: an echo
 *    belongs to its channel and feeds no other) is left out exactly, and unmuting resumes it
 *    where it has got to. Muting changes no other channel's frames. With nothing muted the
 *    output is that of a player that has never muted anything.
 *  - kvt_player_solo_channel unmutes `channel` and mutes every other; channel -1 unmutes all.
 *  - Separation p (0..KVT_SEPARATION_MAX percent) acts on the mixed sides L and R before the
 *    master gain and the clipping: L' = (L x (100 + p) + R x (100 - p)) / 200 and
 *    R' = (R x (100 + p) + L x (100 - p)) / 200, divided towards zero. 100 leaves the output
 *    unchanged bit for bit, 0 makes both sides equal (mono), 200 doubles the difference of the
 *    sides (L' = (3L - R) / 2).
 * Bad channel numbers (outside 0..num_channels-1) or percentages: KVT_ERROR_ARGUMENT. Like the
 * gain, these settings change the output that a stopping song's tail is judged on. */
KVT_API kvt_error kvt_player_set_channel_muted(kvt_player *player, int channel, int muted);
KVT_API kvt_error kvt_player_get_channel_muted(const kvt_player *player, int channel, int *muted);
KVT_API kvt_error kvt_player_solo_channel(kvt_player *player, int channel);
KVT_API kvt_error kvt_player_set_separation(kvt_player *player, int percent);

#define KVT_END_FRAME_UNKNOWN (-1)

/* The frame at which the player's output ends with its current settings (stop plus tail,
 * loop point plus fade), or KVT_END_FRAME_UNKNOWN when it is not known yet (a stopping song
 * whose tail has not been rendered, or loops = KVT_LOOPS_FOREVER), or -KVT_ERROR_ARGUMENT for
 * a null player. */
KVT_API int64_t kvt_player_end_frame(const kvt_player *player);

typedef struct kvt_position {
  uint64_t frame;   /* the next frame to deliver: frames from the song's start (a seek sets it) */
  int order;        /* position in the song's order list */
  int pattern;      /* pattern index */
  int row;          /* row playing */
  int tick;         /* tick within the row */
  int speed;        /* ticks per row */
  int tempo;        /* beats per minute */
  int loops_done;   /* passes of the loop completed (recurrences of the loop-start state); 0
                       on a player created with loops = -1 until its loops are set */
  int stopped;      /* 1 once the song has stopped (a tail may still sound) */
  int ended;        /* 1 once the output has ended */
} kvt_position;

/* The position of the frame delivered last (the row heard, not the row mixed ahead); before
 * the first frame, the song's start. */
KVT_API kvt_error kvt_player_get_position(const kvt_player *player, kvt_position *position);

/* Rows started from the song's start up to the frame delivered last: the row that
 * kvt_player_get_position reports is row number *rows of the song as played (counted from 1,
 * 0 before the first frame), loop passes and jumps included; a row held by a pattern delay
 * is one row, and the count stops with the song. A caller that polls the position now and
 * then learns from the difference since its last call how many rows went by, the ones it
 * missed included. A seek sets it to the count at the frame sought, as if played there. */
KVT_API kvt_error kvt_player_get_rows_played(const kvt_player *player, uint64_t *rows);

typedef struct kvt_channel_state {
  int sounding;     /* 1 while the channel's sound goes on */
  int instrument;   /* 1-based instrument playing, 0 none */
  int note;         /* semitone 0..11 of the channel's current pitch */
  int octave;       /* octave of the channel's current pitch */
  int volume;       /* 0..64 */
  int level;        /* 0..16384: the louder of the channel's left and right gains */
  int peak;         /* 0..32767: the largest magnitude of the last mix call's output had the
                       channel played alone (every other channel muted, separation 100, -32768
                       read as 32767): its own frames after its gains, the master gain and the
                       clipping. A muted channel is measured as if it were not. */
} kvt_channel_state;

/* The state of channel `channel` (0..num_channels-1) at the end of the mix call made last:
 * at most min(request_frames, 44100) frames ahead of what was delivered. */
KVT_API kvt_error kvt_player_get_channel(const kvt_player *player, int channel,
                                        kvt_channel_state *state);

#ifdef __cplusplus
}
#endif

#endif /* KORVATUNE_KORVATUNE_H */
