/* The GStreamer plugin "korvatune": the type finder for Korvatune modules and the kvtdec
 * element that decodes them. */
#include <gst/gst.h>

#define PACKAGE "korvatune"

#include "gst/kvtdec.h"
#include "gst/typefind.h"

static gboolean plugin_init(GstPlugin *plugin) {
  gst_tag_register_static(GST_KVT_TAG_SONG_NAME, GST_TAG_FLAG_META, G_TYPE_STRING, "song name",
                          "name of the song of the module that plays", gst_tag_merge_use_first);
  return gst_kvt_typefind_register(plugin) &&
         gst_element_register(plugin, "kvtdec", GST_RANK_PRIMARY, GST_TYPE_KVT_DEC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, korvatune,
                  "Plays Korvatune tracker modules", plugin_init, KORVATUNE_GST_VERSION,
                  "MIT/X11", "Korvatune", "Korvatune")
