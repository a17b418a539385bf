// Loading a Korvatune module file ("KVT0") into a validated KV3Module, and releasing it.
// The loader reads through a KV3Reader that its caller supplies: a file, a memory buffer, the
// plugin's host file services.
#pragma once

#include <cstdint>

#include "engine/module.h"
#include "engine/reader.h"

// An input is refused with KV3_ERROR_TOO_LARGE as soon as a chunk header would take it past
// either limit, before that chunk's body is read: no module the loader accepts comes near
// them (its patterns and samples hold at most 1 GiB, 2 GiB of file at the widest sample
// encoding, and the rest of a module with the largest counts takes under 64 MiB in under a
// dozen chunks), while an endless source (a header followed by zeros is an endless list of
// empty chunks) is refused after a bounded read.
constexpr uint64_t KV3_MAX_INPUT_BYTES = (uint64_t{2} << 30) + (uint64_t{64} << 20);
constexpr uint32_t KV3_MAX_CHUNKS = 65536;

// Loads a module from `reader`.
//   reader  the source; read front to back, never seeked. Every read asks for a fixed count:
//           file header, chunk headers, record parts, 512-byte skips and 8192-byte pieces of
//           8- and 32-bit sample data; the reader's rule says how a short result is taken.
//   error   where the error code goes on failure; may be null; untouched on success.
// Returns the module (release with KV3_Unload) or null. A null reader or read function is a
// source that cannot be had: KV3_ERROR_OPEN. The reader is neither opened nor closed here.
KV3Module* KV3_LoadFrom(const KV3Reader* reader, int32_t* error);

// Releases a module and everything it owns. Accepts null and partly built modules.
void KV3_Unload(KV3Module* module);

// A short lower-case description of a loader error code ("chunk body too short" style),
// or "unknown error" for any other value.
const char* KV3_LoadErrorText(int32_t code);
