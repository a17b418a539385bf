// Where the loader's bytes come from (KV3Reader and its reading rule) and the codes a load
// fails with. The loader's helpers (loader_body.h, loader_decode.h) need no more of the loader.
#pragma once

#include <cstdint>

// Loader error codes, stored through KV3_LoadFrom's `error`.
enum KV3LoadError : int32_t {
  KV3_ERROR_OPEN = 1,          // the file failed to open
  KV3_ERROR_MEMORY = 2,        // an allocation failed
  KV3_ERROR_CORRUPT = 3,       // corrupt or inconsistent data
  KV3_ERROR_VERSION = 4,       // format version other than 2 or 3
  KV3_ERROR_READ = 5,          // a read delivered fewer bytes than asked; a song of 0 orders
  KV3_ERROR_CHUNK_ORDER = 6,   // a known chunk came before INFO
  KV3_ERROR_TOO_LARGE = 7,     // the module's data would pass 1 GiB, or the input the limits
                               // of KV3_LoadFrom
};

// How the loader takes a read that delivers fewer bytes than it asked for.
enum class KV3ReadRule : uint8_t {
  EXACT,   // one call per read: fewer bytes fail the load, and a chunk-header read that
           // delivers nothing (a result below 1, whatever it means to the source) ends the file
  STREAM,  // calls are repeated until the count is delivered: a pipe or socket hands out what
           // it has; a result of 0 is the end of the data, a negative result an error that
           // fails the load wherever it comes, also where the end of the file would be
};

// Where the loader's bytes come from: one reader per load, owned by the caller.
struct KV3Reader {
  void* context;                                                // passed to read untouched
  int32_t (*read)(void* context, void* buffer, int32_t count);  // bytes delivered (at most
                                                                 // count), negative on an error
  KV3ReadRule rule = KV3ReadRule::EXACT;                        // how short results are taken
};
