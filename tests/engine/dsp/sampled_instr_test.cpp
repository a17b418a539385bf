// Sampled-instrument node: frame orders through loops, silence at the end, positions, tags and
// loop points whose passes have run out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/dsp/dsp.h"
#include "engine/dsp/dsp_wavetable.h"
#include "tests/engine/dsp/test_nodes.h"
#include "tests/support/alloc_testing.h"

namespace {

// Plays samples whose frames carry their own numbers through a sampled-instrument node and
// compares the numbers that come back with expected lists. An Instrument holds the sample and the
// node; tags set direction, position and loop, pulling frames moves the cursor, and the position
// attribute reads it back. The cursor is a boundary between frames: forwards the node plays the
// frame at the cursor, backwards the one before it, so in a 10-frame sample 0 and 10 are the two
// ends. A pull that runs past the end is padded with zeros and returns 0, otherwise 1. The later
// tests also write the pass counters of the loop points directly.
constexpr int32_t SILENCE = -1;  // frame number shown for a padded zero

// Sample frame i holds the value i + 1, so outputs read back as frame numbers.
std::vector<int16_t> numbered_sample(int32_t length) {
  // The offset of 1 keeps 0 free for padding; without it frame 0 would look the same as silence.
  // Numbers stay exact up to a length of 32767, the largest int16_t.
  std::vector<int16_t> data;
  for (int32_t i = 0; i < length; ++i) data.push_back(static_cast<int16_t>(i + 1));
  return data;
}

// Undoes the offset of numbered_sample: value 1 becomes frame 0, and a padded 0 becomes SILENCE.
std::vector<int32_t> frame_numbers(const std::vector<int16_t>& samples) {
  std::vector<int32_t> numbers;
  for (int16_t s : samples) numbers.push_back(s - 1);
  return numbers;
}

// A node over a numbered sample, released at the end of the test.
struct Instrument {
  // Must stay declared before node, because members are initialised in declaration order and the
  // node is built from data.data().
  std::vector<int16_t> data;
  DspNode* node;
  Instrument(int32_t length, int32_t loop_start, int32_t loop_length, int32_t loop_type)
      : data(numbered_sample(length)),
        node(dsp_sampled_instr_new(data.data(), loop_start, loop_length, length, loop_type)) {}
  // Runs before the vector is freed, so the sample outlives its node. Copying is deleted because
  // two owners would dispose of the same node twice.
  ~Instrument() { node->dispose(node); }
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;
  // Gives access to the loop points, for tests that change pass counts no tag here sets. The cast
  // relies on the node being the start of its record.
  SampledInstrNode* record() { return reinterpret_cast<SampledInstrNode*>(node); }
  // The note start of the engine: direction first, then the position.
  void start(int32_t backwards, int32_t offset) {
    send_tags(node, {{DSPTAG_BACKWARDS, backwards}, {DSPTAG_POSITION, offset}});
  }
  // Goes on from wherever the cursor stands, so successive calls continue one playback. When
  // given, result receives the return value of process.
  std::vector<int32_t> play(int32_t frames, int32_t* result = nullptr) {
    return frame_numbers(pull_mono(node, frames, result));
  }
  int32_t position() {
    int32_t position = -1;
    EXPECT_EQ(node->get_attr(node, DSPTAG_POSITION, &position), 1);
    return position;
  }
};

TEST(SampledInstr, ConstructorSetsTypeAndLeavesLinksNull) {
  Instrument instrument(10, 0, 0, 0);
  ASSERT_NE(instrument.node, nullptr);
  EXPECT_EQ(instrument.node->node_type, DSPTYPE_SAMPLED_INSTR);
  EXPECT_EQ(instrument.node->succ, nullptr);
  EXPECT_EQ(instrument.node->pred, nullptr);
  EXPECT_EQ(instrument.position(), 0);
}

TEST(SampledInstr, ConstructorReturnsNullWhenMemoryIsExhausted) {
  const std::vector<int16_t> data = numbered_sample(4);
  kv3::alloc_reset_counters();
  kv3::alloc_fail_at(1);
  EXPECT_EQ(dsp_sampled_instr_new(data.data(), 0, 0, 4, 0), nullptr);
  EXPECT_EQ(kv3::alloc_live_blocks(), 0);
  kv3::alloc_reset_counters();
}

struct OrderCase {
  const char* name;
  // 0 is no loop and 1 jumps back to the loop's other end; any other value, negative ones
  // included, turns round at both ends.
  int32_t loop_type;
  int32_t backwards;
  // Counted from the end when backwards: offset 3 puts the cursor at 7, so frame 6 sounds first.
  // Forwards, offset 7 is the loop point itself (3 + 4) and jumps to frame 3 at once, while offset
  // 8 is already behind it and runs out to silence.
  int32_t offset;
  // Lowest return value of all pulls in the run: 0 once one of them met the end of the sound.
  int32_t result;
  std::vector<int32_t> frames;  // frame numbers played by a sample of 10 frames, loop 3..6
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

// Loop frames 3..6 (loop_start 3, loop_length 4) in a sample of 10 frames.
const OrderCase ORDER_CASES[] = {
    {"NoLoopForwards", 0, 0, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, SILENCE, SILENCE, SILENCE}},
    {"NoLoopBackwards", 0, 1, 0, 0, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, SILENCE, SILENCE, SILENCE}},
    {"NoLoopBackwardsFromOffset3", 0, 1, 3, 0, {6, 5, 4, 3, 2, 1, 0, SILENCE, SILENCE}},
    {"ForwardLoopForwards", 1, 0, 0, 1, {0, 1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 3, 4, 5, 6, 3}},
    {"ForwardLoopBackwards", 1, 1, 0, 1, {9, 8, 7, 6, 5, 4, 3, 6, 5, 4, 3, 6, 5, 4, 3, 6}},
    {"ForwardLoopFromInsideTheLoop", 1, 0, 5, 1, {5, 6, 3, 4, 5, 6, 3}},
    {"ForwardLoopFromItsLoopPoint", 1, 0, 7, 1, {3, 4, 5, 6, 3}},
    {"ForwardLoopFromBehindTheLoop", 1, 0, 8, 0, {8, 9, SILENCE, SILENCE}},
    {"PingPongForwards", 2, 0, 0, 1, {0, 1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 3, 4, 5, 6, 6, 5}},
    {"PingPongBackwards", 2, 1, 0, 1, {9, 8, 7, 6, 5, 4, 3, 3, 4, 5, 6, 6, 5, 4, 3, 3, 4}},
    {"LoopType3IsPingPong", 3, 0, 0, 1, {0, 1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 3, 4}},
    {"AnyOtherLoopTypeIsPingPong", -5, 0, 0, 1, {0, 1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 3, 4}},
};

class SampledInstrOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(SampledInstrOrder, PlaysFramesInLoopOrderWhateverTheRequestSizes) {
  const OrderCase& c = GetParam();
  const auto total = static_cast<int32_t>(c.frames.size());
  // The full length takes the whole run in one call, while size 1 makes every loop point fall
  // between two requests. The others cut the loop of 4 frames at shifting places.
  for (int32_t piece : {total, 1, 2, 3, 5}) {
    // A new node for each size, since playing moves the cursor and may leave the direction turned.
    Instrument instrument(10, 3, 4, c.loop_type);
    instrument.start(c.backwards, c.offset);
    std::vector<int32_t> played;
    int32_t result = 1;
    int32_t last_result = 1;
    while (static_cast<int32_t>(played.size()) < total) {
      // The last request is cut to fit: 13 frames in pieces of 5 are pulled as 5, 5 and 3.
      const int32_t n = std::min(piece, total - static_cast<int32_t>(played.size()));
      for (int32_t f : instrument.play(n, &last_result)) played.push_back(f);
      result = std::min(result, last_result);
    }
    EXPECT_EQ(played, c.frames) << "pieces of " << piece;
    EXPECT_EQ(result, c.result) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, SampledInstrOrder, testing::ValuesIn(ORDER_CASES),
                         [](const testing::TestParamInfo<OrderCase>& info) {
                           // GoogleTest builds the test's name from this, so the names must be
                           // unique and hold just letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// The forward loop's point is also the sample's end, 9 + 1 = 10, and must jump back instead of
// ending. The ping-pong cursor swings between 4 and 5 and crosses frame 4 both ways.
TEST(SampledInstr, OneFrameLoopsRepeatTheirFrame) {
  Instrument forward(10, 9, 1, 1);
  EXPECT_EQ(forward.play(13), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9}));
  Instrument ping_pong(10, 4, 1, 2);
  EXPECT_EQ(ping_pong.play(9), (std::vector<int32_t>{0, 1, 2, 3, 4, 4, 4, 4, 4}));
}

// The loop points coincide with cursors 0 and 4, the sample's ends, so the turn has to win over
// the silence. The frame at a turn sounds twice, once in each direction.
TEST(SampledInstr, PingPongOverTheWholeSampleTurnsAtBothEnds) {
  Instrument instrument(4, 0, 4, 2);
  int32_t result = -1;
  EXPECT_EQ(instrument.play(14, &result),
            (std::vector<int32_t>{0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2, 3, 3, 2}));
  EXPECT_EQ(result, 1);
}

// The return value is already 0 for the request that still delivers ten real frames, so a caller
// must use the buffer even then. The cursor stays at 10 however many silent frames follow.
TEST(SampledInstr, PadsSilenceAtTheEndAndReturnsZeroFromThenOn) {
  Instrument instrument(10, 0, 0, 0);
  int32_t result = -1;
  const std::vector<int16_t> first = pull_mono(instrument.node, 16, &result);
  EXPECT_EQ(first, (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(pull_mono(instrument.node, 16, &result), std::vector<int16_t>(16, 0));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(instrument.position(), 10);
}

// A request filled exactly at the end counts as still sounding, because the jump to frame 4 is
// left to the next request.
TEST(SampledInstr, ForwardLoopEndingOnTheLastFrameJumpsAtTheNextRequest) {
  Instrument instrument(8, 4, 4, 1);
  int32_t result = -1;
  EXPECT_EQ(instrument.play(8, &result), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(instrument.position(), 8);  // on the loop point, at the sample's end
  EXPECT_EQ(instrument.play(5, &result), (std::vector<int32_t>{4, 5, 6, 7, 4}));
  EXPECT_EQ(result, 1);
}

// After 7 frames the cursor reads 7, not 3: the jump is made when another frame is needed. That
// frame is 3, which leaves the cursor at 4.
TEST(SampledInstr, RequestEndingAtALoopPointLeavesTheCursorOnIt) {
  Instrument instrument(10, 3, 4, 1);
  instrument.play(7);
  EXPECT_EQ(instrument.position(), 7);
  EXPECT_EQ(instrument.play(1), (std::vector<int32_t>{3}));
  EXPECT_EQ(instrument.position(), 4);
}

TEST(SampledInstr, FollowsAShortLoopAsOftenAsALongRequestNeeds) {
  Instrument instrument(10, 2, 4, 1);
  int32_t result = -1;
  // One request of 1000 frames: 2 before the loop, then 998 in a loop of 4, which is 249 full
  // rounds and half of another.
  const std::vector<int32_t> played = instrument.play(1000, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(played[0], 0);
  EXPECT_EQ(played[1], 1);
  // Starts at 2, past the lead-in, which also keeps the unsigned i - 2 from wrapping. Index 5
  // expects frame 5 and index 6 is back at frame 2.
  for (std::size_t i = 2; i < played.size(); ++i) {
    ASSERT_EQ(played[i], 2 + static_cast<int32_t>((i - 2) % 4)) << i;
  }
}

TEST(SampledInstr, PositionTagIsClampedToTheSample) {
  struct Case {
    int32_t backwards;
    int32_t param;
    int32_t position;
  };
  // The extremes test the arithmetic: backwards, 10 minus the lowest value does not fit in
  // int32_t, yet the cursor must come out as 10.
  const int32_t lowest = std::numeric_limits<int32_t>::min();
  const int32_t highest = std::numeric_limits<int32_t>::max();
  for (const Case& c : {Case{0, 3, 3}, Case{0, 10, 10}, Case{0, 11, 10}, Case{0, -1, 0},
                        Case{0, lowest, 0}, Case{0, highest, 10}, Case{1, 0, 10}, Case{1, 3, 7},
                        Case{1, 10, 0}, Case{1, 11, 0}, Case{1, -5, 10}, Case{1, lowest, 10},
                        Case{1, highest, 0}}) {
    Instrument instrument(10, 0, 0, 0);
    instrument.start(c.backwards, c.param);
    EXPECT_EQ(instrument.position(), c.position) << c.backwards << " " << c.param;
  }
}

// Offset 25 is clamped to 10, the end, so there is no frame left to play.
TEST(SampledInstr, PositionAtTheEndGivesSilenceAtOnce) {
  Instrument instrument(10, 0, 0, 0);
  instrument.start(0, 25);
  int32_t result = -1;
  EXPECT_EQ(pull_mono(instrument.node, 3, &result), std::vector<int16_t>(3, 0));
  EXPECT_EQ(result, 0);
}

// Tags act in list order. With the position first, 3 is taken forwards and stays 3 when the
// direction turns, so frame 2 sounds next. With the direction first, the same 3 counts from the
// end and gives 10 - 3 = 7.
TEST(SampledInstr, PositionTagUsesTheDirectionSetBeforeIt) {
  Instrument position_first(10, 0, 0, 0);
  send_tags(position_first.node, {{DSPTAG_POSITION, 3}, {DSPTAG_BACKWARDS, 1}});
  EXPECT_EQ(position_first.position(), 3);
  EXPECT_EQ(position_first.play(4), (std::vector<int32_t>{2, 1, 0, SILENCE}));

  Instrument direction_first(10, 0, 0, 0);
  send_tags(direction_first.node, {{DSPTAG_BACKWARDS, 1}, {DSPTAG_POSITION, 3}});
  EXPECT_EQ(direction_first.position(), 7);
}

TEST(SampledInstr, GetAttrAnswersTheRawCursorWhilePlayingBackwards) {
  Instrument instrument(10, 0, 0, 0);
  instrument.start(1, 3);
  // The start put the cursor at 7; playing frames 6 and 5 brings it down to 5.
  instrument.play(2);
  EXPECT_EQ(instrument.position(), 5);
  // A marker value: a refused tag must return 0 and leave the output variable unwritten.
  int32_t out = -7;
  for (uint32_t tag : {0u, 1u, 3u, 6u, 10u, 15u, 99u}) {
    EXPECT_EQ(instrument.node->get_attr(instrument.node, tag, &out), 0) << tag;
  }
  EXPECT_EQ(out, -7);
}

TEST(SampledInstr, LoopTagsSetUpANewLoop) {
  Instrument instrument(10, 0, 0, 0);
  // The loop end names the last frame played, so 2 and 4 make a loop of three frames with its loop
  // point at cursor 5.
  send_tags(instrument.node, {{DSPTAG_LOOPTYPE, 1}, {DSPTAG_LOOPSTART, 2}, {DSPTAG_LOOPEND, 4}});
  EXPECT_EQ(instrument.play(9), (std::vector<int32_t>{0, 1, 2, 3, 4, 2, 3, 4, 2}));
  // The loop is dropped in mid-play. The last frame heard was 2, so playback goes on from 3
  // through the old loop end to the end of the sample.
  send_tags(instrument.node, {{DSPTAG_LOOPTYPE, 0}});
  EXPECT_EQ(instrument.play(8), (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9, SILENCE}));
}

// The upper limit is the last loop frame, 6, not the loop point at 7: position 9 becomes 6. A
// clamp value of 0 leaves the position as it is.
TEST(SampledInstr, LoopClampMovesThePositionIntoTheLoop) {
  struct Case {
    int32_t position;
    int32_t clamp;
    int32_t clamped;
  };
  for (const Case& c : {Case{0, 1, 3}, Case{3, 1, 3}, Case{5, 1, 5}, Case{6, 1, 6}, Case{9, 1, 6},
                        Case{0, 0, 0}, Case{9, 0, 9}}) {
    Instrument instrument(10, 3, 4, 1);
    send_tags(instrument.node, {{DSPTAG_POSITION, c.position}, {DSPTAG_LOOPCLAMP, c.clamp}});
    EXPECT_EQ(instrument.position(), c.clamped) << c.position << " " << c.clamp;
  }
}

// A node without a loop holds the empty loop 0..-1, and a loop moved by tags may lie past the
// sample; the clamp still leaves the cursor within 0..length, so reading stays in the data.
TEST(SampledInstr, LoopClampKeepsTheCursorInTheSample) {
  struct Case {
    const char* name;
    std::vector<DspTag> loop_tags;  // sent before the clamp
    int32_t backwards;
    int32_t offset;
    // The sample's own bounds have the last word: loop 20..30 would put the cursor at 20, which is
    // cut to 10, and loop -9..-4 would put it at -4, which is raised to 0.
    int32_t clamped;
    std::vector<int32_t> frames;
    int32_t result;
  };
  for (const Case& c : {
           Case{"NoLoopForwards", {}, 0, 5, 0, {0, 1, 2}, 1},
           Case{"NoLoopBackwardsFromTheEnd", {}, 1, 0, 0, {SILENCE, SILENCE}, 0},
           Case{"LoopPastTheSample", {{DSPTAG_LOOPSTART, 20}, {DSPTAG_LOOPEND, 30}}, 0, 2, 10,
                {SILENCE, SILENCE}, 0},
           Case{"LoopBeforeTheSample", {{DSPTAG_LOOPSTART, -9}, {DSPTAG_LOOPEND, -4}}, 1, 0, 0,
                {SILENCE, SILENCE}, 0},
       }) {
    Instrument instrument(10, 0, 0, 0);
    // The start comes before the loop tags and the clamp last, so the expected position is the
    // clamp's doing.
    instrument.start(c.backwards, c.offset);
    if (!c.loop_tags.empty()) send_tags(instrument.node, c.loop_tags);
    send_tags(instrument.node, {{DSPTAG_LOOPCLAMP, 1}});
    // Stops the test on a wrong cursor, since playing from outside the sample would read beyond
    // its data.
    ASSERT_EQ(instrument.position(), c.clamped) << c.name;
    int32_t result = -1;
    EXPECT_EQ(instrument.play(static_cast<int32_t>(c.frames.size()), &result), c.frames) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
  }
}

TEST(SampledInstr, IgnoresTagsItDoesNotTake) {
  // The ping-pong loop makes changes audible: 20 frames pass both loop points, so a changed loop,
  // direction or position would show against the untouched node.
  Instrument touched(10, 3, 4, 2);
  send_tags(touched.node, {{DSPTAG_STEP, 5}, {8, 1}, {9, 1}, {DSPTAG_PAN, -20},
                           {DSPTAG_ECHODELAY, 3}, {DSPTAG_ECHOKIND, 2}, {16, 1}, {999, 4}});
  // Sends a list holding nothing but the closing DSPTAG_DONE.
  send_tags(touched.node, {});
  touched.node->reset(touched.node);
  Instrument untouched(10, 3, 4, 2);
  EXPECT_EQ(touched.play(20), untouched.play(20));
}

TEST(SampledInstr, ResetLeavesThePositionAlone) {
  Instrument instrument(10, 0, 0, 0);
  instrument.play(4);
  instrument.node->reset(instrument.node);
  EXPECT_EQ(instrument.position(), 4);
}

TEST(SampledInstr, ZeroFramesReturnOneEvenAtTheEnd) {
  Instrument instrument(10, 0, 0, 0);
  // Takes the node past its end, where a request for one or more frames would return 0.
  instrument.play(12);
  int16_t untouched = 77;
  // Called directly rather than through pull_mono, so that there is a buffer whose contents can be
  // checked.
  EXPECT_EQ(instrument.node->process(instrument.node, &untouched, 0), 1);
  EXPECT_EQ(untouched, 77);
}

TEST(SampledInstr, LoopPointWithPassesRunOutIsPlayedThrough) {
  struct Case {
    const char* name;
    int32_t loop_type;
    // Passes left on loops[0], which is the end of a forward loop (cursor 7) but the start of a
    // ping-pong loop (cursor 3). With 1 pass, the first arrival at 7 jumps to 3 and uses it up,
    // and the second plays on to frame 9.
    int32_t first_passes;
    // Passes left on loops[1], the end of a ping-pong loop. At 0 the cursor runs through 7 without
    // turning, so the start point is never reached.
    int32_t second_passes;
    std::vector<int32_t> frames;
  };
  const int32_t kept = 2147483647;
  for (const Case& c : {
           Case{"ForwardOnePass", 1, 1, 0, {0, 1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 7, 8, 9, SILENCE}},
           Case{"ForwardNoPass", 1, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, SILENCE}},
           Case{"PingPongEndRunOut", 2, kept, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, SILENCE}},
           Case{"PingPongStartRunOut", 2, 0, kept, {0, 1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 2, 1, 0,
                                                    SILENCE}},
       }) {
    Instrument instrument(10, 3, 4, c.loop_type);
    // Set after construction and without a start in between, because a note start sets the loop up
    // again and would overwrite these counts.
    instrument.record()->loops[0].passes = c.first_passes;
    instrument.record()->loops[1].passes = c.second_passes;
    EXPECT_EQ(instrument.play(static_cast<int32_t>(c.frames.size())), c.frames) << c.name;
  }
}

// The cursor waits at 8 with the jump still to be made. Taking away the passes leaves neither a
// jump nor a frame, so the whole request is silent and returns 0.
TEST(SampledInstr, LoopPointAtTheEndWithNoPassesLeftGivesSilence) {
  Instrument instrument(8, 4, 4, 1);
  instrument.play(8);
  instrument.record()->first_loop->passes = 0;
  int32_t result = -1;
  EXPECT_EQ(instrument.play(3, &result), (std::vector<int32_t>{SILENCE, SILENCE, SILENCE}));
  EXPECT_EQ(result, 0);
}

TEST(SampledInstr, LoopSetUpRestoresThePasses) {
  Instrument instrument(10, 3, 4, 1);
  // Empties the counter so that the full value seen after the start must come from the loop being
  // set up again.
  instrument.record()->first_loop->passes = 0;
  instrument.start(0, 0);
  EXPECT_EQ(instrument.record()->first_loop->passes, 2147483647);
  EXPECT_EQ(instrument.play(9), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 3, 4}));
  // Nine frames cross the loop point once, after frame 6, so the counter has dropped by exactly
  // one.
  EXPECT_EQ(instrument.record()->first_loop->passes, 2147483646);
}

}  // namespace
