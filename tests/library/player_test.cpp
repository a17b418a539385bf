// The library's player on a playing player: settings changed while it plays, seeks after a
// change, the float output, many loop passes, and the position and channel state it reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "engine/song_length.h"
#include "tests/library/api_fixtures.h"
#include "tests/support/module_fixtures.h"

namespace {

using namespace writer;
using namespace api_fixtures;

// Plays short tunes with settings changed on the way and checks that the output from that point on
// is what a fresh player with the new settings would give. The usual pattern is a reference render
// from frame 0, a second player that is changed or sought part way, and a comparison with the
// reference's remainder. Players mix in pieces set by their config while the tests fetch frames in
// other sizes, so a change often lands inside a piece that is already mixed. End frames and loop
// counts are also checked against the engine's own scan of the song.
constexpr long CTO_THE_END_FRAMES = 1000;

// Song 0 mixed in pieces of 4096 frames. The gain test depends on that size for the frame where a
// change is first heard.
kvt_player_config settings(int loops, uint32_t fade_ms) {
  kvt_player_config config = config_for(0, 4096, loops);
  config.fade_ms = fade_ms;
  return config;
}

// The values from frame `from` on. A start at or past the end gives an empty vector, which is the
// right expectation for a player that has already passed its new end: with 100 frames and `from`
// 100, 200 >= 200.
std::vector<int16_t> tail_of(const std::vector<int16_t>& frames, uint64_t from) {
  if (2 * from >= frames.size()) return {};
  return std::vector<int16_t>(frames.begin() + static_cast<long>(2 * from), frames.end());
}

// Loop point 15 x 5292 frames, a pass of 7 x 5292 (looping_tune).
constexpr uint64_t LOOP_POINT = 15 * 5292;
// A row is 6 ticks of 882 frames, so LOOP_POINT is frame 79380 and a pass is 37044 frames. A
// player set to n loops starts its fade at LOOP_POINT + n * PASS.
constexpr uint64_t PASS = 7 * 5292;

TEST(PlayerSettings, LoopsAndFadeChangedWhilePlayingGiveTheNewSettingsOutputFromThere) {
  enum Setting { LOOPS, FADE };
  struct Case {
    const char* name;
    bool stopping_song;
    int loops;          // settings the player starts with
    uint32_t fade_ms;
    uint64_t before;    // frames rendered before the change
    Setting setting;
    int value;          // the new loops or fade
  };
  // At 44100 Hz a fade of 500 ms is 22050 frames and one of 100 ms is 4410. The shortened fade
  // therefore ends exactly where the player stands, while the fade cut to 0 puts the end 5000
  // frames behind it.
  const Case cases[] = {
      {"more loops during the fade", false, 0, 500, LOOP_POINT + 1000, LOOPS, 1},
      {"loops raised after the end", false, 0, 0, LOOP_POINT, LOOPS, 2},
      {"for ever after the end", false, 0, 0, LOOP_POINT, LOOPS, -1},
      {"fade cut to 0 during the fade", false, 0, 3000, LOOP_POINT + 5000, FADE, 0},
      {"fade shortened to end at the next frame", false, 0, 3000, LOOP_POINT + 4410, FADE, 100},
      {"fade lengthened during the fade", false, 0, 500, LOOP_POINT + 5000, FADE, 2000},
      {"stopping song for ever after its tail", true, 0, 3000, TO_THE_END, LOOPS, -1},
  };
  for (const Case& c : cases) {
    Module m(write_module(c.stopping_song ? stopping_tune() : looping_tune()));
    const kvt_player_config start = settings(c.loops, c.fade_ms);
    // The reference runs with the changed setting from its first frame; the player under test must
    // be indistinguishable from it after the change.
    kvt_player_config changed = start;
    if (c.setting == LOOPS) {
      changed.loops = c.value;
    } else {
      changed.fade_ms = static_cast<uint32_t>(c.value);
    }
    Player reference(m.handle, changed);
    // An endless render needs a limit. 40 seconds reach well past the place of the change in each
    // case, including the stopping tune's ten-second tail.
    const std::vector<int16_t> expected_all = reference.render(changed.loops < 0 ? 40 * 44100 : TO_THE_END);

    Player p(m.handle, start);
    // Counts the frames delivered, not those asked for: a player that reaches its end first
    // returns fewer than c.before.
    const uint64_t played = p.render(static_cast<long>(c.before), CTO_THE_END_FRAMES).size() / 2;
    const kvt_error set = c.setting == LOOPS ? kvt_player_set_loops(p.handle, c.value)
                                             : kvt_player_set_fade(p.handle, static_cast<uint32_t>(c.value));
    ASSERT_EQ(set, KVT_OK) << c.name;
    const std::vector<int16_t> expected = tail_of(expected_all, played);
    // Asks for one frame more than expected, so a player that runs on past its end returns too
    // much and fails the comparison.
    const std::vector<int16_t> got = p.render(static_cast<long>(expected.size() / 2) + 1, CTO_THE_END_FRAMES);
    // With endless loops the extra frame does exist, so just the expected part is compared, and
    // the end frame reads -1 for no end.
    if (changed.loops < 0) {
      EXPECT_EQ(kvt_player_end_frame(p.handle), -1) << c.name;
      ASSERT_GT(expected.size(), 0u) << c.name;
      EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + static_cast<long>(expected.size())), expected)
          << c.name;
      continue;
    }
    EXPECT_EQ(got, expected) << c.name;
    EXPECT_EQ(kvt_player_end_frame(p.handle), kvt_player_end_frame(reference.handle)) << c.name;
    kvt_position position;
    ASSERT_EQ(kvt_player_get_position(p.handle, &position), KVT_OK);
    EXPECT_EQ(position.ended, 1) << c.name;
    // The position does not move back when the new end lies behind it. With the fade cut to 0 it
    // stays at LOOP_POINT + 5000 though the reference ended at LOOP_POINT.
    EXPECT_EQ(position.frame, std::max<uint64_t>(played, expected_all.size() / 2)) << c.name;
    int16_t frame[2];
    EXPECT_EQ(kvt_player_render_s16(p.handle, frame, 1), 0) << c.name;
  }
}

