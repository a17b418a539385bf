// Engine lifecycle, master gain, the mixing loop and the tick scheduler. Row processing,
// effects, per-tick pitch and gains, envelopes and echo management live in their own files;
// the scheduler here runs them in its fixed order once per tick.
#include <cstddef>
#include <cstring>

#include "engine/alloc.h"
#include "engine/dsp/fast_paths.h"
#include "engine/player_internal.h"
#include "engine/purefuncs.h"
#include "engine/song_position.h"

using namespace kv3;

namespace {

constexpr int16_t FULL_GLOBAL_VOLUME = 64;    // global volume range 0..64
constexpr int16_t START_PORTA_TARGET = 576;   // tone-portamento target before any note
constexpr int32_t SEPARATION_UNCHANGED = 100; // percent

// Releases what KV3_NewEngine built: the nodes of the first `channels_ready` channels (whose
// lists are initialised), then channels, scratch, accum and the record. Accepts null tables.
void release_engine(KV3Engine* engine, uint32_t channels_ready) {
  if (engine->channels != nullptr) {
    for (uint32_t index = 0; index < channels_ready; ++index) {
      KV3Channel* channel = &engine->channels[index];
      dsp_list_dispose_all(&channel->fx_chain);
      dsp_list_dispose_all(&channel->instr_chain);
      if (channel->spare_echo != nullptr) channel->spare_echo->dispose(channel->spare_echo);
    }
  }
  kv3::free(engine->channels);
  kv3::free(engine->echo_switches);
  kv3::free(engine->scratch);
  kv3::free(engine->accum);
  kv3::free(engine);
}

void set_start_values(KV3Engine* engine) {
  kv3::start_song(*engine, 0);
  engine->tick_left = 0;
  engine->global_volume = FULL_GLOBAL_VOLUME;
  engine->global_volume_slide = 0;
  engine->global_volume_memory = 0;
  const ClampLimits limits = clamp_limits_for_speed(KV3_START_SPEED);
  engine->volume_min = limits.volume_min;
  engine->volume_max = limits.volume_max;
  engine->pan_min = limits.pan_min;
  engine->pan_max = limits.pan_max;
  engine->pitch_min = limits.pitch_min;
  engine->pitch_max = limits.pitch_max;
  engine->arp_tick = 0;
  engine->song_stopped = 0;
  engine->rows_started = 0;
}

// Sets up one channel of a fresh engine. False when its fetch-instrument node could not be
// created; the channel's lists are initialised either way, so it can be released.
bool set_up_channel(KV3Engine* engine, uint32_t index) {
  const KV3Module* module = engine->module;
  KV3Channel* channel = &engine->channels[index];
  channel->instrument = 0;
  channel->active = 0;
  channel->porta_target = START_PORTA_TARGET;
  channel->pitch = 0;
  channel->volume = 0;
  channel->pan = 0;
  channel->volume_slide = 0;
  channel->pan_slide = 0;
  channel->pitch_slide = 0;
  channel->porta_slide = 0;
  channel->arp[0] = 0;
  channel->arp[1] = 0;
  channel->arp[2] = 0;
  channel->vib_speed = 0;
  channel->vib_depth = 0;
  channel->vib_pos = 0;
  channel->retrig_interval = 0;
  channel->backwards = 0;
  channel->memories[KV3_MEMORY_VOLUME_SLIDE] = 0;
  channel->memories[KV3_MEMORY_PANNING_SLIDE] = 0;
  channel->trigger_countdown = KV3_COUNTDOWN_NONE;
  channel->cut_countdown = KV3_COUNTDOWN_NONE;
  dsp_list_init(&channel->instr_chain);
  dsp_list_init(&channel->fx_chain);
  DspNode* fetch = dsp_fetchinstr_new(&channel->instr_chain);
  if (fetch == nullptr) return false;
  dsp_list_add_tail(&channel->fx_chain, fetch);
  channel->echo_delay = module->echo_delay;
  channel->echo_feedback = module->echo_feedback;
  channel->echo_mix = module->echo_mix;
  channel->echo_cross = module->echo_cross;
  // A failed echo leaves the channel without one; that is not an error.
  if ((module->channel_echo[index] & 1u) != 0) echo_add(engine, channel, 1);
  return true;
}

void slide_channel(const KV3Engine* engine, KV3Channel* channel) {
  channel->volume = slide_and_clamp(channel->volume, channel->volume_slide, engine->volume_min,
                                    engine->volume_max);
  channel->pan = slide_and_clamp(channel->pan, channel->pan_slide, engine->pan_min,
                                 engine->pan_max);
  channel->pitch = porta_step(channel->pitch, channel->porta_slide,
                              channel->porta_target * engine->speed);
  channel->pitch = slide_and_clamp(channel->pitch, channel->pitch_slide, engine->pitch_min,
                                   engine->pitch_max);
}

// Per-row reset of a channel, with its scaled values taken out of the old speed.
void reset_channel_row(KV3Channel* channel, int32_t speed) {
  channel->volume_slide = 0;
  channel->pan_slide = 0;
  channel->pitch_slide = 0;
  channel->porta_slide = 0;
  channel->volume = rescale_by_speed(channel->volume, speed, 1);
  channel->pan = rescale_by_speed(channel->pan, speed, 1);
  channel->pitch = rescale_by_speed(channel->pitch, speed, 1);
  channel->vib_depth = 0;
  channel->arp[1] = 0;
  channel->arp[2] = 0;
  channel->vib_speed = 0;
}

void scale_channel(KV3Channel* channel, int32_t speed) {
  channel->volume = rescale_by_speed(channel->volume, 1, speed);
  channel->pan = rescale_by_speed(channel->pan, 1, speed);
  channel->pitch = rescale_by_speed(channel->pitch, 1, speed);
}

void set_clamp_limits(KV3Engine* engine) {
  const ClampLimits limits = clamp_limits_for_speed(engine->speed);
  engine->volume_min = limits.volume_min;
  engine->volume_max = limits.volume_max;
  engine->pan_min = limits.pan_min;
  engine->pan_max = limits.pan_max;
  engine->pitch_min = limits.pitch_min;
  engine->pitch_max = limits.pitch_max;
}

constexpr int32_t DRY_BLOCK_FRAMES = 1024;  // a channel with an echo: dry frames per pass
constexpr int32_t PEAK_LIMIT = 32767;       // a channel's peak, full scale

// The extremes of the channel's values after its gains, from those of its frames: a product
// with a gain and an arithmetic shift keep or reverse the order of the values.
void note_extremes(KV3Channel* channel, const FrameExtremes& seen) {
  const int32_t values[4] = {
      (seen.high.left * channel->left_gain) >> 14, (seen.low.left * channel->left_gain) >> 14,
      (seen.high.right * channel->right_gain) >> 14, (seen.low.right * channel->right_gain) >> 14};
  for (const int32_t value : values) {
    if (value > channel->mix_high) channel->mix_high = value;
    if (value < channel->mix_low) channel->mix_low = value;
  }
}

// One channel's frames of this run added into the accumulators (with gains 0 when it is
// muted). A chain of a shape the engine builds is mixed past its last node: fetch alone lets
// the panoramizer add straight into the accumulators; fetch and echo render the dry chain in
// the panoramizer's blocks and run the echo and the accumulation in one pass. The frames are
// those the last node's process gives.
int32_t mix_channel(KV3Engine* engine, KV3Channel* channel, Frame32* accum, uint32_t frames) {
  DspNode* last = dsp_list_last(&channel->fx_chain);
  DspNode* fetch = dsp_list_first(&channel->fx_chain);
  DspNode* panoramizer = dsp_list_last(&channel->instr_chain);
  const KV3Kernels* kernels = engine->kernels;
  const int16_t left_gain = channel->muted != 0 ? int16_t{0} : channel->left_gain;
  const int16_t right_gain = channel->muted != 0 ? int16_t{0} : channel->right_gain;
  FrameExtremes seen{};
  int32_t result = 1;
  if (engine->fast_paths != 0 && fetch->node_type == DSPTYPE_FETCHINSTR &&
      panoramizer->succ != nullptr && panoramizer->node_type == DSPTYPE_PANORAMIZER &&
      (last == fetch || (last->node_type == DSPTYPE_ECHO && last->pred == fetch))) {
    if (last == fetch) {
      result = dsp_panoramizer_accumulate(panoramizer, accum, static_cast<int32_t>(frames),
                                          left_gain, right_gain, kernels, &seen);
    } else {
      Frame16* dry = engine->scratch;
      for (uint32_t done = 0; done < frames;) {
        const uint32_t left = frames - done;
        const uint32_t n = left < DRY_BLOCK_FRAMES ? left : DRY_BLOCK_FRAMES;
        panoramizer->process(panoramizer, dry, static_cast<int32_t>(n));
        dsp_echo_accumulate(last, dry, accum + done, static_cast<int32_t>(n), left_gain,
                            right_gain, &seen);
        done += n;
      }
      // An echo keeps its channel sounding.
    }
  } else {
    // The frames of this call count even when the chain reports its end with them.
    result = last->process(last, engine->scratch, static_cast<int32_t>(frames));
    kernels->accumulate(accum, engine->scratch, frames, left_gain, right_gain, &seen);
  }
  note_extremes(channel, seen);
  return result;
}

// Each channel's peak from the extremes of its values in this call.
void measure_peaks(KV3Engine* engine) {
  const uint16_t num_channels = engine->module->num_channels;
  for (uint16_t index = 0; index < num_channels; ++index) {
    KV3Channel* channel = &engine->channels[index];
    const int32_t high = output_sample(channel->mix_high, engine->gain, engine->clip_limit);
    const int32_t low = output_sample(channel->mix_low, engine->gain, engine->clip_limit);
    const int32_t peak = high > -low ? high : -low;
    channel->peak = peak < PEAK_LIMIT ? peak : PEAK_LIMIT;
    channel->mix_high = 0;
    channel->mix_low = 0;
  }
}

void separate(Frame32* accum, uint32_t count, int32_t percent) {
  for (uint32_t index = 0; index < count; ++index) {
    const Frame32 frame = accum[index];
    accum[index].left = separate_side(frame.left, frame.right, percent);
    accum[index].right = separate_side(frame.right, frame.left, percent);
  }
}

}  // namespace

