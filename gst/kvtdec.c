/* kvtdec: collects a whole Korvatune module on its sink pad, then plays it through
 * libkorvatune from a task on its source pad. The player mixes in pieces of 4096 frames from
 * the song's start, so the output is bit for bit the library's, whatever was seeked. */
#include "gst/kvtdec.h"

#include <string.h>

GST_DEBUG_CATEGORY_STATIC(kvt_dec_debug);
#define GST_CAT_DEFAULT kvt_dec_debug

#define KVT_DEC_MIN_RATE 8000
#define KVT_DEC_MAX_RATE 192000
#define KVT_DEC_DEFAULT_RATE 44100
#define KVT_DEC_BYTES_PER_FRAME 4                 /* two 16-bit values */
#define KVT_DEC_PULL_BYTES (256 * 1024)           /* bytes asked for in one pull */
#define KVT_DEC_MAX_FILE_BYTES (G_GUINT64_CONSTANT(1) << 31) /* larger files are refused */

#define KVT_DEC_DEFAULT_SUBSONG 0
#define KVT_DEC_DEFAULT_LOOPS 0
#define KVT_DEC_DEFAULT_FADE 3.0
#define KVT_DEC_DEFAULT_VOLUME_STEP 16

enum { PROP_0, PROP_CURRENT_SUBSONG, PROP_NUM_LOOPS, PROP_FADE, PROP_VOLUME_STEP };

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-korvatune"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "channels = (int) 2, rate = (int) [ 8000, 192000 ]"));

G_DEFINE_TYPE(GstKvtDec, gst_kvt_dec, GST_TYPE_ELEMENT)

static guint64 frames_to_time(guint64 frames, gint rate) {
  return gst_util_uint64_scale_int(frames, GST_SECOND, rate);
}

/* The first frame that starts at or after `time`: exact for times made by frames_to_time. */
static guint64 time_to_frames(guint64 time, gint rate) {
  return gst_util_uint64_scale_int_ceil(time, rate, GST_SECOND);
}

/* The URI upstream reads, for error messages; a placeholder when upstream does not say. */
static gchar *upstream_location(GstKvtDec *self) {
  gchar *location = NULL;
  GstQuery *query = gst_query_new_uri();
  if (gst_pad_peer_query(self->sinkpad, query)) gst_query_parse_uri(query, &location);
  gst_query_unref(query);
  if (location == NULL) return g_strdup("the module");
  gchar *path = g_filename_from_uri(location, NULL, NULL);
  if (path != NULL) {
    g_free(location);
    return path;
  }
  return location;
}

/* ---- Collecting and loading -------------------------------------------------------------- */

/* Pulls the whole file from upstream into *bytes; posts an error unless a flush stopped it. */
static GstFlowReturn pull_file(GstKvtDec *self, GByteArray **bytes) {
  GByteArray *file = g_byte_array_new();
  GstFlowReturn ret = GST_FLOW_OK;
  gboolean too_large = FALSE;
  for (;;) {
    GstBuffer *buffer = NULL;
    ret = gst_pad_pull_range(self->sinkpad, file->len, KVT_DEC_PULL_BYTES, &buffer);
    if (ret == GST_FLOW_EOS) {
      ret = GST_FLOW_OK;
      break;
    }
    if (ret != GST_FLOW_OK) {
      GST_DEBUG_OBJECT(self, "pulling at %u: %s", file->len, gst_flow_get_name(ret));
      break;
    }
    gsize size = gst_buffer_get_size(buffer);
    if (size == 0 || (guint64)file->len + size > KVT_DEC_MAX_FILE_BYTES) {
      gst_buffer_unref(buffer);
      too_large = size != 0;
      if (too_large) ret = GST_FLOW_ERROR;
      break;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      gst_buffer_unref(buffer);
      ret = GST_FLOW_ERROR;
      break;
    }
    g_byte_array_append(file, map.data, (guint)map.size);
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
  }
  if (too_large) {
    gchar *location = upstream_location(self);
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("%s: file larger than 2 GiB", location),
                      ("a Korvatune module holds at most 1 GiB of pattern and sample data"));
    g_free(location);
  } else if (ret != GST_FLOW_OK && ret != GST_FLOW_FLUSHING) {
    GST_ELEMENT_FLOW_ERROR(self, ret);
  }
  if (ret != GST_FLOW_OK) {
    g_byte_array_unref(file);
    return ret;
  }
  *bytes = file;
  return GST_FLOW_OK;
}