TEST(PlayerSettings, LoopsTurnedDownBehindTheFrameFinishThePassThenFade) {
  struct Case {
    const char* name;
    int loops;          // loops and fade the player starts with
    uint32_t fade_ms;
    uint64_t before;    // frames rendered before the change
    int turned_to;      // the new loops
    int fade_pass;      // the pass whose loop point starts the fade: a player with these loops
  };
  // When the new count's loop point has already passed, the current pass is finished first. In the
  // first case the player is in the pass that ends at LOOP_POINT + 2 * PASS, frame 153468, so
  // turning the loops to 0 gives the output of a player set to 2. Standing exactly on a loop point
  // counts as that pass finished.
  const Case cases[] = {
      {"in the third pass, 2 to 0", 2, 500, LOOP_POINT + PASS + 1000, 0, 2},
      {"for ever, turned to 0 in the fifth pass", -1, 500, LOOP_POINT + 4 * PASS + 10, 0, 5},
      {"on a loop point: the fade starts at the next frame", -1, 500, LOOP_POINT + 2 * PASS, 1, 2},
      {"during the fade: the fade goes on", 2, 3000, LOOP_POINT + 2 * PASS + 5000, 0, 2},
      {"to a pass still ahead: as set", 3, 500, LOOP_POINT + PASS + 1000, 2, 2},
  };
  Module m(write_module(looping_tune()));
  for (const Case& c : cases) {
    // The reference has the loop count the player should end up following, not the one it is told.
    Player reference(m.handle, settings(c.fade_pass, c.fade_ms));
    const std::vector<int16_t> expected_all = reference.render(TO_THE_END);
    Player p(m.handle, settings(c.loops, c.fade_ms));
    p.render(static_cast<long>(c.before), 1000);
    ASSERT_EQ(kvt_player_set_loops(p.handle, c.turned_to), KVT_OK) << c.name;
    // The new end must be known as soon as the loops are set, before another frame is rendered.
    EXPECT_EQ(kvt_player_end_frame(p.handle), kvt_player_end_frame(reference.handle)) << c.name;
    // Fetching 999 frames at a time keeps the calls out of step with the 4096-frame pieces.
    EXPECT_EQ(p.render(TO_THE_END, 999), tail_of(expected_all, c.before)) << c.name;
    kvt_position position;
    ASSERT_EQ(kvt_player_get_position(p.handle, &position), KVT_OK);
    EXPECT_EQ(position.ended, 1) << c.name;
    // The pass to finish holds across seeks, until the loops are set again.
    ASSERT_EQ(kvt_player_seek(p.handle, LOOP_POINT - 100), KVT_OK);
    // Frame LOOP_POINT - 100 lies before the first loop point, where 0 loops would fade 100 frames
    // later. The player must still play on to the pass it had settled on.
    EXPECT_EQ(p.render(TO_THE_END), tail_of(expected_all, LOOP_POINT - 100)) << c.name;
  }
  // Set again ahead of the frame: as set.
  Player p(m.handle, settings(2, 500));
  p.render(static_cast<long>(LOOP_POINT + PASS + 1000));
  ASSERT_EQ(kvt_player_set_loops(p.handle, 0), KVT_OK);
  ASSERT_EQ(kvt_player_seek(p.handle, 1000), KVT_OK);
  // At frame 1000 the first loop point is ahead again, so the repeated call takes 0 literally: the
  // fade starts at 79380 and lasts 22050 frames, ending at 101430.
  ASSERT_EQ(kvt_player_set_loops(p.handle, 0), KVT_OK);
  EXPECT_EQ(kvt_player_end_frame(p.handle), static_cast<int64_t>(LOOP_POINT + 22050));
}

