// Memory-file loading for tests.
#include "tests/support/module_fixtures.h"

#include "host/substitute_host.h"
#include "plugin/host_services.h"
#include "plugin/orvanta.h"

void ensure_host_services() {
  const OvServiceTable* table = host_services(6);
  if (ovcl == table) return;
  PluginInfo info{};
  info.host_version = 6;
  info.host_revision = 0;
  InitPlugin(&info, table);
}

KV3Module* load_module_bytes(const std::vector<uint8_t>& bytes, int32_t* error) {
  ensure_host_services();
  host_add_memory_file(KV3_FIXTURE_PATH, bytes.data(), bytes.size());
  return KV3_Load(KV3_FIXTURE_PATH, error, nullptr);
}

KV3Module* load_module_spec(const ModuleSpec& tune, int32_t* error) {
  return load_module_bytes(write_module(tune), error);
}

int32_t load_error_code(const std::vector<uint8_t>& bytes) {
  int32_t error = 0;
  KV3Module* module = load_module_bytes(bytes, &error);
  KV3_Unload(module);
  return module != nullptr ? 0 : error;
}

int32_t load_error_code(const ModuleSpec& tune) { return load_error_code(write_module(tune)); }
