// Text for standard output, written with every failure seen: a full disk is an error to
// report, a reader that went away (EPIPE, with SIGPIPE ignored) ends the command quietly.
#pragma once

#include <string>

// Writes all of `text` to standard output. Returns 0, or the errno of the failing write.
int write_standard_output(const std::string& text);
