// Panoramizer node: spreads the mono sound of an instrument chain to stereo by delaying the side
// away from the pan position by up to 64 frames; the levels are left to the mixer's gains. Also
// builds the engine's table of delays per pan magnitude.
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/alloc.h"
#include "engine/dsp/dsp.h"
#include "engine/dsp/fast_paths.h"
#include "engine/dsp/kernels.h"

namespace {

constexpr int32_t HISTORY_FRAMES = 64;  // longest delay, and history kept between blocks
constexpr int32_t BLOCK_FRAMES = 1024;  // largest pull from the predecessor
constexpr int32_t PAN_LIMIT = 128;      // pan runs -128 (left) .. 128 (right)

struct PanoramizerNode {
  DspNode node;                                       // common header, first
  int16_t delay_line[HISTORY_FRAMES + BLOCK_FRAMES];  // [0..63] history, [64..1087] one block
  int32_t left_delay;                                 // frames the left output lags, 0..64
  int32_t right_delay;                                // frames the right output lags, 0..64
  const int16_t* phase_table;                         // delays for pans 1..128; engine's
};

static_assert(std::is_standard_layout_v<PanoramizerNode>, "the header must start the record");

PanoramizerNode* as_panoramizer(DspNode* node) {
  return reinterpret_cast<PanoramizerNode*>(node);
}

static_assert(sizeof(Frame16) == 2 * sizeof(int16_t), "a frame is its two samples");

// out[i] = (left[i], right[i]). The output never lies in the node's own delay line. On a
// little-endian host a frame is the 32-bit word left | right << 16, which compilers turn into
// vector code (clang's WebAssembly target would otherwise store lane by lane); elsewhere the
// frames are written field by field. Both write the same bytes.
void interleave(Frame16* __restrict out, const int16_t* __restrict left,
                const int16_t* __restrict right, int32_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t frame = static_cast<uint16_t>(left[i]) |
                             (static_cast<uint32_t>(static_cast<uint16_t>(right[i])) << 16);
      std::memcpy(out + i, &frame, sizeof frame);
    }
  } else {
    for (int32_t i = 0; i < count; ++i) {
      out[i].left = left[i];
      out[i].right = right[i];
    }
  }
}

int32_t panoramizer_process(DspNode* node, void* buffer, int32_t frames) {
  PanoramizerNode* p = as_panoramizer(node);
  DspNode* source = node->pred;
  auto* out = static_cast<Frame16*>(buffer);
  int16_t* const block = p->delay_line + HISTORY_FRAMES;
  const int16_t* const left = block - p->left_delay;
  const int16_t* const right = block - p->right_delay;
  int32_t result = 1;
  while (frames > 0) {
    const int32_t n = frames < BLOCK_FRAMES ? frames : BLOCK_FRAMES;
    result = source->process(source, block, n);
    interleave(out, left, right, n);
    // The last 64 frames seen become the history (older history included when n < 64).
    std::memmove(p->delay_line, p->delay_line + n, HISTORY_FRAMES * sizeof(int16_t));
    out += n;
    frames -= n;
  }
  return result;
}

void panoramizer_dispose(DspNode* node) { kv3::free(node); }

void panoramizer_set_attrs(DspNode* node, const DspTag* tags) {
  PanoramizerNode* p = as_panoramizer(node);
  for (const DspTag* tag = tags; tag->tag != DSPTAG_DONE; ++tag) {
    if (tag->tag != DSPTAG_PAN) continue;
    // Pans beyond the hard sides would index outside the table.
    int32_t pan = tag->param;
    if (pan < -PAN_LIMIT) pan = -PAN_LIMIT;
    if (pan > PAN_LIMIT) pan = PAN_LIMIT;
    p->left_delay = 0;
    p->right_delay = 0;
    if (pan < 0) p->right_delay = p->phase_table[-pan - 1];
    if (pan > 0) p->left_delay = p->phase_table[pan - 1];
  }
}

int32_t panoramizer_get_attr(DspNode* /*node*/, uint32_t /*tag*/, int32_t* /*out*/) { return 0; }

void panoramizer_reset(DspNode* node) {
  DspNode* source = node->pred;
  if (source->pred != nullptr) source->reset(source);
  std::memset(as_panoramizer(node)->delay_line, 0, HISTORY_FRAMES * sizeof(int16_t));
}

}  // namespace

int32_t dsp_panoramizer_accumulate(DspNode* node, Frame32* accum, int32_t frames,
                                   int16_t left_gain, int16_t right_gain,
                                   const KV3Kernels* kernels, FrameExtremes* seen) {
  PanoramizerNode* p = as_panoramizer(node);
  DspNode* source = node->pred;
  int16_t* const block = p->delay_line + HISTORY_FRAMES;
  const int16_t* const left = block - p->left_delay;
  const int16_t* const right = block - p->right_delay;
  int32_t result = 1;
  while (frames > 0) {
    const int32_t n = frames < BLOCK_FRAMES ? frames : BLOCK_FRAMES;
    result = source->process(source, block, n);
    kernels->accumulate_sides(accum, left, right, static_cast<uint32_t>(n), left_gain,
                              right_gain, seen);
    std::memmove(p->delay_line, p->delay_line + n, HISTORY_FRAMES * sizeof(int16_t));
    accum += n;
    frames -= n;
  }
  return result;
}

DspNode* dsp_panoramizer_new(const int16_t* phase_table) {
  auto* p = kv3::alloc_array<PanoramizerNode>(1);
  if (p == nullptr) return nullptr;
  p->node.process = panoramizer_process;
  p->node.dispose = panoramizer_dispose;
  p->node.set_attrs = panoramizer_set_attrs;
  p->node.get_attr = panoramizer_get_attr;
  p->node.reset = panoramizer_reset;
  p->node.node_type = DSPTYPE_PANORAMIZER;
  p->phase_table = phase_table;
  return &p->node;
}

void kv3::generate_panoramizer_phase_table(int16_t* table, uint32_t mix_rate) {
  // K is the largest delay in frames, about a third of a millisecond; the delay grows with the
  // square of the pan magnitude.
  const auto largest_delay = static_cast<int32_t>(int64_t{mix_rate} * 333 / 1000000);
  for (int32_t i = 1; i <= PAN_LIMIT; ++i) {
    table[i - 1] = static_cast<int16_t>((largest_delay * i * i) >> 14);
  }
}
