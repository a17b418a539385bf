// Echo management: which channels carry an echo node, of which kind, and which parameters
// reach it. Only the functions of this file change a channel's effect chain after the engine
// is made, so the channel keeps the kind its chain holds beside it.
// Kind 1 echoes share one set of parameters across the engine; a kind 2 echo hears only the
// commands of its own channel. A shared command is not copied into every kind 1 channel at
// once: it is kept in the engine and numbered, and each kind 1 channel takes the latest one
// before its fields are read or its kind changes, or at the end of the row at the latest, so
// a row of commands costs the same whatever the number of channels. Switches of every
// channel's shared echo are kept in the same way, as a list of the row's switches that each
// channel applies in one step when it catches up, so a row with such a switch in every cell
// costs what its cells cost rather than their number times the channels.
#include "engine/dsp/fast_paths.h"
#include "engine/player_internal.h"

namespace kv3 {

int32_t channel_echo_kind(KV3Channel* channel) { return channel->echo_kind; }

namespace {

void send_params(KV3Channel* channel);

// Makes the chain's echo (taken from the spare, else new) a new one of `kind`; false when
// there is none to be had.
bool add_new_echo(KV3Engine* engine, KV3Channel* channel, int32_t kind) {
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
  if (echo == nullptr) return false;
  dsp_list_add_tail(&channel->fx_chain, echo);
  channel->echo_kind = kind;
  return true;
}

// Takes the chain's echo node out and keeps it as the spare.
void remove_echo(KV3Channel* channel) {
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

// The channel's echo fields set to the shared parameters that `entry` kept.
void take_shared(KV3Channel* channel, const KV3EchoSwitch& entry) {
  channel->echo_delay = entry.delay;
  channel->echo_feedback = entry.feedback;
  channel->echo_mix = entry.mix;
  channel->echo_cross = entry.cross;
}

// Applies the switches of every channel's echo that the channel has not met yet, leaving it
// as meeting them one by one would: each switch catches the channel up with the shared
// commands before it (a channel with a shared echo takes the shared parameters, and sends
// them to its node, when a command came since it last caught up), then adds a new shared
// echo to a channel without echo or removes a shared echo. Between the switches of a row
// nothing renders, so only the end state counts: the last switch decides the kind, the last
// parameters taken decide the fields, and the node holds its construction values when it was
// made new after the last parameters it was sent.
void apply_switches(KV3Engine* engine, KV3Channel* channel) {
  const uint32_t first = channel->switches_seen;
  const uint32_t count = engine->echo_switch_count;
  if (first == count) return;
  channel->switches_seen = count;
  const KV3EchoSwitch* switches = engine->echo_switches;
  const KV3EchoSwitch& last = switches[count - 1];
  const int32_t kind = channel->echo_kind;
  if (kind == 2) {
    // Switches leave an own echo alone; their catching up only marks the commands seen.
    channel->echo_command_seen = last.command;
    return;
  }
  // The first switch the channel meets is judged by its own state, the later ones by the
  // switch before them.
  const auto at_first = static_cast<int32_t>(first);
  int32_t last_take = last.last_take > at_first ? last.last_take : -1;
  int32_t last_renew = last.last_renew > at_first ? last.last_renew : -1;
  if (last_take < 0 && kind == 1 && channel->echo_command_seen != switches[first].command) {
    last_take = at_first;
  }
  if (last_renew < 0 && kind == 0 && switches[first].add != 0) last_renew = at_first;
  if (last_take >= 0) take_shared(channel, switches[last_take]);
  channel->echo_command_seen = last.command;
  if (last.add == 0) {
    if (kind == 1) remove_echo(channel);
    return;
  }
  if (last_renew >= 0) {
    // Taken out and added again: the same node, at the end of the chain, made new.
    if (kind == 1) remove_echo(channel);
    if (!add_new_echo(engine, channel, 1)) return;
  }
  // Parameters taken after the node was last made new reached it too (a take comes before
  // the renewal of the same switch).
  if (last_take > last_renew) send_params(channel);
}

// Notes a switch of every channel's shared echo.
void note_switch(KV3Engine* engine, int32_t add) {
  const int num_channels = engine->module->num_channels;
  if (engine->echo_switch_count == engine->echo_switch_capacity) {
    // More than the cells of a row hold: the channels apply what there is first.
    for (int c = 0; c < num_channels; ++c) {
      apply_switches(engine, &engine->channels[c]);
      engine->channels[c].switches_seen = 0;
    }
    engine->echo_switch_count = 0;
  }
  const uint32_t index = engine->echo_switch_count;
  KV3EchoSwitch& entry = engine->echo_switches[index];
  entry.add = add;
  entry.command = engine->echo_command_count;
  entry.delay = engine->echo_shared_delay;
  entry.feedback = engine->echo_shared_feedback;
  entry.mix = engine->echo_shared_mix;
  entry.cross = engine->echo_shared_cross;
  entry.last_take = -1;
  entry.last_renew = -1;
  if (index > 0) {
    const KV3EchoSwitch& before = engine->echo_switches[index - 1];
    const bool take = before.add != 0 && before.command != entry.command;
    const bool renew = before.add == 0 && add != 0;
    entry.last_take = take ? static_cast<int32_t>(index) : before.last_take;
    entry.last_renew = renew ? static_cast<int32_t>(index) : before.last_renew;
  }
  engine->echo_switch_count = index + 1;
}

}  // namespace

void echo_add(KV3Engine* engine, KV3Channel* channel, int32_t kind) {
  echo_catch_up(engine, channel);
  if (channel_echo_kind(channel) > 0) return;
  add_new_echo(engine, channel, kind);
}

void echo_remove(KV3Engine* engine, KV3Channel* channel, int32_t kind) {
  echo_catch_up(engine, channel);
  if (channel_echo_kind(channel) != kind) return;
  remove_echo(channel);
}

void echo_add_all(KV3Engine* engine) { note_switch(engine, 1); }

void echo_remove_all(KV3Engine* engine) { note_switch(engine, 0); }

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
  apply_switches(engine, channel);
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
  if (engine->echo_switch_count != 0) {
    for (int c = 0; c < engine->module->num_channels; ++c) {
      KV3Channel* channel = &engine->channels[c];
      apply_switches(engine, channel);
      channel->switches_seen = 0;
    }
    engine->echo_switch_count = 0;
  }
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
