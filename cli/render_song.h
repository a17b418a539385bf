// One song of a module rendered into one output, frame for frame as a library player with
// the options' settings delivers it, ended as the player ends it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "cli/render_options.h"
#include "korvatune/korvatune.h"

// What one rendered song came to.
struct Outcome {
  bool ok = false;            // the output is complete under its name
  bool pipe_closed = false;   // standard output's reader went away (not a failure)
  bool hit_limit = false;     // a song played once has no end found: --max-seconds ended it
  std::string error;          // "NAME: cause" when not ok
  uint64_t frames = 0;        // frames written
  int32_t peak = 0;           // largest sample magnitude written
};

// Frames rendered by every worker of a batch, for its progress line.
struct RenderCounters {
  std::atomic<uint64_t> frames{0};
};

// How messages name an output: "standard output" for "-".
std::string output_label(const std::string& output);

// Renders song `song` (checked against the module's count by the caller) of `module`, loaded
// from `input`, to `output`, with only the channels `heard` sounding (one entry per channel).
// `progress` and `counters` may be null.
Outcome render_song(const kvt_module* module, int song, const std::string& input,
                    const std::string& output, const RenderOptions& options,
                    const std::vector<bool>& heard, Progress* progress, RenderCounters* counters);

// The name of the stem of 0-based `channel` for `output` "DIR/NAME.EXT": "DIR/NAME-CC.EXT",
// the channel numbered from 1 with as many digits as `num_channels` has.
std::string stem_name(const std::string& output, int channel, int num_channels);

// "korvatune: OUT: 2415684 frames (54.78 s at 44100 Hz), peak 27122 (-1.6 dBFS)" on stderr.
void print_summary(const std::string& output, uint64_t frames, uint32_t rate_hz, int32_t peak);
