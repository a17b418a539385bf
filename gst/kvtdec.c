/**
 * SECTION:element-kvtdec
 * @title: kvtdec
 *
 * Plays Korvatune tracker modules ("KVT0" files, extension .kvt). The element collects the
 * whole module from upstream (pulling it where upstream allows), loads it and pushes stereo
 * S16LE or F32LE at the rate downstream asks for (8000-192000 Hz, 44100 Hz when free), in
 * buffers of 4096 frames counted from the song's start: the bytes are those of
 * `korvatune render FILE -o - --request 4096` for the same song, rate and settings.
 *
 * Songs: a module holds one or more songs. #GstKvtDec:current-subsong picks one; set while
 * playing, the element flushes and starts that song as a new track. With
 * #GstKvtDec:subsong-mode "all" the songs play one after another, each a track of its own
 * (a new stream-start, a segment whose stream time starts at 0, tags). The module's song
 * count and names are the read-only #GstKvtDec:num-subsongs and #GstKvtDec:subsong-names.
 *
 * Mixing: #GstKvtDec:volume-step is the master gain, #GstKvtDec:muted-channels the channels
 * left out (counted from 0, as a GstValueArray: muted-channels="<0,3>" on a launch line; a
 * muted channel plays on unheard, so unmuting it brings it back where it has got to) and
 * #GstKvtDec:stereo-separation the width of the stereo image (0 mono, 100 as the module
 * pans, 200 twice as wide). Changed while playing, they are heard from the next buffer; the
 * bytes are those of `korvatune render` with --volume, --mute (which counts channels from 1)
 * and --separation.
 *
 * Duration: a looping song's duration, passes and fade included, is known at load. A song
 * that stops first reports the frame of its stop; it then plays on while its last notes
 * sound, and once that tail has ended the duration grows to the real end and the element
 * posts duration-changed. Position and duration answer in TIME and in DEFAULT (frames).
 *
 * Tags: the title is the module's title, followed by " - " and the song's name when the
 * module has several songs; the song's name alone is in "korvatune-song-name"; the track
 * number and count are the song's (from 1) and the module's song count.
 *
 * ## Example launch lines
 * |[
 * gst-launch-1.0 filesrc location=song.kvt ! kvtdec ! audioconvert ! autoaudiosink
 * gst-launch-1.0 playbin uri=file:///path/to/song.kvt
 * gst-launch-1.0 filesrc location=song.kvt ! kvtdec subsong-mode=all num-loops=1 ! \
 *     audio/x-raw,format=F32LE,rate=48000 ! filesink location=song.raw
 * ]|
 */
#include "gst/kvtdec.h"

#include <string.h>

GST_DEBUG_CATEGORY_STATIC(gst_kvt_dec_debug);
#define GST_CAT_DEFAULT gst_kvt_dec_debug

#define GST_KVT_DEC_PULL_BYTES (256 * 1024)           /* bytes asked for in one pull */
#define GST_KVT_DEC_MAX_FILE_BYTES (G_GUINT64_CONSTANT(1) << 31) /* larger files are refused */

#define GST_KVT_DEC_DEFAULT_SUBSONG 0
#define GST_KVT_DEC_DEFAULT_SUBSONG_MODE GST_KVT_DEC_SUBSONG_MODE_SINGLE
#define GST_KVT_DEC_DEFAULT_LOOPS 0

enum {
  PROP_0,
  PROP_CURRENT_SUBSONG,
  PROP_SUBSONG_MODE,
  PROP_NUM_SUBSONGS,
  PROP_SUBSONG_NAMES,
  PROP_NUM_LOOPS,
  PROP_FADE,
  PROP_VOLUME_STEP,
  PROP_MUTED_CHANNELS,
  PROP_STEREO_SEPARATION,
  N_PROPERTIES
};
static GParamSpec *properties[N_PROPERTIES];

#define GST_KVT_DEC_RAW_CAPS                                                                 \
  "audio/x-raw, format = (string) { S16LE, F32LE }, layout = (string) interleaved, "         \
  "channels = (int) 2, rate = (int) [ " G_STRINGIFY(KVT_RATE_MIN) ", " G_STRINGIFY(KVT_RATE_MAX) " ]"

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-korvatune"));

/* A sometimes pad, added once the module has loaded, as pull-mode demuxers do: a bin that
 * plugs the element (decodebin) then sets up what follows the pad from the streaming
 * thread, before the first event, instead of racing the task from the thread that set the
 * element to PAUSED. */
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS(GST_KVT_DEC_RAW_CAPS));

G_DEFINE_TYPE(GstKvtDec, gst_kvt_dec, GST_TYPE_ELEMENT)

