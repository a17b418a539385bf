// Echo management: which channels carry an echo node, of which kind, and which parameters
// reach it. The kind is always read from the channel's effect chain.
#include "engine/player_internal.h"

int32_t channel_echo_kind(KV3Channel* channel) {
  int32_t kind = 0;
  if (dsp_list_get_attr(&channel->fx_chain, DSPTAG_ECHOKIND, &kind) == 0) return 0;
  return kind;
}

void echo_add(KV3Engine* engine, KV3Channel* channel, int32_t kind) {
  if (channel_echo_kind(channel) > 0) return;
  DspNode* echo = dsp_echo_new(engine->mix_rate, kind);
  if (echo == nullptr) return;
  dsp_list_add_tail(&channel->fx_chain, echo);
}

void echo_remove(KV3Engine* /*engine*/, KV3Channel* /*channel*/, int32_t /*kind*/) {}

void echo_add_all(KV3Engine* /*engine*/) {}

void echo_remove_all(KV3Engine* /*engine*/) {}

void echo_push_params(KV3Engine* /*engine*/, KV3Channel* /*channel*/) {}
