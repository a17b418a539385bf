// Effect commands: apply_effect runs on tick 0 of a processed row, once per non-empty effect
// column, and writes the per-row settings (slides, arpeggio, vibrato, countdowns, position
// requests) that the slide stage, the countdowns and the per-tick update consume.
#include "engine/player_internal.h"
#include "engine/purefuncs.h"
#include "engine/song_position.h"

namespace kv3 {

namespace {

// The four channel slides are 16-bit and every addition wraps at 16 bits.
void add_to_slide(int16_t& slide, int32_t amount) {
  slide = static_cast<int16_t>(static_cast<int32_t>(slide) + amount);
}

// Memory rule: a nonzero parameter is remembered, a zero one recalls the memory.
uint8_t recall(uint8_t& memory, uint8_t param) {
  if (param != 0) memory = param;
  return memory;
}

// Tone portamento at `porta_speed` pitch units per tick towards porta_target.
void start_tone_portamento(const KV3Engine* engine, KV3Channel* channel, uint8_t porta_speed) {
  const int32_t speed = engine->speed;
  const int16_t target = static_cast<int16_t>(channel->porta_target * speed);
  if (target < channel->pitch) {
    add_to_slide(channel->porta_slide, -(speed * porta_speed));
  } else {
    add_to_slide(channel->porta_slide, speed * porta_speed);
  }
}

void set_vibrato(const KV3Engine* engine, KV3Channel* channel, uint8_t param) {
  channel->vib_speed = static_cast<int16_t>(param >> 4);
  channel->vib_depth = static_cast<int16_t>((param & 15) * engine->speed);
}

void apply_extended_effect(KV3Engine* engine, KV3Channel* channel, uint8_t param) {
  const int32_t speed = engine->speed;
  const int32_t x = param & 15;
  switch (param >> 4) {
    case 0x0:  // E0x ignored
      break;
    case 0x1:  // E1x fine portamento up
      channel->pitch += x * speed;
      if (channel->pitch > engine->pitch_max) channel->pitch = engine->pitch_max;
      break;
    case 0x2:  // E2x fine portamento down
      channel->pitch -= x * speed;
      if (channel->pitch < engine->pitch_min) channel->pitch = engine->pitch_min;
      break;
    case 0x3:  // E3x play backwards
      channel->backwards = 1;
      break;
    case 0x4:  // E4x channel off (E40 only)
      if (x == 0) channel->active = 0;
      break;
    case 0x5:  // E5x ignored
      break;
    case 0x6:  // E6x pattern loop
      kv3::position_effect(*engine, KV3_EFFECT_EXTENDED, param);
      break;
    case 0x7:  // E7x sample offset, high part
      channel->sample_offset += x * 65536;
      break;
    case 0x8:  // E8x coarse panning
      channel->pan = (x * 16 - 128) * speed;
      break;
    case 0x9:  // E9x retrigger
      channel->retrig_interval = x;
      break;
    case 0xA:  // EAx fine volume up
      channel->volume += x * speed;
      if (channel->volume > engine->volume_max) channel->volume = engine->volume_max;
      break;
    case 0xB:  // EBx fine volume down
      channel->volume -= x * speed;
      if (channel->volume < engine->volume_min) channel->volume = engine->volume_min;
      break;
    case 0xC:  // ECx note cut
      channel->cut_countdown = x;
      break;
    case 0xD:  // EDx note delay
      channel->trigger_countdown = x;
      break;
    case 0xE:  // EEx pattern delay
      kv3::position_effect(*engine, KV3_EFFECT_EXTENDED, param);
      break;
    case 0xF:  // EFx ignored
      break;
  }
}

void apply_echo_switch(KV3Engine* engine, KV3Channel* channel, uint8_t param) {
  switch (param) {
    case 0x00:  // a shared (kind 1) echo on this channel
      echo_add(engine, channel, 1);
      break;
    case 0x10:  // a shared echo on every channel
      echo_add_all(engine);
      break;
    case 0x20:  // the channel's own (kind 2) echo
      echo_add(engine, channel, 2);
      break;
    case 0x01:  // remove this channel's shared echo
      echo_remove(engine, channel, 1);
      break;
    case 0x11:  // remove the shared echoes of every channel
      echo_remove_all(engine);
      break;
    case 0x21:  // remove this channel's own echo
      echo_remove(engine, channel, 2);
      break;
    default:  // any other parameter does nothing
      break;
  }
}

}  // namespace

void apply_volume_slide(KV3Engine* engine, KV3Channel* channel, uint8_t param) {
  const int32_t speed = engine->speed;
  const int32_t hi = param >> 4;
  const int32_t lo = param & 15;
  if (hi == 0) {
    if (lo != 0) add_to_slide(channel->volume_slide, -(lo * speed));
  } else if (lo == 0) {
    add_to_slide(channel->volume_slide, hi * speed);
  } else if (lo == 15) {
    add_to_slide(channel->volume_slide, hi);  // fine up, 0xFF included
  } else if (hi == 15) {
    add_to_slide(channel->volume_slide, -lo);  // fine down
  }
}

void apply_effect(KV3Engine* engine, KV3Channel* channel, uint8_t effect, uint8_t param) {
  const int32_t speed = engine->speed;
  uint8_t p = param;
  switch (effect) {
    case 0:  // arpeggio
      channel->arp[1] = static_cast<int16_t>((p >> 4) * 8 * speed);
      channel->arp[2] = static_cast<int16_t>((p & 15) * 8 * speed);
      break;
    case 1:  // portamento up
      p = recall(channel->memories[KV3_MEMORY_PORTA_UP], p);
      add_to_slide(channel->pitch_slide, p <= 239 ? p * speed : (p & 15));
      break;
    case 2:  // portamento down
      p = recall(channel->memories[KV3_MEMORY_PORTA_DOWN], p);
      add_to_slide(channel->pitch_slide, -(p <= 239 ? p * speed : (p & 15)));
      break;
    case 3:  // tone portamento
      p = recall(channel->memories[KV3_MEMORY_TONE_PORTA], p);
      start_tone_portamento(engine, channel, p);
      break;
    case 4:  // vibrato
      p = recall(channel->memories[KV3_MEMORY_VIBRATO], p);
      set_vibrato(engine, channel, p);
      break;
    case 5:  // tone portamento + volume slide
      p = recall(channel->memories[KV3_MEMORY_TONE_PORTA_VOLUME], p);
      start_tone_portamento(engine, channel, channel->memories[KV3_MEMORY_TONE_PORTA]);
      apply_volume_slide(engine, channel, p);
      break;
    case 6:  // vibrato + volume slide
      p = recall(channel->memories[KV3_MEMORY_VIBRATO_VOLUME], p);
      set_vibrato(engine, channel, channel->memories[KV3_MEMORY_VIBRATO]);
      apply_volume_slide(engine, channel, p);
      break;
    case 7:  // ignored
      break;
    case 8:  // set panning
      channel->pan = (p - 128) * speed;
      break;
    case 9:  // sample offset
      channel->sample_offset += p * 256;
      break;
    case 10:  // volume slide
      p = recall(channel->memories[KV3_MEMORY_VOLUME_SLIDE], p);
      apply_volume_slide(engine, channel, p);
      break;
    case 11:  // position jump
      kv3::position_effect(*engine, effect, p);
      break;
    case 12:  // set volume
      if (p <= 64) channel->volume = p * speed;
      break;
    case 13:  // pattern break
      kv3::position_effect(*engine, effect, p);
      break;
    case 14:  // extended command
      apply_extended_effect(engine, channel, p);
      break;
    case 15:  // speed / tempo: read by the scheduler's scan before the row is processed
      break;
    case 16:  // set global volume
      if (p <= 64) engine->global_volume = static_cast<int16_t>(p);
      break;
    case 17: {  // global volume slide, unscaled: the amount is added on every tick
      p = recall(engine->global_volume_memory, p);
      const int32_t hi = p >> 4;
      const int32_t lo = p & 15;
      if (hi != 0 && lo == 0) {
        add_to_slide(engine->global_volume_slide, hi);
      } else if (hi == 0 && lo != 0) {
        add_to_slide(engine->global_volume_slide, -lo);
      }
      break;
    }
    case 18:  // ignored
    case 19:  // ignored
    case 20:  // ignored
    case 21:  // ignored
    case 22:  // ignored
    case 23:  // ignored
    case 24:  // ignored
      break;
    case 25: {  // panning slide
      p = recall(channel->memories[KV3_MEMORY_PANNING_SLIDE], p);
      const int32_t hi = p >> 4;
      const int32_t lo = p & 15;
      if (hi != 0 && lo == 0) {
        add_to_slide(channel->pan_slide, hi * speed);
      } else if (hi == 0 && lo != 0) {
        add_to_slide(channel->pan_slide, -(lo * speed));
      }
      break;
    }
    case 26:  // ignored
    case 27:  // ignored
    case 28:  // ignored
    case 29:  // ignored
    case 30:  // ignored
      break;
    case 31:  // echo on / off
      apply_echo_switch(engine, channel, p);
      break;
    case 32:  // echo delay
      echo_catch_up(engine, channel);
      channel->echo_delay = p;
      echo_push_params(engine, channel);
      break;
    case 33:  // echo feedback
      echo_catch_up(engine, channel);
      channel->echo_feedback = p;
      echo_push_params(engine, channel);
      break;
    case 34:  // echo mix
      echo_catch_up(engine, channel);
      channel->echo_mix = p;
      echo_push_params(engine, channel);
      break;
    case 35:  // echo cross-feed
      echo_catch_up(engine, channel);
      channel->echo_cross = p;
      echo_push_params(engine, channel);
      break;
    default:  // 36..255 ignored
      break;
  }
}

}  // namespace kv3