KV3Engine* KV3_NewEngine(const KV3Module* module, uint32_t mix_rate, uint32_t capacity) {
  return KV3_NewEngineWith(module, mix_rate, capacity, nullptr, nullptr);
}

KV3Engine* KV3_NewEngineWith(const KV3Module* module, uint32_t mix_rate, uint32_t capacity,
                             const KV3Allocator* allocator, const KV3Kernels* kernels) {
  const KV3AllocScope scope(allocator);
  if (module == nullptr || capacity == 0 || mix_rate < KV3_MIN_MIX_RATE ||
      mix_rate > KV3_MAX_MIX_RATE) {
    return nullptr;
  }
  if (kernels == nullptr) kernels_from_environment(&kernels);
  auto* engine = kv3::alloc_array<KV3Engine>(1);
  if (engine == nullptr) return nullptr;
  engine->accum = kv3::alloc_array<Frame32>(capacity, KV3BlockKind::BUFFER);
  if (engine->accum != nullptr) {
    engine->scratch = kv3::alloc_array<Frame16>(capacity, KV3BlockKind::BUFFER);
  }
  engine->echo_switch_capacity = 2 * uint32_t{module->num_channels};
  if (engine->scratch != nullptr) {
    engine->echo_switches = kv3::alloc_array<KV3EchoSwitch>(engine->echo_switch_capacity);
  }
  if (engine->echo_switches != nullptr) {
    engine->channels = kv3::alloc_array<KV3Channel>(module->num_channels);
  }
  if (engine->channels == nullptr) {
    release_engine(engine, 0);
    return nullptr;
  }

  engine->mix_rate = mix_rate;
  engine->module = module;
  engine->allocator = allocator;
  engine->kernels = kernels;
  engine->fast_paths = 1;
  engine->separation = SEPARATION_UNCHANGED;
  set_start_values(engine);
  for (uint32_t index = 0; index < module->num_channels; ++index) {
    if (!set_up_channel(engine, index)) {
      release_engine(engine, index + 1);
      return nullptr;
    }
  }
  generate_panoramizer_phase_table(engine->pan_table, mix_rate);
  KV3_SetVolume(engine, 0);
  return engine;
}

