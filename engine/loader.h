// Loading a Korvatune module file ("KVT0") into a validated KV3Module, and releasing it.
// The loader reads through a KV3Reader that its caller supplies: a file, a memory buffer, the
// plugin's host file services.
#pragma once

#include <cstdint>

#include "engine/module.h"

// Loader error codes, stored through KV3_LoadFrom's `error`.
enum KV3LoadError : int32_t {
  KV3_ERROR_OPEN = 1,          // the file failed to open
  KV3_ERROR_MEMORY = 2,        // an allocation failed
  KV3_ERROR_CORRUPT = 3,       // corrupt or inconsistent data
  KV3_ERROR_VERSION = 4,       // format version other than 2 or 3
  KV3_ERROR_READ = 5,          // a read delivered fewer bytes than asked; a song of 0 orders
  KV3_ERROR_CHUNK_ORDER = 6,   // a known chunk came before INFO
  KV3_ERROR_TOO_LARGE = 7,     // pattern cells and sample data would pass 1 GiB
};

// Where the loader's bytes come from: one reader per load, owned by the caller.
struct KV3Reader {
  void* context;                                                // passed to read untouched
  int32_t (*read)(void* context, void* buffer, int32_t count);  // bytes delivered, < count at
                                                                 // the end, negative on an error
};

// Loads a module from `reader`.
//   reader  the source; read front to back, never seeked. Every read asks for a fixed count:
//           file header, chunk headers, record parts, 512-byte skips and 8192-byte pieces of
//           8- and 32-bit sample data. A result below 1 delivers nothing.
//   error   where the error code goes on failure; may be null; untouched on success.
// Returns the module (release with KV3_Unload) or null. A null reader or read function is a
// source that cannot be had: KV3_ERROR_OPEN. The reader is neither opened nor closed here.
KV3Module* KV3_LoadFrom(const KV3Reader* reader, int32_t* error);

// Releases a module and everything it owns. Accepts null and partly built modules.
void KV3_Unload(KV3Module* module);

// A short lower-case description of a loader error code ("chunk body too short" style),
// or "unknown error" for any other value.
const char* KV3_LoadErrorText(int32_t code);
