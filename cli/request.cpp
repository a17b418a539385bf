// render_request: the request loop of StreamSamples, without the stream's length.
#include "cli/request.h"

// Fills the request piece by piece, each landing right behind the last in `out`: 100000 frames
// take calls for 44100, 44100 and 11800 when none returns short.
RequestResult render_request(KV3Engine* engine, uint32_t wanted, Frame16* out) {
  RequestResult result{0, -1};
  while (wanted != 0) {
    const uint32_t frames = wanted < REQUEST_PIECE_FRAMES ? wanted : REQUEST_PIECE_FRAMES;
    // Read before mixing, so a song already stopped when the request begins leaves stopped_at at
    // -1.
    const bool stopped_before = KV3_SongStopped(engine) != 0;
    const uint32_t got = KV3_Mix(engine, frames, out + result.delivered);
    if (got == 0) break;
    result.delivered += got;
    wanted -= got;
    if (!stopped_before && result.stopped_at < 0 && KV3_SongStopped(engine) != 0) {
      result.stopped_at = result.delivered;
    }
  }
  return result;
}
