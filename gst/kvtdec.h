/* kvtdec: the Korvatune module decoder element. It collects the whole module from its sink
 * pad (pulling it where upstream allows, else gathering buffers until EOS), loads it with
 * libkorvatune and pushes stereo S16LE or F32LE from a task on its source pad, 4096 frames a
 * buffer. */
#ifndef GST_KVTDEC_H
#define GST_KVTDEC_H

#include <gst/base/gstadapter.h>
#include <gst/gst.h>

#include "korvatune/korvatune.h"

G_BEGIN_DECLS

#define GST_TYPE_KVT_DEC (gst_kvt_dec_get_type())
G_DECLARE_FINAL_TYPE(GstKvtDec, gst_kvt_dec, GST, KVT_DEC, GstElement)

#define GST_KVT_DEC_REQUEST_FRAMES 4096 /* frames in one request to the player and one buffer */
#define GST_KVT_TAG_SONG_NAME "korvatune-song-name" /* name of the song playing, a string */

/* Which songs one run plays. */
typedef enum {
  GST_KVT_DEC_SUBSONG_MODE_SINGLE = 0, /* current-subsong alone */
  GST_KVT_DEC_SUBSONG_MODE_ALL = 1     /* current-subsong, then each song after it */
} GstKvtDecSubsongMode;

#define GST_TYPE_KVT_DEC_SUBSONG_MODE (gst_kvt_dec_subsong_mode_get_type())
GType gst_kvt_dec_subsong_mode_get_type(void);

struct _GstKvtDec {
  GstElement parent;

  GstPad *sinkpad;
  GstPad *srcpad;           /* owned; added to the element once the module has loaded */
  gboolean src_added;       /* srcpad is the element's, under the source pad's stream lock */

  /* Collecting the file. */
  gboolean pull_mode;        /* sink pad activated in pull mode: the task pulls the file */
  GstAdapter *adapter;       /* push mode: the bytes received so far */
  gboolean have_file;        /* push mode: upstream sent EOS, the adapter holds the file */

  /* Settings, under the object lock; the task applies them before each buffer. */
  gint current_subsong;      /* 0-based song asked for; the song playing once loaded */
  GstKvtDecSubsongMode subsong_mode;
  gint num_loops;            /* extra passes of a looping song, -1 for ever */
  gdouble fade_seconds;      /* fade after the last pass, 0..600 */
  gint volume_step;          /* master gain step, KVT_GAIN_STEP_MIN..KVT_GAIN_STEP_MAX */
  gboolean settings_changed; /* loops, fade or volume changed since the task applied them */
  guint8 muted[KVT_CHANNELS_MAX]; /* 1 for each channel (from 0) left out of the mix */
  gint separation;           /* stereo separation in percent, 0..KVT_SEPARATION_MAX */
  gboolean channels_changed; /* mutes or separation changed since the task applied them */

  /* Streaming state, under the source pad's stream lock. */
  kvt_module *module;        /* the loaded module, null before loading */
  kvt_player *player;        /* plays `song` of module at `rate`; null until negotiated */
  gint song;                 /* 0-based song of the output */
  gboolean float_output;     /* F32LE negotiated, else S16LE */
  GstSegment segment;        /* TIME segment of the output, stream time from the song's start */
  gboolean need_stream_start; /* a song starts: stream-start before anything else */
  gboolean need_segment;     /* push segment (and tags) before the next buffer */
  guint32 segment_seqnum;    /* seqnum of the seek or song change that made the segment, 0 none */
  guint group_id;            /* group of the stream-start events of this run */
  GstTagList *tags;          /* tags to push after the next segment, or null */
  gboolean load_failed;      /* an error was posted while loading: the task only stops */
  gint64 stop_frames;        /* frame at which the song stops, -1 when it loops */

  /* Read by queries and property reads on other threads: under the object lock. */
  gint rate;                 /* output rate in Hz once negotiated, else 0 */
  guint64 frame;             /* next frame of the song the task pushes */
  gint64 duration_frames;    /* length of the song's output in frames, -1 not known */
  gint num_songs;            /* songs of the loaded module, 0 before loading */
  gchar **song_names;        /* num_songs names as UTF-8, null before loading */
};

G_END_DECLS

#endif /* GST_KVTDEC_H */
