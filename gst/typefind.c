/* Every Korvatune module starts with the four bytes "KVT0"; nothing else is needed to tell. */
#include "gst/typefind.h"

#include <string.h>

static void find_korvatune(GstTypeFind *find, gpointer caps) {
  const guint8 *magic = gst_type_find_peek(find, 0, 4);
  if (magic != NULL && memcmp(magic, "KVT0", 4) == 0)
    gst_type_find_suggest(find, GST_TYPE_FIND_MAXIMUM, (GstCaps *)caps);
}

gboolean gst_kvt_typefind_register(GstPlugin *plugin) {
  GstCaps *caps = gst_caps_new_empty_simple(GST_KVT_MEDIA_TYPE);
  gboolean ok = gst_type_find_register(plugin, GST_KVT_MEDIA_TYPE, GST_RANK_PRIMARY, find_korvatune,
                                       "kvt", caps, gst_caps_ref(caps), (GDestroyNotify)gst_caps_unref);
  gst_caps_unref(caps);
  return ok;
}
