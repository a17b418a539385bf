// Echo node: a stereo feedback delay at the end of a channel's effect chain. Each frame, the
// input and the frame leaving the ring are fed back into the ring with same-side and cross-side
// weights, and the output blends the dry input with the delayed frame.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/alloc.h"
#include "engine/dsp/dsp.h"
#include "engine/dsp/fast_paths.h"
#include "engine/dsp/kernels.h"

namespace {

constexpr int32_t BLOCK_FRAMES = 16;    // frames pulled from the predecessor at a time
constexpr int32_t DEFAULT_DELAY = 64;   // 128 ms, in units of 2 ms
constexpr int32_t OUTPUT_UNITY = 256;   // dry + wet; output weights are in 1/256
constexpr int32_t PARAM_SCALE = 256;    // full scale of feedback, mix and cross (0..255)

struct EchoNode {
  DspNode node;          // common header, first
  Frame16* ring;         // ring_frames frames, owned
  int32_t ring_frames;   // ring length in frames
  int32_t write_pos;     // slot written next, 0..ring_frames - 1
  int32_t delay_frames;  // frames between the slot written and the slot read, below ring_frames
  int32_t reach_frames;  // how far back from write_pos the ring has been read since the node
                         // was made, renewed or its reach restarted (delay_reach below)
  // Slots stale_start .. stale_end - 1 have not been written since the node was made or
  // renewed, and read as silence (the ring is not cleared: a 22738-frame ring costs more to
  // clear than a short-lived echo plays); every other slot holds a written frame or silence.
  int32_t stale_start;   // 0..ring_frames; the write cursor while slots are stale
  int32_t stale_end;     // stale_start..ring_frames
  int32_t kind;          // 1 shared parameters, 2 the channel's own; answer to DSPTAG_ECHOKIND
  uint32_t renewals;     // times renewed since made (wraps): a renewed ring is written anew
  int32_t mix_rate;      // Hz, turns delays into frames
  EchoWeights weights;   // wet, dry, fb_cross, in_cross, fb_same, in_same
  const KV3Kernels* kernels;  // the per-frame loop; a constant table
};

static_assert(std::is_standard_layout_v<EchoNode>, "the header must start the record");

EchoNode* as_echo(DspNode* node) { return reinterpret_cast<EchoNode*>(node); }

// Delay in frames for a delay in units of 2 ms, rounded to the nearest frame.
// How far back from write_pos a delay reads: a delay of 0 reads each slot just before it is
// written again, so what it reads is the frame written ring_frames frames before.
int32_t delay_reach(const EchoNode* e) { return e->delay_frames == 0 ? e->ring_frames : e->delay_frames; }

int32_t delay_to_frames(int32_t delay, int32_t mix_rate) {
  return static_cast<int32_t>((int64_t{delay} * mix_rate + 250) / 500);
}

// Silence for the delayed frames of a run that reads stale slots: they are read as zero in
// place, never cleared, so a short-lived echo costs no clearing.
constexpr int32_t SILENT_RUN_FRAMES = 256;
constexpr Frame16 SILENT_FRAMES[SILENT_RUN_FRAMES] = {};

// Marks [from, from + count) written, keeping the stale slots one span (a write into its
// middle clears the part above it).
void mark_written(EchoNode* e, int32_t from, int32_t count) {
  const int32_t to = from + count;
  if (to <= e->stale_start || from >= e->stale_end) return;
  if (from <= e->stale_start) {
    e->stale_start = to < e->stale_end ? to : e->stale_end;
    return;
  }
  if (to < e->stale_end) {
    std::memset(e->ring + to, 0, static_cast<std::size_t>(e->stale_end - to) * sizeof(Frame16));
  }
  e->stale_end = from;
}

// Runs `frames` input frames through the ring in runs that end where either slot wraps and are
// no longer than the delay, so no frame reads a slot written in its own run (at delay 0 each
// frame reads the slot it then writes). `emit` takes (in, delayed, write, index, run).
template <typename Emit>
void echo_runs(EchoNode* e, const Frame16* in, int32_t frames, Emit emit) {
  int32_t done = 0;
  while (done < frames) {
    int32_t read_pos = e->write_pos - e->delay_frames;
    if (read_pos < 0) read_pos += e->ring_frames;
    int32_t run = frames - done;
    if (e->ring_frames - e->write_pos < run) run = e->ring_frames - e->write_pos;
    if (e->ring_frames - read_pos < run) run = e->ring_frames - read_pos;
    if (e->delay_frames != 0 && e->delay_frames < run) run = e->delay_frames;
    const Frame16* delayed = e->ring + read_pos;
    if (e->stale_start < e->stale_end) {
      // A run reads either written slots or stale ones, the stale ones as silence.
      if (read_pos >= e->stale_start && read_pos < e->stale_end) {
        if (e->stale_end - read_pos < run) run = e->stale_end - read_pos;
        if (SILENT_RUN_FRAMES < run) run = SILENT_RUN_FRAMES;
        delayed = SILENT_FRAMES;
      } else if (read_pos < e->stale_start && e->stale_start - read_pos < run) {
        run = e->stale_start - read_pos;
      }
      mark_written(e, e->write_pos, run);
    }
    emit(in + done, delayed, e->ring + e->write_pos, done, run);
    e->write_pos += run;
    if (e->write_pos == e->ring_frames) e->write_pos = 0;
    done += run;
  }
}

int32_t echo_process(DspNode* node, void* buffer, int32_t frames) {
  EchoNode* e = as_echo(node);
  DspNode* source = node->pred;
  auto* out = static_cast<Frame16*>(buffer);
  Frame16 block[BLOCK_FRAMES];
  while (frames > 0) {
    const int32_t n = frames < BLOCK_FRAMES ? frames : BLOCK_FRAMES;
    source->process(source, block, n);
    echo_runs(e, block, n,
              [e, out](const Frame16* in, const Frame16* delayed, Frame16* write, int32_t index,
                       int32_t run) {
                e->kernels->echo(&e->weights, in, delayed, write, out + index, run);
              });
    out += n;
    frames -= n;
  }
  return 1;
}

void echo_dispose(DspNode* node) {
  kv3::free(as_echo(node)->ring);
  kv3::free(node);
}

void echo_set_attrs(DspNode* node, const DspTag* tags) {
  EchoNode* e = as_echo(node);
  // Weight parameters missing from a list that has any of them count as 0.
  int32_t feedback = 0;
  int32_t mix = 0;
  int32_t cross = 0;
  bool weights_changed = false;
  for (const DspTag* tag = tags; tag->tag != DSPTAG_DONE; ++tag) {
    switch (tag->tag) {
      case DSPTAG_ECHODELAY:
        e->delay_frames = delay_to_frames(tag->param, e->mix_rate);
        if (delay_reach(e) > e->reach_frames) e->reach_frames = delay_reach(e);
        break;
      case DSPTAG_ECHOFEEDBACK:
        feedback = tag->param;
        weights_changed = true;
        break;
      case DSPTAG_ECHOMIX:
        mix = tag->param;
        weights_changed = true;
        break;
      case DSPTAG_ECHOCROSS:
        cross = tag->param;
        weights_changed = true;
        break;
      default:
        break;
    }
  }
  if (!weights_changed) return;
  EchoWeights& w = e->weights;
  w.dry = OUTPUT_UNITY - mix;
  w.wet = mix;
  w.in_same = (cross - PARAM_SCALE) * (feedback - PARAM_SCALE);
  w.in_cross = (PARAM_SCALE - feedback) * cross;
  w.fb_same = (cross - PARAM_SCALE) * feedback;
  w.fb_cross = cross * feedback;
}

int32_t echo_get_attr(DspNode* node, uint32_t tag, int32_t* out) {
  if (tag != DSPTAG_ECHOKIND) return 0;
  *out = as_echo(node)->kind;
  return 1;
}

void echo_reset(DspNode* /*node*/) {}

}  // namespace

