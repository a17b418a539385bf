// The stages of a tick, shared between the player's files. Not part of the public API.
#pragma once

#include <cstdint>

#include "engine/player.h"

namespace kv3 {

// Tick scheduler: one run per tick, in its fixed order. 1 when it found the song stopped at
// this tick's row boundary, else 0.
int32_t run_tick(KV3Engine* engine);

// Row advance after a processed row: next row, or the next order entry (wrapping and setting
// song_end after the last one). Called at the end of process_row.
void advance_row(KV3Engine* engine);

// Row processing and note triggering.
void process_row(KV3Engine* engine);
int32_t start_note(KV3Engine* engine, KV3Channel* channel, int32_t number);
void trigger_note(const KV3Module* module, KV3Channel* channel);
void run_countdowns(KV3Engine* engine);
void apply_instrument_defaults(KV3Engine* engine, KV3Channel* channel);
void key_off(KV3Channel* channel);

// Effect commands, dispatched on tick 0 of a processed row.
void apply_effect(KV3Engine* engine, KV3Channel* channel, uint8_t effect, uint8_t param);
void apply_volume_slide(KV3Engine* engine, KV3Channel* channel, uint8_t param);

// Envelopes, one step per tick.
void step_envelopes(KV3Engine* engine);

// Pitch, volume and panning per tick: steps and pan tags into the chains, gains for the mixer.
void update_channels(KV3Engine* engine);
uint32_t pitch_to_step(const KV3Engine* engine, uint32_t base_rate, uint16_t pitch);

// Echo management.
int32_t channel_echo_kind(KV3Channel* channel);  // kind of the chain's echo, 0 when none
void echo_add(KV3Engine* engine, KV3Channel* channel, int32_t kind);
void echo_remove(KV3Engine* engine, KV3Channel* channel, int32_t kind);
void echo_add_all(KV3Engine* engine);
void echo_remove_all(KV3Engine* engine);
// Sends the channel's four parameters: to its own kind 2 echo, or else as the shared
// parameters, which every kind 1 channel takes as it catches up.
void echo_push_params(KV3Engine* engine, KV3Channel* channel);
// Gives the channel the shared parameters of the commands it has missed, if it has a kind 1
// echo; due before its echo fields are read or written and before its echo kind changes.
void echo_catch_up(KV3Engine* engine, KV3Channel* channel);
// Every channel caught up: after the echo commands of a row, before any frame is rendered.
void echo_catch_up_all(KV3Engine* engine);

}  // namespace kv3
