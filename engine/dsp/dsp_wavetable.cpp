// Sampled-instrument node: the first node of every instrument chain. It plays a sample's mono
// frames one per output frame, forwards or backwards, through forward or ping-pong loops, and
// pads silence once the data has run out.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/alloc.h"
#include "engine/dsp/dsp.h"
#include "engine/dsp/dsp_wavetable.h"
#include "engine/dsp/fast_paths.h"

namespace {

constexpr int32_t FORWARDS = 1;
constexpr int32_t BACKWARDS = 2;
constexpr int32_t UNLIMITED_PASSES = 2147483647;
constexpr int32_t SHORT_LAP_FRAMES = 64;  // laps up to this long are laid out for pair reads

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

// Writes `frames` frames of the sample into `out`, forwards from `from` or backwards from
// just before it.
void copy_frames(int16_t* out, const int16_t* data, int32_t from, int32_t frames,
                 int32_t direction) {
  if (direction == FORWARDS) {
    for (int32_t i = 0; i < frames; ++i) out[i] = data[from + i];
  } else {
    for (int32_t i = 0; i < frames; ++i) out[i] = data[from - 1 - i];
  }
}

// Frames from the cursor to `loop` when that point can act and lies ahead in the current
// direction with only the sample's frames on the way (no silence before it); else 0.
int32_t frames_to(const SampledInstrNode* s, const LoopPoint* loop) {
  if (loop == nullptr || loop->direction != s->direction || loop->passes <= 0) return 0;
  if (s->direction == FORWARDS) {
    const bool ahead = s->position >= 0 && loop->point > s->position && loop->point <= s->length;
    return ahead ? loop->point - s->position : 0;
  }
  const bool ahead = s->position <= s->length && loop->point < s->position && loop->point >= 0;
  return ahead ? s->position - loop->point : 0;
}

// Right after `turned` has acted, the cursor may begin a lap that brings it back to where it
// stands, in the same direction: a forward loop's jump has taken it back to the start of the
// loop, or a ping-pong turn sends it out to the other point, which turns it back. Such laps
// repeat exactly while no other loop point acts on the way and the passes last. As many whole
// laps as the passes allow and as fit into `frames` with a frame left over (a point acts only
// when a frame follows it) are played at once: their frames are written when `out` is not
// null, and the passes of the points that act in them are counted down. Returns the frames.
int32_t play_whole_laps(SampledInstrNode* s, LoopPoint* turned, int16_t* out, int32_t frames) {
  LoopPoint* other = turned == s->first_loop ? s->second_loop : s->first_loop;
  const bool other_acts_ahead =
      other != nullptr && other->passes > 0 && other->direction == s->direction;
  const bool ping_pong = turned->new_direction != turned->direction;
  int32_t half = 0;  // ping-pong: frames out to the other point, as many back
  int64_t lap_frames = 0;
  int32_t laps = 0;
  if (!ping_pong) {
    if (other_acts_ahead) return 0;
    lap_frames = frames_to(s, turned);
    laps = turned->passes;
  } else {
    if (!other_acts_ahead || turned->jump != 0 || other->jump != 0 ||
        other->new_direction != turned->direction) {
      return 0;
    }
    half = frames_to(s, other);
    lap_frames = 2 * int64_t{half};
    laps = other->passes < turned->passes ? other->passes : turned->passes;
  }
  if (lap_frames == 0 || frames <= lap_frames) return 0;
  // Both fit in 32 unsigned bits here, and the narrower division is the cheaper one.
  const uint32_t fitting = (static_cast<uint32_t>(frames) - 1) / static_cast<uint32_t>(lap_frames);
  if (fitting < static_cast<uint32_t>(laps)) laps = static_cast<int32_t>(fitting);
  if (laps <= 0) return 0;
  const auto played = static_cast<int32_t>(laps * lap_frames);
  if (out != nullptr) {
    // One lap from the sample, then the frames written so far copied on, doubling.
    const auto lap = static_cast<int32_t>(lap_frames);
    if (!ping_pong) {
      copy_frames(out, s->data, s->position, lap, s->direction);
    } else {
      copy_frames(out, s->data, s->position, half, s->direction);
      const int32_t turn = s->direction == FORWARDS ? s->position + half : s->position - half;
      copy_frames(out + half, s->data, turn, half, turned->direction);
    }
    for (int32_t filled = lap; filled < played;) {
      const int32_t n = played - filled < filled ? played - filled : filled;
      std::memcpy(out + filled, out, static_cast<std::size_t>(n) * sizeof(int16_t));
      filled += n;
    }
  }
  turned->passes -= laps;
  if (ping_pong) other->passes -= laps;
  return played;
}

// The frames of `process`, written into `out`, or only passed over when `out` is null: the
// cursor, direction, passes and result come out the same either way.
int32_t play(SampledInstrNode* s, int16_t* out, int32_t frames) {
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
    } else {
      excess = n - s->position;
      if (excess > 0) {
        n = s->position;
        result = 0;
      }
    }
    if (out != nullptr) {
      copy_frames(out, s->data, s->position, n, s->direction);
      out += n;
    }
    s->position = s->direction == FORWARDS ? s->position + n : s->position - n;
    frames -= n;
    if (excess > 0) {
      if (out != nullptr) {
        std::memset(out, 0, static_cast<std::size_t>(excess) * sizeof(int16_t));
        out += excess;
      }
      frames -= excess;
    }
    if (stop != nullptr && stop->passes > 0) {
      s->position += stop->jump;
      s->direction = stop->new_direction;
      stop->passes -= 1;
      const int32_t laps = play_whole_laps(s, stop, out, frames);
      if (out != nullptr) out += laps;
      frames -= laps;
    }
  }
  return result;
}

