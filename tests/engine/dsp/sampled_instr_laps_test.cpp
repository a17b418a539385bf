// Sampled-instrument node against a frame-at-a-time model of its algorithm: whole loop laps
// played at once and passed over by dsp_sampled_instr_skip must give the same frames, cursor,
// direction, pass counts and results, also when the passes run out in the middle of a call.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/dsp/dsp.h"
#include "engine/dsp/dsp_wavetable.h"
#include "engine/dsp/fast_paths.h"
#include "tests/engine/dsp/test_nodes.h"

namespace {

// Twelve frames are few enough that one request can run many laps and, once the passes are gone,
// go off the end of the sample.
constexpr int32_t kLength = 12;
// The model gives this count no special treatment: it drops by one per jump like any other, and
// the last test runs the node's down from it to zero.
constexpr int32_t kUnlimited = 2147483647;

// The node's algorithm, one stretch at a time, with no shortcut: the model the node must match.
struct Model {
  const int16_t* data;
  int32_t length;
  // A boundary between frames, from 0 to length: playing forwards reads data[position] next,
  // playing backwards reads data[position - 1].
  int32_t position;
  int32_t direction;
  LoopPoint loops[2];
  bool has_first;
  bool has_second;

  // Loop points are copied, so the model counts its passes apart from the node, but the sample
  // data is borrowed. Build it after the cursor and passes of the case are set, since later
  // changes to the node are not seen.
  explicit Model(const SampledInstrNode& s)
      : data(s.data),
        length(s.length),
        position(s.position),
        direction(s.direction),
        loops{s.loops[0], s.loops[1]},
        has_first(s.first_loop != nullptr),
        has_second(s.second_loop != nullptr) {}

  // A point counts only while it has passes left and matches the direction of play; otherwise the
  // cursor runs straight over it.
  bool ahead(const LoopPoint& loop, int32_t frames) const {
    if (loop.passes <= 0 || loop.direction != direction) return false;
    // The far end is exclusive: from position 0 with the point at 6, a request for 6 frames stops
    // on the point without jumping, and the jump waits for the next call. A request for 7 jumps.
    // The 64-bit sum cannot overflow for large requests.
    if (direction == 1) return position <= loop.point && loop.point < int64_t{position} + frames;
    return int64_t{position} - frames < loop.point && loop.point <= position;
  }

