/* Calls of the public API as a C program makes them, for the API fuzzer: C lets an enum
 * parameter hold any int, which a C++ caller cannot pass. */
#ifndef KORVATUNE_FUZZ_C_CALLER_H
#define KORVATUNE_FUZZ_C_CALLER_H

#include "korvatune/korvatune.h"

#ifdef __cplusplus
extern "C" {
#endif

/* kvt_module_get_envelope with the kind given as a plain number. */
kvt_error c_get_envelope(const kvt_module *module, int kind, int envelope, kvt_envelope_info *info);

/* kvt_error_text with the code given as a plain number. */
const char *c_error_text(int code);

#ifdef __cplusplus
}
#endif

#endif