GType gst_kvt_dec_subsong_mode_get_type(void) {
  static gsize type = 0;
  static const GEnumValue values[] = {
      {GST_KVT_DEC_SUBSONG_MODE_SINGLE, "Play the current song only", "single"},
      {GST_KVT_DEC_SUBSONG_MODE_ALL, "Play the current song, then every song after it", "all"},
      {0, NULL, NULL}};
  if (g_once_init_enter(&type)) {
    GType registered = g_enum_register_static("GstKvtDecSubsongMode", values);
    g_once_init_leave(&type, registered);
  }
  return (GType)type;
}

static guint64 frames_to_time(guint64 frames, gint rate) {
  return gst_util_uint64_scale_int(frames, GST_SECOND, rate);
}

/* The first frame that starts at or after `time`: exact for times made by frames_to_time. */
static guint64 time_to_frames(guint64 time, gint rate) {
  return gst_util_uint64_scale_int_ceil(time, rate, GST_SECOND);
}

static gsize frame_bytes(const GstKvtDec *self) {
  return self->float_output ? 2 * sizeof(float) : 2 * sizeof(int16_t);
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

/* Names are the file's bytes; like the command, the element reads them as Latin-1. */
static gchar *name_to_utf8(const char *name) {
  gchar *text = g_convert(name != NULL ? name : "", -1, "UTF-8", "ISO-8859-1", NULL, NULL, NULL);
  return text != NULL ? text : g_strdup("");
}

/* ---- Collecting and loading -------------------------------------------------------------- */

/* decodebin and parsebin lock the state of an element they try out and drop its errors until
 * they unlock it, which they do just after letting go of its sink pad's stream lock: an error
 * found while loading waits for that (a second at most, for a parent that keeps the state
 * locked), so that it reaches the application. */
static void wait_until_state_unlocked(GstKvtDec *self) {
  for (int waited_ms = 0; waited_ms < 1000 && gst_element_is_locked_state(GST_ELEMENT(self)); waited_ms++)
    g_usleep(1000);
}

/* Pulls the whole file from upstream into *bytes; posts an error unless a flush stopped it. */
static GstFlowReturn pull_file(GstKvtDec *self, GByteArray **bytes) {
  GByteArray *file = g_byte_array_new();
  GstFlowReturn ret = GST_FLOW_OK;
  gboolean too_large = FALSE;
  for (;;) {
    GstBuffer *buffer = NULL;
    ret = gst_pad_pull_range(self->sinkpad, file->len, GST_KVT_DEC_PULL_BYTES, &buffer);
    if (ret == GST_FLOW_EOS) {
      ret = GST_FLOW_OK;
      break;
    }
    if (ret != GST_FLOW_OK) {
      GST_DEBUG_OBJECT(self, "pulling at %u: %s", file->len, gst_flow_get_name(ret));
      break;
    }
    gsize size = gst_buffer_get_size(buffer);
    if (size == 0 || (guint64)file->len + size > GST_KVT_DEC_MAX_FILE_BYTES) {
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
  if (too_large || (ret != GST_FLOW_OK && ret != GST_FLOW_FLUSHING)) wait_until_state_unlocked(self);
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

/* Loads the collected file into self->module. Posts an error and returns GST_FLOW_ERROR when
 * it does not load; GST_FLOW_FLUSHING when the sink pad was deactivated while pulling.
 *
 * Called with the sink pad's stream lock held. A bin that is still setting this element up
 * holds that lock while it does so, and may drop the element's errors until it lets go
 * (decodebin does both): taking the lock first means a load error is posted only once the
 * bin is ready to forward it. In push mode the lock is held already by the EOS that
 * completed the file. */
static GstFlowReturn load_module(GstKvtDec *self) {
  GByteArray *file = NULL;
  const guint8 *data;
  gsize size;
  if (self->pull_mode) {
    GstFlowReturn ret = pull_file(self, &file);
    if (ret != GST_FLOW_OK) return ret;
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

  if (error != KVT_OK) {
    wait_until_state_unlocked(self);
    gchar *location = upstream_location(self);
    GST_ELEMENT_ERROR(self, STREAM, DECODE,
                      ("%s: cannot load the Korvatune module: %s", location, kvt_error_text(error)),
                      ("loader error %d after %" G_GSIZE_FORMAT " bytes", (int)error, size));
    g_free(location);
    return GST_FLOW_ERROR;
  }

  kvt_module_info info;
  kvt_module_get_info(self->module, &info);
  gchar **names = g_new0(gchar *, (gsize)info.num_songs + 1);
  for (int song = 0; song < info.num_songs; song++) {
    kvt_song_info song_info;
    names[song] = name_to_utf8(kvt_module_get_song(self->module, song, &song_info) == KVT_OK
                                   ? song_info.name : "");
  }
  GST_OBJECT_LOCK(self);
  gint song = self->current_subsong;
  self->num_songs = info.num_songs;
  g_strfreev(self->song_names);
  self->song_names = names;
  GST_OBJECT_UNLOCK(self);
  g_object_notify_by_pspec(G_OBJECT(self), properties[PROP_NUM_SUBSONGS]);
  g_object_notify_by_pspec(G_OBJECT(self), properties[PROP_SUBSONG_NAMES]);

  if (song >= info.num_songs) {
    wait_until_state_unlocked(self);
    gchar *location = upstream_location(self);
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND,
                      ("%s: no song %d: the module has %d song%s (current-subsong counts from 0)",
                       location, song, info.num_songs, info.num_songs == 1 ? "" : "s"),
                      (NULL));
    g_free(location);
    return GST_FLOW_ERROR;
  }
  self->song = song;
  return GST_FLOW_OK;
}

/* The tags of `song`: its title as players show it, its own name, track number and count. */
static GstTagList *song_tags(const kvt_module *module, int song) {
  kvt_module_info info;
  kvt_song_info song_info;
  GstTagList *tags = gst_tag_list_new(GST_TAG_CONTAINER_FORMAT, "Korvatune module",
                                      GST_TAG_AUDIO_CODEC, "Korvatune module", NULL);
  if (kvt_module_get_info(module, &info) != KVT_OK || kvt_module_get_song(module, song, &song_info) != KVT_OK)
    return tags;
  gchar *module_title = name_to_utf8(info.title);
  gchar *song_name = name_to_utf8(song_info.name);
  gchar *title;
  if (module_title[0] == '\0') title = g_strdup(song_name);
  else if (info.num_songs == 1 || song_name[0] == '\0' || strcmp(song_name, module_title) == 0)
    title = g_strdup(module_title);
  else title = g_strdup_printf("%s - %s", module_title, song_name);
  if (title[0] != '\0') gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, title, NULL);
  if (song_name[0] != '\0')
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_KVT_TAG_SONG_NAME, song_name, NULL);
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TRACK_NUMBER, (guint)(song + 1),
                   GST_TAG_TRACK_COUNT, (guint)info.num_songs, NULL);
  g_free(title);
  g_free(song_name);
  g_free(module_title);
  return tags;
}

/* The output's length with the player's current end settings; -1 while unknown. */
static gint64 output_frames(GstKvtDec *self, gint loops) {
  if (self->player == NULL) return -1;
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

/* How the song of the player ends, for the duration: its stop frame when it stops. */
static void find_song_length(GstKvtDec *self, gint song, gint rate, gint loops) {
  kvt_song_length length;
  self->stop_frames = -1;
  if (kvt_module_song_length(self->module, song, (uint32_t)rate, &length) == KVT_OK && length.kind == KVT_END_STOP)
    self->stop_frames = (gint64)length.frames;
  update_duration(self, output_frames(self, loops));
}

/* Makes `song` the song of the output, from its start: the next buffer is preceded by a
 * stream-start, a segment whose stream time starts at 0 (running on from `base`) and the
 * song's tags. A player that plays on switches songs, keeping its settings; else the player
 * is made when the output is configured. */
static void begin_song(GstKvtDec *self, gint song, guint64 base, guint32 seqnum) {
  if (self->player != NULL && kvt_player_set_song(self->player, song) != KVT_OK) {
    kvt_player_free(self->player);
    self->player = NULL;
  }
  self->song = song;
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->segment.base = base;
  self->segment_seqnum = seqnum;
  self->need_stream_start = TRUE;
  self->need_segment = TRUE;
  if (self->tags != NULL) gst_tag_list_unref(self->tags);
  self->tags = song_tags(self->module, song);
  GST_OBJECT_LOCK(self);
  gboolean changed = self->current_subsong != song;
  self->current_subsong = song;
  self->frame = 0;
  gint rate = self->rate;
  gint loops = self->num_loops;
  GST_OBJECT_UNLOCK(self);
  if (self->player != NULL) find_song_length(self, song, rate, loops);
  if (changed) g_object_notify_by_pspec(G_OBJECT(self), properties[PROP_CURRENT_SUBSONG]);
}

/* Picks the output caps among those downstream accepts: the current caps while they are
 * still accepted, else S16LE (or F32LE) at the rate nearest 44100 Hz. Sets them on the source
 * pad and returns FALSE when downstream accepts none. */
static gboolean negotiate(GstKvtDec *self, gint *rate, gboolean *is_float) {
  GstCaps *template_caps = gst_pad_get_pad_template_caps(self->srcpad);
  GstCaps *peer_caps = gst_pad_peer_query_caps(self->srcpad, template_caps);
  gst_caps_unref(template_caps);
  GstCaps *current = gst_pad_get_current_caps(self->srcpad);
  GstCaps *caps = NULL;
  if (current != NULL && gst_caps_can_intersect(peer_caps, current)) {
    caps = gst_caps_ref(current);
  } else if (!gst_caps_is_empty(peer_caps)) {
    caps = gst_caps_make_writable(gst_caps_truncate(gst_caps_ref(peer_caps)));
    GstStructure *structure = gst_caps_get_structure(caps, 0);
    gst_structure_fixate_field_string(structure, "format", "S16LE");
    gst_structure_fixate_field_nearest_int(structure, "rate", KVT_RATE_DEFAULT);
    caps = gst_caps_fixate(caps);
  }
  gst_caps_unref(peer_caps);
  gboolean ok = FALSE;
  if (caps != NULL) {
    GstStructure *structure = gst_caps_get_structure(caps, 0);
    const gchar *format = gst_structure_get_string(structure, "format");
    ok = format != NULL && gst_structure_get_int(structure, "rate", rate) &&
         *rate >= KVT_RATE_MIN && *rate <= KVT_RATE_MAX &&
         (strcmp(format, "S16LE") == 0 || strcmp(format, "F32LE") == 0);
    if (ok) *is_float = strcmp(format, "F32LE") == 0;
    if (ok && (current == NULL || !gst_caps_is_equal(current, caps))) {
      GST_DEBUG_OBJECT(self, "output caps %" GST_PTR_FORMAT, caps);
      ok = gst_pad_set_caps(self->srcpad, caps);
    }
    gst_caps_unref(caps);
  }
  if (current != NULL) gst_caps_unref(current);
  return ok;
}

/* Settings of a new player from the element's properties. */
static void player_config(GstKvtDec *self, gint rate, kvt_player_config *config) {
  kvt_player_config_init(config);
  GST_OBJECT_LOCK(self);
  config->song = self->song;
  config->rate = (uint32_t)rate;
  config->gain_step = self->volume_step;
  config->request_frames = GST_KVT_DEC_REQUEST_FRAMES;
  config->loops = self->num_loops;
  config->fade_ms = (uint32_t)(self->fade_seconds * 1000.0 + 0.5);
  config->separation = self->separation;
  self->settings_changed = FALSE;
  GST_OBJECT_UNLOCK(self);
}

/* Gives the player the element's channel mutes and separation. Channels the module lacks are
 * passed over. */
static void apply_channel_settings(GstKvtDec *self) {
  guint8 muted[KVT_CHANNELS_MAX];
  GST_OBJECT_LOCK(self);
  memcpy(muted, self->muted, sizeof muted);
  gint separation = self->separation;
  self->channels_changed = FALSE;
  GST_OBJECT_UNLOCK(self);
  kvt_module_info info;
  if (kvt_module_get_info(self->module, &info) != KVT_OK) return;
  for (int channel = 0; channel < KVT_CHANNELS_MAX; channel++) {
    if (channel < info.num_channels) kvt_player_set_channel_muted(self->player, channel, muted[channel]);
    else if (muted[channel]) GST_WARNING_OBJECT(self, "no channel %d to mute: the module has %d", channel, info.num_channels);
  }
  kvt_player_set_separation(self->player, separation);
}


/* Negotiates the output and makes the player for it: a new song starts at the segment's
 * start (a seek may have come before), a new rate goes on from the same time. */
static GstFlowReturn configure_output(GstKvtDec *self) {
  gint rate;
  gboolean is_float;
  if (!negotiate(self, &rate, &is_float)) {
    GST_DEBUG_OBJECT(self, "downstream accepts no S16LE or F32LE stereo at 8000-192000 Hz");
    return GST_FLOW_NOT_NEGOTIATED;
  }
  self->float_output = is_float;
  GST_OBJECT_LOCK(self);
  gint old_rate = self->rate;
  guint64 old_frame = self->frame;
  GST_OBJECT_UNLOCK(self);
  if (self->player != NULL && rate == old_rate) return GST_FLOW_OK;

  gboolean new_song = self->player == NULL;
  guint64 first_frame;
  if (new_song) first_frame = time_to_frames(self->segment.start, rate);
  else first_frame = time_to_frames(frames_to_time(old_frame, old_rate), rate);
  kvt_player_free(self->player);
  self->player = NULL;

  kvt_player_config config;
  player_config(self, rate, &config);
  kvt_error error = kvt_player_new(self->module, &config, &self->player);
  if (error != KVT_OK) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("cannot start the Korvatune player: %s", kvt_error_text(error)),
                      ("kvt_player_new returned %d", (int)error));
    return GST_FLOW_ERROR;
  }
  apply_channel_settings(self);
  if (first_frame > 0) kvt_player_seek(self->player, first_frame);
  /* A new song's segment is still to be pushed: it starts at the frame the player starts. */
  if (new_song) self->segment.start = self->segment.time = self->segment.position = frames_to_time(first_frame, rate);

  GST_OBJECT_LOCK(self);
  self->rate = rate;
  self->frame = first_frame;
  GST_OBJECT_UNLOCK(self);
  find_song_length(self, config.song, rate, config.loops);
  return GST_FLOW_OK;
}