/* The output rate: 44100 Hz unless downstream asks for another rate in 8000-192000. */
static gboolean negotiate(GstKvtDec *self, gint *rate) {
  GstCaps *template_caps = gst_pad_get_pad_template_caps(self->srcpad);
  GstCaps *caps = gst_pad_peer_query_caps(self->srcpad, template_caps);
  gst_caps_unref(template_caps);
  if (gst_caps_is_empty(caps)) {
    gst_caps_unref(caps);
    return FALSE;
  }
  caps = gst_caps_truncate(caps);
  caps = gst_caps_make_writable(caps);
  GstStructure *structure = gst_caps_get_structure(caps, 0);
  gst_structure_fixate_field_nearest_int(structure, "rate", KVT_DEC_DEFAULT_RATE);
  caps = gst_caps_fixate(caps);
  structure = gst_caps_get_structure(caps, 0);
  gboolean ok = gst_structure_get_int(structure, "rate", rate) && *rate >= KVT_DEC_MIN_RATE &&
                *rate <= KVT_DEC_MAX_RATE && gst_pad_set_caps(self->srcpad, caps);
  gst_caps_unref(caps);
  return ok;
}

static GstTagList *module_tags(const kvt_module *module, int song) {
  kvt_module_info info;
  kvt_song_info song_info;
  GstTagList *tags = gst_tag_list_new(GST_TAG_CONTAINER_FORMAT, "Korvatune module",
                                      GST_TAG_AUDIO_CODEC, "Korvatune module", NULL);
  if (kvt_module_get_info(module, &info) != KVT_OK) return tags;
  gboolean have_song_name = kvt_module_get_song(module, song, &song_info) == KVT_OK &&
                            song_info.name[0] != '\0';
  /* Names are raw bytes: only valid UTF-8 becomes a tag. */
  if (info.title != NULL && info.title[0] != '\0' && g_utf8_validate(info.title, -1, NULL))
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, info.title, NULL);
  else if (have_song_name && g_utf8_validate(song_info.name, -1, NULL))
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, song_info.name, NULL);
  if (have_song_name && g_utf8_validate(song_info.name, -1, NULL))
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_KVT_TAG_SONG_NAME, song_info.name, NULL);
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TRACK_NUMBER, (guint)(song + 1),
                   GST_TAG_TRACK_COUNT, (guint)info.num_songs, NULL);
  return tags;
}

/* The output's length with the player's current end settings; -1 while unknown. */
static gint64 output_frames(GstKvtDec *self, gint loops) {
  gint64 end = kvt_player_end_frame(self->player);
  if (end >= 0 || loops < 0) return end;
  /* A song that stops: its stop frame until the tail is known. */
  return self->stop_frames;
}

static void update_duration(GstKvtDec *self, gint64 frames) {
  GST_OBJECT_LOCK(self);
  gboolean changed = frames != self->duration_frames;
  self->duration_frames = frames;
  GST_OBJECT_UNLOCK(self);
  if (changed) gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
}

/* Loads the collected file and sets up the player, caps, tags and the first segment. Posts
 * an error and returns FALSE when anything fails. */
