// The plugin's only way to the host: the stored service table and the three file wrappers.
#pragma once

#include <cstdint>

#include "plugin/orvanta.h"

namespace plugin {
// The host's service table, stored by InitPlugin; null before.
extern const OvServiceTable* ovcl;
// The host's version and revision as the host wrote them into PluginInfo before InitPlugin.
extern int32_t host_version;
extern int32_t host_revision;
}  // namespace plugin

// Opens `path` for reading. With a table version above 5 and a non-null `open_attr`, opens
// with a one-pair attribute list carrying it; otherwise a plain open. Null on failure or
// when no service table has been stored.
OvFileHandle ovos_Open(const char* path, int32_t mode, const char* open_attr);

// Closes a handle from ovos_Open.
void ovos_Close(OvFileHandle file);

// Reads up to `count` bytes; returns the host's result unchanged (below 1: nothing delivered).
int32_t ovos_FRead(OvFileHandle file, void* buffer, int32_t count);
