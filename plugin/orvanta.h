/* The records the Orvanta host and the korvatune.ovp plugin exchange, the host's service
 * table, and the seven plugin entry points. Plain C, included by the plugin and by every host
 * (the substitute host in host/, the tests, the fuzzer). Words are in the machine's own byte
 * order; on a 32-bit target every offset below is the host's documented byte offset. */
#ifndef KORVATUNE_ORVANTA_H
#define KORVATUNE_ORVANTA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Filled by InitPlugin: 14 words. The host puts its version and revision into words 3 and 4. */
typedef struct PluginInfo {
  uint32_t capabilities;    /*  0: 16 */
  uint32_t version;         /*  4: plugin version, 1 */
  uint32_t revision;        /*  8: plugin revision, 1 */
  int32_t host_version;     /* 12: in: the host's version; out: 5 */
  int32_t host_revision;    /* 16: in: the host's revision; out: 0 */
  const char* format_name;  /* 20: "Korvatune" */
  const char* module_name;  /* 24: "korvatune" */
  const char* author;       /* 28: credit line */
  const char* description;  /* 32: "Enables Orvanta to play Korvatune modules" */
  uint32_t reserved36;      /* 36: 0 */
  const char* web_address;  /* 40 */
  const char* release_date; /* 44: "01.07.15" */
  uint32_t reserved48;      /* 48: 0 */
  uint32_t reserved52;      /* 52: 0 */
} PluginInfo;

/* Passed to OpenStream; the plugin fills the stream's shape. */
typedef struct StreamFormat {
  uint32_t length;          /*  0: stream length in frames, 635040000 */
  uint32_t channels;        /*  4: 2 */
  uint32_t bits;            /*  8: 16 */
  uint32_t frequency;       /* 12: 44100 */
  uint32_t flags;           /* 16: the plugin ORs in 3 */
  uint32_t reserved20;      /* 20: untouched */
  uint32_t reserved24;      /* 24: untouched */
  const char* open_attr;    /* 28: attribute string for every open of the file, or null;
                                   read only when the service table's version word is above 5 */
} StreamFormat;

/* Passed to StreamSamples. */
typedef struct SampleRequest {
  void* buffer;             /*  0: the host's buffer of Frame16 frames, left then right */
  uint32_t wanted;          /*  4: frames wanted */
  uint32_t delivered;       /*  8: frames delivered */
  uint32_t end;             /* 12: 1 once the stream has reached its length */
} SampleRequest;

/* One (tag, value) pair of an attribute list; a tag of 0 ends the list. */
typedef struct OvAttribute {
  uintptr_t tag;
  const void* value;
} OvAttribute;

#define OV_ATTR_DONE 0
#define OV_ATTR_OPEN_STRING 1   /* value: the open attribute string */

typedef void* OvFileHandle;

/* The host's file functions. Only entries 0, 1, 3 and 32 are used by the plugin. */
typedef struct OvFileFunctions {
  OvFileHandle (*open)(const char* path, int32_t mode);                     /* entry 0 */
  void (*close)(OvFileHandle file);                                         /* entry 1 */
  void (*unused2)(void);                                                    /* entry 2 */
  int32_t (*read)(OvFileHandle file, void* buffer, int32_t count);          /* entry 3 */
  void (*unused4_31[28])(void);                                             /* entries 4-31 */
  OvFileHandle (*open_with_attributes)(const char* path, int32_t mode,
                                       const OvAttribute* attributes);      /* entry 32 */
} OvFileFunctions;

/* The host's general functions. Only entry 19, the file-type registration, is used. */
typedef struct OvHostFunctions {
  void (*unused0_18[19])(void);                                             /* entries 0-18 */
  int32_t (*register_file_type)(PluginInfo* info, int32_t kind, const char* format_name,
                                const void* reserved, const char* extension, int32_t a,
                                int32_t b);                                 /* entry 19 */
} OvHostFunctions;

/* The service table handed to InitPlugin. */
typedef struct OvServiceTable {
  int32_t version;                   /*  0: above 5: open with the attribute list */
  void* reserved4;                   /*  4 */
  void* reserved8;                   /*  8 */
  const OvHostFunctions* functions;  /* 12 */
  const OvFileFunctions* files;      /* 16 */
} OvServiceTable;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define OV_LAYOUT_ASSERT static_assert
#else
#define OV_LAYOUT_ASSERT _Static_assert
#endif
OV_LAYOUT_ASSERT(sizeof(PluginInfo) == 56, "PluginInfo is 14 words");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, format_name) == 20, "PluginInfo layout");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, web_address) == 40, "PluginInfo layout");
OV_LAYOUT_ASSERT(offsetof(PluginInfo, reserved52) == 52, "PluginInfo layout");
OV_LAYOUT_ASSERT(offsetof(StreamFormat, flags) == 16, "StreamFormat layout");
OV_LAYOUT_ASSERT(offsetof(StreamFormat, open_attr) == 28, "StreamFormat layout");
OV_LAYOUT_ASSERT(offsetof(SampleRequest, end) == 12, "SampleRequest layout");
OV_LAYOUT_ASSERT(offsetof(OvServiceTable, functions) == 12, "service table layout");
OV_LAYOUT_ASSERT(offsetof(OvServiceTable, files) == 16, "service table layout");
OV_LAYOUT_ASSERT(offsetof(OvHostFunctions, register_file_type) == 76, "entry 19");
OV_LAYOUT_ASSERT(offsetof(OvFileFunctions, read) == 12, "entry 3");
OV_LAYOUT_ASSERT(offsetof(OvFileFunctions, open_with_attributes) == 128, "entry 32");
#endif

/* ---- The seven entry points exported by korvatune.ovp ---- */

#define OV_EXPORT __attribute__((visibility("default")))

/* Fills `info` (all 14 words), keeps the host version and revision, stores a non-null
 * `services` table and, on hosts from 5.3 on, registers the "kvt" file type. Returns 1. */
OV_EXPORT int32_t InitPlugin(PluginInfo* info, const OvServiceTable* services);

/* Does nothing; the stored service table stays. */
OV_EXPORT void ClosePlugin(void);

/* The static text "Korvatune" (the same pointer as PluginInfo word 5). */
OV_EXPORT const char* GetFormatName(void);

/* Opens a "KVT0" file, loads it and gives it an engine; fills `format`. Returns the stream
 * handle or null on any failure. */
OV_EXPORT void* OpenStream(const char* path, StreamFormat* format);

/* Renders up to request->wanted frames into request->buffer. Returns 0. */
OV_EXPORT int32_t StreamSamples(void* stream, SampleRequest* request);

/* Position 0 after something has been played rewinds to the song's start; else nothing. */
OV_EXPORT void SeekStream(void* stream, int32_t position);

/* Releases the stream. */
OV_EXPORT void CloseStream(void* stream);

#ifdef __cplusplus
}
#endif

#endif
