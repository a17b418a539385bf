// The request cursor and KV3_MixNext: the calls a request is mixed in, the call that reports
// the stop, and the rest of a request after a short call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/player.h"
#include "module_factory/module_writer.h"
#include "tests/engine/playing_module.h"

using namespace writer;

namespace {

// One row of one order: the song is found stopped two rows and one tick in (13 ticks of 882
// frames); from then on every row boundary ends a KV3_Mix call short.
ModuleSpec one_row_module() {
  ModuleSpec tune = minimal_module();
  tune.patterns[0].num_rows = 1;
  tune.patterns[0].cell(0, 0) = play(4, 0, 1);
  return tune;
}

// `wanted` frames from KV3_Mix calls of at most 44100 frames, each call's shortfall carried
// into the next ask.
std::vector<Frame16> mixed_in_calls(const ModuleSpec& tune, uint32_t wanted) {
  PlayingModule playing(tune);
  std::vector<Frame16> out(wanted);
  uint32_t done = 0;
  while (done < wanted) {
    const uint32_t ask = std::min(wanted - done, KV3_MIX_CALL_FRAMES);
    const uint32_t got = KV3_Mix(&playing.engine(), ask, out.data() + done);
    if (got == 0) break;
    done += got;
  }
  return out;
}

// A whole request through the cursor: its frames, and the frames into it at the end of the
// call that found the song stopped (-1: none did).
struct Served {
  uint32_t delivered;
  int64_t stopped_at;
  uint32_t calls;
};

Served serve(KV3Engine* engine, uint32_t request, Frame16* out) {
  Served served{0, -1, 0};
  KV3RequestCursor cursor;
  KV3_StartRequest(&cursor, request);
  while (cursor.left != 0) {
    const KV3MixCall call = KV3_MixNext(engine, &cursor, out + served.delivered);
    served.delivered += call.frames;
    served.calls += 1;
    if (call.stopped != 0) served.stopped_at = served.delivered;
  }
  return served;
}

TEST(MixRequest, ReportsTheEndOfTheCallThatFoundTheSongStopped) {
  PlayingModule playing(one_row_module());
  ASSERT_TRUE(playing.ready());
  std::vector<Frame16> out(100000);
  const Served first = serve(&playing.engine(), 10000, out.data());
  EXPECT_EQ(first.delivered, 10000u);
  EXPECT_EQ(first.stopped_at, -1);
  const Served second = serve(&playing.engine(), 100000, out.data());
  EXPECT_EQ(second.delivered, 100000u);
  EXPECT_EQ(second.stopped_at, 13 * 882 - 10000);
  // Stopped before the request began: nothing to report, all frames delivered.
  const Served third = serve(&playing.engine(), 100000, out.data());
  EXPECT_EQ(third.delivered, 100000u);
  EXPECT_EQ(third.stopped_at, -1);
}

TEST(MixRequest, EqualsKV3MixCallsOfAtMost44100WithTheShortfallCarried) {
  for (const ModuleSpec& tune : {one_row_module(), minimal_module()}) {
    const std::vector<Frame16> expected = mixed_in_calls(tune, 100000);
    PlayingModule playing(tune);
    std::vector<Frame16> out(100000);
    EXPECT_EQ(serve(&playing.engine(), 100000, out.data()).delivered, 100000u);
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(Frame16)), 0);
  }
  // 44100, 44100 and 11800 frames when nothing stops.
  PlayingModule playing(minimal_module());
  std::vector<Frame16> out(100000);
  KV3RequestCursor cursor;
  KV3_StartRequest(&cursor, 100000);
  for (const uint32_t frames : {44100u, 44100u, 11800u}) {
    EXPECT_EQ(KV3_MixNext(&playing.engine(), &cursor, out.data()).frames, frames);
  }
  EXPECT_EQ(cursor.left, 0u);
}

TEST(MixRequest, ZeroFramesMixNothing) {
  PlayingModule playing(minimal_module());
  KV3RequestCursor cursor;
  KV3_StartRequest(&cursor, 0);
  const KV3MixCall call = KV3_MixNext(&playing.engine(), &cursor, nullptr);
  EXPECT_EQ(call.frames, 0u);
  EXPECT_EQ(call.stopped, 0);
  EXPECT_EQ(KV3_GetPosition(&playing.engine()).row, 0);
}

}  // namespace
