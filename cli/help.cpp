// print_help: the text through write_standard_output, the cause in words.
#include "cli/help.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/standard_output.h"

int print_help(const std::string& text) {
  const int error = write_standard_output(text);
  if (error == 0 || error == EPIPE) return 0;
  std::fprintf(stderr, "korvatune: standard output: %s\n", std::strerror(error));
  return 1;
}