static gboolean start_playing(GstKvtDec *self) {
  GByteArray *file = NULL;
  const guint8 *data;
  gsize size;
  if (self->pull_mode) {
    GstFlowReturn ret = pull_file(self, &file);
    if (ret != GST_FLOW_OK) return FALSE;
    data = file->data;
    size = file->len;
  } else {
    size = gst_adapter_available(self->adapter);
    data = size > 0 ? gst_adapter_map(self->adapter, size) : NULL;
  }

  kvt_error error = kvt_module_load_memory(data != NULL ? data : (const guint8 *)"", size, &self->module);
  if (file != NULL) g_byte_array_unref(file);
  else if (size > 0) gst_adapter_unmap(self->adapter);
  gst_adapter_clear(self->adapter);

  gchar *location = NULL;
  if (error != KVT_OK) {
    location = upstream_location(self);
    GST_ELEMENT_ERROR(self, STREAM, DECODE,
                      ("%s: cannot load the Korvatune module: %s", location, kvt_error_text(error)),
                      ("loader error %d after %" G_GSIZE_FORMAT " bytes", (int)error, size));
    g_free(location);
    return FALSE;
  }

  kvt_module_info info;
  kvt_module_get_info(self->module, &info);
  GST_OBJECT_LOCK(self);
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.song = self->current_subsong;
  config.gain_step = self->volume_step;
  config.request_frames = KVT_DEC_PIECE_FRAMES;
  config.loops = self->num_loops;
  config.fade_ms = (uint32_t)(self->fade_seconds * 1000.0 + 0.5);
  self->settings_changed = FALSE;
  GST_OBJECT_UNLOCK(self);

  if (config.song >= info.num_songs) {
    location = upstream_location(self);
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND,
                      ("%s: no song %d: the module has %d song%s (current-subsong counts from 0)",
                       location, config.song, info.num_songs, info.num_songs == 1 ? "" : "s"),
                      (NULL));
    g_free(location);
    return FALSE;
  }

  gint rate;
  if (!negotiate(self, &rate)) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (NULL),
                      ("downstream accepts no S16LE stereo at 8000-192000 Hz"));
    return FALSE;
  }
  config.rate = (uint32_t)rate;
  error = kvt_player_new(self->module, &config, &self->player);
  if (error != KVT_OK) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("cannot start the Korvatune player: %s", kvt_error_text(error)),
                      ("kvt_player_new returned %d", (int)error));
    return FALSE;
  }

  /* A seek that came before the module was complete applies now. */
  guint64 first_frame = time_to_frames(self->segment.start, rate);
  if (first_frame > 0) kvt_player_seek(self->player, first_frame);
  self->segment.start = self->segment.time = self->segment.position = frames_to_time(first_frame, rate);

  GST_OBJECT_LOCK(self);
  self->rate = rate;
  self->frame = first_frame;
  GST_OBJECT_UNLOCK(self);
  kvt_song_length length;
  self->stop_frames = -1;
  if (kvt_module_song_length(self->module, config.song, config.rate, &length) == KVT_OK &&
      length.kind == KVT_END_STOP)
    self->stop_frames = (gint64)length.frames;
  update_duration(self, output_frames(self, config.loops));

  if (self->tags != NULL) gst_tag_list_unref(self->tags);
  self->tags = module_tags(self->module, config.song);
  self->need_segment = TRUE;
  return TRUE;
}

/* Hands changed loops, fade and volume settings to the player. */
static void apply_settings(GstKvtDec *self) {
  GST_OBJECT_LOCK(self);
  gboolean changed = self->settings_changed;
  gint loops = self->num_loops;
  uint32_t fade_ms = (uint32_t)(self->fade_seconds * 1000.0 + 0.5);
  gint volume_step = self->volume_step;
  self->settings_changed = FALSE;
  GST_OBJECT_UNLOCK(self);
  if (!changed) return;
  kvt_player_set_gain_step(self->player, volume_step);
  kvt_player_set_fade(self->player, fade_ms);
  kvt_player_set_loops(self->player, loops);
  update_duration(self, output_frames(self, loops));
}

/* ---- The streaming task ------------------------------------------------------------------ */

static void loop(GstPad *pad);

static void pause_task(GstKvtDec *self, GstFlowReturn ret) {
  GST_DEBUG_OBJECT(self, "pausing the task: %s", gst_flow_get_name(ret));
  gst_pad_pause_task(self->srcpad);
  if (ret == GST_FLOW_EOS || ret == GST_FLOW_FLUSHING) return;
  if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
    GST_ELEMENT_FLOW_ERROR(self, ret);
    gst_pad_push_event(self->srcpad, gst_event_new_eos());
  }
}

