// Channel mutes, solo, stereo separation and the measured channel peaks, checked against
// renders of modules without the channel's notes and against the separation's arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "korvatune/korvatune.h"
#include "module_factory/module_writer.h"
#include "tests/library/api_fixtures.h"

using api_fixtures::Module;
using api_fixtures::Player;

namespace {

// Renders a small four-channel tune through the public player calls and compares the samples with
// a second result that must match exactly. For mutes that result is the same tune with the
// channel's notes left out, for separation it is arithmetic on a plain render, and for peaks it is
// the output of players that solo one channel. The players loop for ever, so long renders do not
// run dry. They mix REQUEST frames at a time, so the place where a setting is changed decides
// which frames were already mixed with the old one. Sample vectors hold interleaved stereo, two
// values per frame.
constexpr uint32_t REQUEST = 1000;  // frames per request in these tests
// Channel count of four_channel_tune, and therefore also the first channel number that must be
// refused.
constexpr int CHANNELS = 4;

// Four channels: notes of three instruments panned apart on channels 0-2 (channel 1 with an
// echo from the start), nothing on channel 3. Quiet enough that no mix clips at gain step 12,
// where the master gain over four channels is exactly 1.0. `silent` channels get no notes.
writer::ModuleSpec four_channel_tune(const std::vector<int>& silent = {}) {
  writer::ModuleSpec tune = writer::minimal_module();
  // The other two instruments are copied from this one, so the loop and the low volume must be set
  // before the copies are made.
  tune.instruments[0].flags = 1;
  tune.instruments[0].loop_length = 64;
  tune.instruments[0].volume = 24;
  writer::InstrumentSpec left = tune.instruments[0];
  left.panning = -100;
  left.base_rate = 11025;
  writer::InstrumentSpec right = tune.instruments[0];
  right.panning = 70;
  right.base_rate = 6000;
  tune.instruments.push_back(left);
  tune.instruments.push_back(right);
  writer::PatternSpec p;
  p.num_rows = 16;
  // The third argument of play is an instrument number counted from 1, so channel 0 plays
  // instruments[0], channel 1 `left` and channel 2 `right`.
  p.cell(0, 0) = writer::play(4, 0, 1);
  p.cell(8, 0) = writer::play(4, 4, 1);
  p.cell(2, 1) = writer::play(4, 7, 2);
  p.cell(4, 2) = writer::play(5, 0, 3);
  // Channel 2 is released at row 12 and struck again at row 13, so the comparisons cover a key-off
  // and a new note as well as held notes.
  p.cell(12, 2) = writer::key_off();
  p.cell(13, 2) = writer::play(3, 9, 3);
  // Only cells are removed. Channel count, instruments and echo stay as they are, so the master
  // gain is the same and a render differs from the full tune by the missing notes alone.
  for (const int channel : silent) {
    for (auto cell = p.cells.begin(); cell != p.cells.end();) {
      // The low 16 bits of a cell's key are its channel. erase returns the following cell, so the
      // iterator is stepped by hand only when nothing was erased; stepping in the loop header
      // would skip cells.
      cell = cell->first % 65536 == static_cast<uint32_t>(channel) ? p.cells.erase(cell) : ++cell;
    }
  }
  tune.patterns = {p};
  writer::EchoSpec echo;
  echo.channel_bytes = {1, 0, 1, 1};  // 0: echo from the start
  echo.delay = 20;
  tune.echo = echo;
  return tune;
}

// Settings for song 0 with no end, which lets a test compare long stretches without meeting a fade
// or a short read.
kvt_player_config endless(int gain_step = KVT_GAIN_STEP_DEFAULT) {
  kvt_player_config config = api_fixtures::config_for(0, REQUEST, KVT_LOOPS_FOREVER);
  config.gain_step = gain_step;
  return config;
}

// Plays the file from frame 0 in a player of its own, so that no mute, seek or gain change of the
// player under test can reach the reference.
std::vector<int16_t> render(const std::vector<uint8_t>& file, long frames,
                            const kvt_player_config& config) {
  Module module(file);
  Player player(module.handle, config);
  return player.render(frames, REQUEST);
}

// Drops the first `first` frames, that is 2 * first values. `first` must not exceed the frames in
// `values`, or the start iterator would lie past the end.
std::vector<int16_t> frames_from(const std::vector<int16_t>& values, long first) {
  return std::vector<int16_t>(values.begin() + 2 * first, values.end());
}

// Values are widened to int before abs, because -32768 has no positive counterpart in 16 bits. It
// becomes 32768 and is then capped, so a full-scale negative sample reports 32767. No values give
// 0.
int peak_of(const int16_t* values, std::size_t count) {
  int peak = 0;
  for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(values[i])));
  return std::min(peak, 32767);
}

}  // namespace

