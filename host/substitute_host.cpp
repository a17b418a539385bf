// Service table over ordinary files (stdio) and registered memory buffers.
#include "host/substitute_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

// An open handle has exactly one source: `file` for a disk file, or `memory` for a registered
// buffer. `position` is used for memory only, since stdio tracks its own offset.
struct OpenFile {
  std::FILE* file = nullptr;                   // a real file, or
  // Points at the vector inside `memory_files`, not at a copy, so the map entry must outlive the
  // handle. Adding other paths doesn't move it.
  const std::vector<unsigned char>* memory = nullptr;  // a memory file
  std::size_t position = 0;
};

std::map<std::string, std::vector<unsigned char>> memory_files;
// HostRecord has no member initialisers; the counters start at zero because this object has static
// storage.
HostRecord record;
int fail_open_call = 0;
int short_read_call = 0;
int32_t short_read_bytes = 0;

OvFileHandle open_path(const char* path) {
  ++record.opens;
  // Counting comes before this test, so failed opens use up call numbers too. With
  // `fail_open_call` 2, the first open proceeds, the second returns null and the third proceeds
  // again.
  if (fail_open_call != 0 && record.opens == fail_open_call) return nullptr;
  if (path == nullptr) return nullptr;
  auto* handle = new OpenFile;
  auto found = memory_files.find(path);
  if (found != memory_files.end()) {
    handle->memory = &found->second;
  } else {
    handle->file = std::fopen(path, "rb");
    if (handle->file == nullptr) {
      delete handle;
      return nullptr;
    }
  }
  ++record.open_handles;
  return handle;
}

OvFileHandle host_open(const char* path, int32_t /*mode*/) { return open_path(path); }

OvFileHandle host_open_with_attributes(const char* path, int32_t /*mode*/,
                                       const OvAttribute* attributes) {
  ++record.attribute_opens;
  record.last_open_attr.clear();
  // A null list is accepted and leaves `last_open_attr` empty. If the string tag occurs twice, the
  // later value wins.
  for (const OvAttribute* a = attributes; a != nullptr && a->tag != OV_ATTR_DONE; ++a) {
    if (a->tag == OV_ATTR_OPEN_STRING && a->value != nullptr) {
      record.last_open_attr = static_cast<const char*>(a->value);
    }
  }
  return open_path(path);
}

void host_close(OvFileHandle file) {
  ++record.closes;
  auto* handle = static_cast<OpenFile*>(file);
  // Closing null counts in `closes` but leaves `open_handles` alone, as no handle was ever counted
  // for it.
  if (handle == nullptr) return;
  if (handle->file != nullptr) std::fclose(handle->file);
  delete handle;
  --record.open_handles;
}

int32_t host_read(OvFileHandle file, void* buffer, int32_t count) {
  ++record.reads;
  auto* handle = static_cast<OpenFile*>(file);
  if (handle == nullptr || count <= 0) return 0;
  std::size_t wanted = static_cast<std::size_t>(count);
  if (short_read_call != 0 && record.reads == short_read_call) {
    // The limit can only shrink a read: for a `count` of 100, a limit of 10 gives 10, 500 gives
    // 100, and -1 becomes 0, which delivers nothing.
    wanted = std::min(wanted, static_cast<std::size_t>(std::max<int32_t>(short_read_bytes, 0)));
  }
  std::size_t got = 0;
  if (handle->memory != nullptr) {
    const std::size_t size = handle->memory->size();
    // Comparing first keeps the unsigned subtraction from wrapping. With 10 bytes, position 8 and
    // `wanted` 4, this read gets 2 and the next gets 0.
    got = handle->position < size ? std::min(wanted, size - handle->position) : 0;
    if (got != 0) std::memcpy(buffer, handle->memory->data() + handle->position, got);
    handle->position += got;
  } else if (wanted != 0) {
    got = std::fread(buffer, 1, wanted, handle->file);
  }
  return static_cast<int32_t>(got);
}

int32_t host_register(PluginInfo* /*info*/, int32_t kind, const char* format_name,
                      const void* /*reserved*/, const char* extension, int32_t /*a*/,
                      int32_t /*b*/) {
  ++record.registrations;
  record.registered_kind = kind;
  record.registered_name = format_name != nullptr ? format_name : "";
  record.registered_extension = extension != nullptr ? extension : "";
  return 1;
}

OvFileFunctions make_file_functions() {
  OvFileFunctions files{};
  files.open = host_open;
  files.close = host_close;
  files.read = host_read;
  files.open_with_attributes = host_open_with_attributes;
  return files;
}

OvHostFunctions make_host_functions() {
  OvHostFunctions functions{};
  functions.register_file_type = host_register;
  return functions;
}

const OvFileFunctions file_functions = make_file_functions();
const OvHostFunctions host_functions = make_host_functions();
OvServiceTable table = {0, nullptr, nullptr, &host_functions, &file_functions};

}  // namespace

const OvServiceTable* host_service_table(int32_t version) {
  table.version = version;
  return &table;
}

void host_add_memory_file(const std::string& path, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  memory_files[path] = std::vector<unsigned char>(bytes, bytes + size);
}

void host_remove_memory_files() { memory_files.clear(); }

void host_fail_open_at(int call_number) { fail_open_call = call_number; }

void host_short_read_at(int call_number, int32_t bytes) {
  short_read_call = call_number;
  short_read_bytes = bytes;
}

void host_clear_faults() {
  fail_open_call = 0;
  short_read_call = 0;
  short_read_bytes = 0;
  // Handles still open survive the reset. Zeroing their count would make it negative when they are
  // closed later.
  const int handles = record.open_handles;
  record = HostRecord{};
  record.open_handles = handles;
}

const HostRecord& host_record() { return record; }
