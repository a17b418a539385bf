// Loading a Korvatune module file ("KVT0") into a validated KV3Module, and releasing it.
// All file access goes through the host's file services (plugin/host_services.h).
#pragma once

#include <cstdint>

#include "engine/module.h"

// Loader error codes, stored through KV3_Load's `error`.
enum KV3LoadError : int32_t {
  KV3_ERROR_OPEN = 1,          // the file failed to open
  KV3_ERROR_MEMORY = 2,        // an allocation failed (or the module would exceed 1 GiB)
  KV3_ERROR_CORRUPT = 3,       // corrupt or inconsistent data
  KV3_ERROR_VERSION = 4,       // format version other than 2 or 3
  KV3_ERROR_READ = 5,          // a read delivered fewer bytes than asked; a song of 0 orders
  KV3_ERROR_CHUNK_ORDER = 6,   // a known chunk came before INFO
};

// Loads the module at `path`.
//   path       the file's path as the host understands it, NUL-terminated.
//   error      where the error code goes on failure; may be null; untouched on success.
//   open_attr  the host's open attribute string, or null; passed to every open of the file.
// Returns the module (release with KV3_Unload) or null. The file is read once, front to back,
// and closed before returning.
KV3Module* KV3_Load(const char* path, int32_t* error, const char* open_attr);

// Releases a module and everything it owns. Accepts null and partly built modules.
void KV3_Unload(KV3Module* module);

// A short lower-case description of a loader error code ("chunk body too short" style),
// or "unknown error" for any other value.
const char* KV3_LoadErrorText(int32_t code);
