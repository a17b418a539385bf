// The player's file list: moves, failures counted once, a shuffle that is a permutation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/play/playlist.h"

namespace {

// Drives a Playlist through its moves, failure marks and shuffles and checks the position and
// counts it reports after them.
const std::vector<std::string> kFiles = {"a.kvt", "b.kvt", "c.kvt"};

TEST(Playlist, MovesForwardToTheEndAndBackToTheFirst) {
  Playlist list(kFiles);
  EXPECT_EQ(list.current(), "a.kvt");
  // Going back from the first file leaves the index at 0 but still records the direction.
  list.previous();
  EXPECT_EQ(list.index(), 0u);
  EXPECT_TRUE(list.moving_back());
  list.next();
  list.next();
  EXPECT_EQ(list.current(), "c.kvt");
  EXPECT_FALSE(list.moving_back());
  list.previous();
  EXPECT_EQ(list.current(), "b.kvt");
  list.next();
  list.next();
  EXPECT_TRUE(list.at_end());
  // The end is the index one past the last file, 3 here, and a further next() stays there.
  list.next();
  EXPECT_EQ(list.index(), 3u);
}

TEST(Playlist, CountsEachFailingFileOnce) {
  Playlist list(kFiles);
  list.next();
  list.mark_failed();
  list.mark_failed();
  // Leaves the failed file and returns, so the count must go by file and not by visit.
  list.previous();
  list.next();
  list.mark_failed();
  EXPECT_EQ(list.failures(), 1u);
  list.next();
  list.mark_failed();
  EXPECT_EQ(list.failures(), 2u);
}

TEST(Playlist, ShuffleIsAPermutationFixedBySeed) {
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back(std::to_string(i) + ".kvt");
  Playlist first(many);
  Playlist second(many);
  // Moves one list on first: the shuffle must return it to index 0, and the order must depend on
  // the seed, not on the position.
  first.next();
  first.shuffle(7);
  second.shuffle(7);
  EXPECT_EQ(first.files(), second.files());
  EXPECT_EQ(first.index(), 0u);
  EXPECT_NE(first.files(), many);
  std::vector<std::string> sorted = first.files();
  std::vector<std::string> expected = many;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  Playlist other(many);
  other.shuffle(8);
  EXPECT_NE(other.files(), first.files());
}

}  // namespace
