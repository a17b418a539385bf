/* Compiles only when the host records of orvanta.h have the host's byte offsets: every field,
 * not only the ones the header asserts. Built for 32-bit targets; C and C++ (layout_check.cpp)
 * both include it. */
#include "plugin/orvanta.h"

#if UINTPTR_MAX != 0xFFFFFFFFu
#error "the record layout is defined for 32-bit targets"
#endif
#ifndef OV_LAYOUT_ASSERT
#error "orvanta.h asserts no layout on this target"
#endif

/* Fixes the size of the records and tables shared with the host, and the offsets of their members,
   at compile time, so a moved, added or resized member stops the build instead of making plugin
   and host read different bytes. Nothing here runs. The records consist of 4-byte words and
   pointers without padding, so offsets rise by 4 and the last offset plus 4 gives the size: for
   PluginInfo, 52 + 4 = 56. */
OV_LAYOUT_ASSERT(sizeof(PluginInfo) == 56, "PluginInfo size");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, capabilities) == 0, "PluginInfo.capabilities");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, version) == 4, "PluginInfo.version");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, revision) == 8, "PluginInfo.revision");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, host_version) == 12, "PluginInfo.host_version");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, host_revision) == 16, "PluginInfo.host_revision");
/* The first pointer follows five 4-byte words, 5 * 4 = 20. With 8-byte pointers it would be
   aligned to 24 and shift all that follows, hence the 32-bit guard above. */
OV_LAYOUT_ASSERT(offsetof(PluginInfo, format_name) == 20, "PluginInfo.format_name");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, module_name) == 24, "PluginInfo.module_name");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, author) == 28, "PluginInfo.author");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, description) == 32, "PluginInfo.description");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, reserved36) == 36, "PluginInfo.reserved36");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, web_address) == 40, "PluginInfo.web_address");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, release_date) == 44, "PluginInfo.release_date");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, reserved48) == 48, "PluginInfo.reserved48");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, reserved52) == 52, "PluginInfo.reserved52");

OV_LAYOUT_ASSERT(sizeof(StreamFormat) == 32, "StreamFormat size");
OV_LAYOUT_ASSERT(offsetof(StreamFormat, length) == 0, "StreamFormat.length");
OV_LAYOUT_ASSERT(offsetof(StreamFormat, channels) == 4, "StreamFormat.channels");
OV_LAYOUT_ASSERT(offsetof(StreamFormat, bits) == 8, "StreamFormat.bits");
OV_LAYOUT_ASSERT(offsetof(StreamFormat, frequency) == 12, "StreamFormat.frequency");
OV_LAYOUT_ASSERT(offsetof(StreamFormat, flags) == 16, "StreamFormat.flags");
OV_LAYOUT_ASSERT(offsetof(StreamFormat, reserved20) == 20, "StreamFormat.reserved20");
OV_LAYOUT_ASSERT(offsetof(StreamFormat, reserved24) == 24, "StreamFormat.reserved24");
/* This pointer is the last of eight words: 28 + 4 = 32, the asserted size. */
OV_LAYOUT_ASSERT(offsetof(StreamFormat, open_attr) == 28, "StreamFormat.open_attr");

OV_LAYOUT_ASSERT(sizeof(SampleRequest) == 16, "SampleRequest size");
OV_LAYOUT_ASSERT(offsetof(SampleRequest, buffer) == 0, "SampleRequest.buffer");
OV_LAYOUT_ASSERT(offsetof(SampleRequest, wanted) == 4, "SampleRequest.wanted");
/* The caller fills the two words before this one; StreamSamples answers in this one and the next. */
OV_LAYOUT_ASSERT(offsetof(SampleRequest, delivered) == 8, "SampleRequest.delivered");
OV_LAYOUT_ASSERT(offsetof(SampleRequest, end) == 12, "SampleRequest.end");

/* The size is also the stride of an attribute list, which is walked pair by pair up to its end
   tag: the second pair starts at byte 8. With value at 4, the tag has the first four bytes. */
OV_LAYOUT_ASSERT(sizeof(OvAttribute) == 8, "OvAttribute size");
OV_LAYOUT_ASSERT(offsetof(OvAttribute, value) == 4, "OvAttribute.value");

OV_LAYOUT_ASSERT(sizeof(OvServiceTable) == 20, "OvServiceTable size");
OV_LAYOUT_ASSERT(offsetof(OvServiceTable, version) == 0, "OvServiceTable.version");
OV_LAYOUT_ASSERT(offsetof(OvServiceTable, reserved4) == 4, "OvServiceTable.reserved4");
OV_LAYOUT_ASSERT(offsetof(OvServiceTable, reserved8) == 8, "OvServiceTable.reserved8");
/* The two reserved words keep this pointer at 12; dropping one would make the plugin take another
   word for the function table. */
OV_LAYOUT_ASSERT(offsetof(OvServiceTable, functions) == 12, "OvServiceTable.functions");
OV_LAYOUT_ASSERT(offsetof(OvServiceTable, files) == 16, "OvServiceTable.files");

/* The service tables are arrays of 4-byte entries: entry n sits at 4 * n. */
OV_LAYOUT_ASSERT(sizeof(OvHostFunctions) == 20 * 4, "OvHostFunctions size");
/* This is the last declared entry: 19 * 4 = 76, and 76 + 4 gives the 80 bytes asserted above. */
OV_LAYOUT_ASSERT(offsetof(OvHostFunctions, register_file_type) == 19 * 4, "entry 19");
OV_LAYOUT_ASSERT(sizeof(OvFileFunctions) == 33 * 4, "OvFileFunctions size");
OV_LAYOUT_ASSERT(offsetof(OvFileFunctions, open) == 0 * 4, "entry 0");
OV_LAYOUT_ASSERT(offsetof(OvFileFunctions, close) == 1 * 4, "entry 1");
/* A placeholder that keeps read at byte 12; without it, a read would call through entry 2. */
OV_LAYOUT_ASSERT(offsetof(OvFileFunctions, unused2) == 2 * 4, "entry 2");
OV_LAYOUT_ASSERT(offsetof(OvFileFunctions, read) == 3 * 4, "entry 3");
/* Covers 28 entries, 28 * 4 = 112 bytes, so the next member lands at 16 + 112 = 128, which is
   entry 32. */
OV_LAYOUT_ASSERT(offsetof(OvFileFunctions, unused4_31) == 4 * 4, "entries 4-31");
OV_LAYOUT_ASSERT(offsetof(OvFileFunctions, open_with_attributes) == 32 * 4, "entry 32");
