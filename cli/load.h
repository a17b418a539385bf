// Loading a module file for the command, through the library.
#pragma once

#include <ostream>

#include "korvatune/korvatune.h"

// Loads `path`. On failure writes one line to `err`,
// "korvatune: PATH: <what went wrong> (loader error N)", and returns null. The words say what
// the file is when that is the cause: a directory, a file that is not a Korvatune module (no
// KVT0 signature), or one that cannot be opened, with the system's reason.
kvt_module* load_module(const char* path, std::ostream& err);
