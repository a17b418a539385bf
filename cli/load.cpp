// The command's road to a loaded module: kvt_module_load_file, and the loader's code in words.
// The words come from a look at the file after the loader has failed, so a file that loads
// costs nothing more.
#include "cli/load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr char kSignature[] = "KVT0";
constexpr std::size_t kSignatureBytes = 4;

// True when the first bytes of the regular file `path` cannot start a module: fewer than the
// signature's bytes that are not its beginning, or none at all.
bool lacks_signature(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[kSignatureBytes];
  std::size_t got = 0;
  while (got < kSignatureBytes) {
    const ssize_t read_now = read(fd, head + got, kSignatureBytes - got);
    if (read_now < 0 && errno == EINTR) continue;
    if (read_now <= 0) break;
    got += static_cast<std::size_t>(read_now);
  }
  close(fd);
  return got == 0 || std::memcmp(head, kSignature, got) != 0;
}

// What went wrong, in words, for a load of `path` that failed with `error`.
std::string failure_words(const char* path, kvt_error error) {
  struct stat status {};
  const bool found = stat(path, &status) == 0;
  if (found && S_ISDIR(status.st_mode)) return "is a directory";
  if (error == KVT_ERROR_OPEN) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string(kvt_error_text(error)) + ": " + std::strerror(errno);
    close(fd);
  }
  // A module above the data limit keeps the plugin's code 2, with words that do not blame
  // the machine's memory.
  if (error == KVT_ERROR_TOO_LARGE) return "the module is larger than the player accepts";
  if ((error == KVT_ERROR_CORRUPT || error == KVT_ERROR_READ) && found &&
      S_ISREG(status.st_mode) && lacks_signature(path)) {
    return "not a Korvatune module (no KVT0 signature)";
  }
  return kvt_error_text(error);
}

}  // namespace

kvt_module* load_module(const char* path, std::ostream& err) {
  kvt_module* module = nullptr;
  const kvt_error error = kvt_module_load_file(path, &module);
  if (error == KVT_OK) return module;
  const kvt_error code = error == KVT_ERROR_TOO_LARGE ? KVT_ERROR_MEMORY : error;
  err << "korvatune: " << path << ": " << failure_words(path, error) << " (loader error "
      << static_cast<int>(code) << ")\n";
  return nullptr;
}
