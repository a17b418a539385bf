// Calls into particular node kinds past their five operations, each giving what the five
// operations would: the resampler reads a sampled-instrument predecessor through skip,
// read_pairs, short_lap and a copy of it, the mixer adds the panoramizer's and the echo's
// frames straight into its accumulators for chains of the shapes the engine builds, and echo
// management reuses echo nodes through dsp_echo_renew.
#pragma once

#include <cstdint>

#include "engine/dsp/dsp.h"

struct FrameExtremes;
struct KV3Kernels;
struct SampledInstrNode;

// Passes over `frames` frames of a sampled-instrument node without writing them: its cursor,
// direction and loop passes end as `process` would leave them, and the result is the one
// `process` would return. Whole laps of a loop cost the same as one.
int32_t dsp_sampled_instr_skip(DspNode* node, int32_t frames);

// For k = 0 .. count - 1, the two frames `process` would play at ahead[k] and ahead[k] + 1
// frames from the cursor go to pairs[2k] and pairs[2k + 1] (ahead[] rising, at least 2
// apart, ahead[0] >= 0); the frames between are passed over, and the node is left after the
// last pair as `process` would leave it.
void dsp_sampled_instr_read_pairs(DspNode* node, const int32_t* ahead, int16_t* pairs,
                                  int32_t count);

// The longest lap dsp_sampled_instr_short_lap lays out, in frames.
constexpr int32_t DSP_SHORT_LAP_FRAMES = 64;

// When the next `frames` frames `process` would play are laps of a loop of at most
// DSP_SHORT_LAP_FRAMES frames (each loop point on the way with passes to spare), writes one lap
// starting at the cursor's next frame to lap[0 .. period - 1], its first frame again to
// lap[period], and returns the period: frame j from the cursor is then lap[j % period]. Else
// returns 0. The node is left as it was.
int32_t dsp_sampled_instr_short_lap(const DspNode* node, int64_t frames, int16_t* lap);

// Makes `copy` a node of its own (unlinked) in the state of the sampled instrument `node`: from
// here on it plays the frames `node` would play, whatever later happens to `node`.
void dsp_sampled_instr_copy(const DspNode* node, SampledInstrNode* copy);

// As the panoramizer's process, with the frames added into `accum` with the mixer's 14-bit
// gains (kernels.h, accumulate) instead of written out; the same pulls and the same result.
// `seen` is widened to the frames' extremes (before the gains).
int32_t dsp_panoramizer_accumulate(DspNode* node, Frame32* accum, int32_t frames,
                                   int16_t left_gain, int16_t right_gain,
                                   const KV3Kernels* kernels, FrameExtremes* seen);

// Gives an echo node from dsp_echo_new (not in a list) the state that a new node of `kind`
// starts with: construction weights and delay, an empty ring. Allocates nothing.
void dsp_echo_renew(DspNode* node, int32_t kind);

// An echo node's ring as it stands, for checkpoints: the frame written k frames ago
// (k = 1..ring_frames) is in slot (write_pos - k) mod ring_frames. Its reads have reached back
// reach_frames frames.
struct DspEchoRing {
  Frame16* ring;         // ring_frames frames, in the pool's ring region or on the heap
  int32_t ring_frames;   // frames
  int32_t write_pos;     // slot written next, 0..ring_frames - 1
  int32_t reach_frames;  // the farthest read since made, renewed or restarted, 1..ring_frames
  uint32_t renewals;     // times dsp_echo_renew gave it an empty ring (wraps)
};
DspEchoRing dsp_echo_ring(DspNode* node);
// Restarts the node's reach at its current delay.
void dsp_echo_restart_reach(DspNode* node);

// Runs `frames` frames of `dry` input through an echo node as its process would with that
// input from its predecessor, adding the output into `accum` with the mixer's 14-bit gains
// instead of writing it out, and widening `seen` to the output's extremes. Pulls nothing.
void dsp_echo_accumulate(DspNode* node, const Frame16* dry, Frame32* accum, int32_t frames,
                         int16_t left_gain, int16_t right_gain, FrameExtremes* seen);