// The frames ahead of the cursor while it goes round one loop for good: a lap of `period`
// frames repeats, and the cursor's next frame is frame `phase` of it.
struct LapView {
  const int16_t* data;
  int32_t period;  // frames in one lap
  int32_t phase;   // 0..period - 1: the lap frame the cursor plays next
  int32_t first;   // data index of the lap's frame 0
  bool ping_pong;  // frames first .. first + period/2 - 1, then the same ones back
  bool downwards;  // a single lap read from `first` downwards
  int16_t frame(int32_t lap_frame) const {
    if (ping_pong) {
      return lap_frame < period / 2 ? data[first + lap_frame]
                                    : data[first + period - 1 - lap_frame];
    }
    return downwards ? data[first - lap_frame] : data[first + lap_frame];
  }
};

// True when the next `frames` frames are laps of the loop, each frame of the loop inside the
// sample and each loop point that acts on the way with passes to spare; fills `view`.
bool lap_view(const SampledInstrNode* s, int64_t frames, LapView* view) {
  const LoopPoint* a = s->first_loop;
  const LoopPoint* b = s->second_loop;
  if (a == nullptr) return false;
  view->data = s->data;
  const int32_t pos = s->position;
  int64_t least_passes = 0;
  if (b == nullptr || b->passes <= 0) {
    // One point that jumps the cursor back by a lap and keeps the direction.
    if (a->direction != s->direction || a->new_direction != s->direction) return false;
    const int32_t lap = s->direction == FORWARDS ? -a->jump : a->jump;
    if (lap <= 0) return false;
    const int64_t low = s->direction == FORWARDS ? int64_t{a->point} - lap : a->point;
    const int64_t high = low + lap;  // the loop covers data[low .. high - 1]
    if (low < 0 || high > s->length || pos < low || pos > high) return false;
    view->period = lap;
    view->ping_pong = false;
    view->downwards = s->direction != FORWARDS;
    view->first = static_cast<int32_t>(view->downwards ? high - 1 : low);
    const int64_t phase = view->downwards ? high - pos : pos - low;
    view->phase = phase == lap ? 0 : static_cast<int32_t>(phase);
    least_passes = a->passes;
  } else {
    // Two points that turn the cursor without moving it: one at each end of the loop.
    const LoopPoint* low_turn = a->direction == BACKWARDS ? a : b;
    const LoopPoint* high_turn = a->direction == BACKWARDS ? b : a;
    if (low_turn->direction != BACKWARDS || low_turn->new_direction != FORWARDS ||
        high_turn->direction != FORWARDS || high_turn->new_direction != BACKWARDS ||
        low_turn->jump != 0 || high_turn->jump != 0 || low_turn->passes <= 0) {
      return false;
    }
    const int64_t low = low_turn->point;
    const int64_t high = high_turn->point;
    if (low < 0 || high <= low || high > s->length || pos < low || pos > high) return false;
    const auto half = static_cast<int32_t>(high - low);
    view->period = 2 * half;
    view->ping_pong = true;
    view->downwards = false;
    view->first = static_cast<int32_t>(low);
    const int64_t phase = s->direction == FORWARDS ? pos - low : half + (high - pos);
    view->phase = phase == view->period ? 0 : static_cast<int32_t>(phase);
    least_passes = low_turn->passes < high_turn->passes ? low_turn->passes : high_turn->passes;
  }
  // Each point acts at most once per lap, once more for the lap under way.
  return least_passes > (int64_t{view->phase} + frames) / view->period + 1;
}

