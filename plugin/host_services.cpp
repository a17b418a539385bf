// Wrappers around the host's file functions, reached through the stored service table.
#include "plugin/host_services.h"

namespace plugin {
const OvServiceTable* ovcl = nullptr;
int32_t host_version = 0;
int32_t host_revision = 0;
}  // namespace plugin

using plugin::ovcl;

OvFileHandle ovos_Open(const char* path, int32_t mode, const char* open_attr) {
  if (ovcl == nullptr || ovcl->files == nullptr) return nullptr;
  if (ovcl->version > 5 && open_attr != nullptr) {
    // The OV_ATTR_DONE pair ends the list, and the array lives only until this function returns.
    const OvAttribute attributes[2] = {{OV_ATTR_OPEN_STRING, open_attr}, {OV_ATTR_DONE, nullptr}};
    return ovcl->files->open_with_attributes(path, mode, attributes);
  }
  return ovcl->files->open(path, mode);
}

// Neither this nor ovos_FRead checks ovcl, so call them only with a non-null handle from
// ovos_Open, which has already found the table and its file functions present.
void ovos_Close(OvFileHandle file) { ovcl->files->close(file); }

int32_t ovos_FRead(OvFileHandle file, void* buffer, int32_t count) {
  return ovcl->files->read(file, buffer, count);
}
