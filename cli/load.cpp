// The command's road to a loaded module: fopen, KV3_LoadFrom over fread, fclose.
#include "cli/load.h"

#include <cstdio>

#include "engine/loader.h"

namespace {

int32_t read_file(void* context, void* buffer, int32_t count) {
  if (count <= 0) return 0;
  auto* file = static_cast<std::FILE*>(context);
  const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(count), file);
  return got == 0 && std::ferror(file) != 0 ? -1 : static_cast<int32_t>(got);
}

}  // namespace

KV3Module* load_module(const char* path, std::ostream& err) {
  int32_t error = KV3_ERROR_OPEN;
  KV3Module* module = nullptr;
  if (std::FILE* file = std::fopen(path, "rb")) {
    const KV3Reader reader{file, read_file};
    module = KV3_LoadFrom(&reader, &error);
    std::fclose(file);
  }
  if (module == nullptr) {
    // A module above the data limit keeps the plugin's code 2, with words that do not blame
    // the machine's memory.
    if (error == KV3_ERROR_TOO_LARGE) {
      err << "korvatune: " << path << ": the module is larger than the player accepts"
          << " (loader error " << KV3_ERROR_MEMORY << ")\n";
    } else {
      err << "korvatune: " << path << ": " << KV3_LoadErrorText(error)
          << " (loader error " << error << ")\n";
    }
  }
  return module;
}
