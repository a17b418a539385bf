// Row processing and note triggering: the cells of a row build instrument chains, set pitches
// and portamento targets, release envelopes and hand their effects on; the countdowns of the
// row start, restart and cut the notes tick by tick.
#include <cstddef>

#include "engine/pattern_rows.h"
#include "engine/player_internal.h"

namespace kv3 {

namespace {

constexpr uint8_t LAST_NOTE = 11;            // notes above B with an octave are key-offs
constexpr int32_t PITCH_UNITS_PER_NOTE = 8;  // eighths of a semitone

// The envelope an instrument's link names, or KV3_NONE when there is none or it is switched
// off: an envelope whose on flag is clear must not shape the sound.
uint16_t envelope_in_use(const KV3Envelope* envelopes, uint16_t index) {
  if (index == KV3_NONE || envelopes[index].on == 0) return KV3_NONE;
  return index;
}

// Copies an envelope's barriers into a state and restarts it from its first point.
void restart_envelope(EnvelopeState* state, const KV3Envelope* envelopes, uint16_t index) {
  state->countdown = 0;
  state->point = 0;
  if (index == KV3_NONE) return;
  state->sustain_a = envelopes[index].sustain_a;
  state->sustain_b = envelopes[index].sustain_b;
  state->loop_end = envelopes[index].loop_end;
}

// Clears the barrier the envelope would meet first: the smallest of the three point indices,
// the loop end before sustain A and sustain A before sustain B on equal indices.
void release_barrier(EnvelopeState* state) {
  if (state->loop_end > state->sustain_a) {
    if (state->sustain_b < state->sustain_a) {
      state->sustain_b = KV3_NONE;
    } else {
      state->sustain_a = KV3_NONE;
    }
  } else if (state->sustain_b >= state->loop_end) {
    state->loop_end = KV3_NONE;
  } else {
    state->sustain_b = KV3_NONE;
  }
}

bool has_tone_portamento(const KV3Cell& cell) {
  return cell.effect1 == 3 || cell.effect1 == 5 || cell.effect2 == 3 || cell.effect2 == 5;
}

// Effect 0 with a nonzero parameter is an arpeggio; an empty column does nothing.
void apply_column(KV3Engine* engine, KV3Channel* channel, uint8_t effect, uint8_t param) {
  if (effect != 0 || param != 0) apply_effect(engine, channel, effect, param);
}

// Counts a countdown down by one tick, wrapping as a 32-bit word would after 2^31 ticks.
int32_t count_down(int32_t countdown) {
  return static_cast<int32_t>(static_cast<uint32_t>(countdown) - 1u);
}

}  // namespace

void process_row(KV3Engine* engine) {
  const KV3Module* module = engine->module;
  KV3RowCursor cells(kv3::pattern_row(module->patterns[engine->pattern], static_cast<uint32_t>(engine->row)));
  for (uint16_t c = 0; c < module->num_channels; ++c) {
    KV3Channel* channel = &engine->channels[c];
    const KV3Cell& cell = cells.cell(c);

    channel->cut_countdown = KV3_COUNTDOWN_NONE;
    channel->trigger_countdown = KV3_COUNTDOWN_NONE;
    channel->retrig_interval = 0;
    channel->backwards = 0;
    channel->sample_offset = 0;

    const bool portamento = has_tone_portamento(cell);
    if (cell.instrument != 0 && cell.octave != 0 && !portamento) {
      start_note(engine, channel, cell.instrument);
    }

    if (cell.octave != 0) {
      if (cell.note > LAST_NOTE) {
        key_off(channel);
      } else {
        const int16_t pitch =
            static_cast<int16_t>((cell.octave * 12 + cell.note) * PITCH_UNITS_PER_NOTE);
        if (portamento) {
          channel->porta_target = pitch;
        } else {
          // Not clamped here: the slide stage of the next tick does that.
          channel->pitch = pitch * engine->speed;
          channel->trigger_countdown = 0;
        }
      }
    }

    if (cell.instrument != 0) apply_instrument_defaults(engine, channel);

    apply_column(engine, channel, cell.effect1, cell.param1);
    apply_column(engine, channel, cell.effect2, cell.param2);
  }
  advance_row(engine);
}

int32_t start_note(KV3Engine* engine, KV3Channel* channel, int32_t number) {
  dsp_list_dispose_all(&channel->instr_chain);
  channel->instrument = 0;
  channel->active = 0;

  const KV3Module* module = engine->module;
  if (number > module->num_instruments) return 0;
  const KV3Instrument* instrument = module->instruments[number - 1];
  // Kept even when the checks below fail.
  channel->venv = envelope_in_use(module->volume_envelopes, instrument->volume_envelope);
  channel->penv = envelope_in_use(module->panning_envelopes, instrument->panning_envelope);

  if (instrument->type != 1) return 0;
  const KV3Sample* sample = module->samples[instrument->sample_index];
  if (sample->data == nullptr || sample->length == 0) return 0;

  const int32_t loop_type = instrument->flags & 3;
  DspNode* source =
      loop_type != 0
          ? dsp_sampled_instr_new(sample->data, static_cast<int32_t>(instrument->loop_start),
                                  static_cast<int32_t>(instrument->loop_length), sample->length,
                                  loop_type)
          : dsp_sampled_instr_new(sample->data, 0, 0, sample->length, 0);
  DspNode* resampler = dsp_resampler20_new_with(engine->kernels);
  DspNode* panoramizer = dsp_panoramizer_new(engine->pan_table);

  if (source != nullptr && resampler != nullptr && panoramizer != nullptr) {
    dsp_list_add_tail(&channel->instr_chain, source);
    dsp_list_add_tail(&channel->instr_chain, resampler);
    dsp_list_add_tail(&channel->instr_chain, panoramizer);
    channel->instrument = number;
    return 1;
  }
  if (source != nullptr) source->dispose(source);
  if (resampler != nullptr) resampler->dispose(resampler);
  if (panoramizer != nullptr) panoramizer->dispose(panoramizer);
  return 0;
}

void trigger_note(const KV3Module* module, KV3Channel* channel) {
  channel->venv_value = static_cast<int16_t>(KV3_GAIN_UNITY);
  channel->penv_value = 0;
  restart_envelope(&channel->venv_state, module->volume_envelopes, channel->venv);
  restart_envelope(&channel->penv_state, module->panning_envelopes, channel->penv);

  // One reset on the panoramizer travels back through the whole chain.
  DspNode* last = dsp_list_last(&channel->instr_chain);
  last->reset(last);

  // The direction goes first, so the position is read in the new direction.
  const DspTag tags[3] = {{DSPTAG_BACKWARDS, channel->backwards != 0 ? 1 : 0},
                          {DSPTAG_POSITION, channel->sample_offset},
                          {DSPTAG_DONE, 0}};
  dsp_list_set_attrs(&channel->instr_chain, tags);

  channel->active = 1;
  channel->vib_pos = 0;
  channel->sample_offset = 0;
}

void run_countdowns(KV3Engine* engine) {
  const KV3Module* module = engine->module;
  for (uint16_t c = 0; c < module->num_channels; ++c) {
    KV3Channel* channel = &engine->channels[c];
    if (channel->instrument == 0) continue;
    if (channel->trigger_countdown == 0) {
      trigger_note(module, channel);
      channel->trigger_countdown = channel->retrig_interval;
    }
    channel->trigger_countdown = count_down(channel->trigger_countdown);
    const int32_t cut = channel->cut_countdown;
    channel->cut_countdown = count_down(cut);
    if (cut <= 0) channel->volume = 0;
  }
}

void apply_instrument_defaults(KV3Engine* engine, KV3Channel* channel) {
  // The instrument of the chain that plays, not the number in the cell.
  if (channel->instrument == 0) return;
  const KV3Instrument* instrument = engine->module->instruments[channel->instrument - 1];
  // Not clamped here: the slide stage of the next tick does that.
  channel->volume = static_cast<int32_t>(instrument->volume) * engine->speed;
  channel->pan = static_cast<int32_t>(instrument->panning) * engine->speed;
  channel->venv_state.countdown = 0;
  channel->venv_state.point = 0;
  channel->penv_state.countdown = 0;
  channel->penv_state.point = 0;
}

void key_off(KV3Channel* channel) {
  if (channel->venv == KV3_NONE) {
    // Without volume envelope the note stops at once and the panning envelope is detached.
    channel->penv = KV3_NONE;
    channel->active = 0;
    return;
  }
  release_barrier(&channel->venv_state);
  if (channel->penv != KV3_NONE) release_barrier(&channel->penv_state);
}

}  // namespace kv3
