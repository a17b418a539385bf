// Linear resampler node: advances a 16.16 cursor by `step` input frames per output frame and
// interpolates between the two input frames around it. Input arrives in a 1024-sample window,
// 1016 frames after a reset and 1008 frames at every later refill.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/alloc.h"
#include "engine/dsp/dsp.h"

namespace {

constexpr int32_t WINDOW_SAMPLES = 1024;
constexpr int32_t WINDOW_LEAD = 8;                       // window[8 + k] is the frame at cursor k
constexpr int32_t FRESH_PULL = 1016;                     // frames pulled after a reset
constexpr int32_t REFILL_PULL = 1008;                    // frames pulled at every later refill
constexpr int32_t CARRIED_SAMPLES = 16;                  // window[1008..1023] move to window[0..15]
constexpr uint32_t REFILL_AT = 1008u << 16;              // cursor at which a refill is due
constexpr uint32_t UNITY_STEP = 0x10000;                 // one input frame per output frame
constexpr uint32_t FRACTION_MASK = 0xFFFF;

struct ResamplerNode {
  DspNode node;       // common header, first
  int16_t* window;    // 1024 input samples, owned; the frame at cursor k is window[8 + k]
  uint32_t position;  // cursor, 16.16 input frames, below 1008 << 16 between output frames
  uint32_t step;      // cursor advance per output frame, 16.16 (0x10000 = unity)
  int32_t refill;     // nonzero: start afresh with a pull of 1016 frames before the next frame
};

static_assert(std::is_standard_layout_v<ResamplerNode>, "the header must start the record");

ResamplerNode* as_resampler(DspNode* node) { return reinterpret_cast<ResamplerNode*>(node); }

int32_t resampler_process(DspNode* node, void* buffer, int32_t frames) {
  ResamplerNode* r = as_resampler(node);
  DspNode* source = node->pred;
  int16_t* const window = r->window;
  auto* out = static_cast<int16_t*>(buffer);
  const uint32_t step = r->step;
  uint32_t position = r->position;
  int32_t result = 1;
  while (frames > 0) {
    if (r->refill != 0) {
      std::memset(window, 0, WINDOW_LEAD * sizeof(int16_t));
      result = source->process(source, window + WINDOW_LEAD, FRESH_PULL);
      r->refill = 0;
      position = 0;
    }
    // A step beyond one window's worth needs several refills: the frames skipped over are
    // pulled and dropped, and the cursor never leaves the window.
    while (position >= REFILL_AT) {
      std::memcpy(window, window + REFILL_PULL, CARRIED_SAMPLES * sizeof(int16_t));
      result = source->process(source, window + CARRIED_SAMPLES, REFILL_PULL);
      position -= REFILL_AT;
    }
    // Frames that can be made before the cursor reaches the next refill; at least one.
    int32_t run = frames;
    if (step != 0) {
      const uint32_t before_refill = (REFILL_AT - 1 - position) / step + 1;
      if (before_refill < static_cast<uint32_t>(run)) run = static_cast<int32_t>(before_refill);
    }
    const int16_t* const at_cursor = window + WINDOW_LEAD;
    for (int32_t i = 0; i < run; ++i) {
      const uint32_t k = position >> 16;
      const int32_t fraction = static_cast<int32_t>(position & FRACTION_MASK);
      const int32_t a = at_cursor[k];
      const int32_t b = at_cursor[k + 1];
      // (b - a) x fraction can need 33 bits; the shift rounds towards minus infinity.
      const int64_t slope = (static_cast<int64_t>(b - a) * fraction) >> 16;
      out[i] = static_cast<int16_t>(a + static_cast<int32_t>(slope));
      position += step;
    }
    out += run;
    frames -= run;
  }
  r->position = position;
  return result;
}

void resampler_dispose(DspNode* node) {
  kv3_free(as_resampler(node)->window);
  kv3_free(node);
}

void resampler_set_attrs(DspNode* node, const DspTag* tags) {
  for (const DspTag* tag = tags; tag->tag != DSPTAG_DONE; ++tag) {
    if (tag->tag == DSPTAG_STEP) as_resampler(node)->step = static_cast<uint32_t>(tag->param);
  }
}

int32_t resampler_get_attr(DspNode* /*node*/, uint32_t /*tag*/, int32_t* /*out*/) { return 0; }

void resampler_reset(DspNode* node) {
  DspNode* source = node->pred;
  if (source->pred != nullptr) source->reset(source);
  as_resampler(node)->refill = 1;
}

}  // namespace

DspNode* dsp_resampler20_new() {
  auto* r = kv3_alloc_array<ResamplerNode>(1);
  if (r == nullptr) return nullptr;
  r->window = kv3_alloc_array<int16_t>(WINDOW_SAMPLES);
  if (r->window == nullptr) {
    kv3_free(r);
    return nullptr;
  }
  r->node.process = resampler_process;
  r->node.dispose = resampler_dispose;
  r->node.set_attrs = resampler_set_attrs;
  r->node.get_attr = resampler_get_attr;
  r->node.reset = resampler_reset;
  r->node.node_type = DSPTYPE_RESAMPLER;
  r->step = UNITY_STEP;
  r->refill = 1;
  return &r->node;
}
