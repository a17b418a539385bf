// Registration entry points: InitPlugin, ClosePlugin, GetFormatName, and the version tag.
#include "plugin/host_services.h"
#include "plugin/orvanta.h"

namespace {
constexpr char FORMAT_NAME[] = "Korvatune";
constexpr char MODULE_NAME[] = "korvatune";
constexpr char AUTHOR[] = "Korvatune developers";
constexpr char DESCRIPTION[] = "Enables Orvanta to play Korvatune modules";
constexpr char WEB_ADDRESS[] = "https://korvatune.example/";
constexpr char RELEASE_DATE[] = "01.07.15";
constexpr char EXTENSION[] = "kvt";
}  // namespace

// Read by no code; kept in the binary for people and tools that look for it.
[[gnu::used]] extern const char korvatune_version_tag[] = "$VER: korvatune.ovp 1.1 (01.07.15) [MacOS]";

extern "C" int32_t InitPlugin(PluginInfo* info, const OvServiceTable* services) {
  plugin::host_version = info->host_version;
  plugin::host_revision = info->host_revision;

  info->capabilities = 16;
  info->version = 1;
  info->revision = 1;
  info->host_version = 5;
  info->host_revision = 0;
  info->format_name = FORMAT_NAME;
  info->module_name = MODULE_NAME;
  info->author = AUTHOR;
  info->description = DESCRIPTION;
  info->reserved36 = 0;
  info->web_address = WEB_ADDRESS;
  info->release_date = RELEASE_DATE;
  info->reserved48 = 0;
  info->reserved52 = 0;

  if (services == nullptr) return 1;
  plugin::ovcl = services;
  // Hosts from 5.3 on know file-type registration.
  if (plugin::host_version > 5 || (plugin::host_version == 5 && plugin::host_revision > 2)) {
    plugin::ovcl->functions->register_file_type(info, 2, FORMAT_NAME, nullptr, EXTENSION, 0, 0);
  }
  return 1;
}

extern "C" void ClosePlugin(void) {}

extern "C" const char* GetFormatName(void) { return FORMAT_NAME; }
