// The command's road to a loaded module: InitPlugin with the substitute host, then KV3_Load.
#include "cli/load.h"

#include "engine/loader.h"
#include "host/substitute_host.h"
#include "plugin/orvanta.h"

namespace {
constexpr int32_t kHostVersion = 6;
constexpr int32_t kHostRevision = 0;
}  // namespace

void init_host() {
  PluginInfo info{};
  info.host_version = kHostVersion;
  info.host_revision = kHostRevision;
  InitPlugin(&info, host_services(kHostVersion));
}

KV3Module* load_module(const char* path, std::ostream& err) {
  int32_t error = 0;
  KV3Module* module = KV3_Load(path, &error, nullptr);
  if (module == nullptr) {
    err << "korvatune: " << path << ": " << KV3_LoadErrorText(error)
        << " (loader error " << error << ")\n";
  }
  return module;
}
