// Sampled-instrument node: the first node of every instrument chain. It plays a sample's mono
// frames one per output frame, forwards or backwards, through forward or ping-pong loops, and
// pads silence once the data has run out.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/alloc.h"
#include "engine/dsp/dsp.h"

namespace {

constexpr int32_t FORWARDS = 1;
constexpr int32_t BACKWARDS = 2;
constexpr int32_t UNLIMITED_PASSES = 2147483647;

static_assert(std::is_standard_layout_v<SampledInstrNode>, "the header must start the record");

SampledInstrNode* as_sampled(DspNode* node) { return reinterpret_cast<SampledInstrNode*>(node); }

// Narrows a loop-point sum; computed wide so that odd loop tags cannot overflow.
int32_t to_i32(int64_t value) { return static_cast<int32_t>(value); }

void set_loop_point(LoopPoint* loop, int64_t point, int64_t jump, int32_t direction,
                    int32_t new_direction) {
  loop->point = to_i32(point);
  loop->jump = to_i32(jump);
  loop->direction = direction;
  loop->new_direction = new_direction;
  loop->passes = UNLIMITED_PASSES;
}

// Rebuilds both loop points from loop_type, backwards, loop_start and loop_end.
void set_up_loop_points(SampledInstrNode* s) {
  const int64_t start = s->loop_start;
  const int64_t end = s->loop_end;
  s->first_loop = nullptr;
  s->second_loop = nullptr;
  if (s->loop_type == 0) return;
  s->first_loop = &s->loops[0];
  if (s->loop_type == 1) {
    if (s->backwards == 0) {
      set_loop_point(s->first_loop, end + 1, start - end - 1, FORWARDS, FORWARDS);
    } else {
      set_loop_point(s->first_loop, start, end - start + 1, BACKWARDS, BACKWARDS);
    }
    return;
  }
  s->second_loop = &s->loops[1];
  set_loop_point(s->first_loop, start, 0, BACKWARDS, FORWARDS);
  set_loop_point(s->second_loop, end + 1, 0, FORWARDS, BACKWARDS);
}

// True when `loop` acts on this stretch: it still has passes, faces the current direction and
// lies within the next `frames` frames (its point at the cursor counts).
bool loop_ahead(const LoopPoint* loop, int32_t direction, int32_t position, int32_t frames) {
  if (loop == nullptr || loop->passes <= 0 || loop->direction != direction) return false;
  const int64_t point = loop->point;
  if (direction == FORWARDS) return position <= point && point < int64_t{position} + frames;
  return int64_t{position} - frames < point && point <= position;
}

int32_t sampled_instr_process(DspNode* node, void* buffer, int32_t frames) {
  SampledInstrNode* s = as_sampled(node);
  auto* out = static_cast<int16_t*>(buffer);
  int32_t result = 1;
  while (frames > 0) {
    int32_t n = frames;
    LoopPoint* stop = nullptr;
    if (loop_ahead(s->first_loop, s->direction, s->position, frames)) {
      stop = s->first_loop;
      n = s->direction == FORWARDS ? stop->point - s->position : s->position - stop->point;
    }
    if (loop_ahead(s->second_loop, s->direction, s->position, n)) {
      stop = s->second_loop;
      n = s->direction == FORWARDS ? stop->point - s->position : s->position - stop->point;
    }
    int32_t excess = 0;
    if (s->direction == FORWARDS) {
      excess = to_i32(int64_t{s->position} + n - s->length);
      if (excess > 0) {
        n -= excess;
        result = 0;
      }
      std::memcpy(out, s->data + s->position, static_cast<std::size_t>(n) * sizeof(int16_t));
      s->position += n;
    } else {
      excess = n - s->position;
      if (excess > 0) {
        n = s->position;
        result = 0;
      }
      const int32_t last = s->position - 1;
      for (int32_t i = 0; i < n; ++i) out[i] = s->data[last - i];
      s->position -= n;
    }
    out += n;
    frames -= n;
    if (excess > 0) {
      std::memset(out, 0, static_cast<std::size_t>(excess) * sizeof(int16_t));
      out += excess;
      frames -= excess;
    }
    if (stop != nullptr && stop->passes > 0) {
      s->position += stop->jump;
      s->direction = stop->new_direction;
      stop->passes -= 1;
    }
  }
  return result;
}

void sampled_instr_dispose(DspNode* node) { kv3_free(node); }

void sampled_instr_set_attrs(DspNode* node, const DspTag* tags) {
  SampledInstrNode* s = as_sampled(node);
  bool loop_changed = false;
  for (const DspTag* tag = tags; tag->tag != DSPTAG_DONE; ++tag) {
    switch (tag->tag) {
      case DSPTAG_POSITION: {
        // Backwards, the position counts from the sample's end.
        int64_t position = s->backwards != 0 ? int64_t{s->length} - tag->param : tag->param;
        if (position > s->length) {
          position = s->length;
        } else if (position < 0) {
          position = 0;
        }
        s->position = static_cast<int32_t>(position);
        break;
      }
      case DSPTAG_LOOPTYPE:
        s->loop_type = tag->param;
        loop_changed = true;
        break;
      case DSPTAG_LOOPSTART:
        s->loop_start = tag->param;
        loop_changed = true;
        break;
      case DSPTAG_LOOPEND:
        s->loop_end = tag->param;
        loop_changed = true;
        break;
      case DSPTAG_BACKWARDS:
        s->backwards = tag->param;
        s->direction = tag->param != 0 ? BACKWARDS : FORWARDS;
        loop_changed = true;
        break;
      case DSPTAG_LOOPCLAMP:
        if (tag->param != 0) {
          if (s->position < s->loop_start) s->position = s->loop_start;
          if (s->position > s->loop_end) s->position = s->loop_end;
          // Without a loop the bounds are 0..-1, and tags may move a loop off the sample:
          // the cursor still stays between the sample's frames.
          if (s->position > s->length) s->position = s->length;
          if (s->position < 0) s->position = 0;
        }
        break;
      default:
        break;
    }
  }
  if (loop_changed) set_up_loop_points(s);
}

int32_t sampled_instr_get_attr(DspNode* node, uint32_t tag, int32_t* out) {
  if (tag != DSPTAG_POSITION) return 0;
  *out = as_sampled(node)->position;
  return 1;
}

void sampled_instr_reset(DspNode* /*node*/) {}

}  // namespace

DspNode* dsp_sampled_instr_new(const int16_t* data, int32_t loop_start, int32_t loop_length,
                               int32_t length, int32_t loop_type) {
  auto* s = kv3_alloc_array<SampledInstrNode>(1);
  if (s == nullptr) return nullptr;
  s->node.process = sampled_instr_process;
  s->node.dispose = sampled_instr_dispose;
  s->node.set_attrs = sampled_instr_set_attrs;
  s->node.get_attr = sampled_instr_get_attr;
  s->node.reset = sampled_instr_reset;
  s->node.node_type = DSPTYPE_SAMPLED_INSTR;
  s->data = data;
  s->length = length;
  s->position = 0;
  s->loop_start = loop_start;
  s->loop_end = to_i32(int64_t{loop_start} + loop_length - 1);
  s->direction = FORWARDS;
  s->loop_type = loop_type;
  s->backwards = 0;
  set_up_loop_points(s);
  return &s->node;
}