/* Hands changed settings to the player before the next buffer. The player mixes whole
 * requests of GST_KVT_DEC_REQUEST_FRAMES from the song's start: a buffer that begins off that
 * grid (after a seek or a segment's stop) follows frames already mixed with the old volume,
 * mutes and separation, so the player goes back to the buffer's first frame, which it then
 * mixes with the new ones. */
static void apply_settings(GstKvtDec *self) {
  GST_OBJECT_LOCK(self);
  gboolean changed = self->settings_changed;
  gboolean channels_changed = self->channels_changed;
  gint loops = self->num_loops;
  uint32_t fade_ms = (uint32_t)(self->fade_seconds * 1000.0 + 0.5);
  gint volume_step = self->volume_step;
  guint64 frame = self->frame;
  self->settings_changed = FALSE;
  GST_OBJECT_UNLOCK(self);
  if (channels_changed) apply_channel_settings(self);
  if (changed) {
    kvt_player_set_gain_step(self->player, volume_step);
    kvt_player_set_fade(self->player, fade_ms);
    kvt_player_set_loops(self->player, loops);
  }
  if ((changed || channels_changed) && frame % GST_KVT_DEC_REQUEST_FRAMES != 0) kvt_player_seek(self->player, frame);
  if (changed) update_duration(self, output_frames(self, loops));
}