TEST(ChannelMutes, AMutedChannelSoundsAsIfItHadNoNotes) {
  const std::vector<uint8_t> file = writer::write_module(four_channel_tune());
  // Channel 3 is left out because it has no notes, so the check below that the channel can be
  // heard would fail for it.
  for (const int channel : {0, 1, 2}) {
    Module module(file);
    Player player(module.handle, endless());
    // The mute is set before the first render, so no frame has been mixed with the channel in it.
    ASSERT_EQ(kvt_player_set_channel_muted(player.handle, channel, 1), KVT_OK);
    const std::vector<int16_t> without = render(writer::write_module(four_channel_tune({channel})),
                                                60000, endless());
    EXPECT_EQ(player.render(60000, REQUEST), without) << "channel " << channel;
    // Guards the comparison above: if the channel were inaudible anyway, a mute that did nothing
    // would pass.
    EXPECT_NE(without, render(file, 60000, endless())) << "channel " << channel << " is heard";
  }
}

TEST(ChannelMutes, UnmutingResumesWhereTheChannelHasGotTo) {
  const std::vector<uint8_t> file = writer::write_module(four_channel_tune());
  const std::vector<int16_t> straight = render(file, 90000, endless());
  for (const int channel : {0, 1, 2}) {
    Module module(file);
    Player player(module.handle, endless());
    kvt_player_set_channel_muted(player.handle, channel, 1);
    // 40000 frames are 40 whole requests, so no frames mixed with the mute are left over when the
    // channel is unmuted.
    const std::vector<int16_t> muted = player.render(40000, REQUEST);
    kvt_player_set_channel_muted(player.handle, channel, 0);
    // The notes and the echo must have gone on unheard during the mute. A channel that was frozen
    // or restarted would differ from the straight render at frame 40000.
    EXPECT_EQ(player.render(50000, REQUEST), frames_from(straight, 40000)) << "channel " << channel;
    const std::vector<int16_t> without = render(writer::write_module(four_channel_tune({channel})),
                                                40000, endless());
    EXPECT_EQ(muted, without) << "channel " << channel;
  }
}

TEST(ChannelMutes, SoloMutesEveryOtherChannelAndMinusOneUnmutesAll) {
  const std::vector<uint8_t> file = writer::write_module(four_channel_tune());
  Module module(file);
  Player player(module.handle, endless());
  ASSERT_EQ(kvt_player_solo_channel(player.handle, 1), KVT_OK);
  for (int channel = 0; channel < CHANNELS; ++channel) {
    // Starts at a value that is neither answer, so a call that returns KVT_OK without writing the
    // state fails the comparison.
    int muted = -1;
    ASSERT_EQ(kvt_player_get_channel_muted(player.handle, channel, &muted), KVT_OK);
    EXPECT_EQ(muted, channel == 1 ? 0 : 1) << channel;
  }
  // Solo of channel 1 must sound like the tune with the notes of 0, 2 and 3 removed.
  EXPECT_EQ(player.render(30000, REQUEST),
            render(writer::write_module(four_channel_tune({0, 2, 3})), 30000, endless()));
  ASSERT_EQ(kvt_player_solo_channel(player.handle, -1), KVT_OK);
  // Playing continues at frame 30000 after the solo, so the second half of a 60000-frame straight
  // render is expected.
  EXPECT_EQ(player.render(30000, REQUEST), frames_from(render(file, 60000, endless()), 30000));
}

TEST(ChannelMutes, ASeekRendersWithTheMutesSetNow) {
  const std::vector<uint8_t> file = writer::write_module(four_channel_tune());
  const std::vector<int16_t> straight = render(file, 200000, endless());
  const std::vector<int16_t> without_1 =
      render(writer::write_module(four_channel_tune({1})), 200000, endless());
  Module module(file);
  Player player(module.handle, endless());
  kvt_player_set_channel_muted(player.handle, 1, 1);
  player.render(150000, REQUEST);  // checkpoints taken while channel 1 was muted
  kvt_player_set_channel_muted(player.handle, 1, 0);
  // The player stands at 150000, so 120000 and 3000 are seeks backwards. After rendering from 3000
  // it stands at 23000, and 160000 is a seek forwards past everything it played while muted.
  for (const uint64_t target : {uint64_t{120000}, uint64_t{3000}, uint64_t{160000}}) {
    ASSERT_EQ(kvt_player_seek(player.handle, target), KVT_OK);
    EXPECT_EQ(player.render(20000, REQUEST), std::vector<int16_t>(straight.begin() + 2 * target,
                                                                  straight.begin() + 2 * (target + 20000)))
        << "unmuted, seek to " << target;
  }
  // The opposite direction: the last stretches were played unmuted, and a seek back to 130000 must
  // still come out without channel 1.
  kvt_player_set_channel_muted(player.handle, 1, 1);
  ASSERT_EQ(kvt_player_seek(player.handle, 130000), KVT_OK);
  EXPECT_EQ(player.render(20000, REQUEST),
            std::vector<int16_t>(without_1.begin() + 2 * 130000, without_1.begin() + 2 * 150000));
}

