// Pitch, volume and panning per tick (placeholder).
#include "engine/player_internal.h"

void update_channels(KV3Engine* /*engine*/) {}

uint32_t pitch_to_step(const KV3Engine* /*engine*/, uint32_t /*base_rate*/, uint16_t /*pitch*/) {
  return 0;
}