/* ---- The streaming task ------------------------------------------------------------------ */

static void loop(GstKvtDec *self);

/* The task runs on the source pad, which has no parent until it is added: it is handed the
 * element, which stops the task before it goes (reset, pad deactivation). */
static gboolean start_task(GstKvtDec *self) {
  return gst_pad_start_task(self->srcpad, (GstTaskFunction)loop, self, NULL);
}

static void push_stream_start(GstKvtDec *self, gint song) {
  if (!self->src_added) gst_pad_set_active(self->srcpad, TRUE);
  gchar *stream_id = gst_pad_create_stream_id_printf(self->srcpad, GST_ELEMENT(self), "%d", song);
  GstEvent *event = gst_event_new_stream_start(stream_id);
  g_free(stream_id);
  if (self->group_id == 0) self->group_id = gst_util_group_id_next();
  gst_event_set_group_id(event, self->group_id);
  gst_pad_push_event(self->srcpad, event);
  self->need_stream_start = FALSE;
}

/* The output has ended: segment-done after a segment seek, else EOS. */
static void send_end(GstKvtDec *self) {
  GST_OBJECT_LOCK(self);
  GstClockTime position = self->rate > 0 ? frames_to_time(self->frame, self->rate) : 0;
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
}

/* Pauses the task for `ret` as the base source does: EOS (the song's end, or downstream
 * wanting no more) ends the output; a flush stops quietly; not-linked, not-negotiated and
 * errors are posted as flow errors, then EOS. */
