// The command's road to a loaded module: kvt_module_load_file, and the loader's code in words.
#include "cli/load.h"

kvt_module* load_module(const char* path, std::ostream& err) {
  kvt_module* module = nullptr;
  const kvt_error error = kvt_module_load_file(path, &module);
  if (error == KVT_OK) return module;
  // A module above the data limit keeps the plugin's code 2, with words that do not blame
  // the machine's memory.
  if (error == KVT_ERROR_TOO_LARGE) {
    err << "korvatune: " << path << ": the module is larger than the player accepts"
        << " (loader error " << static_cast<int>(KVT_ERROR_MEMORY) << ")\n";
  } else {
    err << "korvatune: " << path << ": " << kvt_error_text(error) << " (loader error "
        << static_cast<int>(error) << ")\n";
  }
  return nullptr;
}