  // Each round plays up to the nearest active loop point, the end of the sample or the end of the
  // request, then jumps if a point was reached. Frames are appended to out, so a caller can gather
  // several calls in one vector.
  int32_t process(std::vector<int16_t>* out, int32_t frames) {
    // Stays 1 when the request ends exactly on the sample's edge; only a call that has to add
    // silence returns 0.
    int32_t result = 1;
    while (frames > 0) {
      int32_t n = frames;
      LoopPoint* stop = nullptr;
      if (has_first && ahead(loops[0], frames)) {
        stop = &loops[0];
        n = direction == 1 ? stop->point - position : position - stop->point;
      }
      // Searching n rather than frames lets the second point win only if it is strictly nearer
      // than the first. With the cursor already on the first point n is 0, and the second cannot
      // match.
      if (has_second && ahead(loops[1], n)) {
        stop = &loops[1];
        n = direction == 1 ? stop->point - position : position - stop->point;
      }
      // Frames wanted beyond the sample's edge. At position 10 of 12, a forward request for 5
      // gives an excess of 3: two frames are played and three are silent.
      int32_t excess = direction == 1 ? position + n - length : n - position;
      if (excess > 0) {
        n -= excess;
        result = 0;
      } else {
        excess = 0;
      }
      for (int32_t i = 0; i < n; ++i) {
        out->push_back(direction == 1 ? data[position + i] : data[position - 1 - i]);
      }
      position = direction == 1 ? position + n : position - n;
      out->insert(out->end(), static_cast<std::size_t>(excess), int16_t{0});
      // Silence counts as delivered too; without it a cursor resting at the edge, where n is 0,
      // would keep this loop from ending.
      frames -= n + excess;
      if (stop != nullptr && stop->passes > 0) {
        // The jump comes after the frames before the point and uses up a pass but no output. With
        // a 1-frame loop from 5 to 6, a request for 3 frames from position 6 jumps back to 5
        // before each frame and spends three passes.
        position += stop->jump;
        direction = stop->new_direction;
        stop->passes -= 1;
      }
    }
    return result;
  }
};

struct LapCase {
  const char* name;
  int32_t loop_type;
  int32_t loop_start;
  int32_t loop_frames;
  int32_t backwards;
  int32_t offset;
  int32_t first_passes;  // set after the note start
  int32_t second_passes;
};

// GoogleTest finds this overload by argument lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const LapCase& c, std::ostream* os) { *os << c.name; }

const LapCase kLapCases[] = {
    {"Forward1Frame", 1, 5, 1, 0, 0, kUnlimited, kUnlimited},
    {"Forward2Frames", 1, 5, 2, 0, 0, kUnlimited, kUnlimited},
    {"Forward3FramesAtTheEnd", 1, 9, 3, 0, 0, kUnlimited, kUnlimited},
    {"ForwardWholeSample", 1, 0, kLength, 0, 0, kUnlimited, kUnlimited},
    {"ForwardBackwards", 1, 4, 3, 1, 0, kUnlimited, kUnlimited},
    {"ForwardBackwardsFromInsideTheLoop", 1, 4, 3, 1, 6, kUnlimited, kUnlimited},
    {"ForwardStartingBehindTheLoop", 1, 2, 3, 0, 8, kUnlimited, kUnlimited},
    {"ForwardPassesRunOut", 1, 5, 2, 0, 0, 40, kUnlimited},
    {"ForwardBackwardsPassesRunOut", 1, 5, 3, 1, 0, 25, kUnlimited},
    {"ForwardOnePassLeft", 1, 5, 1, 0, 0, 1, kUnlimited},
    {"ForwardNoPassLeft", 1, 5, 1, 0, 0, 0, kUnlimited},
    {"PingPong1Frame", 2, 5, 1, 0, 0, kUnlimited, kUnlimited},
    {"PingPong2Frames", 2, 5, 2, 0, 0, kUnlimited, kUnlimited},
    {"PingPong3FramesAtTheEnd", 2, 9, 3, 0, 0, kUnlimited, kUnlimited},
    {"PingPongWholeSample", 2, 0, kLength, 0, 0, kUnlimited, kUnlimited},
    {"PingPongBackwards", 3, 3, 2, 1, 0, kUnlimited, kUnlimited},
    {"PingPongBackwardsFromInsideTheLoop", 2, 3, 4, 1, 6, kUnlimited, kUnlimited},
    {"PingPongStartRunsOutFirst", 2, 5, 2, 0, 0, 30, 31},
    {"PingPongEndRunsOutFirst", 2, 5, 2, 0, 0, 31, 30},
    {"PingPongBothRunOutTogether", 2, 5, 3, 0, 0, 17, 17},
    {"PingPongBackwardsEndRunsOut", 2, 5, 1, 1, 0, 50, 20},
    {"PingPongOnePassEach", 2, 5, 1, 0, 0, 1, 1},
    {"NoLoop", 0, 0, 0, 0, 0, kUnlimited, kUnlimited},
    {"NoLoopBackwards", 0, 0, 0, 1, 4, kUnlimited, kUnlimited},
};

std::vector<int16_t> lap_sample() {
  std::vector<int16_t> data;
  // The values run from 100 to 1200, all different and none zero, so a wrong frame shows which one
  // was read and silence cannot pass for sample data.
  for (int32_t i = 0; i < kLength; ++i) data.push_back(static_cast<int16_t>(100 * (i + 1)));
  return data;
}

// The note start of the engine, then the passes of the case.
DspNode* start_note(const std::vector<int16_t>& data, const LapCase& c) {
  DspNode* node =
      dsp_sampled_instr_new(data.data(), c.loop_start, c.loop_frames, kLength, c.loop_type);
  send_tags(node, {{DSPTAG_BACKWARDS, c.backwards}, {DSPTAG_POSITION, c.offset}});
  auto* s = reinterpret_cast<SampledInstrNode*>(node);
  s->loops[0].passes = c.first_passes;
  s->loops[1].passes = c.second_passes;
  return node;
}

void expect_same_state(const SampledInstrNode& s, const Model& m, const std::string& where) {
  EXPECT_EQ(s.position, m.position) << where;
  EXPECT_EQ(s.direction, m.direction) << where;
  // Both counts are compared even if the node uses fewer points: the model leaves the count of an
  // unused point alone, so the node must as well.
  EXPECT_EQ(s.loops[0].passes, m.loops[0].passes) << where;
  EXPECT_EQ(s.loops[1].passes, m.loops[1].passes) << where;
}

// Request sizes that end on and next to loop points, short and long.
const std::vector<int32_t> kRequests = {1, 2, 3, 5, 7, 1, 64, 13, 1008, 1, 4, 4096, 6, 1016, 2};

class SampledInstrLaps : public testing::TestWithParam<LapCase> {};

TEST_P(SampledInstrLaps, ProcessMatchesTheFrameByFrameModel) {
  const LapCase& c = GetParam();
  const std::vector<int16_t> data = lap_sample();
  DspNode* node = start_note(data, c);
  auto* s = reinterpret_cast<SampledInstrNode*>(node);
  Model model(*s);
  // State carries over between calls, so the order of requests matters. In ForwardOnePassLeft the
  // first three take 6 frames and stop on the loop point; the fourth jumps back to frame 5 and
  // plays five frames; the fifth gets the last two and five silent ones, with result 0.
  for (std::size_t call = 0; call < kRequests.size(); ++call) {
    const int32_t frames = kRequests[call];
    std::vector<int16_t> expected;
    const int32_t expected_result = model.process(&expected, frames);
    int32_t result = -1;
    const std::vector<int16_t> played = pull_mono(node, frames, &result);
    const std::string where = "call " + std::to_string(call);
    ASSERT_EQ(played, expected) << where;
    EXPECT_EQ(result, expected_result) << where;
    expect_same_state(*s, model, where);
  }
  node->dispose(node);
}

// Skipping yields no samples to compare, so the model plays the same frames into a discarded
// vector and only its result and state are checked.
TEST_P(SampledInstrLaps, SkipLeavesTheStateAndResultThatProcessLeaves) {
  const LapCase& c = GetParam();
  const std::vector<int16_t> data = lap_sample();
  DspNode* node = start_note(data, c);
  auto* s = reinterpret_cast<SampledInstrNode*>(node);
  Model model(*s);
  for (std::size_t call = 0; call < kRequests.size(); ++call) {
    const int32_t frames = kRequests[call];
    std::vector<int16_t> dropped;
    const int32_t expected_result = model.process(&dropped, frames);
    const std::string where = "call " + std::to_string(call);
    if (call % 3 == 2) {
      // Every third call is played, so the skips are seen to leave the right frames next.
      std::vector<int16_t> played = pull_mono(node, frames);
      ASSERT_EQ(played, dropped) << where;
    } else {
      EXPECT_EQ(dsp_sampled_instr_skip(node, frames), expected_result) << where;
    }
    expect_same_state(*s, model, where);
  }
  node->dispose(node);
}

// The offsets in a batch all count from the cursor at the start of that batch, and each asks for
// two successive frames in playing order, so a pair can straddle a loop jump.
TEST_P(SampledInstrLaps, ReadPairsGivesTheFramesProcessWouldPlay) {
  const LapCase& c = GetParam();
  const std::vector<int16_t> data = lap_sample();
  DspNode* node = start_note(data, c);
  auto* s = reinterpret_cast<SampledInstrNode*>(node);
  Model model(*s);
  // Batches of pairs with gaps of one or two sizes, as a resampler asks, and odd ones.
  const std::vector<std::vector<int32_t>> batches = {
      {0, 2, 4, 6},          {3, 40, 77, 115, 152},   {0},
      {16800, 33601, 50401}, {5, 7, 100, 1000, 1002}, {139, 278, 418, 557, 696, 836}};
  for (std::size_t b = 0; b < batches.size(); ++b) {
    const std::vector<int32_t>& ahead = batches[b];
    std::vector<int16_t> expected;
    int32_t at = 0;
    for (int32_t frame : ahead) {
      std::vector<int16_t> dropped;
      // Only the gap since the previous pair is dropped. For 3, 40, 77 the gaps are 3, 35 and 35
      // frames, and the batch leaves the cursor two frames past its last offset, where the next
      // batch begins.
      model.process(&dropped, frame - at);
      model.process(&expected, 2);
      at = frame + 2;
    }
    std::vector<int16_t> pairs(2 * ahead.size());
    dsp_sampled_instr_read_pairs(node, ahead.data(), pairs.data(),
                                 static_cast<int32_t>(ahead.size()));
    const std::string where = "batch " + std::to_string(b);
    ASSERT_EQ(pairs, expected) << where;
    expect_same_state(*s, model, where);
  }
  node->dispose(node);
}

TEST(SampledInstrLaps, ReadPairsAcrossTheLastPasses) {
  // Inside the loop from the start, with just too few, just enough and a few more passes than
  // one batch of pairs over 14 frames needs.
  const std::vector<int16_t> data = lap_sample();
  const std::vector<int32_t> ahead = {0, 3, 6, 9, 12};
  for (int32_t loop_type : {1, 2}) {
    for (int32_t loop_frames : {1, 2, 3}) {
      for (int32_t backwards : {0, 1}) {
        // A 1-frame forward loop entered at its start needs 13 passes for the 14 frames, as the
        // first frame comes before any jump. With 12 passes the last frame is already the one
        // behind the loop.
        for (int32_t passes = 0; passes <= 16; ++passes) {
          // One more pass on the second point makes the two points of a ping-pong loop run out at
          // different times.
          const LapCase c{"", loop_type, 5, loop_frames, backwards, 0, passes, passes + 1};
          DspNode* node = start_note(data, c);
          auto* s = reinterpret_cast<SampledInstrNode*>(node);
          // Backwards play reads the frame below the cursor, so it starts at the loop's upper edge
          // to read the loop's last frame first. The model is built after this line to take over
          // the moved cursor.
          s->position = 5 + (backwards != 0 ? loop_frames : 0);
          Model model(*s);
          std::vector<int16_t> expected;
          int32_t at = 0;
          for (int32_t frame : ahead) {
            std::vector<int16_t> dropped;
            model.process(&dropped, frame - at);
            model.process(&expected, 2);
            at = frame + 2;
          }
          std::vector<int16_t> pairs(2 * ahead.size());
          dsp_sampled_instr_read_pairs(node, ahead.data(), pairs.data(),
                                       static_cast<int32_t>(ahead.size()));
          const std::string where = "loop type " + std::to_string(loop_type) + ", " +
                                    std::to_string(loop_frames) + " frames, backwards " +
                                    std::to_string(backwards) + ", passes " +
                                    std::to_string(passes);
          EXPECT_EQ(pairs, expected) << where;
          expect_same_state(*s, model, where);
          node->dispose(node);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, SampledInstrLaps, testing::ValuesIn(kLapCases),
                         [](const testing::TestParamInfo<LapCase>& info) {
                           // GoogleTest needs these names to be unique and made of letters, digits
                           // and underscores, which holds for new entries in the case table too.
                           return std::string(info.param.name);
                         });

TEST(SampledInstrLaps, SkipOverMillionsOfLapsCountsEveryPass) {
  // A 1-frame forward loop acts once per frame: skipping 2^31 - 2 frames in pieces uses up all
  // but the last pass, and the next frames run out of the loop into silence.
  const std::vector<int16_t> data = lap_sample();
  DspNode* node = dsp_sampled_instr_new(data.data(), 5, 1, kLength, 1);
  auto* s = reinterpret_cast<SampledInstrNode*>(node);
  const int32_t piece = 1 << 24;
  // Kept in 64 bits because the total, 2147483652, does not fit in 32.
  int64_t skipped = 6;  // frames 0..5, then the cursor stands on the loop point
  EXPECT_EQ(dsp_sampled_instr_skip(node, 6), 1);
  while (skipped < 6 + int64_t{kUnlimited} - 1) {
    const int64_t left = 6 + int64_t{kUnlimited} - 1 - skipped;
    // The final piece is cut to 16777214 frames, two short of a full one, so that exactly one pass
    // remains.
    const auto n = static_cast<int32_t>(left < piece ? left : piece);
    EXPECT_EQ(dsp_sampled_instr_skip(node, n), 1);
    skipped += n;
  }
  EXPECT_EQ(s->first_loop->passes, 1);
  EXPECT_EQ(s->position, 6);
  int32_t result = -1;
  const std::vector<int16_t> out = pull_mono(node, 9, &result);
  // The last pass takes the cursor from 6 back to 5, frames 5 to 11 give 600 to 1200, and the
  // remaining two of the nine frames are silence.
  EXPECT_EQ(out, (std::vector<int16_t>{600, 700, 800, 900, 1000, 1100, 1200, 0, 0}));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(s->first_loop->passes, 0);
  node->dispose(node);
}

}  // namespace
