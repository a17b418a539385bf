// kvt_player_set_song: a playing player switched to another song plays as a new player of that
// song with the same settings and mutes; a refused switch leaves it playing where it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "korvatune/korvatune.h"
#include "module_factory/module_writer.h"
#include "tests/library/api_fixtures.h"

using api_fixtures::Module;
using api_fixtures::Player;

namespace {

// Two songs over two patterns with notes on channels 0 and 1; song 0 loops, song 1 stops.
std::vector<uint8_t> two_songs() {
  writer::PatternSpec a = api_fixtures::pattern(8);
  writer::PatternSpec b = api_fixtures::pattern(8);
  b.cell(0, 1) = writer::play(5, 2, 1);
  b.cell(3, 1) = writer::play(3, 7, 1);
  b.cell(6, 1) = writer::effect(11, 1);
  writer::PatternSpec c = api_fixtures::pattern(4);
  c.cell(1, 1) = writer::play(4, 9, 1);
  c.cell(3, 2) = writer::effect(15, 0);
  // Song 0 plays a then b; song 1 plays c alone.
  return writer::write_module(api_fixtures::tune_with({a, b, c}, {{0, 1}, {2}}));
}

// Both players of a comparison take their settings from here, so a difference in the frames comes
// from the switch and not from the configuration.
kvt_player_config settings(int song) {
  kvt_player_config config = api_fixtures::config_for(song, 777, 1);
  config.gain_step = 10;
  config.fade_ms = 500;
  config.separation = 50;
  return config;
}

}  // namespace

TEST(SongChange, PlaysAsANewPlayerOfTheSongWithTheSameSettingsAndMutes) {
  const std::vector<uint8_t> file = two_songs();
  Module module(file);
  // Both directions: the player starts in song 1 - song, so it goes from 0 to 1, then from 1 to 0.
  for (const int song : {1, 0}) {
    Player player(module.handle, settings(1 - song));
    ASSERT_EQ(kvt_player_set_channel_muted(player.handle, 1, 1), KVT_OK);
    // Moves the player well into the old song, so that a position or sound carried over the switch
    // would show.
    player.render(30000);
    ASSERT_EQ(kvt_player_set_song(player.handle, song), KVT_OK);
    int muted = 0;
    ASSERT_EQ(kvt_player_get_channel_muted(player.handle, 1, &muted), KVT_OK);
    EXPECT_EQ(muted, 1);
    kvt_position position{};
    ASSERT_EQ(kvt_player_get_position(player.handle, &position), KVT_OK);
    EXPECT_EQ(position.frame, 0u);

    Player fresh(module.handle, settings(song));
    // The mute is set by its own call, not through settings(), so the new player needs it too.
    ASSERT_EQ(kvt_player_set_channel_muted(fresh.handle, 1, 1), KVT_OK);
    const std::vector<int16_t> expected = fresh.render(api_fixtures::TO_THE_END);
    // More than 30000 frames, which also keeps the slice compared after the seek, ending at value
    // 42000, inside expected.
    ASSERT_GT(expected.size(), 2u * 30000);
    EXPECT_EQ(player.render(api_fixtures::TO_THE_END), expected) << "song " << song;
    EXPECT_EQ(kvt_player_end_frame(player.handle), kvt_player_end_frame(fresh.handle));
    // Seeking back in the new song restores its own checkpoints.
    ASSERT_EQ(kvt_player_seek(player.handle, 1000), KVT_OK);
    // Two values a frame: frame 1000 starts at value 2000, and 20000 frames are 40000 values, up
    // to 42000.
    EXPECT_EQ(player.render(20000), std::vector<int16_t>(expected.begin() + 2000, expected.begin() + 42000));
  }
}

TEST(SongChange, ARefusedSongLeavesThePlayerPlayingWhereItWas) {
  const std::vector<uint8_t> file = two_songs();
  Module module(file);
  Player player(module.handle, settings(0));
  // Never interrupted, this player gives the frames the other must match across the refusals.
  Player straight(module.handle, settings(0));
  const std::vector<int16_t> expected = straight.render(60000);
  const std::vector<int16_t> first = player.render(25000);
  // The module has songs 0 and 1, so 2 is the first index past the end.
  EXPECT_EQ(kvt_player_set_song(player.handle, 2), KVT_ERROR_SONG);
  EXPECT_EQ(kvt_player_set_song(player.handle, -1), KVT_ERROR_SONG);
  EXPECT_EQ(kvt_player_set_song(nullptr, 0), KVT_ERROR_ARGUMENT);
  std::vector<int16_t> whole = first;
  // 25000 and 35000 frames make up the 60000 expected; a restart or a skip at the refused calls
  // would show from value 50000 on.
  const std::vector<int16_t> rest = player.render(35000);
  whole.insert(whole.end(), rest.begin(), rest.end());
  EXPECT_EQ(whole, expected);
}
