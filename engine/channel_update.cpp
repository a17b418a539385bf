// Pitch, volume and panning per tick: every channel's pitch with arpeggio and vibrato becomes a
// resampler step, its volume, envelopes and panning become the mixer's two gains, and its
// panning becomes the panoramizer's pan tag.
#include "engine/player_internal.h"
#include "engine/tables.h"

namespace kv3 {

namespace {

constexpr int32_t PITCH_OCTAVE_1 = 96;    // pitch units of C of octave 1, where the split starts
constexpr uint32_t OCTAVE_SHIFT_BASE = 19;  // 16 for one table's scale, 3 for octaves 1..4
constexpr int32_t PAN_TAG_LIMIT = 128;    // the panoramizer's table covers pans -128..128

// Left and right gains (14-bit) of one channel. Products are formed in 64 bits so that any
// instrument volume or panning the loader accepts stays defined; the results are stored as
// the 16-bit gains, wrapping as that store does.
void compute_gains(KV3Channel* channel, int32_t speed, int16_t global_volume) {
  const int32_t pan14 = static_cast<int32_t>(static_cast<int64_t>(channel->pan) * 128 / speed);
  const int32_t vol14 = static_cast<int32_t>(static_cast<int64_t>(channel->volume) * 256 / speed);
  const int64_t pan_magnitude = pan14 < 0 ? -static_cast<int64_t>(pan14) : pan14;
  // Room to the nearer hard side: the panning envelope moves the pan by up to this much.
  const int16_t room = static_cast<int16_t>(KV3_GAIN_UNITY - pan_magnitude);
  const int64_t pan_out = pan14 + ((static_cast<int64_t>(room) * channel->penv_value) >> 14);
  const int64_t gain =
      (((static_cast<int64_t>(vol14) * channel->venv_value) >> 14) * global_volume) >> 6;
  // Linear law that only attenuates the far side.
  const int64_t left = pan_out > 0 ? (gain * (KV3_GAIN_UNITY - pan_out)) >> 14 : gain;
  const int64_t right = pan_out < 0 ? (gain * (KV3_GAIN_UNITY + pan_out)) >> 14 : gain;
  channel->left_gain = static_cast<int16_t>(left);
  channel->right_gain = static_cast<int16_t>(right);
}

}  // namespace

uint32_t pitch_to_step(const KV3Engine* engine, uint32_t base_rate, uint16_t pitch) {
  const int32_t speed = engine->speed;
  const int32_t units = pitch / speed;             // 1/96 octave
  const int32_t fraction = pitch - units * speed;  // 1/speed of a unit
  const uint32_t fine = speed_fine_tables[speed][fraction];
  // Octave split above C of octave 1. Below it the 16-bit difference wraps to hundreds of
  // octaves, the shift count would be negative, and the step is 0.
  const uint16_t above = static_cast<uint16_t>(units - PITCH_OCTAVE_1);
  const uint32_t octaves = above / OCTAVE_STEPS;
  const uint32_t within = above % OCTAVE_STEPS;
  if (octaves > OCTAVE_SHIFT_BASE) return 0;
  // base_rate x octave factor x fine factor stays below 2^51 for every accepted base_rate.
  const uint64_t product = static_cast<uint64_t>(base_rate) * octave_table[within] * fine;
  return static_cast<uint32_t>((product >> (OCTAVE_SHIFT_BASE - octaves)) / engine->mix_rate);
}

void update_channels(KV3Engine* engine) {
  const KV3Module* module = engine->module;
  const int32_t speed = engine->speed;
  DspTag step_tags[2] = {{DSPTAG_STEP, 0}, {DSPTAG_DONE, 0}};
  DspTag pan_tags[2] = {{DSPTAG_PAN, 0}, {DSPTAG_DONE, 0}};
  for (uint16_t c = 0; c < module->num_channels; ++c) {
    KV3Channel* channel = &engine->channels[c];

    // The phase is read before it advances, so a trigger's first tick uses phase 0.
    const int32_t vibrato = (vibrato_sine[channel->vib_pos] * channel->vib_depth) >> 8;
    channel->vib_pos = static_cast<int16_t>((channel->vib_pos + channel->vib_speed) & 63);
    const uint16_t pitch =
        static_cast<uint16_t>(channel->pitch + channel->arp[engine->arp_tick] + vibrato);

    const bool has_chain = channel->instrument != 0;
    if (has_chain) {
      const KV3Instrument* instrument = module->instruments[channel->instrument - 1];
      if (instrument->type == 1) {
        const uint32_t step = pitch_to_step(engine, instrument->base_rate, pitch);
        step_tags[0].param = static_cast<int32_t>(step);
        dsp_list_set_attrs(&channel->instr_chain, step_tags);
      }
    }

    compute_gains(channel, speed, engine->global_volume);

    if (has_chain) {
      // The pan of a row start is not clamped yet (an instrument's panning is stored as read);
      // the tag stays within the panoramizer's table.
      int32_t pan = channel->pan / speed;
      if (pan > PAN_TAG_LIMIT) pan = PAN_TAG_LIMIT;
      if (pan < -PAN_TAG_LIMIT) pan = -PAN_TAG_LIMIT;
      pan_tags[0].param = pan;
      dsp_list_set_attrs(&channel->instr_chain, pan_tags);
    }
  }
}

}  // namespace kv3
