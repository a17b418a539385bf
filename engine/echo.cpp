// Echo management: which channels carry an echo node, of which kind, and which parameters
// reach it. Only echo_add and echo_remove change a channel's effect chain after the engine is
// made, so the channel keeps the kind its chain holds beside it, and a row that switches
// every channel's echo in every cell walks no chains.
// Kind 1 echoes share one set of parameters across the engine; a kind 2 echo hears only the
// commands of its own channel. A shared command is not copied into every kind 1 channel at
// once: it is kept in the engine and numbered, and each kind 1 channel takes the latest one
// before its fields are read or its kind changes, or at the end of the row at the latest, so
// a row of commands costs the same whatever the number of channels.
#include "engine/dsp/fast_paths.h"
#include "engine/player_internal.h"

namespace kv3 {

int32_t channel_echo_kind(KV3Channel* channel) { return channel->echo_kind; }

void echo_add(KV3Engine* engine, KV3Channel* channel, int32_t kind) {
  echo_catch_up(engine, channel);
  if (channel_echo_kind(channel) > 0) return;
  // The new node keeps its construction values; the channel's fields are not sent. A node
  // that the channel's last echo_remove kept is made new again: rows that switch echoes on
  // and off in every cell then cost no allocation.
  DspNode* echo = channel->spare_echo;
  channel->spare_echo = nullptr;
  if (echo != nullptr) {
    dsp_echo_renew(echo, kind);
  } else {
    echo = dsp_echo_new_with(engine->mix_rate, kind, engine->kernels);
  }
  if (echo == nullptr) return;
  dsp_list_add_tail(&channel->fx_chain, echo);
  channel->echo_kind = kind;
}

void echo_remove(KV3Engine* engine, KV3Channel* channel, int32_t kind) {
  echo_catch_up(engine, channel);
  if (channel_echo_kind(channel) != kind) return;
  DspList* chain = &channel->fx_chain;
  for (DspNode* node = dsp_list_first(chain); node->succ != nullptr; node = node->succ) {
    if (node->node_type == DSPTYPE_ECHO) {
      dsp_list_remove(node);
      // The chain had the channel's one echo node, so there is no spare yet.
      channel->spare_echo = node;
      channel->echo_kind = 0;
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

namespace {

// The four parameters as one list; always all four, so the echo node never counts a missing
// weight as 0.
void send_params(KV3Channel* channel) {
  const DspTag tags[] = {
      {DSPTAG_ECHOFEEDBACK, channel->echo_feedback},
      {DSPTAG_ECHOMIX, channel->echo_mix},
      {DSPTAG_ECHOCROSS, channel->echo_cross},
      {DSPTAG_ECHODELAY, channel->echo_delay},
      {DSPTAG_DONE, 0},
  };
  dsp_list_set_attrs(&channel->fx_chain, tags);
}

}  // namespace

void echo_catch_up(KV3Engine* engine, KV3Channel* channel) {
  if (channel->echo_command_seen == engine->echo_command_count) return;
  channel->echo_command_seen = engine->echo_command_count;
  // The kind has not changed since the commands it missed: each change catches up first.
  if (channel_echo_kind(channel) != 1) return;
  channel->echo_delay = engine->echo_shared_delay;
  channel->echo_feedback = engine->echo_shared_feedback;
  channel->echo_mix = engine->echo_shared_mix;
  channel->echo_cross = engine->echo_shared_cross;
  send_params(channel);
}

void echo_catch_up_all(KV3Engine* engine) {
  if (engine->echo_caught_up == engine->echo_command_count) return;
  for (int c = 0; c < engine->module->num_channels; ++c) {
    echo_catch_up(engine, &engine->channels[c]);
  }
  engine->echo_caught_up = engine->echo_command_count;
}

void echo_push_params(KV3Engine* engine, KV3Channel* channel) {
  echo_catch_up(engine, channel);
  if (channel_echo_kind(channel) == 2) {
    send_params(channel);
    return;
  }
  // A channel with a kind 1 echo or none sets the shared parameters of every kind 1 echo,
  // its own included, as each catches up.
  engine->echo_shared_delay = channel->echo_delay;
  engine->echo_shared_feedback = channel->echo_feedback;
  engine->echo_shared_mix = channel->echo_mix;
  engine->echo_shared_cross = channel->echo_cross;
  engine->echo_command_count += 1;
}

}  // namespace kv3
