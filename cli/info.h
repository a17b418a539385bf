// The info command: what a module holds, for people or as one JSON object whose keys are the
// module record's field names.
#pragma once

#include <ostream>

#include "korvatune/korvatune.h"

extern const char kInfoHelp[];

// Title, format, counts, songs with their order lists, patterns, instruments, samples,
// envelopes and echo settings, as readable text. Texts are escaped with escape_text.
void print_info_text(const kvt_module* module, const char* path, std::ostream& out);

// One JSON object: "path" (`path` as given), then every field of the module's records, under
// the field's name (patterns give only num_rows, envelopes only their points up to last_point).
void print_info_json(const kvt_module* module, const char* path, std::ostream& out);

// korvatune info [--json] FILE...; argc/argv are the words after "info". Returns the exit status:
// 0, 1 when a file does not load, 2 on a usage error.
int info_command(int argc, char** argv);