void dsp_echo_accumulate(DspNode* node, const Frame16* dry, Frame32* accum, int32_t frames,
                         int16_t left_gain, int16_t right_gain, FrameExtremes* seen) {
  EchoNode* e = as_echo(node);
  echo_runs(e, dry, frames,
            [e, accum, left_gain, right_gain, seen](const Frame16* in, const Frame16* delayed,
                                                     Frame16* write, int32_t index, int32_t run) {
              e->kernels->echo_accumulate(&e->weights, in, delayed, write, accum + index, run,
                                          left_gain, right_gain, seen);
            });
}

DspNode* dsp_echo_new(uint32_t mix_rate, int32_t kind) {
  return dsp_echo_new_with(mix_rate, kind, kv3::kernels_best());
}

DspNode* dsp_echo_new_with(uint32_t mix_rate, int32_t kind, const KV3Kernels* kernels) {
  auto* e = kv3::alloc_array<EchoNode>(1);
  if (e == nullptr) return nullptr;
  // The mask clears only the bit of value 4; it is not a rounding.
  const uint32_t ring_frames = ((mix_rate >> 6) + (mix_rate >> 1) + 3) & 0xFFFFFFFBu;
  e->ring = kv3::alloc_array<Frame16>(ring_frames, KV3BlockKind::RING);
  if (e->ring == nullptr) {
    kv3::free(e);
    return nullptr;
  }
  e->node.process = echo_process;
  e->node.dispose = echo_dispose;
  e->node.set_attrs = echo_set_attrs;
  e->node.get_attr = echo_get_attr;
  e->node.reset = echo_reset;
  e->node.node_type = DSPTYPE_ECHO;
  e->ring_frames = static_cast<int32_t>(ring_frames);
  e->mix_rate = static_cast<int32_t>(mix_rate);
  e->kernels = kernels;
  dsp_echo_renew(&e->node, kind);
  return &e->node;
}

void dsp_echo_renew(DspNode* node, int32_t kind) {
  EchoNode* e = as_echo(node);
  e->renewals += 1;
  e->kind = kind;
  // The values of feedback 128, mix 128 and cross 255, except fb_same, which is +128 here
  // where those parameters give -128.
  e->weights = EchoWeights{128, 128, 32640, 32640, 128, 128};
  e->delay_frames = delay_to_frames(DEFAULT_DELAY, e->mix_rate);
  e->reach_frames = delay_reach(e);
  e->write_pos = 0;
  // Every slot is stale again: the ring reads as silence until written.
  e->stale_start = 0;
  e->stale_end = e->ring_frames;
}

DspEchoRing dsp_echo_ring(DspNode* node) {
  EchoNode* e = as_echo(node);
  return DspEchoRing{e->ring, e->ring_frames, e->write_pos, e->reach_frames, e->renewals};
}

void dsp_echo_restart_reach(DspNode* node) {
  EchoNode* e = as_echo(node);
  e->reach_frames = delay_reach(e);
}
