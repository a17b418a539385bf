// Engine lifecycle, master gain, the mixing loop and the tick scheduler (placeholder).
#include "engine/player_internal.h"

void advance_row(KV3Engine* /*engine*/) {}
