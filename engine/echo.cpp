// Echo management: which channels carry an echo node, of which kind, and which parameters
// reach it. The kind is always read from the channel's effect chain, never remembered.
// Kind 1 echoes share one set of parameters across the engine; a kind 2 echo hears only the
// commands of its own channel.
#include "engine/player_internal.h"

namespace kv3 {

int32_t channel_echo_kind(KV3Channel* channel) {
  int32_t kind = 0;
  if (dsp_list_get_attr(&channel->fx_chain, DSPTAG_ECHOKIND, &kind) == 0) return 0;
  return kind;
}

void echo_add(KV3Engine* engine, KV3Channel* channel, int32_t kind) {
  if (channel_echo_kind(channel) > 0) return;
  // The new node keeps its construction values; the channel's fields are not sent.
  DspNode* echo = dsp_echo_new(engine->mix_rate, kind);
  if (echo == nullptr) return;
  dsp_list_add_tail(&channel->fx_chain, echo);
}

void echo_remove(KV3Engine* /*engine*/, KV3Channel* channel, int32_t kind) {
  if (channel_echo_kind(channel) != kind) return;
  DspList* chain = &channel->fx_chain;
  for (DspNode* node = dsp_list_first(chain); node->succ != nullptr; node = node->succ) {
    if (node->node_type == DSPTYPE_ECHO) {
      dsp_list_remove(node);
      node->dispose(node);
      return;
    }
  }
}

void echo_add_all(KV3Engine* engine) {
  for (int c = 0; c < engine->module->num_channels; ++c) echo_add(engine, &engine->channels[c], 1);
}

void echo_remove_all(KV3Engine* engine) {
  for (int c = 0; c < engine->module->num_channels; ++c) {
    echo_remove(engine, &engine->channels[c], 1);
  }
}

void echo_push_params(KV3Engine* engine, KV3Channel* channel) {
  // Always all four parameters, so the echo node never counts a missing weight as 0.
  const DspTag tags[] = {
      {DSPTAG_ECHOFEEDBACK, channel->echo_feedback},
      {DSPTAG_ECHOMIX, channel->echo_mix},
      {DSPTAG_ECHOCROSS, channel->echo_cross},
      {DSPTAG_ECHODELAY, channel->echo_delay},
      {DSPTAG_DONE, 0},
  };
  if (channel_echo_kind(channel) == 2) {
    dsp_list_set_attrs(&channel->fx_chain, tags);
    return;
  }
  // A channel with a kind 1 echo or none sets the shared parameters of every kind 1 echo.
  for (int c = 0; c < engine->module->num_channels; ++c) {
    KV3Channel* other = &engine->channels[c];
    if (channel_echo_kind(other) != 1) continue;
    other->echo_delay = channel->echo_delay;
    other->echo_feedback = channel->echo_feedback;
    other->echo_mix = channel->echo_mix;
    other->echo_cross = channel->echo_cross;
    dsp_list_set_attrs(&other->fx_chain, tags);
  }
}

}  // namespace kv3