static void stop_task(GstKvtDec *self, GstFlowReturn ret) {
  GST_DEBUG_OBJECT(self, "pausing the task: %s", gst_flow_get_name(ret));
  gst_pad_pause_task(self->srcpad);
  if (ret == GST_FLOW_EOS) {
    send_end(self);
  } else if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
    GST_ELEMENT_FLOW_ERROR(self, ret);
    gst_pad_push_event(self->srcpad, gst_event_new_eos());
  }
}

/* After an error the element has posted itself: the task stops and downstream gets EOS. */
static void stop_after_error(GstKvtDec *self) {
  gst_pad_pause_task(self->srcpad);
  gst_pad_push_event(self->srcpad, gst_event_new_eos());
}

/* In "all" mode, starts the song after the one that has ended; FALSE when there is none or
 * a seek's stop or segment flag bounds the output. */
static gboolean begin_next_song(GstKvtDec *self) {
  GST_OBJECT_LOCK(self);
  gboolean all = self->subsong_mode == GST_KVT_DEC_SUBSONG_MODE_ALL;
  gint num_songs = self->num_songs;
  GST_OBJECT_UNLOCK(self);
  if (!all || self->song + 1 >= num_songs || (self->segment.flags & GST_SEGMENT_FLAG_SEGMENT) ||
      GST_CLOCK_TIME_IS_VALID(self->segment.stop))
    return FALSE;
  /* The next song's running time goes on from the end of this one. */
  guint64 base = gst_segment_to_running_time(&self->segment, GST_FORMAT_TIME, self->segment.position);
  GST_DEBUG_OBJECT(self, "song %d has ended: song %d follows", self->song, self->song + 1);
  begin_song(self, self->song + 1, GST_CLOCK_TIME_IS_VALID(base) ? base : 0, 0);
  return TRUE;
}

/* After downstream refused the caps of the buffer of frames `frame`...: when downstream has
 * changed since they were chosen (it asked for a reconfigure), chooses again and goes back to
 * `frame`, so the refused frames are played with the new caps. FALSE when nothing changed. */
