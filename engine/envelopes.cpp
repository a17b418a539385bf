// Envelopes: one step per tick of every active channel's volume and panning envelope, with
// sustain points, loops and linear sections between points.
#include "engine/player_internal.h"

namespace kv3 {

namespace {

constexpr int32_t VOLUME_FACTOR = 256;   // volume point 0..64 -> 0..0x4000
constexpr int32_t PANNING_FACTOR = 128;  // panning point -128..128 -> -0x4000..0x4000
constexpr int MAX_EMPTY_SECTIONS = 64;   // sections of no length skipped in one step at most

// One tick of one envelope; returns the envelope's value for this tick.
int16_t envelope_step(const KV3Envelope& envelope, EnvelopeState& state, int32_t factor) {
  if (state.countdown == 0) {
    int skipped = 0;
    for (;;) {
      // The loop test comes first: a hold is judged on the point after the loop has turned.
      if (state.point == state.loop_end) state.point = envelope.loop_start;
      const KV3EnvelopePoint& from = envelope.points[state.point];
      state.start_value = static_cast<int16_t>(from.value * factor);
      if (state.point == state.sustain_a || state.point == state.sustain_b ||
          state.point >= envelope.last_point) {
        return state.start_value;  // held: countdown stays 0, the same tests run next tick
      }
      const KV3EnvelopePoint& to = envelope.points[state.point + 1];
      const int16_t length = static_cast<int16_t>(to.position - from.position);
      if (length > 0) {
        state.section_length = length;
        state.countdown = static_cast<uint16_t>(length);
        state.section_delta = to.value * factor - state.start_value;
        state.point = static_cast<uint16_t>(state.point + 1);
        break;
      }
      // Positions that do not increase leave nothing to interpolate: the section is skipped
      // and the next point's value follows at once. A loop of such sections holds after
      // MAX_EMPTY_SECTIONS skips.
      if (skipped == MAX_EMPTY_SECTIONS) return state.start_value;
      ++skipped;
      state.point = static_cast<uint16_t>(state.point + 1);
    }
  }
  const int32_t elapsed = state.section_length - state.countdown;
  const int64_t progress = static_cast<int64_t>(state.section_delta) * elapsed;
  const int64_t value = state.start_value + progress / state.section_length;
  state.countdown = static_cast<uint16_t>(state.countdown - 1);
  return static_cast<int16_t>(value);
}

}  // namespace

void step_envelopes(KV3Engine* engine) {
  const KV3Module* module = engine->module;
  for (uint16_t c = 0; c < module->num_channels; ++c) {
    KV3Channel* channel = &engine->channels[c];
    if (channel->active == 0) continue;  // a silent channel keeps its state and its outputs
    if (channel->venv != KV3_NONE) {
      channel->venv_value = envelope_step(module->volume_envelopes[channel->venv],
                                          channel->venv_state, VOLUME_FACTOR);
    }
    if (channel->penv != KV3_NONE) {
      channel->penv_value = envelope_step(module->panning_envelopes[channel->penv],
                                          channel->penv_state, PANNING_FACTOR);
    }
  }
}

}  // namespace kv3
