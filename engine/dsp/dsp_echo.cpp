// Echo node: a stereo feedback delay at the end of a channel's effect chain. Each frame, the
// input and the frame leaving the ring are fed back into the ring with same-side and cross-side
// weights, and the output blends the dry input with the delayed frame.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/alloc.h"
#include "engine/dsp/dsp.h"

namespace {

constexpr int32_t BLOCK_FRAMES = 16;    // frames pulled from the predecessor at a time
constexpr int32_t DEFAULT_DELAY = 64;   // 128 ms, in units of 2 ms
constexpr int32_t OUTPUT_UNITY = 256;   // dry + wet; output weights are in 1/256
constexpr int32_t PARAM_SCALE = 256;    // full scale of feedback, mix and cross (0..255)
constexpr int32_t RING_SHIFT = 16;      // ring weights are in 1/65536
constexpr int32_t OUTPUT_SHIFT = 8;     // output weights are in 1/256

struct EchoNode {
  DspNode node;          // common header, first
  Frame16* ring;         // ring_frames frames, owned
  int32_t ring_frames;   // ring length in frames
  int32_t write_pos;     // slot written next, 0..ring_frames - 1
  int32_t delay_frames;  // frames between the slot written and the slot read, below ring_frames
  int32_t kind;          // 1 shared parameters, 2 the channel's own; answer to DSPTAG_ECHOKIND
  int32_t mix_rate;      // Hz, turns delays into frames
  int32_t wet;           // weight of the delayed frame in the output, 1/256
  int32_t dry;           // weight of the input frame in the output, 1/256
  int32_t fb_cross;      // delayed opposite-side sample into the ring, 1/65536
  int32_t in_cross;      // opposite-side input sample into the ring, 1/65536
  int32_t fb_same;       // delayed same-side sample into the ring, 1/65536
  int32_t in_same;       // same-side input sample into the ring, 1/65536
};

static_assert(std::is_standard_layout_v<EchoNode>, "the header must start the record");

EchoNode* as_echo(DspNode* node) { return reinterpret_cast<EchoNode*>(node); }

// Delay in frames for a delay in units of 2 ms, rounded to the nearest frame.
int32_t delay_to_frames(int32_t delay, int32_t mix_rate) {
  return static_cast<int32_t>((int64_t{delay} * mix_rate + 250) / 500);
}

// Runs `n` frames through the ring: `delayed` holds the frames read from the ring for them,
// `write` the ring slots they fill. The weights keep every sum within 32 bits.
void echo_run(const EchoNode* e, const Frame16* in, const Frame16* delayed, Frame16* write,
              Frame16* out, int32_t n) {
  const int32_t in_same = e->in_same;
  const int32_t in_cross = e->in_cross;
  const int32_t fb_same = e->fb_same;
  const int32_t fb_cross = e->fb_cross;
  const int32_t dry = e->dry;
  const int32_t wet = e->wet;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t delayed_left = delayed[i].left;
    const int32_t delayed_right = delayed[i].right;
    const int32_t in_left = in[i].left;
    const int32_t in_right = in[i].right;
    write[i].left = static_cast<int16_t>((in_left * in_same + in_right * in_cross +
                                          delayed_left * fb_same + delayed_right * fb_cross) >>
                                         RING_SHIFT);
    write[i].right = static_cast<int16_t>((in_right * in_same + in_left * in_cross +
                                           delayed_right * fb_same + delayed_left * fb_cross) >>
                                          RING_SHIFT);
    out[i].left = static_cast<int16_t>((in_left * dry + delayed_left * wet) >> OUTPUT_SHIFT);
    out[i].right = static_cast<int16_t>((in_right * dry + delayed_right * wet) >> OUTPUT_SHIFT);
  }
}

int32_t echo_process(DspNode* node, void* buffer, int32_t frames) {
  EchoNode* e = as_echo(node);
  DspNode* source = node->pred;
  auto* out = static_cast<Frame16*>(buffer);
  Frame16 block[BLOCK_FRAMES];
  Frame16 delayed[BLOCK_FRAMES];
  while (frames > 0) {
    const int32_t n = frames < BLOCK_FRAMES ? frames : BLOCK_FRAMES;
    source->process(source, block, n);
    // Runs end where either slot wraps, and are no longer than the delay, so every slot of a
    // run is read before this run writes it (at delay 0 each frame reads its own slot).
    int32_t done = 0;
    while (done < n) {
      int32_t read_pos = e->write_pos - e->delay_frames;
      if (read_pos < 0) read_pos += e->ring_frames;
      int32_t run = n - done;
      if (e->ring_frames - e->write_pos < run) run = e->ring_frames - e->write_pos;
      if (e->ring_frames - read_pos < run) run = e->ring_frames - read_pos;
      if (e->delay_frames != 0 && e->delay_frames < run) run = e->delay_frames;
      std::memcpy(delayed, e->ring + read_pos, static_cast<std::size_t>(run) * sizeof(Frame16));
      echo_run(e, block + done, delayed, e->ring + e->write_pos, out + done, run);
      e->write_pos += run;
      if (e->write_pos == e->ring_frames) e->write_pos = 0;
      done += run;
    }
    out += n;
    frames -= n;
  }
  return 1;
}

void echo_dispose(DspNode* node) {
  kv3_free(as_echo(node)->ring);
  kv3_free(node);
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
  e->dry = OUTPUT_UNITY - mix;
  e->wet = mix;
  e->in_same = (cross - PARAM_SCALE) * (feedback - PARAM_SCALE);
  e->in_cross = (PARAM_SCALE - feedback) * cross;
  e->fb_same = (cross - PARAM_SCALE) * feedback;
  e->fb_cross = cross * feedback;
}

int32_t echo_get_attr(DspNode* node, uint32_t tag, int32_t* out) {
  if (tag != DSPTAG_ECHOKIND) return 0;
  *out = as_echo(node)->kind;
  return 1;
}

void echo_reset(DspNode* /*node*/) {}

}  // namespace

DspNode* dsp_echo_new(uint32_t mix_rate, int32_t kind) {
  auto* e = kv3_alloc_array<EchoNode>(1);
  if (e == nullptr) return nullptr;
  // The mask clears only the bit of value 4; it is not a rounding.
  const uint32_t ring_frames = ((mix_rate >> 6) + (mix_rate >> 1) + 3) & 0xFFFFFFFBu;
  e->ring = kv3_alloc_array<Frame16>(ring_frames);
  if (e->ring == nullptr) {
    kv3_free(e);
    return nullptr;
  }
  e->node.process = echo_process;
  e->node.dispose = echo_dispose;
  e->node.set_attrs = echo_set_attrs;
  e->node.get_attr = echo_get_attr;
  e->node.reset = echo_reset;
  e->node.node_type = DSPTYPE_ECHO;
  e->ring_frames = static_cast<int32_t>(ring_frames);
  e->kind = kind;
  e->mix_rate = static_cast<int32_t>(mix_rate);
  // The values of feedback 128, mix 128 and cross 255, except fb_same, which is +128 here
  // where those parameters give -128.
  e->dry = 128;
  e->wet = 128;
  e->in_same = 128;
  e->in_cross = 32640;
  e->fb_same = 128;
  e->fb_cross = 32640;
  e->delay_frames = delay_to_frames(DEFAULT_DELAY, e->mix_rate);
  e->write_pos = 0;
  return &e->node;
}