/* The song or the segment has ended: EOS, or segment-done after a segment seek. */
static void finish(GstKvtDec *self) {
  GST_OBJECT_LOCK(self);
  GstClockTime position = frames_to_time(self->frame, self->rate);
  GST_OBJECT_UNLOCK(self);
  if (self->segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
    GstMessage *message = gst_message_new_segment_done(GST_OBJECT(self), GST_FORMAT_TIME, (gint64)position);
    GstEvent *event = gst_event_new_segment_done(GST_FORMAT_TIME, (gint64)position);
    if (self->segment_seqnum != 0) {
      gst_message_set_seqnum(message, self->segment_seqnum);
      gst_event_set_seqnum(event, self->segment_seqnum);
    }
    gst_element_post_message(GST_ELEMENT(self), message);
    gst_pad_push_event(self->srcpad, event);
  } else {
    GstEvent *event = gst_event_new_eos();
    if (self->segment_seqnum != 0) gst_event_set_seqnum(event, self->segment_seqnum);
    gst_pad_push_event(self->srcpad, event);
  }
  pause_task(self, GST_FLOW_EOS);
}

/* Pushes `buffer`. decodebin may link this pad onwards only after the first buffer has
 * been refused as not-linked, so such a buffer is kept and pushed again when the link's
 * reconfigure event arrives. */
static void push_buffer(GstKvtDec *self, GstBuffer *buffer) {
  gst_pad_check_reconfigure(self->srcpad);
  GstFlowReturn ret = gst_pad_push(self->srcpad, gst_buffer_ref(buffer));
  if (ret != GST_FLOW_NOT_LINKED) {
    gst_buffer_unref(buffer);
    if (ret != GST_FLOW_OK) pause_task(self, ret);
    return;
  }
  GST_DEBUG_OBJECT(self, "not linked: waiting for downstream to link");
  self->unlinked_buffer = buffer;
  GST_OBJECT_LOCK(self);
  self->waiting_for_link = TRUE;
  GST_OBJECT_UNLOCK(self);
  gst_pad_pause_task(self->srcpad);
  /* A link made while the buffer was refused has already sent its event. */
  if (gst_pad_check_reconfigure(self->srcpad)) {
    GST_OBJECT_LOCK(self);
    gboolean restart = self->waiting_for_link;
    self->waiting_for_link = FALSE;
    GST_OBJECT_UNLOCK(self);
    if (restart) gst_pad_start_task(self->srcpad, (GstTaskFunction)loop, self->srcpad, NULL);
  }
}

static void loop(GstPad *pad) {
  GstKvtDec *self = GST_KVT_DEC(gst_pad_get_parent(pad));
  if (self == NULL) {
    gst_pad_pause_task(pad);
    return;
  }
  if (self->load_failed) {
    gst_pad_pause_task(pad);
    goto done;
  }
  if (self->player == NULL) {
    gchar *stream_id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT(self), NULL);
    GstEvent *stream_start = gst_event_new_stream_start(stream_id);
    g_free(stream_id);
    gst_event_set_group_id(stream_start, gst_util_group_id_next());
    gst_pad_push_event(self->srcpad, stream_start);
    if (!start_playing(self)) {
      self->load_failed = TRUE;
      gst_pad_pause_task(pad);
      gst_pad_push_event(self->srcpad, gst_event_new_eos());
      goto done;
    }
  }
  apply_settings(self);

  GST_OBJECT_LOCK(self);
  gint rate = self->rate;
  guint64 frame = self->frame;
  GST_OBJECT_UNLOCK(self);

  if (self->need_segment) {
    GstEvent *event = gst_event_new_segment(&self->segment);
    if (self->segment_seqnum != 0) gst_event_set_seqnum(event, self->segment_seqnum);
    gst_pad_push_event(self->srcpad, event);
    if (self->tags != NULL) {
      gst_pad_push_event(self->srcpad, gst_event_new_tag(self->tags));
      self->tags = NULL;
    }
    self->need_segment = FALSE;
  }

  if (self->unlinked_buffer != NULL) {
    GstBuffer *buffer = self->unlinked_buffer;
    self->unlinked_buffer = NULL;
    push_buffer(self, buffer);
    goto done;
  }

  guint64 wanted = KVT_DEC_PIECE_FRAMES;
  if (GST_CLOCK_TIME_IS_VALID(self->segment.stop)) {
    guint64 stop_frame = time_to_frames(self->segment.stop, rate);
    wanted = stop_frame > frame ? MIN(wanted, stop_frame - frame) : 0;
  }
  if (wanted == 0) {
    finish(self);
    goto done;
  }

  GstBuffer *buffer = gst_buffer_new_allocate(NULL, wanted * KVT_DEC_BYTES_PER_FRAME, NULL);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  long rendered = kvt_player_render_s16(self->player, (int16_t *)map.data, (long)wanted);
