// KV3_Load: ovos_Open, the loader reading through ovos_FRead, ovos_Close.
#include "plugin/module_file.h"

#include "plugin/host_services.h"

namespace {

int32_t read_host_file(void* context, void* buffer, int32_t count) {
  return ovos_FRead(static_cast<OvFileHandle>(context), buffer, count);
}

}  // namespace

// The loader's load-by-path operation, named as the engine's operations are; it is defined
// here because only the plugin opens files, and it opens them through the host's services.
KV3Module* KV3_Load(const char* path, int32_t* error, const char* open_attr) {
  OvFileHandle file = ovos_Open(path, 0, open_attr);
  if (file == nullptr) {
    if (error != nullptr) *error = KV3_ERROR_OPEN;
    return nullptr;
  }
  const KV3Reader reader{file, read_host_file};
  int32_t code = 0;
  KV3Module* module = KV3_LoadFrom(&reader, &code);
  ovos_Close(file);
  // The host knows six codes: a module too large for the player is out of memory to it.
  if (module == nullptr && error != nullptr) *error = code == KV3_ERROR_TOO_LARGE ? KV3_ERROR_MEMORY : code;
  return module;
}
