// korvatune render FILE... --output-dir DIR: every FILE (every song of each with
// --all-songs) into DIR, N files at a time.
#pragma once

#include "cli/render_options.h"

// Renders the batch the options describe. Returns the exit status: 0, or 1 when any output
// failed (each listed on stderr with its cause) or DIR cannot be made.
int render_batch(const RenderOptions& options);
