// The sampled-instrument node's record (made by dsp_sampled_instr_new in dsp_wavetable.cpp),
// visible so that its cursor and loop points can be inspected and a resampler can hold a copy;
// the engine drives the node only through its five operations and the fast paths of
// fast_paths.h.
#pragma once

#include <cstdint>

#include "engine/dsp/dsp.h"

// A place where playback jumps and/or turns.
struct LoopPoint {
  int32_t point;          // cursor position at which it acts, 0..length
  int32_t jump;           // frames added to the cursor when it acts
  int32_t direction;      // acts only while playing this way: 1 forwards, 2 backwards
  int32_t new_direction;  // direction of the node after it acts
  int32_t passes;         // actions left; a point with none left is passed over
};

struct SampledInstrNode {
  DspNode node;            // common header, first
  const int16_t* data;     // the sample's frames; owned by the module
  int32_t length;          // frames in data
  int32_t position;        // cursor between frames, 0..length
  int32_t loop_start;      // first frame of the loop
  int32_t loop_end;        // last frame of the loop, inclusive
  int32_t direction;       // 1 forwards (reads data[position]), 2 backwards (data[position - 1])
  int32_t loop_type;       // 0 none, 1 forward, other ping-pong
  int32_t backwards;       // play mode last set by DSPTAG_BACKWARDS; nonzero backwards
  LoopPoint* first_loop;   // &loops[0] while a loop is set up, else null
  LoopPoint* second_loop;  // &loops[1] for a ping-pong loop, else null
  LoopPoint loops[2];      // storage of the two loop points
};
