// Linear resampler node: advances a 16.16 cursor by `step` input frames per output frame and
// interpolates between the two input frames around it. Input arrives in a 1024-sample window,
// 1016 frames after a reset and 1008 frames at every later refill.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/alloc.h"
#include "engine/dsp/dsp.h"
#include "engine/dsp/dsp_wavetable.h"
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
  // From a sampled instrument the window may owe frames: window[0 .. stored - 1] hold theirs,
  // and the rest are the frames `shadow` plays, while the source has already passed over them
  // to the window's end.
  int32_t stored;            // frames the window holds, 0..1024
  SampledInstrNode shadow;   // while stored < 1024: plays window[stored] on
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

// Passes the source over `frames` frames (any number): 0 when its sample runs out on the way.
int32_t skip_frames(DspNode* source, int64_t frames) {
  int32_t result = 1;
  while (frames > 0) {
    const int32_t part = frames > INT32_MAX ? INT32_MAX : static_cast<int32_t>(frames);
    result = dsp_sampled_instr_skip(source, part);
    frames -= part;
  }
  return result;
}

// Plays the owed frames of the window from the shadow, so that it holds all its frames.
void fill_window(ResamplerNode* r) {
  if (r->stored == WINDOW_SAMPLES) return;
  r->shadow.node.process(&r->shadow.node, r->window + r->stored, WINDOW_SAMPLES - r->stored);
  r->stored = WINDOW_SAMPLES;
}

// Output frames waiting for their input pairs, read from the probe in one go.
struct PairBatch {
  static constexpr int32_t CAPACITY = 64;
  int32_t count;                // frames waiting
  int32_t first_out;            // output index of the first
  int64_t frame[CAPACITY];      // stream frame of each pair's first frame
  uint32_t position[CAPACITY];  // cursor of each output frame, for its fraction
  int32_t ahead[CAPACITY];      // each pair's first frame, less the probe's cursor
  int16_t pairs[2 * CAPACITY];  // the pairs read
};

// Reads the waiting pairs from the probe, which stands at stream frame *probe_at, and writes
// their output frames.
void flush_pairs(SampledInstrNode* probe, int64_t* probe_at, PairBatch* batch, int16_t* out) {
  if (batch->count == 0) return;
  for (int32_t k = 0; k < batch->count; ++k) {
    batch->ahead[k] = static_cast<int32_t>(batch->frame[k] - *probe_at);
  }
  dsp_sampled_instr_read_pairs(&probe->node, batch->ahead, batch->pairs, batch->count);
  *probe_at = batch->frame[batch->count - 1] + 2;
  for (int32_t k = 0; k < batch->count; ++k) {
    out[batch->first_out + k] =
        interpolate(batch->pairs[2 * k], batch->pairs[2 * k + 1], batch->position[k]);
  }
  batch->count = 0;
}

// A cursor going round a short lap: the lap frame it stands on and the fraction past it.
struct LapCursor {
  uint32_t lap_frame;  // 0 .. lap frames - 1
  uint32_t fraction;   // 0 .. 65535
};

// Moves `c` on by `whole` frames (below the lap's length) and `fraction` 1/65536 of a frame.
void move_round(LapCursor* c, uint32_t whole, uint32_t fraction, uint32_t lap_frames) {
  c->fraction += fraction;
  c->lap_frame += whole + (c->fraction >> 16);
  c->fraction &= FRACTION_MASK;
  // Below two laps here: one lap back at most, as a value rather than a branch.
  c->lap_frame -= lap_frames & (0u - static_cast<uint32_t>(c->lap_frame >= lap_frames));
}