#if G_BYTE_ORDER == G_BIG_ENDIAN
  for (long i = 0; rendered > 0 && i < rendered * 2; i++) {
    int16_t *value = (int16_t *)map.data + i;
    *value = (int16_t)GUINT16_SWAP_LE_BE((guint16)*value);
  }
#endif
  gst_buffer_unmap(buffer, &map);
  if (rendered <= 0) {
    gst_buffer_unref(buffer);
    if (rendered < 0) {
      GST_ELEMENT_ERROR(self, STREAM, DECODE, (NULL), ("render failed: %s", kvt_error_text((kvt_error)-rendered)));
      pause_task(self, GST_FLOW_ERROR);
      goto done;
    }
    finish(self);
    goto done;
  }

  gst_buffer_set_size(buffer, (gsize)rendered * KVT_DEC_BYTES_PER_FRAME);
  GST_BUFFER_PTS(buffer) = frames_to_time(frame, rate);
  GST_BUFFER_DURATION(buffer) = frames_to_time(frame + (guint64)rendered, rate) - GST_BUFFER_PTS(buffer);
  GST_BUFFER_OFFSET(buffer) = frame;
  GST_BUFFER_OFFSET_END(buffer) = frame + (guint64)rendered;
  if (frame == 0 || self->segment.position != GST_BUFFER_PTS(buffer))
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  self->segment.position = GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer);

  GST_OBJECT_LOCK(self);
  self->frame = frame + (guint64)rendered;
  gint loops = self->num_loops;
  GST_OBJECT_UNLOCK(self);
  /* A stopping song's tail becomes known as it is rendered. */
  update_duration(self, output_frames(self, loops));

  push_buffer(self, buffer);

done:
  gst_object_unref(self);
}

/* ---- Sink pad ---------------------------------------------------------------------------- */

static GstFlowReturn sink_chain(GstPad *pad, GstObject *parent, GstBuffer *buffer) {
  (void)pad;
  GstKvtDec *self = GST_KVT_DEC(parent);
  if (self->have_file) {
    gst_buffer_unref(buffer);
    return GST_FLOW_EOS;
  }
  gst_adapter_push(self->adapter, buffer);
  if (gst_adapter_available(self->adapter) > KVT_DEC_MAX_FILE_BYTES) {
    gchar *location = upstream_location(self);
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("%s: file larger than 2 GiB", location),
                      ("a Korvatune module holds at most 1 GiB of pattern and sample data"));
    g_free(location);
    gst_adapter_clear(self->adapter);
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

/* Upstream's events describe the file, not the sound: the element makes its own. */
static gboolean sink_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstKvtDec *self = GST_KVT_DEC(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS:
      gst_event_unref(event);
      if (!self->have_file) {
        self->have_file = TRUE;
        return gst_pad_start_task(self->srcpad, (GstTaskFunction)loop, self->srcpad, NULL);
      }
      return TRUE;
    case GST_EVENT_FLUSH_STOP:
      if (!self->have_file) gst_adapter_clear(self->adapter);
      gst_event_unref(event);
      return TRUE;
    default:
      if (GST_EVENT_IS_SERIALIZED(event) || GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_START) {
        gst_event_unref(event);
        return TRUE;
      }
      return gst_pad_event_default(pad, parent, event);
  }
}

