// Row processing and note triggering (placeholder: rows only advance the position).
#include "engine/player_internal.h"

void process_row(KV3Engine* engine) { advance_row(engine); }

int32_t start_note(KV3Engine* /*engine*/, KV3Channel* /*channel*/, int32_t /*number*/) { return 0; }

void trigger_note(const KV3Module* /*module*/, KV3Channel* /*channel*/) {}

void run_countdowns(KV3Engine* /*engine*/) {}

void apply_instrument_defaults(KV3Engine* /*engine*/, KV3Channel* /*channel*/) {}

void key_off(KV3Channel* /*channel*/) {}
