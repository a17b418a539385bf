// One host request served the way the plugin's StreamSamples serves it, for renderers that
// must deliver exactly the frames a host would get.
#pragma once

#include <cstdint>

#include "engine/player.h"

constexpr uint32_t REQUEST_PIECE_FRAMES = 44100;  // the largest KV3_Mix call, the engine capacity

struct RequestResult {
  uint32_t delivered;   // frames rendered into the buffer; `wanted` unless KV3_Mix returned 0
  int64_t stopped_at;   // frames into the request at the end of the KV3_Mix call in which the
                        // song was found stopped, or -1 when that did not happen in this request
};

// Renders `wanted` frames into `out` with KV3_Mix calls of at most REQUEST_PIECE_FRAMES; a
// call that returns short (the tick the song is found stopped) is followed by a call for the
// rest. The engine must have been created with a capacity of at least REQUEST_PIECE_FRAMES.
RequestResult render_request(KV3Engine* engine, uint32_t wanted, Frame16* out);