static gboolean sink_activate(GstPad *pad, GstObject *parent) {
  (void)parent;
  GstQuery *query = gst_query_new_scheduling();
  gboolean pull = gst_pad_peer_query(pad, query) &&
                  gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL,
                                                           GST_SCHEDULING_FLAG_SEEKABLE);
  gst_query_unref(query);
  return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

static gboolean sink_activate_mode(GstPad *pad, GstObject *parent, GstPadMode mode, gboolean active) {
  (void)pad;
  GstKvtDec *self = GST_KVT_DEC(parent);
  if (mode == GST_PAD_MODE_PULL) {
    self->pull_mode = active;
    if (active) return gst_pad_start_task(self->srcpad, (GstTaskFunction)loop, self->srcpad, NULL);
    return gst_pad_stop_task(self->srcpad);
  }
  if (mode == GST_PAD_MODE_PUSH) {
    self->pull_mode = FALSE;
    return TRUE;
  }
  return FALSE;
}

/* ---- Source pad -------------------------------------------------------------------------- */

static gboolean handle_seek(GstKvtDec *self, GstEvent *event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (rate <= 0.0) {
    GST_DEBUG_OBJECT(self, "cannot play backwards");
    return FALSE;
  }

  GST_OBJECT_LOCK(self);
  gint output_rate = self->rate;
  GST_OBJECT_UNLOCK(self);
  if (format == GST_FORMAT_DEFAULT && output_rate > 0) {
    if (start_type != GST_SEEK_TYPE_NONE && start >= 0) start = (gint64)frames_to_time((guint64)start, output_rate);
    if (stop_type != GST_SEEK_TYPE_NONE && stop >= 0) stop = (gint64)frames_to_time((guint64)stop, output_rate);
  } else if (format != GST_FORMAT_TIME) {
    GST_DEBUG_OBJECT(self, "seeks in %s are not supported", gst_format_get_name(format));
    return FALSE;
  }

  guint32 seqnum = gst_event_get_seqnum(event);
  gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush) {
    GstEvent *flush_start = gst_event_new_flush_start();
    gst_event_set_seqnum(flush_start, seqnum);
    gst_pad_push_event(self->srcpad, flush_start);
  } else {
    gst_pad_pause_task(self->srcpad);
  }

  GST_PAD_STREAM_LOCK(self->srcpad);
  GST_OBJECT_LOCK(self);
  output_rate = self->rate;
  guint64 frame = self->frame;
  GST_OBJECT_UNLOCK(self);

  GstSegment segment = self->segment;
  if (output_rate > 0) segment.position = frames_to_time(frame, output_rate);
  gboolean ok = gst_segment_do_seek(&segment, rate, GST_FORMAT_TIME, flags, start_type, (guint64)start,
                                    stop_type, (guint64)stop, NULL);
  if (ok && self->player != NULL) {
    frame = time_to_frames(segment.position, output_rate);
    kvt_player_seek(self->player, frame);
    segment.start = segment.time = segment.position = frames_to_time(frame, output_rate);
    GST_OBJECT_LOCK(self);
    self->frame = frame;
    GST_OBJECT_UNLOCK(self);
  } else if (ok) {
    segment.start = segment.time = segment.position;
  }
  if (ok) {
    self->segment = segment;
    self->need_segment = TRUE;
    self->segment_seqnum = seqnum;
    gst_clear_buffer(&self->unlinked_buffer);
    GST_OBJECT_LOCK(self);
    self->waiting_for_link = FALSE;
    GST_OBJECT_UNLOCK(self);
  }

  if (flush) {
    GstEvent *flush_stop = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(flush_stop, seqnum);
    gst_pad_push_event(self->srcpad, flush_stop);
  }
  if (ok && (flags & GST_SEEK_FLAG_SEGMENT)) {
    GstMessage *message = gst_message_new_segment_start(GST_OBJECT(self), GST_FORMAT_TIME, (gint64)segment.start);
    gst_message_set_seqnum(message, seqnum);
    gst_element_post_message(GST_ELEMENT(self), message);
  }
  if (self->player != NULL || self->pull_mode || self->have_file)
    gst_pad_start_task(self->srcpad, (GstTaskFunction)loop, self->srcpad, NULL);
  GST_PAD_STREAM_UNLOCK(self->srcpad);
  return ok;
}