static gboolean renegotiate_refused(GstKvtDec *self, guint64 frame) {
  if (!gst_pad_check_reconfigure(self->srcpad)) return FALSE;
  GstCaps *refused = gst_pad_get_current_caps(self->srcpad);
  kvt_player_seek(self->player, frame);
  GST_OBJECT_LOCK(self);
  self->frame = frame;
  GST_OBJECT_UNLOCK(self);
  gboolean changed = FALSE;
  if (configure_output(self) == GST_FLOW_OK) {
    GstCaps *caps = gst_pad_get_current_caps(self->srcpad);
    changed = caps != NULL && (refused == NULL || !gst_caps_is_equal(caps, refused));
    if (caps != NULL) gst_caps_unref(caps);
  }
  if (refused != NULL) gst_caps_unref(refused);
  return changed;
}

static void loop(GstKvtDec *self) {
  GstPad *pad = self->srcpad;
  gst_object_ref(self);
  if (self->load_failed) {
    gst_pad_pause_task(pad);
    goto done;
  }
  if (self->module == NULL) {
    GST_PAD_STREAM_LOCK(self->sinkpad);
    GstFlowReturn ret = load_module(self);
    GST_PAD_STREAM_UNLOCK(self->sinkpad);
    if (ret == GST_FLOW_FLUSHING) {
      gst_pad_pause_task(pad);
      goto done;
    }
    if (ret != GST_FLOW_OK) {
      /* The source pad is not there yet: nothing follows the error. */
      self->load_failed = TRUE;
      gst_pad_pause_task(pad);
      goto done;
    }
    if (self->tags != NULL) gst_tag_list_unref(self->tags);
    self->tags = song_tags(self->module, self->song);
  }
  if (self->need_stream_start) push_stream_start(self, self->song);
  if (!self->src_added) {
    /* Downstream is linked (pad-added) before the caps are chosen, so they are its own. */
    self->src_added = TRUE;
    gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
    gst_element_no_more_pads(GST_ELEMENT(self));
  }
  if (self->player == NULL || gst_pad_check_reconfigure(self->srcpad)) {
    GstFlowReturn ret = configure_output(self);
    if (ret == GST_FLOW_ERROR) {
      stop_after_error(self);
      goto done;
    }
    if (ret != GST_FLOW_OK) {
      stop_task(self, ret);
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

  guint64 wanted = GST_KVT_DEC_REQUEST_FRAMES;
  if (GST_CLOCK_TIME_IS_VALID(self->segment.stop)) {
    guint64 stop_frame = time_to_frames(self->segment.stop, rate);
    wanted = stop_frame > frame ? MIN(wanted, stop_frame - frame) : 0;
  }
  if (wanted == 0) {
    stop_task(self, GST_FLOW_EOS);
    goto done;
  }

  const gsize bytes_per_frame = frame_bytes(self);
  GstBuffer *buffer = gst_buffer_new_allocate(NULL, wanted * bytes_per_frame, NULL);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  long rendered;
  if (self->float_output) {
    rendered = kvt_player_render_float(self->player, (float *)map.data, (long)wanted);
#if G_BYTE_ORDER == G_BIG_ENDIAN
    for (long i = 0; rendered > 0 && i < rendered * 2; i++) {
      guint32 *value = (guint32 *)map.data + i;
      *value = GUINT32_SWAP_LE_BE(*value);
    }
#endif
  } else {
    rendered = kvt_player_render_s16(self->player, (int16_t *)map.data, (long)wanted);
#if G_BYTE_ORDER == G_BIG_ENDIAN
    for (long i = 0; rendered > 0 && i < rendered * 2; i++) {
      guint16 *value = (guint16 *)map.data + i;
      *value = GUINT16_SWAP_LE_BE(*value);
    }
#endif
  }
  gst_buffer_unmap(buffer, &map);
  if (rendered <= 0) {
    gst_buffer_unref(buffer);
    if (rendered < 0) {
      GST_ELEMENT_ERROR(self, STREAM, DECODE, (NULL), ("render failed: %s", kvt_error_text((kvt_error)-rendered)));
      stop_after_error(self);
    } else if (!begin_next_song(self)) {
      stop_task(self, GST_FLOW_EOS);
    }
    goto done;
  }

  gst_buffer_set_size(buffer, (gsize)rendered * bytes_per_frame);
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

  GstFlowReturn ret = gst_pad_push(self->srcpad, buffer);
  if (ret == GST_FLOW_NOT_NEGOTIATED && renegotiate_refused(self, frame)) ret = GST_FLOW_OK;
  if (ret != GST_FLOW_OK) stop_task(self, ret);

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
  if (gst_adapter_available(self->adapter) > GST_KVT_DEC_MAX_FILE_BYTES) {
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
        return start_task(self);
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
    if (active) return start_task(self);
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
  if (self->module != NULL || self->pull_mode || self->have_file) start_task(self);
  GST_PAD_STREAM_UNLOCK(self->srcpad);
  return ok;
}

/* Starts `song` from its beginning while the module plays, as a track change: downstream is
 * flushed, then gets the song's stream-start, segment and tags. */
static void switch_song(GstKvtDec *self, gint song) {
  guint32 seqnum = gst_util_seqnum_next();
  GstEvent *flush_start = gst_event_new_flush_start();
  gst_event_set_seqnum(flush_start, seqnum);
  gst_pad_push_event(self->srcpad, flush_start);

  GST_PAD_STREAM_LOCK(self->srcpad);
  gboolean playing = self->module != NULL && !self->load_failed;
  if (playing) begin_song(self, song, 0, seqnum);
  GstEvent *flush_stop = gst_event_new_flush_stop(TRUE);
  gst_event_set_seqnum(flush_stop, seqnum);
  gst_pad_push_event(self->srcpad, flush_stop);
  if (playing) start_task(self);
  GST_PAD_STREAM_UNLOCK(self->srcpad);
}

static gboolean src_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstKvtDec *self = GST_KVT_DEC(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    gboolean ok = handle_seek(self, event);
    gst_event_unref(event);
    return ok;
  }
  /* A reconfigure marks the pad; the task negotiates again before its next buffer. */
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
    case GST_QUERY_CAPS: {
      /* The player mixes at any rate in either format, at any time: the caps chosen last are
       * no limit (a new rate or format is negotiated on reconfigure). */
      GstCaps *filter = NULL;
      gst_query_parse_caps(query, &filter);
      GstCaps *caps = gst_pad_get_pad_template_caps(pad);
      if (filter != NULL) {
        GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
      }
      gst_query_set_caps_result(query, caps);
      gst_caps_unref(caps);
      return TRUE;
    }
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
  /* The pads are inactive by now; the task of a load that never added the pad is stopped. */
  gst_pad_stop_task(self->srcpad);
  if (self->src_added) {
    gst_pad_set_active(self->srcpad, FALSE);
    gst_element_remove_pad(GST_ELEMENT(self), self->srcpad);
    self->src_added = FALSE;
  } else {
    gst_pad_set_active(self->srcpad, FALSE);
  }
  kvt_player_free(self->player);
  self->player = NULL;
  kvt_module_free(self->module);
  self->module = NULL;
  gst_adapter_clear(self->adapter);
  self->have_file = FALSE;
  self->load_failed = FALSE;
  self->song = 0;
  self->float_output = FALSE;
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->need_stream_start = TRUE;
  self->need_segment = TRUE;
  self->segment_seqnum = 0;
  self->group_id = 0;
  if (self->tags != NULL) gst_tag_list_unref(self->tags);
  self->tags = NULL;
  self->stop_frames = -1;
  GST_OBJECT_LOCK(self);
  self->rate = 0;
  self->frame = 0;
  self->duration_frames = -1;
  self->num_songs = 0;
  g_strfreev(self->song_names);
  self->song_names = NULL;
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
  if (id == PROP_CURRENT_SUBSONG) {
    gint song = g_value_get_int(value);
    GST_OBJECT_LOCK(self);
    gboolean loaded = self->num_songs > 0;
    gboolean exists = !loaded || song < self->num_songs;
    if (exists) self->current_subsong = song;
    gint num_songs = self->num_songs;
    GST_OBJECT_UNLOCK(self);
    if (!exists) GST_WARNING_OBJECT(self, "no song %d: the module has %d", song, num_songs);
    else if (loaded) switch_song(self, song);
    return;
  }
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_SUBSONG_MODE:
      self->subsong_mode = (GstKvtDecSubsongMode)g_value_get_enum(value);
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
    case PROP_MUTED_CHANNELS:
      memset(self->muted, 0, sizeof self->muted);
      for (guint i = 0; i < gst_value_array_get_size(value); i++) {
        const GValue *number = gst_value_array_get_value(value, i);
        gint channel = G_VALUE_HOLDS_INT(number) ? g_value_get_int(number) : -1;
        if (channel >= 0 && channel < KVT_CHANNELS_MAX) self->muted[channel] = 1;
      }
      self->channels_changed = TRUE;
      break;
    case PROP_STEREO_SEPARATION:
      self->separation = g_value_get_int(value);
      self->channels_changed = TRUE;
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
    case PROP_SUBSONG_MODE:
      g_value_set_enum(value, self->subsong_mode);
      break;
    case PROP_NUM_SUBSONGS:
      g_value_set_int(value, self->num_songs);
      break;
    case PROP_SUBSONG_NAMES:
      g_value_set_boxed(value, self->song_names);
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
    case PROP_MUTED_CHANNELS:
      for (gint channel = 0; channel < KVT_CHANNELS_MAX; channel++) {
        if (!self->muted[channel]) continue;
        GValue number = G_VALUE_INIT;
        g_value_init(&number, G_TYPE_INT);
        g_value_set_int(&number, channel);
        gst_value_array_append_and_take_value(value, &number);
      }
      break;
    case PROP_STEREO_SEPARATION:
      g_value_set_int(value, self->separation);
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
  gst_object_unref(self->srcpad);
  if (self->tags != NULL) gst_tag_list_unref(self->tags);
  g_strfreev(self->song_names);
  G_OBJECT_CLASS(gst_kvt_dec_parent_class)->finalize(object);
}

static void gst_kvt_dec_class_init(GstKvtDecClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(gst_kvt_dec_debug, "kvtdec", 0, "Korvatune module decoder");

  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;
  const GParamFlags flags = (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  const GParamFlags read_only = (GParamFlags)(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  properties[PROP_CURRENT_SUBSONG] = g_param_spec_int(
      "current-subsong", "Current subsong",
      "Song of the module to play, counted from 0; set while playing, that song starts at once",
      0, KVT_SONGS_MAX - 1, GST_KVT_DEC_DEFAULT_SUBSONG, (GParamFlags)(flags | GST_PARAM_MUTABLE_PLAYING));
  properties[PROP_SUBSONG_MODE] = g_param_spec_enum(
      "subsong-mode", "Subsong mode", "Whether the songs after the current one follow it",
      GST_TYPE_KVT_DEC_SUBSONG_MODE, GST_KVT_DEC_DEFAULT_SUBSONG_MODE,
      (GParamFlags)(flags | GST_PARAM_MUTABLE_PLAYING));
  properties[PROP_NUM_SUBSONGS] = g_param_spec_int(
      "num-subsongs", "Number of subsongs", "Songs in the loaded module; 0 before it has loaded", 0,
      KVT_SONGS_MAX, 0, read_only);
  properties[PROP_SUBSONG_NAMES] = g_param_spec_boxed(
      "subsong-names", "Subsong names",
      "Name of each song of the loaded module, in song order (empty for a song without one)",
      G_TYPE_STRV, read_only);
  properties[PROP_NUM_LOOPS] = g_param_spec_int(
      "num-loops", "Number of loops",
      "Extra passes of a looping song before it fades out; -1 plays it for ever",
      KVT_LOOPS_FOREVER, KVT_LOOPS_MAX, GST_KVT_DEC_DEFAULT_LOOPS,
      (GParamFlags)(flags | GST_PARAM_MUTABLE_PLAYING));
  properties[PROP_FADE] = g_param_spec_double(
      "fade", "Fade", "Seconds over which a looping song fades out after its last pass", 0.0,
      KVT_FADE_MS_MAX / 1000.0, KVT_FADE_MS_DEFAULT / 1000.0, (GParamFlags)(flags | GST_PARAM_MUTABLE_PLAYING));
  properties[PROP_VOLUME_STEP] = g_param_spec_int(
      "volume-step", "Volume step",
      "Master gain in steps of about 1 dB; higher is louder", KVT_GAIN_STEP_MIN, KVT_GAIN_STEP_MAX,
      KVT_GAIN_STEP_DEFAULT, (GParamFlags)(flags | GST_PARAM_MUTABLE_PLAYING));
  properties[PROP_MUTED_CHANNELS] = gst_param_spec_array(
      "muted-channels", "Muted channels",
      "Channels left out of the mix, counted from 0, e.g. \"<0,3>\"; a muted channel plays on "
      "unheard, its echo with it. Set while playing, the change is heard from the next buffer",
      g_param_spec_int("channel", "Channel", "A channel counted from 0", 0, KVT_CHANNELS_MAX - 1, 0,
                       G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS),
      (GParamFlags)(flags | GST_PARAM_MUTABLE_PLAYING));
  properties[PROP_STEREO_SEPARATION] = g_param_spec_int(
      "stereo-separation", "Stereo separation",
      "Width of the stereo image in percent: 0 is mono, 100 plays the module as panned, 200 doubles "
      "the difference between the sides. Set while playing, the change is heard from the next buffer",
      0, KVT_SEPARATION_MAX, KVT_SEPARATION_DEFAULT, (GParamFlags)(flags | GST_PARAM_MUTABLE_PLAYING));
  g_object_class_install_properties(object_class, N_PROPERTIES, properties);

  element_class->change_state = change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Korvatune module decoder",
                                        "Codec/Decoder/Audio",
                                        "Plays Korvatune tracker modules (.kvt)",
                                        "The Korvatune developers");
  gst_type_mark_as_plugin_api(GST_TYPE_KVT_DEC_SUBSONG_MODE, (GstPluginAPIFlags)0);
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
  gst_object_ref_sink(self->srcpad);

  self->adapter = gst_adapter_new();
  self->current_subsong = GST_KVT_DEC_DEFAULT_SUBSONG;
  self->subsong_mode = GST_KVT_DEC_DEFAULT_SUBSONG_MODE;
  self->num_loops = GST_KVT_DEC_DEFAULT_LOOPS;
  self->fade_seconds = KVT_FADE_MS_DEFAULT / 1000.0;
  self->volume_step = KVT_GAIN_STEP_DEFAULT;
  self->separation = KVT_SEPARATION_DEFAULT;
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->need_stream_start = TRUE;
  self->need_segment = TRUE;
  self->stop_frames = -1;
  self->duration_frames = -1;
}
