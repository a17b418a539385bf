// The substitute host: an Orvanta service table whose file functions work over ordinary files
// and over memory buffers registered by name, with fault injection for tests.
// Used by ovhost, the plugin's tests and the stream fuzzer. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/orvanta.h"

// The host's service table with the given version word (above 5: attribute-list opens).
// The table is static; each call resets the version word and returns the same table.
const OvServiceTable* host_service_table(int32_t version);

// Serves `size` bytes of `data` (copied) when `path` is opened; replaces an earlier buffer
// of the same path. Memory files take precedence over the file system.
void host_add_memory_file(const std::string& path, const void* data, std::size_t size);
void host_remove_memory_files();

// Fault injection; host_clear_faults() turns everything off and clears the counters.
void host_fail_open_at(int call_number);                  // the N-th open (1-based) fails
void host_short_read_at(int call_number, int32_t bytes);  // the N-th read delivers at most `bytes`
void host_clear_faults();

// What the host has seen since the last host_clear_faults().
struct HostRecord {
  int opens;                  // open calls, both kinds
  int attribute_opens;        // opens through the attribute-list entry
  int closes;
  int reads;
  int open_handles;           // handles opened and not yet closed
  std::string last_open_attr; // attribute string of the last attribute-list open
  int registrations;          // file-type registration calls
  std::string registered_name;
  std::string registered_extension;
  int32_t registered_kind;
};
const HostRecord& host_record();
