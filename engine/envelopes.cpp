// Envelopes (placeholder).
#include "engine/player_internal.h"

void step_envelopes(KV3Engine* /*engine*/) {}
