// Effect commands (placeholder).
#include "engine/player_internal.h"

void apply_effect(KV3Engine* /*engine*/, KV3Channel* /*channel*/, uint8_t /*effect*/,
                  uint8_t /*param*/) {}

void apply_volume_slide(KV3Engine* /*engine*/, KV3Channel* /*channel*/, uint8_t /*param*/) {}
