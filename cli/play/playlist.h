// The play command's list of files: the order they play in (as given, or shuffled), the file
// playing, moves forward and back, and which files failed to load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Playlist {
 public:
  explicit Playlist(std::vector<std::string> files);

  // Puts the files in an order drawn from `seed` (a permutation; the same seed gives the
  // same order) and goes back to the first.
  void shuffle(uint64_t seed);

  std::size_t size() const { return files_.size(); }
  std::size_t index() const { return index_; }  // 0-based file playing; size() once past the end
  bool at_end() const { return index_ >= files_.size(); }
  const std::string& current() const { return files_[index_]; }  // not at_end()
  const std::vector<std::string>& files() const { return files_; }

  // Moves to the next file; past the last one, at_end() becomes true.
  void next();
  // Goes back to the first file (after the last, to play the list again).
  void restart();
  // Moves to the previous file; the first stays the first.
  void previous();
  // The last move's direction, so that a file that fails to load is passed in that direction.
  bool moving_back() const { return moving_back_; }

  // Notes that the current file did not load; each file is counted once.
  void mark_failed();
  std::size_t failures() const;

 private:
  std::vector<std::string> files_;  // in playing order
  std::vector<bool> failed_;        // per file in playing order: it did not load
  std::size_t index_ = 0;           // file playing, files_.size() past the end
  bool moving_back_ = false;        // the last move was previous()
};
