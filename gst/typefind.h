/* The type finder for Korvatune modules: "KVT0" at the start, extension kvt. */
#ifndef GST_KVT_TYPEFIND_H
#define GST_KVT_TYPEFIND_H

#include <gst/gst.h>

#define GST_KVT_MEDIA_TYPE "audio/x-korvatune"

/* Registers the type finder with `plugin`, rank primary. */
gboolean gst_kvt_typefind_register(GstPlugin *plugin);

#endif /* GST_KVT_TYPEFIND_H */
