// Linear resampler node: advances a 16.16 cursor by `step` input frames per output frame and
// interpolates between the two input frames around it. Input arrives in a 1024-sample window,
// 1016 frames after a reset and 1008 frames at every later refill.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/alloc.h"
#include "engine/dsp/dsp.h"
#include "engine/dsp/fast_paths.h"
#include "engine/dsp/kernels.h"

namespace {

constexpr int32_t WINDOW_SAMPLES = 1024;
constexpr int32_t WINDOW_LEAD = 8;                       // window[8 + k] is the frame at cursor k
constexpr int32_t FRESH_PULL = 1016;                     // frames pulled after a reset
constexpr int32_t REFILL_PULL = 1008;                    // frames pulled at every later refill
constexpr int32_t CARRIED_SAMPLES = 16;                  // window[1008..1023] move to window[0..15]
constexpr uint32_t REFILL_AT = 1008u << 16;              // cursor at which a refill is due
constexpr uint32_t UNITY_STEP = 0x10000;                 // one input frame per output frame
constexpr uint32_t FRACTION_MASK = 0xFFFF;
// From this step on (input frames per output frame, 16.16) the frames of a sampled instrument
// that no output frame reads are passed over rather than pulled.
constexpr uint32_t FRAMES_READ_STEP = 32u << 16;
// Up to this step the 32-bit cursor never wraps round, so the frames read only move forwards.
constexpr uint32_t LARGEST_FRAMES_READ_STEP = 0xFFFFFFFFu - REFILL_AT + 1;

struct ResamplerNode {
  DspNode node;       // common header, first
  int16_t* window;    // 1024 input samples, owned; the frame at cursor k is window[8 + k]
  uint32_t position;  // cursor, 16.16 input frames, below 1008 << 16 between output frames
  uint32_t step;      // cursor advance per output frame, 16.16 (0x10000 = unity)
  int32_t refill;     // nonzero: start afresh with a pull of 1016 frames before the next frame
  const KV3Kernels* kernels;  // the interpolation loop; a constant table
};

static_assert(std::is_standard_layout_v<ResamplerNode>, "the header must start the record");

ResamplerNode* as_resampler(DspNode* node) { return reinterpret_cast<ResamplerNode*>(node); }

// a + (b - a) x fraction / 65536: (b - a) x fraction can need 33 bits; the shift rounds
// towards minus infinity.
int16_t interpolate(int32_t a, int32_t b, uint32_t position) {
  const auto fraction = static_cast<int32_t>(position & FRACTION_MASK);
  const int64_t slope = (static_cast<int64_t>(b - a) * fraction) >> 16;
  return static_cast<int16_t>(a + static_cast<int32_t>(slope));
}

// Every output frame in turn, with each refill pulling its frames from the source. Returns
// the result of the latest pull, or `result` when there was none.
int32_t process_window_by_window(ResamplerNode* r, DspNode* source, int16_t* out, int32_t frames,
                                 int32_t result) {
  int16_t* const window = r->window;
  const uint32_t step = r->step;
  uint32_t position = r->position;
  while (frames > 0) {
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
    r->kernels->interpolate(window + WINDOW_LEAD, position, step, out, run);
    position += static_cast<uint32_t>(run) * step;
    out += run;
    frames -= run;
  }
  r->position = position;
  return result;
}

// The input as one stream: frame 0 is window[0] at the start of the call, and a refill that
// moves the window on by 1008 frames adds 1008 to the stream frame of window[0].
struct StreamReader {
  DspNode* source;
  int16_t* window;
  int64_t pulled;        // stream frames taken from the source so far
  int64_t final_start;   // stream frame of window[0] once the call is done
  bool final_read;       // the window holds the frames from final_start on
  int16_t before_final;  // the frame just before final_start, when it was needed
  int32_t result;        // result of the pull that ends at the window's last frame
};

// Takes stream frames [from, from + count) into `into`, passing over those before them.
void take(StreamReader* reader, int64_t from, int16_t* into, int32_t count) {
  if (from > reader->pulled) {
    dsp_sampled_instr_skip(reader->source, static_cast<int32_t>(from - reader->pulled));
  }
  reader->source->process(reader->source, into, count);
  reader->pulled = from + count;
}

// Fills the window with the frames it holds at the end of the call, as the refills of the
// call would have left it: 16 frames carried, then 1008 frames from the last refill pull,
// whose result is the node's.
void read_final_window(StreamReader* reader) {
  const int64_t start = reader->final_start;
  if (start - 1 >= reader->pulled) {
    take(reader, start - 1, &reader->before_final, 1);
  }
  take(reader, start, reader->window, CARRIED_SAMPLES);
  reader->result =
      reader->source->process(reader->source, reader->window + CARRIED_SAMPLES, REFILL_PULL);
  reader->pulled = start + WINDOW_SAMPLES;
  reader->final_read = true;
}

// Stream frame `frame`, for frames read in increasing order.
int32_t stream_frame(StreamReader* reader, int64_t frame) {
  if (reader->final_read) {
    return frame < reader->final_start ? reader->before_final
                                       : reader->window[frame - reader->final_start];
  }
  if (frame < WINDOW_SAMPLES) return reader->window[frame];
  int16_t value = 0;
  take(reader, frame, &value, 1);
  return value;
}

// Output frames waiting for their input pairs, read from the source in one go.
struct PairBatch {
  static constexpr int32_t CAPACITY = 64;
  int32_t count;                // frames waiting
  int32_t first_out;            // output index of the first
  int32_t ahead[CAPACITY];      // stream frame of each pair, less the source's cursor
  uint32_t position[CAPACITY];  // cursor of each output frame, for its fraction
  int16_t pairs[2 * CAPACITY];  // the pairs read
};

void flush_pairs(StreamReader* reader, PairBatch* batch, int16_t* out) {
  if (batch->count == 0) return;
  dsp_sampled_instr_read_pairs(reader->source, batch->ahead, batch->pairs, batch->count);
  reader->pulled += batch->ahead[batch->count - 1] + 2;
  for (int32_t k = 0; k < batch->count; ++k) {
    out[batch->first_out + k] =
        interpolate(batch->pairs[2 * k], batch->pairs[2 * k + 1], batch->position[k]);
  }
  batch->count = 0;
}

// For steps of many input frames from a sampled instrument: each output frame takes only the
// two input frames it interpolates, and the source passes over the frames between them. The
// window is read in full only for the last refill of the call, so that the next call finds it
// as the refills would have left it. Needs at least two refills in the call, and a step that
// never wraps the cursor, so that the frames read move forwards, at least 2 apart.
int32_t process_frames_read(ResamplerNode* r, DspNode* source, int16_t* out, int32_t frames,
                            int64_t refills) {
  const uint32_t step = r->step;
  // The step split into whole windows and the rest, so that the cursor moves on without a
  // division per frame: the cursor stays below REFILL_AT after each frame's refills.
  const uint32_t step_windows = step / REFILL_AT;
  const uint32_t step_rest = step - step_windows * REFILL_AT;
  const int64_t step_window_frames = int64_t{step_windows} * REFILL_PULL;
  const uint32_t first_windows = r->position / REFILL_AT;
  uint32_t position = r->position - first_windows * REFILL_AT;
  // Stream frame of window[0] after this frame's refills.
  int64_t window_start = int64_t{first_windows} * REFILL_PULL;
  // Moves the cursor on by one output frame; the carry is a value, not a branch, since it
  // follows no pattern a predictor learns.
  const auto advance = [&position, &window_start, step_rest, step_window_frames]() {
    position += step_rest;
    const uint32_t carry = position >= REFILL_AT ? 1u : 0u;
    position -= carry * REFILL_AT;
    window_start += step_window_frames + int64_t{carry} * REFILL_PULL;
  };
  StreamReader reader{source, r->window, WINDOW_SAMPLES, refills * REFILL_PULL, false, 0, 1};
  PairBatch batch;
  batch.count = 0;
  for (int32_t i = 0; i < frames; ++i) {
    if (i > 0) advance();
    int64_t a_frame = window_start + WINDOW_LEAD + (position >> 16);
    if (!reader.final_read && a_frame + 1 >= reader.final_start) {
      flush_pairs(&reader, &batch, out);
      read_final_window(&reader);
    }
    if (reader.final_read || a_frame + 1 < WINDOW_SAMPLES) {
      out[i] =
          interpolate(stream_frame(&reader, a_frame), stream_frame(&reader, a_frame + 1), position);
    } else if (a_frame < reader.pulled) {
      // Straddles the end of the window the call began with.
      int16_t b = 0;
      take(&reader, a_frame + 1, &b, 1);
      out[i] = interpolate(r->window[a_frame], b, position);
    } else {
      // Frames whose pairs lie between the windows read in full join the batch, until it is
      // full or a frame needs the final window.
      if (batch.count == 0) batch.first_out = i;
      const int64_t pulled = reader.pulled;
      const int64_t batch_end = reader.final_start - 1;  // first a_frame of the final window
      while (true) {
        batch.ahead[batch.count] = static_cast<int32_t>(a_frame - pulled);
        batch.position[batch.count] = position;
        batch.count += 1;
        if (batch.count == PairBatch::CAPACITY || i + 1 == frames) break;
        const uint32_t at = position;
        const int64_t start = window_start;
        advance();
        const int64_t next_a_frame = window_start + WINDOW_LEAD + (position >> 16);
        if (next_a_frame >= batch_end) {
          position = at;
          window_start = start;
          break;
        }
        a_frame = next_a_frame;
        ++i;
      }
      if (batch.count == PairBatch::CAPACITY) flush_pairs(&reader, &batch, out);
    }
  }
  // Below REFILL_AT plus a step that cannot wrap: the cursor the frame-by-frame loop leaves.
  r->position = position + step;
  return reader.result;
}

int32_t resampler_process(DspNode* node, void* buffer, int32_t frames) {
  ResamplerNode* r = as_resampler(node);
  DspNode* source = node->pred;
  auto* out = static_cast<int16_t*>(buffer);
  if (frames <= 0) return 1;
  int32_t result = 1;
  if (r->refill != 0) {
    std::memset(r->window, 0, WINDOW_LEAD * sizeof(int16_t));
    result = source->process(source, r->window + WINDOW_LEAD, FRESH_PULL);
    r->refill = 0;
    r->position = 0;
  }
  const uint32_t step = r->step;
  if (step >= FRAMES_READ_STEP && step <= LARGEST_FRAMES_READ_STEP &&
      source->node_type == DSPTYPE_SAMPLED_INSTR) {
    // The refills this call will make: the windows the cursor passes up to the last frame,
    // every refill taking REFILL_AT off a cursor that never wraps.
    const uint64_t last_cursor =
        uint64_t{r->position} + uint64_t{static_cast<uint32_t>(frames - 1)} * step;
    const auto refills = static_cast<int64_t>(last_cursor / REFILL_AT);
    if (refills >= 2) return process_frames_read(r, source, out, frames, refills);
  }
  return process_window_by_window(r, source, out, frames, result);
}

void resampler_dispose(DspNode* node) {
  kv3::free(as_resampler(node)->window);
  kv3::free(node);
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

DspNode* dsp_resampler20_new() { return dsp_resampler20_new_with(kv3::kernels_best()); }

DspNode* dsp_resampler20_new_with(const KV3Kernels* kernels) {
  auto* r = kv3::alloc_array<ResamplerNode>(1);
  if (r == nullptr) return nullptr;
  r->window = kv3::alloc_array<int16_t>(WINDOW_SAMPLES);
  if (r->window == nullptr) {
    kv3::free(r);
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
  r->kernels = kernels;
  return &r->node;
}
