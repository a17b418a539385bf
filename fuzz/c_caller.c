/* Calls of the public API as a C program makes them: an enum parameter given any int. */
#include "fuzz/c_caller.h"

kvt_error c_get_envelope(const kvt_module *module, int kind, int envelope, kvt_envelope_info *info) {
  return kvt_module_get_envelope(module, (kvt_envelope_kind)kind, envelope, info);
}

const char *c_error_text(int code) { return kvt_error_text((kvt_error)code); }
