/* kvtdec: the Korvatune module decoder element. It collects the whole module from its sink
 * pad (pulling it where upstream allows, else gathering buffers until EOS), loads it with
 * libkorvatune and pushes S16LE stereo from a task on its source pad, 4096 frames a buffer. */
#ifndef GST_KVTDEC_H
#define GST_KVTDEC_H

#include <gst/base/gstadapter.h>
#include <gst/gst.h>

#include "korvatune/korvatune.h"

G_BEGIN_DECLS

#define GST_TYPE_KVT_DEC (gst_kvt_dec_get_type())
G_DECLARE_FINAL_TYPE(GstKvtDec, gst_kvt_dec, GST, KVT_DEC, GstElement)

#define KVT_DEC_PIECE_FRAMES 4096 /* frames in one mixed piece and one output buffer */
#define GST_KVT_TAG_SONG_NAME "korvatune-song-name" /* name of the song playing, a string */

struct _GstKvtDec {
  GstElement parent;

  GstPad *sinkpad;
  GstPad *srcpad;

  /* Collecting the file. */
  gboolean pull_mode;        /* sink pad activated in pull mode: the task pulls the file */
  GstAdapter *adapter;       /* push mode: the bytes received so far */
  gboolean have_file;        /* push mode: upstream sent EOS, the adapter holds the file */

  /* Settings, under the object lock; the task applies them before each piece. */
  gint current_subsong;      /* 0-based song to play, 0..254 */
  gint num_loops;            /* extra passes of a looping song, -1 for ever */
  gdouble fade_seconds;      /* fade after the last pass, 0..600 */
  gint volume_step;          /* master gain step, -1000..1000 */
  gboolean settings_changed; /* loops, fade or volume changed since the task applied them */

  /* Streaming state, under the source pad's stream lock. */
  kvt_module *module;        /* the loaded module, null before loading */
  kvt_player *player;        /* plays current_subsong of module */
  GstSegment segment;        /* TIME segment of the output */
  gboolean need_segment;     /* push segment (and tags) before the next buffer */
  guint32 segment_seqnum;    /* seqnum of the seek that made the segment, 0 none */
  GstTagList *tags;          /* tags to push after the next segment, or null */
  gboolean load_failed;      /* an error was posted while loading: the task only stops */
  gint64 stop_frames;        /* frame at which the song stops, -1 when it loops */
  GstBuffer *unlinked_buffer; /* refused as not-linked; pushed again once downstream links */

  /* Read by queries on other threads: under the object lock. */
  gint rate;                 /* output rate in Hz once loaded, else 0 */
  guint64 frame;             /* next frame the task pushes */
  gint64 duration_frames;    /* length of the output in frames, -1 not known */
  gboolean waiting_for_link; /* the task waits for a reconfigure event to push again */
};

G_END_DECLS

#endif /* GST_KVTDEC_H */
