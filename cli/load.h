// Loading a module the way a host does: the substitute host's service table goes to the plugin
// through InitPlugin, then the loader reads the file through it.
#pragma once

#include <ostream>

#include "engine/module.h"

// Hands the substitute host's service table (version 6.0) to InitPlugin, as a host would.
void init_host();

// Loads `path` through the host's services. On failure writes one line to `err`,
// "korvatune: PATH: <what the code means> (loader error N)", and returns null.
KV3Module* load_module(const char* path, std::ostream& err);
