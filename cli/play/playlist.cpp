// The play command's file list.
#include "cli/play/playlist.h"

#include <algorithm>
#include <random>

// Keeps one cursor over the files, from 0 up to their count, with a failure flag for each
// position; files_ must stay declared before failed_, whose length is taken from it.
Playlist::Playlist(std::vector<std::string> files)
    : files_(std::move(files)), failed_(files_.size(), false) {}

void Playlist::shuffle(uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::shuffle(files_.begin(), files_.end(), generator);
  // The flags belong to positions, so the old ones would point at other files after the reorder.
  failed_.assign(files_.size(), false);
  index_ = 0;
  moving_back_ = false;
}

void Playlist::next() {
  if (index_ < files_.size()) ++index_;
  moving_back_ = false;
}

void Playlist::restart() {
  index_ = 0;
  moving_back_ = false;
}

void Playlist::previous() {
  if (index_ > 0) --index_;
  moving_back_ = true;
}

void Playlist::mark_failed() {
  if (index_ < files_.size()) failed_[index_] = true;
}

std::size_t Playlist::failures() const {
  return static_cast<std::size_t>(std::count(failed_.begin(), failed_.end(), true));
}
