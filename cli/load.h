// Loading a module file for the command: the loader reads the file through a small reader over
// a C stream.
#pragma once

#include <ostream>

#include "engine/module.h"

// Loads `path`. On failure writes one line to `err`,
// "korvatune: PATH: <what the code means> (loader error N)", and returns null.
KV3Module* load_module(const char* path, std::ostream& err);
