// The plugin's road to a module: the file opened through the host's services and read by the
// loader through a reader over ovos_FRead.
#pragma once

#include <cstdint>

#include "engine/loader.h"
#include "engine/module.h"

// Loads the module at `path`.
//   path       the file's path as the host understands it, NUL-terminated.
//   error      where the error code goes on failure (1-6, KV3LoadError; a module too large
//              for the player counts as out of memory, 2); may be null; untouched on success.
//   open_attr  the host's open attribute string, or null; handed to ovos_Open unchanged.
// Returns the module (release with KV3_Unload) or null. The file is opened once with
// ovos_Open(path, 0, open_attr), read front to back and closed before returning.
KV3Module* KV3_Load(const char* path, int32_t* error, const char* open_attr);
