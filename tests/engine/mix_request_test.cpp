// KV3_MixRequest and KV3_MixRequestUntil: the calls a request is mixed in, where the stop is
// reported, and where a request that has delivered enough stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/player.h"
#include "tests/engine/playing_module.h"
#include "tools/writer/module_writer.h"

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
    const uint32_t ask = std::min(wanted - done, KV3_REQUEST_PIECE_FRAMES);
    const uint32_t got = KV3_Mix(&playing.engine(), ask, out.data() + done);
    if (got == 0) break;
    done += got;
  }
  return out;
}

TEST(MixRequest, ReportsTheEndOfTheCallThatFoundTheSongStopped) {
  PlayingModule playing(one_row_module());
  ASSERT_TRUE(playing.ready());
  std::vector<Frame16> out(100000);
  const KV3RequestResult first = KV3_MixRequest(&playing.engine(), 10000, out.data());
  EXPECT_EQ(first.delivered, 10000u);
  EXPECT_EQ(first.stopped_at, -1);
  const KV3RequestResult second = KV3_MixRequest(&playing.engine(), 100000, out.data());
  EXPECT_EQ(second.delivered, 100000u);
  EXPECT_EQ(second.stopped_at, 13 * 882 - 10000);
  // Stopped before the request began: nothing to report, all frames delivered.
  const KV3RequestResult third = KV3_MixRequest(&playing.engine(), 100000, out.data());
  EXPECT_EQ(third.delivered, 100000u);
  EXPECT_EQ(third.stopped_at, -1);
}

TEST(MixRequest, EqualsKV3MixCallsOfAtMost44100WithTheShortfallCarried) {
  for (const ModuleSpec& tune : {one_row_module(), minimal_module()}) {
    const std::vector<Frame16> expected = mixed_in_calls(tune, 100000);
    PlayingModule playing(tune);
    std::vector<Frame16> out(100000);
    EXPECT_EQ(KV3_MixRequest(&playing.engine(), 100000, out.data()).delivered, 100000u);
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(Frame16)), 0);
  }
}

TEST(MixRequest, ZeroFramesMixNothing) {
  PlayingModule playing(minimal_module());
  const KV3RequestResult result = KV3_MixRequest(&playing.engine(), 0, nullptr);
  EXPECT_EQ(result.delivered, 0u);
  EXPECT_EQ(result.stopped_at, -1);
  EXPECT_EQ(KV3_GetPosition(&playing.engine()).row, 0);
}

struct UntilCase {
  uint32_t enough;
  uint32_t delivered;  // whole calls of 44100 up to the one that reaches `enough`
};

TEST(MixRequest, UntilStopsAfterTheCallThatDeliversEnough) {
  const std::vector<Frame16> whole = mixed_in_calls(minimal_module(), 100000);
  for (const UntilCase& c : {UntilCase{0, 44100}, UntilCase{1, 44100}, UntilCase{44100, 44100},
                             UntilCase{44101, 88200}, UntilCase{88201, 100000}, UntilCase{200000, 100000}}) {
    PlayingModule playing(minimal_module());
    std::vector<Frame16> out(100000, Frame16{0x1234, 0x1234});
    const KV3RequestResult result = KV3_MixRequestUntil(&playing.engine(), 100000, c.enough, out.data());
    EXPECT_EQ(result.delivered, c.delivered) << c.enough;
    EXPECT_EQ(std::memcmp(out.data(), whole.data(), c.delivered * sizeof(Frame16)), 0) << c.enough;
    if (c.delivered < out.size()) {
      EXPECT_EQ(out[c.delivered].left, 0x1234) << "mixed past the call that delivered enough";
    }
  }
}

}  // namespace