// Output frames from a lap of `period` frames laid out in lap[0 .. period] (its first frame
// repeated at the end): the first output frame interpolates lap[lap_frame] and the frame
// after at the fraction of `position`, and each later one moves `step` (16.16) on round the
// lap. The whole frames of a step are taken round the lap once per call, not per frame, and
// four cursors each make every fourth frame, so that no frame waits on the one before.
void play_short_lap(const int16_t* lap, int32_t period, uint32_t lap_frame, uint32_t position,
                    uint32_t step, int16_t* out, int32_t frames) {
  constexpr int32_t LANES = 4;
  const auto lap_frames = static_cast<uint32_t>(period);
  const uint32_t whole = (step >> 16) % lap_frames;
  const uint32_t fraction = step & FRACTION_MASK;
  const uint64_t lanes_step = uint64_t{step} * LANES;
  const uint32_t lanes_whole = static_cast<uint32_t>(lanes_step >> 16) % lap_frames;
  const auto lanes_fraction = static_cast<uint32_t>(lanes_step & FRACTION_MASK);
  LapCursor lane[LANES];
  lane[0] = LapCursor{lap_frame, position & FRACTION_MASK};
  for (int32_t j = 1; j < LANES; ++j) {
    lane[j] = lane[j - 1];
    move_round(&lane[j], whole, fraction, lap_frames);
  }
  int32_t i = 0;
  for (; frames - i >= LANES; i += LANES) {
    for (int32_t j = 0; j < LANES; ++j) {
      const LapCursor c = lane[j];
      out[i + j] = interpolate(lap[c.lap_frame], lap[c.lap_frame + 1], c.fraction);
      move_round(&lane[j], lanes_whole, lanes_fraction, lap_frames);
    }
  }
  for (int32_t j = 0; i < frames; ++i, ++j) {
    out[i] = interpolate(lap[lane[j].lap_frame], lap[lane[j].lap_frame + 1], lane[j].fraction);
  }
}

// For steps of many input frames from a sampled instrument: each output frame takes only the
// two input frames it interpolates, and nothing else is copied. The input is counted as one
// stream, frame 0 being window[0] at the start of the call, and a refill moving the window on
// by 1008 frames. The frames the window holds come from it; the later ones from a copy of the
// shadow, which passes over the frames between. The source itself only passes over the
// frames the refills would have pulled, and the window is left owing the frames the last
// refill would have brought, so that a call costs what its output frames cost. Needs a step
// that never wraps the cursor, so that the frames read move forwards, at least 2 apart.
int32_t process_frames_read(ResamplerNode* r, DspNode* source, int16_t* out, int32_t frames,
                            int32_t result) {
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
  int32_t stored = r->stored;
  // A full window: the shadow is the source as it stands, at the window's end.
  if (stored == WINDOW_SAMPLES) dsp_sampled_instr_copy(source, &r->shadow);
  SampledInstrNode probe;
  dsp_sampled_instr_copy(&r->shadow.node, &probe);
  int64_t probe_at = stored;  // stream frame the probe plays next
  const int16_t* const window = r->window;
  PairBatch batch;
  batch.count = 0;
  // A note mostly starts a few frames before its loop: the first batches are short, doubling,
  // so that the pairs come off a short lap soon after the probe has entered it.
  int32_t batch_limit = 4;
  for (int32_t i = 0; i < frames; ++i) {
    if (i > 0) advance();
    const int64_t a_frame = window_start + WINDOW_LEAD + (position >> 16);
    if (a_frame + 1 < stored) {
      out[i] = interpolate(window[a_frame], window[a_frame + 1], position);
    } else if (a_frame < stored) {
      // Straddles the end of the frames the window holds.
      int16_t b = 0;
      probe.node.process(&probe.node, &b, 1);
      probe_at += 1;
      out[i] = interpolate(window[a_frame], b, position);
    } else {
      if (batch.count == 0) {
        // Once every frame still to read lies in laps of a short loop, the pairs are taken
        // from one lap laid out from the probe's cursor, and the frames come straight off it.
        const uint64_t last_cursor = uint64_t{r->position} + uint64_t{step} * (frames - 1u);
        const int64_t last_frame = WINDOW_LEAD + static_cast<int64_t>(last_cursor >> 16);
        int16_t lap[DSP_SHORT_LAP_FRAMES + 1];
        const int32_t period =
            dsp_sampled_instr_short_lap(&probe.node, last_frame + 2 - probe_at, lap);
        if (period > 0) {
          play_short_lap(lap, period, static_cast<uint32_t>((a_frame - probe_at) % period),
                         position, step, out + i, frames - i);
          const uint64_t windows = last_cursor / REFILL_AT;
          position = static_cast<uint32_t>(last_cursor - windows * REFILL_AT);
          window_start = static_cast<int64_t>(windows) * REFILL_PULL;
          break;
        }
        batch.first_out = i;
      }
      batch.frame[batch.count] = a_frame;
      batch.position[batch.count] = position;
      batch.count += 1;
      if (batch.count == batch_limit) {
        flush_pairs(&probe, &probe_at, &batch, out);
        if (batch_limit < PairBatch::CAPACITY) batch_limit *= 2;
      }
    }
  }
  flush_pairs(&probe, &probe_at, &batch, out);
  // Below REFILL_AT plus a step that cannot wrap: the cursor the frame-by-frame loop leaves.
  r->position = position + step;
  const int64_t moved = window_start;  // frames the refills of the call moved the window on
  if (moved > 0) {
    // The source plays on as the refills would have pulled it. The last pull's result is the
    // node's, and it is the result of passing over all of them at once: a sample that has run
    // out stays at its end with no loop point ahead, so every later pull ends too.
    result = skip_frames(source, moved);
    if (stored <= moved) {
      skip_frames(&r->shadow.node, moved - stored);
      stored = 0;
    } else {
      // One refill: the frames held beyond it are the ones it carries.
      const auto kept = static_cast<int32_t>(stored - moved);
      std::memmove(r->window, r->window + moved, static_cast<std::size_t>(kept) * sizeof(int16_t));
      stored = kept;
    }
    r->stored = stored;
  }
  return result;
}