TEST(PlayerSettings, GainStepAppliesFromTheNextMixCallAndSeeksGiveTheNewGainsFrames) {
  Module m(write_module(looping_tune()));
  kvt_player_config loud = settings(-1, 0);
  kvt_player_config quiet = loud;
  quiet.gain_step = 4;
  Player loud_reference(m.handle, loud);
  Player quiet_reference(m.handle, quiet);
  const std::vector<int16_t> loud_frames = loud_reference.render(40000);
  const std::vector<int16_t> quiet_frames = quiet_reference.render(40000);
  // Without an audible difference between the two gains, the comparisons below could not tell
  // which one was used.
  ASSERT_NE(loud_frames, quiet_frames);

  Player p(m.handle, loud);
  // 10000 frames are delivered, but three pieces of 4096 have been mixed by then.
  std::vector<int16_t> got = p.render(10000, CTO_THE_END_FRAMES);
  ASSERT_EQ(kvt_player_set_gain_step(p.handle, 4), KVT_OK);
  const std::vector<int16_t> after = p.render(20000, CTO_THE_END_FRAMES);
  got.insert(got.end(), after.begin(), after.end());
  // Pieces of 4096: frames up to 12288 were mixed before the change.
  std::vector<int16_t> expected(loud_frames.begin(), loud_frames.begin() + 2 * 12288);
  expected.insert(expected.end(), quiet_frames.begin() + 2 * 12288, quiet_frames.begin() + 2 * 30000);
  EXPECT_EQ(got, expected);

  // A seek forward within the piece mixed loud gives it again at the new gain.
  Player q(m.handle, loud);
  q.render(10000, CTO_THE_END_FRAMES);
  ASSERT_EQ(kvt_player_set_gain_step(q.handle, 4), KVT_OK);
  // Frame 11000 lies in the third piece, which ends at 12288 and was mixed at the old gain.
  // Reusing those frames would make the seek return loud output.
  ASSERT_EQ(kvt_player_seek(q.handle, 11000), KVT_OK);
  EXPECT_EQ(q.render(3000), std::vector<int16_t>(quiet_frames.begin() + 2 * 11000, quiet_frames.begin() + 2 * 14000));

  // Back before the change, forward, and on from there.
  for (const uint64_t target : {uint64_t{5000}, uint64_t{9000}, uint64_t{11000}, uint64_t{25000}}) {
    ASSERT_EQ(kvt_player_seek(p.handle, target), KVT_OK);
    EXPECT_EQ(p.render(3000, 700), std::vector<int16_t>(quiet_frames.begin() + static_cast<long>(2 * target),
                                                         quiet_frames.begin() + static_cast<long>(2 * (target + 3000))))
        << target;
  }
  ASSERT_EQ(kvt_player_seek(p.handle, 4000), KVT_OK);
  // Changing the gain once more after a seek back to 4000, then seeking ahead, must give the loud
  // reference's frames although the player last went over them at gain step 4.
  ASSERT_EQ(kvt_player_set_gain_step(p.handle, 16), KVT_OK);
  ASSERT_EQ(kvt_player_seek(p.handle, 11000), KVT_OK);
  EXPECT_EQ(p.render(3000), std::vector<int16_t>(loud_frames.begin() + 2 * 11000, loud_frames.begin() + 2 * 14000));
}

