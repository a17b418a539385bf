// The piece loop of one host request: the plugin's stream and the command's render both serve
// their requests here, so they give the same frames.
#include "engine/player.h"

KV3RequestResult KV3_MixRequest(KV3Engine* engine, uint32_t wanted, Frame16* out) {
  return KV3_MixRequestUntil(engine, wanted, wanted, out);
}

KV3RequestResult KV3_MixRequestUntil(KV3Engine* engine, uint32_t wanted, uint32_t enough, Frame16* out) {
  KV3RequestResult result{0, -1};
  uint32_t left = wanted;
  while (left != 0) {
    const uint32_t frames = left < KV3_REQUEST_PIECE_FRAMES ? left : KV3_REQUEST_PIECE_FRAMES;
    const bool stopped_before = KV3_SongStopped(engine) != 0;
    // Short only at the tick on which the song is found stopped; the loop asks for the rest.
    const uint32_t got = KV3_Mix(engine, frames, out + result.delivered);
    if (got == 0) break;
    result.delivered += got;
    left -= got;
    if (!stopped_before && result.stopped_at < 0 && KV3_SongStopped(engine) != 0) {
      result.stopped_at = result.delivered;
    }
    if (result.delivered >= enough) break;
  }
  return result;
}