TEST(ChannelMutes, BadChannelsAreRefused) {
  Module module(writer::write_module(four_channel_tune()));
  Player player(module.handle, endless());
  int muted = 0;
  EXPECT_EQ(kvt_player_set_channel_muted(nullptr, 0, 1), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_set_channel_muted(player.handle, -1, 1), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_set_channel_muted(player.handle, CHANNELS, 1), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_get_channel_muted(player.handle, CHANNELS, &muted), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_get_channel_muted(player.handle, 0, nullptr), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_get_channel_muted(nullptr, 0, &muted), KVT_ERROR_ARGUMENT);
  // -1 is the valid request to unmute all channels, so -2 is the nearest number that must be
  // refused.
  EXPECT_EQ(kvt_player_solo_channel(player.handle, -2), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_solo_channel(player.handle, CHANNELS), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_solo_channel(nullptr, 0), KVT_ERROR_ARGUMENT);
  // Channel 3 is the last valid one. Reading 0 here also shows that the refused calls before it
  // left its mute alone.
  ASSERT_EQ(kvt_player_get_channel_muted(player.handle, 3, &muted), KVT_OK);
  EXPECT_EQ(muted, 0);
}

// At gain step 12 the four channels' master gain is 1.0, so the output is the mix itself and
// the separation's arithmetic can be checked on the frames of a render at 100.
TEST(StereoSeparation, EachPercentageIsItsArithmeticOnTheMix) {
  const std::vector<uint8_t> file = writer::write_module(four_channel_tune());
  const std::vector<int16_t> wide = render(file, 50000, endless(12));
  int32_t louder = 0;
  for (const int16_t value : wide) louder = std::max(louder, std::abs(static_cast<int32_t>(value)));
  // A nearly silent mix would make the arithmetic below match trivially.
  ASSERT_GT(louder, 1000);
  // At 200 percent left is 1.5 * l - 0.5 * r, at worst twice the loudest value. With a peak of at
  // most 16382 that is 32764, which still fits in 16 bits.
  ASSERT_LT(louder, 32767 / 2);  // no side of any percentage clips
  for (const int percent : {0, 1, 37, 100, 150, 200}) {
    kvt_player_config config = endless(12);
    config.separation = percent;
    const std::vector<int16_t> got = render(file, 50000, config);
    ASSERT_EQ(got.size(), wide.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < got.size(); i += 2) {
      // 64-bit operands keep the products clear of overflow, and the division truncates towards
      // zero. With l = 1000 and r = -400 at 150 percent, left is (250000 + 20000) / 200 = 1350 and
      // right is (-100000 - 50000) / 200 = -750.
      const int64_t l = wide[i];
      const int64_t r = wide[i + 1];
      const auto left = static_cast<int16_t>((l * (100 + percent) + r * (100 - percent)) / 200);
      const auto right = static_cast<int16_t>((r * (100 + percent) + l * (100 - percent)) / 200);
      ASSERT_EQ(got[i], left) << percent << "%, frame " << i / 2;
      ASSERT_EQ(got[i + 1], right) << percent << "%, frame " << i / 2;
      if (got[i] != wide[i] || got[i + 1] != wide[i + 1]) ++differing;
      // At 0 both sides are (l + r) * 100 / 200, the same average, so the output is mono.
      if (percent == 0) {
        ASSERT_EQ(got[i], got[i + 1]);
      }
    }
    // Each setting other than 100 must change a good number of frames, or a player that ignored it
    // could pass on near-mono material.
    if (percent != 100) {
      EXPECT_GT(differing, 1000u) << percent << "%";
    }
  }
}

