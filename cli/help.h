// Help and version texts on standard output, with a failed write reported: a text that did
// not reach its reader is not a success.
#pragma once

#include <string>

// Writes `text` to standard output. Returns 0, or 1 after a line on stderr naming the cause
// ("korvatune: standard output: No space left on device"). A reader that went away
// (`korvatune --help | head -1`) ends it quietly with 0.
int print_help(const std::string& text);
