// The request cursor: the one piece loop. The plugin's stream and the library's player both
// step their requests through KV3_MixNext, so they give the same frames.
#include "engine/player.h"

KV3MixCall KV3_MixNext(KV3Engine* engine, KV3RequestCursor* cursor, Frame16* out) {
  KV3MixCall call{0, 0};
  if (cursor->left == 0) return call;
  const uint32_t ask = cursor->left < KV3_MIX_CALL_FRAMES ? cursor->left : KV3_MIX_CALL_FRAMES;
  const bool stopped_before = KV3_SongStopped(engine) != 0;
  // Short only at the tick on which the song is found stopped; the next call asks for the rest.
  call.frames = KV3_Mix(engine, ask, out);
  cursor->left -= call.frames;
  call.stopped = !stopped_before && KV3_SongStopped(engine) != 0 ? 1 : 0;
  return call;
}
