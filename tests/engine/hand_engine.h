// An engine record filled in by hand, without KV3_NewEngine, for driving single tick stages,
// with probe nodes that stand in for instrument chains and record the tags they receive.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/module.h"
#include "engine/player.h"
#include "engine/player_internal.h"
#include "tests/support/probe_node.h"

// A module of `channels` channels with two sampled instruments (1: volume 64, centre; 2: volume
// 32, panning -64; both 22050 Hz at C-4, sample 1 of 64 frames), one song playing one 4-row
// pattern, and room for envelopes; an engine at speed 6, 44100 Hz, global volume 64, at row 0
// with every channel empty.
struct HandEngine {
  KV3Module module{};
  KV3Instrument instrument{};
  KV3Instrument instrument2{};
  KV3Instrument* instruments[2] = {&instrument, &instrument2};
  int16_t sample_data[64] = {};
  KV3Sample sample{64, sample_data};
  KV3Sample* samples[1] = {&sample};
  uint16_t orders[1] = {0};
  KV3Song song{nullptr, 1, orders};
  KV3Song* songs[1] = {&song};
  std::vector<KV3Cell> cells;            // every cell of the pattern, row-major
  std::vector<uint32_t> row_starts;      // the pattern's stored form of `cells`
  std::vector<KV3CellEntry> entries;
  KV3Pattern pattern{};
  KV3Pattern* patterns[1] = {&pattern};
  std::vector<KV3Envelope> volume_envelopes;
  std::vector<KV3Envelope> panning_envelopes;
  std::vector<KV3Channel> channels;
  std::vector<ProbeNode> probes;
  KV3Engine engine{};

  explicit HandEngine(uint16_t num_channels = 2)
      : cells(4u * num_channels), channels(num_channels), probes(num_channels) {
    for (KV3Instrument* each : instruments) {
      each->volume = 64;
      each->type = 1;
      each->volume_envelope = KV3_NONE;
      each->panning_envelope = KV3_NONE;
      each->base_rate = 22050;
    }
    instrument2.volume = 32;
    instrument2.panning = -64;
    pattern.num_rows = 4;
    module.num_instruments = 2;
    module.num_samples = 1;
    module.num_songs = 1;
    module.num_patterns = 1;
    module.num_channels = num_channels;
    module.instruments = instruments;
    module.samples = samples;
    module.songs = songs;
    module.patterns = patterns;
    store_cells();
    engine.mix_rate = 44100;
    engine.module = &module;
    engine.channels = channels.data();
    engine.speed = 6;
    engine.break_row = -1;
    engine.jump_order = -1;
    engine.loop_jump = -1;
    engine.tempo = 125;
    engine.global_volume = 64;
    for (KV3Channel& channel : channels) {
      dsp_list_init(&channel.instr_chain);
      dsp_list_init(&channel.fx_chain);
      channel.venv = KV3_NONE;
      channel.penv = KV3_NONE;
      channel.venv_value = KV3_GAIN_UNITY;
      channel.trigger_countdown = KV3_COUNTDOWN_NONE;
      channel.cut_countdown = KV3_COUNTDOWN_NONE;
    }
  }
  HandEngine(const HandEngine&) = delete;
  HandEngine& operator=(const HandEngine&) = delete;

  // Gives channel c instrument `number` with the probe as its whole chain.
  ProbeNode& attach_probe(uint16_t c, int32_t number = 1) {
    probes[c] = probe_node();
    dsp_list_add_tail(&channels[c].instr_chain, &probes[c].node);
    channels[c].instrument = number;
    return probes[c];
  }

  // Sets the cell of `row` and channel c in the pattern.
  void set_cell(uint32_t row, uint16_t c, const KV3Cell& cell) {
    cells[row * module.num_channels + c] = cell;
    store_cells();
  }

  // Gives the pattern the stored form of `cells`: every row stored, its non-empty cells.
  void store_cells() {
    row_starts.assign(1, 0);
    entries.clear();
    for (uint32_t row = 0; row < pattern.num_rows; ++row) {
      for (uint16_t c = 0; c < module.num_channels; ++c) {
        const KV3Cell& cell = cells[row * module.num_channels + c];
        if ((cell.note | cell.octave | cell.instrument | cell.effect1 | cell.param1 | cell.effect2 | cell.param2) != 0) {
          entries.push_back(KV3CellEntry{static_cast<uint8_t>(c), cell});
        }
      }
      row_starts.push_back(static_cast<uint32_t>(entries.size()));
    }
    pattern.stored_rows = pattern.num_rows;
    pattern.row_starts = row_starts.data();
    pattern.entries = entries.empty() ? nullptr : entries.data();
  }

  // Makes the envelope tables of the module refer to the vectors (call after filling them).
  void publish_envelopes() {
    module.volume_envelopes = volume_envelopes.empty() ? nullptr : volume_envelopes.data();
    module.panning_envelopes = panning_envelopes.empty() ? nullptr : panning_envelopes.data();
    module.num_volume_envelopes = static_cast<uint16_t>(volume_envelopes.size());
    module.num_panning_envelopes = static_cast<uint16_t>(panning_envelopes.size());
  }
};

// An envelope that is on, without sustain or loop, through the given (position, value) points.
inline KV3Envelope make_envelope(const std::vector<KV3EnvelopePoint>& points) {
  KV3Envelope envelope{};
  envelope.instrument = KV3_NONE;
  envelope.last_point = static_cast<uint16_t>(points.size() - 1);
  envelope.loop_start = KV3_NONE;
  envelope.loop_end = KV3_NONE;
  envelope.sustain_a = KV3_NONE;
  envelope.sustain_b = KV3_NONE;
  for (std::size_t i = 0; i < points.size(); ++i) envelope.points[i] = points[i];
  envelope.on = 1;
  return envelope;
}