TEST(PlayerSettings, TailJudgedAtAnotherGainIsJudgedAgainAfterASeek) {
  // The looped note sounds for ever: at gain step 16 the tail runs its 10 s, at -1000 the
  // first second is silent and ends it.
  Module m(write_module(stopping_tune()));
  kvt_player_config loud = settings(0, 3000);
  kvt_player_config silent = loud;
  silent.gain_step = -1000;
  Player loud_reference(m.handle, loud);
  Player silent_reference(m.handle, silent);
  const uint64_t stop = 6 * 5292;
  // The tail is counted from one tick of 882 frames after the stop, frame 32634. The loud player
  // ends 441000 frames later at 473634, the silent one 44100 frames later at 76734.
  const uint64_t tail_start = stop + 882;
  EXPECT_EQ(loud_reference.render(TO_THE_END).size() / 2, tail_start + 10 * 44100);
  const std::vector<int16_t> silent_frames = silent_reference.render(TO_THE_END);
  ASSERT_EQ(silent_frames.size() / 2, tail_start + 44100);

  Player p(m.handle, loud);
  // By frame 164052 the player has gone far past the silent end and found the tail still sounding.
  // That finding belongs to the old gain.
  p.render(static_cast<long>(stop + 3 * 44100));
  ASSERT_EQ(kvt_player_set_gain_step(p.handle, -1000), KVT_OK);
  // Frame 53802 is between the stop and the silent end, so the tail has to be judged again from
  // there; keeping the earlier finding would let it run to 473634.
  const uint64_t target = stop + 44100 / 2;
  ASSERT_EQ(kvt_player_seek(p.handle, target), KVT_OK);
  EXPECT_EQ(p.render(TO_THE_END), tail_of(silent_frames, target));
  EXPECT_EQ(kvt_player_end_frame(p.handle), static_cast<int64_t>(tail_start + 44100));
}

