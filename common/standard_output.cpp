// write_standard_output: write(2) until everything is out.
#include "common/standard_output.h"

#include <unistd.h>

#include <cerrno>

// Advances by what each write accepted, retries after EINTR, and reports a zero-byte write as EIO
// so the loop cannot spin without progress.
int write_standard_output(const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t put = write(STDOUT_FILENO, text.data() + sent, text.size() - sent);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return EIO;
    sent += static_cast<std::size_t>(put);
  }
  return 0;
}