void KV3_DisposeEngine(KV3Engine* engine) {
  if (engine == nullptr) return;
  release_engine(engine, engine->module->num_channels);
}

void KV3_SetVolume(KV3Engine* engine, int32_t step) {
  const MasterGain master = master_gain(step, engine->module->num_channels);
  engine->gain = master.gain;
  engine->clip_limit = master.clip_limit;
}

void KV3_SetSeparation(KV3Engine* engine, int32_t percent) { engine->separation = percent; }

uint32_t KV3_Mix(KV3Engine* engine, uint32_t count, Frame16* out) {
  Frame32* accum = engine->accum;
  std::memset(accum, 0, sizeof(Frame32) * count);
  if (count == 0) return 0;

  // Notes and echo commands create their nodes from the engine's allocator.
  const KV3AllocScope scope(engine->allocator);
  const uint16_t num_channels = engine->module->num_channels;
  uint32_t done = 0;
  uint32_t left = count;
  KV3TickLog* log = engine->tick_log;
  if (log != nullptr) log->count = 0;
  for (;;) {
    bool stop = false;
    if (engine->tick_left == 0) {
      const int32_t tick = engine->tick;
      stop = run_tick(engine) != 0;
      if (log != nullptr && log->count < log->capacity) {
        log->marks[log->count++] = KV3TickMark{done, tick, engine->song_stopped, engine->row_state, engine->rows_started};
      }
    }
    const auto tick_left = static_cast<uint32_t>(engine->tick_left);
    const uint32_t frames = tick_left < left ? tick_left : left;
    for (uint16_t index = 0; index < num_channels; ++index) {
      KV3Channel* channel = &engine->channels[index];
      if (channel->active == 0) continue;
      channel->active = mix_channel(engine, channel, accum + done, frames);
    }
    engine->tick_left -= static_cast<int32_t>(frames);
    done += frames;
    left -= frames;
    if (stop || left == 0) break;
  }
  if (engine->separation != SEPARATION_UNCHANGED) separate(accum, count, engine->separation);
  engine->kernels->convert(out, accum, count, engine->gain, engine->clip_limit);
  measure_peaks(engine);
  return done;
}