TEST(Player, FloatOutputIsTheS16OutputOver32768) {
  const auto paths = golden_modules();
  // Uses the first golden module when there is one and falls back to the built tune, so the test
  // also runs without those files.
  const std::vector<uint8_t> bytes = paths.empty() ? write_module(looping_tune()) : file_bytes(paths.front());
  Module m(bytes);
  Player ints(m.handle, settings(0, 500));
  const std::vector<int16_t> expected = ints.render(TO_THE_END);
  ASSERT_GT(expected.size(), 0u);
  kvt_player* floats = nullptr;
  const kvt_player_config config = settings(0, 500);
  ASSERT_EQ(kvt_player_new(m.handle, &config, &floats), KVT_OK);
  std::vector<float> got;
  std::vector<float> chunk(2 * 1777);
  long n = 0;
  // The call returns the frames it wrote, and the last call may fill just part of the chunk, so
  // only 2 * n values are taken.
  while ((n = kvt_player_render_float(floats, chunk.data(), 1777)) > 0) {
    got.insert(got.end(), chunk.begin(), chunk.begin() + 2 * n);
  }
  // The loop also stops on a negative error code; 0 says that it stopped at the song's end.
  EXPECT_EQ(n, 0);
  // A null buffer is accepted when no frames are asked for and refused as soon as one is.
  EXPECT_EQ(kvt_player_render_float(floats, nullptr, 0), 0);
  EXPECT_EQ(kvt_player_render_float(floats, nullptr, 1), -KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_render_float(nullptr, chunk.data(), 1), -KVT_ERROR_ARGUMENT);
  kvt_player_free(floats);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Exact comparison is right here: a 16-bit value divided by 2^15 fits a float without
    // rounding, so -32768 gives -1.0 exactly.
    ASSERT_EQ(got[i], static_cast<float>(expected[i]) / 32768.0f) << i;
  }
}

// Tempo 127 at 44100 Hz: ticks of 868 frames and a carried fraction of 28 / 254, so passes
// differ in length by a frame now and then.
ModuleSpec uneven_looping_tune() {
  ModuleSpec tune = looping_tune();
  // A pass of 42 ticks takes 42 * 868 = 36456 frames plus 42 * 28 / 254, about 4.63, so it lasts
  // 36460 or 36461 frames depending on the fraction carried in.
  tune.patterns[0].cell(0, 2) = effect(15, 127);
  return tune;
}

TEST(Player, EveryLoopPassEndsWhereTheSchedulerFindsIt) {
  const std::vector<uint8_t> bytes = write_module(uneven_looping_tune());
  int32_t error = 0;
  ModulePtr engine_module(load_module_bytes(bytes, &error));
  KV3SongLength length;
  ASSERT_TRUE(KV3_FindSongLength(engine_module.get(), 0, 44100, KV3_SONG_LENGTH_LIMIT, &length));
  ASSERT_EQ(length.kind, KV3SongEnd::LOOP);
  // recurrences[n] is the frame where a player set to n loops has finished its passes. Entry 0 is
  // the first loop point found by the length search.
  std::vector<uint64_t> recurrences{length.frames};
  KV3SongScan scan = length.after_loop;
  // The scan keeps its state between calls, so each call continues from the last recurrence to the
  // next. The list needs index 65535, the largest loop count tested below.
  for (int pass = 1; pass <= 65535; ++pass) recurrences.push_back(KV3_ScanToState(&scan, length.loop_state));
  std::set<uint64_t> pass_lengths;
  for (std::size_t pass = 1; pass < 20; ++pass) pass_lengths.insert(recurrences[pass] - recurrences[pass - 1]);
  // Makes sure that the tune really has two pass lengths; with equal passes, a player that
  // multiplied one length by the loop count would pass.
  ASSERT_EQ(pass_lengths.size(), 2u);

  Module m(bytes);
  for (const int loops : {0, 1, 2, 3, 254, 255, 1000, 65535}) {
    Player p(m.handle, settings(loops, 1000));
    // No output past 4 hours: 65535 passes of this song would take 15 hours.
    const uint64_t end = std::min<uint64_t>(recurrences[static_cast<std::size_t>(loops)] + 44100, KV3_SONG_LENGTH_LIMIT);
    EXPECT_EQ(kvt_player_end_frame(p.handle), static_cast<int64_t>(end)) << loops;
  }
  Player p(m.handle, settings(3, 0));
  // With no fade the output stops exactly at the recurrence, so the rendered length can be checked
  // directly.
  EXPECT_EQ(p.render(TO_THE_END).size() / 2, recurrences[3]);
  // Loop passes heard, counted at the frames around each recurrence.
  Player forever(m.handle, settings(-1, 0));
  // A player that plays for ever learns where the song loops when its loops are set.
  ASSERT_EQ(kvt_player_set_loops(forever.handle, -1), KVT_OK);
  for (const std::size_t pass : {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{301}}) {
    for (const uint64_t offset : {uint64_t{0}, uint64_t{1}}) {
      // The last frame before a recurrence and the recurrence itself. For pass 300 these must
      // report 300 and 301 loops done, so an error of one frame in the player's loop point shows
      // up.
      const uint64_t frame = recurrences[pass] - 1 + offset;
      ASSERT_EQ(kvt_player_seek(forever.handle, frame), KVT_OK);
      kvt_position position;
      ASSERT_EQ(kvt_player_get_position(forever.handle, &position), KVT_OK);
      EXPECT_EQ(position.loops_done, static_cast<int>(pass + offset)) << pass << " " << offset;
    }
  }
}