int32_t resampler_process(DspNode* node, void* buffer, int32_t frames) {
  ResamplerNode* r = as_resampler(node);
  DspNode* source = node->pred;
  auto* out = static_cast<int16_t*>(buffer);
  if (frames <= 0) return 1;
  int32_t result = 1;
  const bool sampled = source->node_type == DSPTYPE_SAMPLED_INSTR;
  if (r->refill != 0) {
    std::memset(r->window, 0, WINDOW_LEAD * sizeof(int16_t));
    if (sampled) {
      // The fresh frames stay owed until a read needs them.
      dsp_sampled_instr_copy(source, &r->shadow);
      r->stored = WINDOW_LEAD;
      result = dsp_sampled_instr_skip(source, FRESH_PULL);
    } else {
      r->stored = WINDOW_SAMPLES;
      result = source->process(source, r->window + WINDOW_LEAD, FRESH_PULL);
    }
    r->refill = 0;
    r->position = 0;
  }
  const uint32_t step = r->step;
  if (sampled && step >= FRAMES_READ_STEP && step <= LARGEST_FRAMES_READ_STEP) {
    return process_frames_read(r, source, out, frames, result);
  }
  fill_window(r);
  return process_window_by_window(r, source, out, frames, result);
}

void resampler_dispose(DspNode* node) {
  kv3::free(as_resampler(node)->window);
  kv3::free(node);
}

void resampler_set_attrs(DspNode* node, const DspTag* tags) {
  ResamplerNode* r = as_resampler(node);
  for (const DspTag* tag = tags; tag->tag != DSPTAG_DONE; ++tag) {
    switch (tag->tag) {
      case DSPTAG_STEP:
        r->step = static_cast<uint32_t>(tag->param);
        break;
      case DSPTAG_POSITION:
      case DSPTAG_LOOPTYPE:
      case DSPTAG_LOOPSTART:
      case DSPTAG_LOOPEND:
      case DSPTAG_BACKWARDS:
      case DSPTAG_LOOPCLAMP:
        // The source has just changed, and from here on it no longer plays on from the
        // window's owed frames: the shadow plays them now, unless a fresh start drops them.
        if (r->refill == 0) fill_window(r);
        break;
      default:
        break;
    }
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
  r->stored = WINDOW_SAMPLES;
  r->kernels = kernels;
  return &r->node;
}