TEST(StereoSeparation, HundredIsTheOutputBitForBitAndChangesApplyFromTheNextMixCall) {
  const std::vector<uint8_t> file = writer::write_module(four_channel_tune());
  const std::vector<int16_t> straight = render(file, 20000, endless());
  Module module(file);
  Player player(module.handle, endless());
  EXPECT_EQ(kvt_player_set_separation(player.handle, 0), KVT_OK);
  std::vector<int16_t> got = player.render(500, REQUEST);  // mixes a whole request
  for (std::size_t i = 0; i < got.size(); i += 2) ASSERT_EQ(got[i], got[i + 1]);
  EXPECT_EQ(kvt_player_set_separation(player.handle, 100), KVT_OK);
  got = player.render(500, REQUEST);  // the rest of the request: mixed at 0
  for (std::size_t i = 0; i < got.size(); i += 2) ASSERT_EQ(got[i], got[i + 1]);
  // The 1000 frames mixed at 0 have been delivered by now, so this render starts with a new mix
  // call at 100 and must rejoin the untouched render.
  EXPECT_EQ(player.render(19000, REQUEST), frames_from(straight, 1000));
  EXPECT_EQ(kvt_player_set_separation(player.handle, -1), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_set_separation(player.handle, KVT_SEPARATION_MAX + 1), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_set_separation(nullptr, 100), KVT_ERROR_ARGUMENT);
  kvt_player_config config = endless();
  config.separation = 201;
  kvt_player* refused = nullptr;
  // A separation out of range is refused when the player is created too, not just by the setter.
  EXPECT_EQ(kvt_player_new(module.handle, &config, &refused), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(refused, nullptr);
}

// The peak of each channel after a request equals the loudest value of that request in a
// render where the channel plays alone; muted channels are measured all the same.
void expect_peaks_of_solo_renders(const std::vector<uint8_t>& file, int channels, long frames) {
  // One player hears all channels and one more per channel solos it, all on the same module. They
  // advance in step, one request at a time, so the peaks reported after a request describe the
  // same frames as the solo buffers. `frames` should be a multiple of REQUEST, since whole
  // requests are rendered.
  Module module(file);
  Player all(module.handle, endless());
  std::vector<Player*> solos;
  for (int channel = 0; channel < channels; ++channel) {
    solos.push_back(new Player(module.handle, endless()));
    ASSERT_EQ(kvt_player_solo_channel(solos.back()->handle, channel), KVT_OK);
  }
  std::vector<int> loudest(static_cast<std::size_t>(channels), 0);
  std::vector<int16_t> chunk(2 * REQUEST);
  std::vector<std::vector<int16_t>> solo_chunks(static_cast<std::size_t>(channels),
                                                std::vector<int16_t>(2 * REQUEST));
  for (long done = 0; done < frames; done += REQUEST) {
    ASSERT_EQ(kvt_player_render_s16(all.handle, chunk.data(), REQUEST), REQUEST);
    for (int channel = 0; channel < channels; ++channel) {
      ASSERT_EQ(kvt_player_render_s16(solos[channel]->handle, solo_chunks[channel].data(), REQUEST),
                REQUEST);
    }
    for (int channel = 0; channel < channels; ++channel) {
      const int expected = peak_of(solo_chunks[channel].data(), 2 * REQUEST);
      kvt_channel_state state{};
      ASSERT_EQ(kvt_player_get_channel(all.handle, channel, &state), KVT_OK);
      ASSERT_EQ(state.peak, expected) << "channel " << channel << ", frame " << done;
      // The neighbour's solo player has this channel muted when there are at least two channels.
      // For channel 3 of 4 the index wraps round to player 0.
      const int other = (channel + 1) % channels;  // muted in this solo player
      kvt_channel_state muted{};
      ASSERT_EQ(kvt_player_get_channel(solos[other]->handle, channel, &muted), KVT_OK);
      ASSERT_EQ(muted.peak, expected) << "muted channel " << channel << ", frame " << done;
      loudest[static_cast<std::size_t>(channel)] = std::max(loudest[static_cast<std::size_t>(channel)], expected);
    }
  }
  for (Player* solo : solos) delete solo;
  // At least one channel must have been clearly audible, or the loop would have compared silence
  // with silence.
  EXPECT_GT(*std::max_element(loudest.begin(), loudest.end()), 1000);
}

TEST(ChannelPeaks, EqualTheLoudestValueOfTheChannelPlayingAlone) {
  expect_peaks_of_solo_renders(writer::write_module(four_channel_tune()), CHANNELS, 60000);
}

TEST(ChannelPeaks, EqualTheLoudestValueOfTheChannelPlayingAloneInTheDemo) {
  const std::vector<uint8_t> demo = api_fixtures::file_bytes(std::string(KORVATUNE_SOURCE_DIR) + "/examples/demo.kvt");
  Module module(demo);
  kvt_module_info info{};
  // The channel count is read from the demo itself, so the test does not depend on how many
  // channels the file uses.
  ASSERT_EQ(kvt_module_get_info(module.handle, &info), KVT_OK);
  expect_peaks_of_solo_renders(demo, info.num_channels, 200000);
}