TEST(Player, PositionAndChannelStateAfterASeek) {
  ModuleSpec tune = looping_tune();
  tune.patterns[1].cell(3, 2) = play(6, 7, 1).fx1(12, 40);  // G-6 at volume 40 on channel 2
  Module m(write_module(tune));
  Player p(m.handle, config_for(0, 512, 0));
  kvt_position position;
  // Read before any frame is rendered: the position must already describe the start of the song,
  // with speed and tempo filled in.
  ASSERT_EQ(kvt_player_get_position(p.handle, &position), KVT_OK);
  EXPECT_EQ(position.frame, 0u);
  EXPECT_EQ(position.order, 0);
  EXPECT_EQ(position.row, 0);
  EXPECT_EQ(position.speed, 6);
  EXPECT_EQ(position.tempo, 125);
  // Order 1, row 3, tick 4 (first frame of that tick, one frame delivered from it).
  const uint64_t target = (8 + 3) * 5292 + 4 * 882 + 1;
  // The target is frame 61741: eight rows of the first order and three more make 58212, four ticks
  // add 3528, and one frame is delivered from the fifth tick. Ticks count from 0, so that one is
  // tick 4.
  ASSERT_EQ(kvt_player_seek(p.handle, target), KVT_OK);
  ASSERT_EQ(kvt_player_get_position(p.handle, &position), KVT_OK);
  EXPECT_EQ(position.frame, target);
  EXPECT_EQ(position.order, 1);
  EXPECT_EQ(position.pattern, 1);
  EXPECT_EQ(position.row, 3);
  EXPECT_EQ(position.tick, 4);
  EXPECT_EQ(position.loops_done, 0);
  EXPECT_EQ(position.stopped, 0);
  EXPECT_EQ(position.ended, 0);
  kvt_channel_state channel;
  ASSERT_EQ(kvt_player_get_channel(p.handle, 2, &channel), KVT_OK);
  // The note is struck on this row, so the seek must have carried the channel's state along as
  // well as the position. Notes count from C as 0, which makes G 7, and 40 is the volume set by
  // the cell's effect.
  EXPECT_EQ(channel.sounding, 1);
  EXPECT_EQ(channel.instrument, 1);
  EXPECT_EQ(channel.note, 7);
  EXPECT_EQ(channel.octave, 6);
  EXPECT_EQ(channel.volume, 40);
  EXPECT_GT(channel.level, 0);
  // No note is played on channel 3. Instrument 0 stands for none, since instruments are numbered
  // from 1.
  ASSERT_EQ(kvt_player_get_channel(p.handle, 3, &channel), KVT_OK);
  EXPECT_EQ(channel.sounding, 0);
  EXPECT_EQ(channel.instrument, 0);
  EXPECT_EQ(kvt_player_get_channel(p.handle, -1, &channel), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_get_channel(p.handle, 0, nullptr), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_get_position(nullptr, &position), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_get_position(p.handle, nullptr), KVT_ERROR_ARGUMENT);
}

}  // namespace