int32_t kv3::run_tick(KV3Engine* engine) {
  const uint16_t num_channels = engine->module->num_channels;
  int32_t stopped = 0;

  for (uint16_t index = 0; index < num_channels; ++index) {
    slide_channel(engine, &engine->channels[index]);
  }
  int32_t global_volume = static_cast<int16_t>(engine->global_volume + engine->global_volume_slide);
  if (global_volume > FULL_GLOBAL_VOLUME) global_volume = FULL_GLOBAL_VOLUME;
  if (global_volume < 0) global_volume = 0;
  engine->global_volume = static_cast<int16_t>(global_volume);

  const KV3Boundary boundary = kv3::row_boundary(*engine);
  if (boundary == KV3Boundary::STOPPED) stopped = 1;
  if (boundary == KV3Boundary::ROW) {
    kv3::apply_position_changes(*engine);
    // An order list that wrapped has stopped the song here: that is no row of the song.
    if (engine->row_delay != KV3_STOPPED_ROW_DELAY) engine->rows_started += 1;
    for (uint16_t index = 0; index < num_channels; ++index) {
      reset_channel_row(&engine->channels[index], engine->speed);
    }
    engine->global_volume_slide = 0;
    engine->arp_tick = 0;
    kv3::scan_speed_tempo(*engine);
    for (uint16_t index = 0; index < num_channels; ++index) {
      scale_channel(&engine->channels[index], engine->speed);
    }
    set_clamp_limits(engine);
    process_row(engine);
    echo_catch_up_all(engine);
  }

  run_countdowns(engine);
  step_envelopes(engine);
  update_channels(engine);
  engine->arp_tick = static_cast<uint8_t>(engine->arp_tick + 1);
  if (engine->arp_tick > 2) engine->arp_tick = 0;
  engine->tick_left = kv3::end_tick(*engine);
  if (stopped != 0) engine->song_stopped = 1;
  return stopped;
}

void kv3::advance_row(KV3Engine* engine) { kv3::advance_row(*engine); }

void KV3_StartSong(KV3Engine* engine, int32_t song) { kv3::start_song(*engine, song); }

int32_t KV3_SongStopped(const KV3Engine* engine) { return engine->song_stopped; }

KV3Position KV3_GetPosition(const KV3Engine* engine) {
  KV3Position position{};
  position.order = engine->order;
  position.pattern = engine->pattern;
  position.row = engine->row;
  position.speed = engine->speed;
  position.tempo = engine->tempo;
  return position;
}