static gboolean src_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstKvtDec *self = GST_KVT_DEC(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    gboolean ok = handle_seek(self, event);
    gst_event_unref(event);
    return ok;
  }
  if (GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE) {
    GST_OBJECT_LOCK(self);
    gboolean restart = self->waiting_for_link;
    self->waiting_for_link = FALSE;
    GST_OBJECT_UNLOCK(self);
    if (restart) gst_pad_start_task(self->srcpad, (GstTaskFunction)loop, self->srcpad, NULL);
  }
  return gst_pad_event_default(pad, parent, event);
}

/* Converts a frame count into `format`; FALSE for formats other than TIME and DEFAULT. */
static gboolean frames_in_format(guint64 frames, gint rate, GstFormat format, gint64 *value) {
  if (format == GST_FORMAT_DEFAULT) *value = (gint64)frames;
  else if (format == GST_FORMAT_TIME) *value = (gint64)frames_to_time(frames, rate);
  else return FALSE;
  return TRUE;
}

static gboolean src_query(GstPad *pad, GstObject *parent, GstQuery *query) {
  GstKvtDec *self = GST_KVT_DEC(parent);
  GST_OBJECT_LOCK(self);
  gint rate = self->rate;
  guint64 frame = self->frame;
  gint64 duration = self->duration_frames;
  GST_OBJECT_UNLOCK(self);
  GstFormat format;
  gint64 value;
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION:
      gst_query_parse_duration(query, &format, NULL);
      if (rate == 0 || duration < 0 || !frames_in_format((guint64)duration, rate, format, &value))
        return FALSE;
      gst_query_set_duration(query, format, value);
      return TRUE;
    case GST_QUERY_POSITION:
      gst_query_parse_position(query, &format, NULL);
      if (rate == 0 || !frames_in_format(frame, rate, format, &value)) return FALSE;
      gst_query_set_position(query, format, value);
      return TRUE;
    case GST_QUERY_SEEKING:
      gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
      if (format == GST_FORMAT_TIME || (format == GST_FORMAT_DEFAULT && rate > 0)) {
        gint64 end = -1;
        if (rate > 0 && duration >= 0) frames_in_format((guint64)duration, rate, format, &end);
        gst_query_set_seeking(query, format, TRUE, 0, end);
      } else {
        gst_query_set_seeking(query, format, FALSE, -1, -1);
      }
      return TRUE;
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

static gboolean src_activate_mode(GstPad *pad, GstObject *parent, GstPadMode mode, gboolean active) {
  (void)parent;
  if (mode != GST_PAD_MODE_PUSH) return FALSE;
  if (!active) return gst_pad_stop_task(pad);
  return TRUE;
}

/* ---- Element ----------------------------------------------------------------------------- */

static void reset(GstKvtDec *self) {
  kvt_player_free(self->player);
  self->player = NULL;
  kvt_module_free(self->module);
  self->module = NULL;
  gst_adapter_clear(self->adapter);
  self->have_file = FALSE;
  self->load_failed = FALSE;
  gst_clear_buffer(&self->unlinked_buffer);
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->need_segment = TRUE;
  self->segment_seqnum = 0;
  if (self->tags != NULL) gst_tag_list_unref(self->tags);
  self->tags = NULL;
  GST_OBJECT_LOCK(self);
  self->rate = 0;
  self->frame = 0;
  self->duration_frames = -1;
  self->waiting_for_link = FALSE;
  GST_OBJECT_UNLOCK(self);
}

static GstStateChangeReturn change_state(GstElement *element, GstStateChange transition) {
  GstKvtDec *self = GST_KVT_DEC(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) reset(self);
  GstStateChangeReturn ret = GST_ELEMENT_CLASS(gst_kvt_dec_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) reset(self);
  return ret;
}

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  GstKvtDec *self = GST_KVT_DEC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_CURRENT_SUBSONG:
      self->current_subsong = g_value_get_int(value);
      break;
    case PROP_NUM_LOOPS:
      self->num_loops = g_value_get_int(value);
      self->settings_changed = TRUE;
      break;
    case PROP_FADE:
      self->fade_seconds = g_value_get_double(value);
      self->settings_changed = TRUE;
      break;
    case PROP_VOLUME_STEP:
      self->volume_step = g_value_get_int(value);
      self->settings_changed = TRUE;
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  GstKvtDec *self = GST_KVT_DEC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_CURRENT_SUBSONG:
      g_value_set_int(value, self->current_subsong);
      break;
    case PROP_NUM_LOOPS:
      g_value_set_int(value, self->num_loops);
      break;
    case PROP_FADE:
      g_value_set_double(value, self->fade_seconds);
      break;
    case PROP_VOLUME_STEP:
      g_value_set_int(value, self->volume_step);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void finalize(GObject *object) {
  GstKvtDec *self = GST_KVT_DEC(object);
  kvt_player_free(self->player);
  kvt_module_free(self->module);
  g_object_unref(self->adapter);
  gst_clear_buffer(&self->unlinked_buffer);
  if (self->tags != NULL) gst_tag_list_unref(self->tags);
  G_OBJECT_CLASS(gst_kvt_dec_parent_class)->finalize(object);
}

static void gst_kvt_dec_class_init(GstKvtDecClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(kvt_dec_debug, "kvtdec", 0, "Korvatune module decoder");

  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;
  const GParamFlags flags = (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object_class, PROP_CURRENT_SUBSONG,
      g_param_spec_int("current-subsong", "Current subsong",
                       "Song of the module to play, counted from 0 (read when the module loads)",
                       0, 254, KVT_DEC_DEFAULT_SUBSONG, flags));
  g_object_class_install_property(
      object_class, PROP_NUM_LOOPS,
      g_param_spec_int("num-loops", "Number of loops",
                       "Extra passes of a looping song before its fade; -1 plays for ever", -1,
                       65535, KVT_DEC_DEFAULT_LOOPS, flags));
  g_object_class_install_property(
      object_class, PROP_FADE,
      g_param_spec_double("fade", "Fade", "Seconds a looping song fades out after its last pass",
                          0.0, 600.0, KVT_DEC_DEFAULT_FADE, flags));
  g_object_class_install_property(
      object_class, PROP_VOLUME_STEP,
      g_param_spec_int("volume-step", "Volume step",
                       "Master gain in steps of about 1 dB, as the plugin's gain step", -1000,
                       1000, KVT_DEC_DEFAULT_VOLUME_STEP, flags));

  element_class->change_state = change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Korvatune module decoder",
                                        "Codec/Decoder/Audio",
                                        "Plays Korvatune tracker modules (.kvt) bit for bit",
                                        "The Korvatune developers");
}

static void gst_kvt_dec_init(GstKvtDec *self) {
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_activate_function(self->sinkpad, sink_activate);
  gst_pad_set_activatemode_function(self->sinkpad, sink_activate_mode);
  gst_pad_set_chain_function(self->sinkpad, sink_chain);
  gst_pad_set_event_function(self->sinkpad, sink_event);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

  self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_set_activatemode_function(self->srcpad, src_activate_mode);
  gst_pad_set_event_function(self->srcpad, src_event);
  gst_pad_set_query_function(self->srcpad, src_query);
  gst_pad_use_fixed_caps(self->srcpad);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);

  self->adapter = gst_adapter_new();
  self->current_subsong = KVT_DEC_DEFAULT_SUBSONG;
  self->num_loops = KVT_DEC_DEFAULT_LOOPS;
  self->fade_seconds = KVT_DEC_DEFAULT_FADE;
  self->volume_step = KVT_DEC_DEFAULT_VOLUME_STEP;
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->duration_frames = -1;
}