int32_t sampled_instr_process(DspNode* node, void* buffer, int32_t frames) {
  return play(as_sampled(node), static_cast<int16_t*>(buffer), frames);
}

void sampled_instr_dispose(DspNode* node) { kv3::free(node); }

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

int32_t dsp_sampled_instr_skip(DspNode* node, int32_t frames) {
  return play(as_sampled(node), nullptr, frames);
}

namespace {

// The pairs at ahead[k] - from and the frame after, k = 0 .. count - 1, with the cursor at
// stream frame `from` and the frames up to the last pair laps of the loop as `view` shows.
void read_pairs_in_laps(SampledInstrNode* s, const LapView& view, const int32_t* ahead,
                        int16_t* pairs, int32_t count, int32_t from) {
  // The frames are looked up in the lap; then one pass over all of them sets the state.
  // The gaps between the frames a resampler reads take one or two values, so each keeps
  // its remainder in the lap; a short lap is laid out once, with its first frame repeated
  // after its last, so that a pair is two neighbouring entries.
  int16_t short_lap[SHORT_LAP_FRAMES + 1];
  const bool laid_out = view.period <= SHORT_LAP_FRAMES;
  if (laid_out) {
    for (int32_t k = 0; k < view.period; ++k) short_lap[k] = view.frame(k);
    short_lap[view.period] = short_lap[0];
  }
  int32_t lap_frame = view.phase;
  int32_t at = from;
  int32_t gaps[2] = {-1, -1};
  int32_t gaps_in_lap[2] = {0, 0};
  for (int32_t k = 0; k < count; ++k) {
    const int32_t gap = ahead[k] - at;
    int32_t gap_in_lap = 0;
    if (gap == gaps[0]) {
      gap_in_lap = gaps_in_lap[0];
    } else if (gap == gaps[1]) {
      gap_in_lap = gaps_in_lap[1];
    } else {
      gap_in_lap = gap % view.period;
      gaps[1] = gaps[0];
      gaps_in_lap[1] = gaps_in_lap[0];
      gaps[0] = gap;
      gaps_in_lap[0] = gap_in_lap;
    }
    lap_frame += gap_in_lap;
    if (lap_frame >= view.period) lap_frame -= view.period;
    if (laid_out) {
      pairs[2 * k] = short_lap[lap_frame];
      pairs[2 * k + 1] = short_lap[lap_frame + 1];
    } else {
      const int32_t next = lap_frame + 1 == view.period ? 0 : lap_frame + 1;
      pairs[2 * k] = view.frame(lap_frame);
      pairs[2 * k + 1] = view.frame(next);
    }
    at = ahead[k];
  }
  play(s, nullptr, ahead[count - 1] + 2 - from);
}

}  // namespace

void dsp_sampled_instr_read_pairs(DspNode* node, const int32_t* ahead, int16_t* pairs,
                                  int32_t count) {
  SampledInstrNode* s = as_sampled(node);
  int32_t at = 0;
  for (int32_t k = 0; k < count; ++k) {
    // Once the cursor has entered the loop for good (a note starts before its loop), the rest
    // are looked up in laps.
    LapView view{};
    if (lap_view(s, ahead[count - 1] + 2 - at, &view)) {
      read_pairs_in_laps(s, view, ahead + k, pairs + 2 * k, count - k, at);
      return;
    }
    if (ahead[k] > at) play(s, nullptr, ahead[k] - at);
    play(s, pairs + 2 * k, 2);
    at = ahead[k] + 2;
  }
}

void dsp_sampled_instr_copy(const DspNode* node, SampledInstrNode* copy) {
  const auto* s = reinterpret_cast<const SampledInstrNode*>(node);
  *copy = *s;
  copy->node.succ = nullptr;
  copy->node.pred = nullptr;
  // The loop pointers point into the record itself.
  copy->first_loop = s->first_loop != nullptr ? &copy->loops[s->first_loop - s->loops] : nullptr;
  copy->second_loop = s->second_loop != nullptr ? &copy->loops[s->second_loop - s->loops] : nullptr;
}

DspNode* dsp_sampled_instr_new(const int16_t* data, int32_t loop_start, int32_t loop_length,
                               int32_t length, int32_t loop_type) {
  auto* s = kv3::alloc_array<SampledInstrNode>(1);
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
