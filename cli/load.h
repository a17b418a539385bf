// Loading a module file for the command, through the library.
#pragma once

#include <ostream>

#include "korvatune/korvatune.h"

// Loads `path`. On failure writes one line to `err`,
// "korvatune: PATH: <what the code means> (loader error N)", and returns null.
kvt_module* load_module(const char* path, std::ostream& err);
