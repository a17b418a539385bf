// Fuzz target for the public C API: the input is a player plan followed by a module file.
// The module is loaded from memory and through readers (whole, in short pieces, or failing at
// a chosen call), which must agree, its metadata and the chosen song's length are read, and a
// player renders it; seeks must then deliver exactly the frames an unseeked run of the same
// player delivers. Then the settings change while a second player plays, with position and
// channel queries between the calls; the second mutes, changes its separation and switches
// songs, and must then play as a player newly made for that song with those settings. The two
// are freed in the order the plan gives.
//
// Input layout:
//   byte 0      song: low 7 bits modulo the song count; bit 7 a song past the last, which
//               must be refused
//   byte 1      rate: a table index in the low 3 bits, bits 3-7 a few Hz more
//   byte 2      request size code (request_frames below)
//   byte 3      bits 0-1 loops (-1, 0, 1, 2), bits 2-3 fade (0, 1, 250, 3000 ms),
//               bits 4-7 gain step (-32..28 in steps of 4)
//   bytes 4-7   render sizes of the unseeked run (render_frames below)
//   bytes 8-11  seeks: each byte a target as a fraction of the frames rendered (x / 255,
//               255 past the end), followed by a render of the next size; bit 0 of byte 8
//               set: kvt_player_prepare_seeks first, up to the size of byte 9 past the end
//   byte 12     reader: bits 0-5 the call (from 1) that answers -1, 0 none; bits 6-7 the most
//               a call delivers (all, 1, 7 or 4096 bytes)
//   byte 13     envelope query: bits 0-1 the kind as a plain number (2 and 3 are refused),
//               bits 2-7 the envelope
//   byte 14     bits 0-1 loops, bits 2-4 gain step, bits 5-6 fade, set on the playing player;
//               bit 7: the second player is freed first
//   byte 15     the second player's song (modulo the count) and, in bits 4-7, its render size
//   byte 16     the first player's mutes, set before the unseeked run: bits 0-6 0 none, 127
//               everything unmuted by a solo of -1, else channel (n - 1) modulo the count;
//               bit 7 a solo of that channel instead of its mute
//   byte 17     the first player's separation: 0 the default, 1-201 that value less one; above,
//               a value past KVT_SEPARATION_MAX, which must be refused
//   byte 18     the second player's song switch after its renders: bits 0-6 0 none, else song
//               (n - 1) modulo the count plus one (the count itself must be refused); bit 7
//               every channel muted first, after which a seek must give silence
//   byte 19     the second player while it plays: bits 0-3 0 none, else channel (n - 1) modulo
//               the count, muted and unmuted in turn before each render; bits 4-7 a separation
//               of 15 x n percent (210 and 225 must be refused)
//   bytes 20-   the module file
// Inputs of fewer than 20 bytes are served whole as the module with a default plan.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/c_caller.h"
#include "korvatune/korvatune.h"

namespace {

constexpr std::size_t kPlanBytes = 20;
// Frames one input may render in all, the seeks' own renders included.
constexpr long kFrameBudget = 196608;
constexpr uint8_t kDefaultPlan[kPlanBytes] = {0x00, 0x03, 0x60, 0x51, 0x60, 0x90, 0x21, 0xE3,
                                              0x00, 0x80, 0x10, 0xFF, 0x40, 0x02, 0x95, 0x31,
                                              0x02, 0x33, 0x82, 0x62};
constexpr uint32_t kRates[8] = {8000, 11025, 22050, 32000, 44100, 48000, 96000, 192000 - 32};

void require(bool holds) {
  if (!holds) std::abort();
}

// Piece sizes of one host request: the top three bits pick a class, the low five move within.
uint32_t request_frames(uint8_t code) {
  const uint32_t low = code & 31u;
  switch (code >> 5) {
    case 0: return 1 + low;              // 1..32
    case 1: return 882 - 16 + low;       // about a tick at tempo 125 and 44100 Hz
    case 2: return 4096;
    case 3: return 44100 - 16 + low;     // around the plugin's 44100-frame chunk
    case 4: return 65536 - low;
    case 5: return 100000 + low * 997;   // several chunks per piece
    case 6: return (low + 1) * 1021;
    default: return 16777216 - low;      // the largest pieces allowed
  }
}

// Render call sizes: 0, 1, small, ticks, 4096 and around 44100 frames.
long render_frames(uint8_t code) {
  const long low = code & 31;
  switch (code >> 5) {
    case 0: return 0;
    case 1: return 1 + low;
    case 2: return 881 + low;
    case 3: return 4096;
    case 4: return 44100 - 16 + low;
    case 5: return 65536 - low;
    case 6: return (low + 1) * 509;
    default: return 7 * (low + 1);
  }
}

struct MemoryReader {
  const uint8_t* data;
  std::size_t size;
  std::size_t position;
  int calls;        // read calls so far
  int fail_at;      // the call that answers -1, 0 none
  std::size_t most; // bytes a call delivers at most
};

int32_t read_memory(void* context, void* buffer, int32_t count) {
  auto* reader = static_cast<MemoryReader*>(context);
  if (++reader->calls == reader->fail_at) return -1;
  if (count <= 0) return 0;
  const std::size_t left = reader->size - reader->position;
  const std::size_t got = std::min({left, static_cast<std::size_t>(count), reader->most});
  if (got != 0) std::memcpy(buffer, reader->data + reader->position, got);
  reader->position += got;
  return static_cast<int32_t>(got);
}

constexpr std::size_t kMostPerCall[4] = {SIZE_MAX, 1, 7, 4096};

// Loads through a reader of the plan's kind; a failing call among those the load makes gives
// the read error, whatever the bytes are, and no failing call is ever taken as the end.
void check_reader_loads(const uint8_t* bytes, std::size_t size, uint8_t code, kvt_error loaded) {
  MemoryReader whole{bytes, size, 0, 0, 0, SIZE_MAX};
  const kvt_reader whole_reader{&whole, read_memory};
  kvt_module* module = nullptr;
  require(kvt_module_load_reader(&whole_reader, &module) == loaded);
  kvt_module_free(module);
  MemoryReader pieces{bytes, size, 0, 0, 0, kMostPerCall[code >> 6]};
  const kvt_reader pieces_reader{&pieces, read_memory};
  require(kvt_module_load_reader(&pieces_reader, &module) == loaded);
  kvt_module_free(module);
  const int fail_at = code & 63;
  if (fail_at == 0) return;
  MemoryReader failing{bytes, size, 0, 0, fail_at, SIZE_MAX};
  const kvt_reader failing_reader{&failing, read_memory};
  const kvt_error got = kvt_module_load_reader(&failing_reader, &module);
  require(got == (fail_at <= whole.calls ? KVT_ERROR_READ : loaded));
  require((got == KVT_OK) == (module != nullptr));
  kvt_module_free(module);
}

// Envelope kinds are plain numbers to a C caller: 0 and 1 are known, any other is refused.
void check_envelope_query(const kvt_module* module, const kvt_module_info& info, uint8_t code) {
  const int kind_number = code & 3;
  const int envelope = code >> 2;
  const int count = kind_number == 0 ? info.num_volume_envelopes : info.num_panning_envelopes;
  kvt_envelope_info envelope_info{};
  const kvt_error got = c_get_envelope(module, kind_number, envelope, &envelope_info);
  require(got == (kind_number < 2 && envelope < count ? KVT_OK : KVT_ERROR_ARGUMENT));
  if (got == KVT_OK) require(envelope_info.last_point >= 0 && envelope_info.last_point <= 31);
  require(std::strcmp(c_error_text(12 + envelope), "unknown error") == 0);
}

// Position and channel queries, which must hold whatever the player has done.
void check_queries(const kvt_player* player, const kvt_module_info& info, uint64_t frame) {
  kvt_position position{};
  require(kvt_player_get_position(player, &position) == KVT_OK && position.frame == frame);
  require(position.speed >= 0 && position.tick >= 0 && position.row >= 0 && position.order >= 0);
  // Every row heard lasts a frame at least.
  uint64_t rows = UINT64_MAX;
  require(kvt_player_get_rows_played(player, &rows) == KVT_OK && rows <= frame && (frame == 0) == (rows == 0));
  for (int c = 0; c <= info.num_channels; ++c) {
    kvt_channel_state state{};
    const kvt_error got = kvt_player_get_channel(player, c, &state);
    require(got == (c < info.num_channels ? KVT_OK : KVT_ERROR_ARGUMENT));
    if (got == KVT_OK) {
      require(state.volume >= 0 && state.volume <= 64 && state.level >= 0 && state.level <= 16384);
      require(state.peak >= 0 && state.peak <= 32767 && (state.sounding == 0 || state.sounding == 1));
    }
  }
}

// Mutes as the player reports them against those the fuzzer set; bad channels are refused.
void check_mutes(const kvt_player* player, const kvt_module_info& info, const std::vector<int>& muted) {
  for (int c = -1; c <= info.num_channels; ++c) {
    int got = -1;
    const kvt_error answer = kvt_player_get_channel_muted(player, c, &got);
    if (c < 0 || c == info.num_channels) {
      require(answer == KVT_ERROR_ARGUMENT);
    } else {
      require(answer == KVT_OK && got == muted[static_cast<std::size_t>(c)]);
    }
  }
}

// Mutes `channel` (a solo: every channel but it; channel -1 a solo that unmutes all).
void set_mute(kvt_player* player, std::vector<int>& muted, int channel, bool solo) {
  if (solo) {
    require(kvt_player_solo_channel(player, channel) == KVT_OK);
    for (std::size_t c = 0; c < muted.size(); ++c) muted[c] = channel >= 0 && static_cast<int>(c) != channel;
  } else {
    require(kvt_player_set_channel_muted(player, channel, 1) == KVT_OK);
    muted[static_cast<std::size_t>(channel)] = 1;
  }
}

// Walks the metadata the module hands out, so that a wrong count shows up as a bad access.
void check_metadata(const kvt_module* module, const kvt_module_info& info) {
  require(info.version == 2 || info.version == 3);
  require(info.num_songs >= 1 && info.num_songs <= 255 && info.num_patterns >= 1);
  require(info.num_channels >= 2 && info.num_channels <= 254 && info.num_channels % 2 == 0);
  unsigned sum = 0;
  for (int s = 0; s < info.num_songs; ++s) {
    kvt_song_info song{};
    require(kvt_module_get_song(module, s, &song) == KVT_OK && song.name != nullptr && song.num_orders >= 1);
    for (int k = 0; k < song.num_orders; ++k) require(song.orders[k] < info.num_patterns);
    sum += static_cast<unsigned char>(song.name[0]);
  }
  kvt_song_info none{};
  require(kvt_module_get_song(module, info.num_songs, &none) == KVT_ERROR_SONG);
  for (int i = 0; i < info.num_instruments; ++i) {
    kvt_instrument_info instrument{};
    require(kvt_module_get_instrument(module, i, &instrument) == KVT_OK && instrument.name != nullptr);
    require(instrument.sample >= 0 && instrument.sample < info.num_samples);
    sum += static_cast<unsigned char>(instrument.name[0]);
  }
  for (int i = 0; i < info.num_samples; ++i) {
    int32_t frames = -1;
    require(kvt_module_get_sample_length(module, i, &frames) == KVT_OK && frames >= 0);
  }
  for (int c = 0; c < info.num_channels; ++c) {
    uint32_t flags = 2;
    require(kvt_module_get_channel_echo(module, c, &flags) == KVT_OK && (flags & ~1u) == 0);
  }
  int rows = 0;
  require(kvt_module_get_pattern_rows(module, info.num_patterns - 1, &rows) == KVT_OK && rows >= 1);
  kvt_cell cell{};
  require(kvt_module_get_cell(module, info.num_patterns - 1, rows - 1, info.num_channels - 1, &cell) == KVT_OK);
  require(kvt_module_get_cell(module, info.num_patterns - 1, rows, 0, &cell) == KVT_ERROR_ARGUMENT);
  if (info.title != nullptr) sum += static_cast<unsigned char>(info.title[0]);
  volatile unsigned sink = sum;
  (void)sink;
}

long render(kvt_player* player, std::vector<int16_t>& out, long frames) {
  out.assign(static_cast<std::size_t>(frames) * 2, 0x5555);
  const long got = kvt_player_render_s16(player, out.data(), frames);
  require(got >= 0 && got <= frames);
  out.resize(static_cast<std::size_t>(got) * 2);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const uint8_t* plan = kDefaultPlan;
  const uint8_t* bytes = data;
  std::size_t module_size = size;
  if (size >= kPlanBytes) {
    plan = data;
    bytes = data + kPlanBytes;
    module_size = size - kPlanBytes;
  }

  kvt_module* module = nullptr;
  const kvt_error loaded = kvt_module_load_memory(bytes, module_size, &module);
  check_reader_loads(bytes, module_size, plan[12], loaded);
  if (loaded != KVT_OK) {
    require(module == nullptr && loaded >= KVT_ERROR_OPEN && loaded <= KVT_ERROR_TOO_LARGE);
    return 0;
  }
  require(module != nullptr);

  kvt_module_info info{};
  require(kvt_module_get_info(module, &info) == KVT_OK);
  check_metadata(module, info);
  check_envelope_query(module, info, plan[13]);

  kvt_player_config config;
  kvt_player_config_init(&config);
  const bool past_last = (plan[0] & 0x80) != 0;
  config.song = past_last ? info.num_songs + (plan[0] & 0x7F) : (plan[0] & 0x7F) % info.num_songs;
  config.rate = kRates[plan[1] & 7] + (plan[1] >> 3);
  config.request_frames = request_frames(plan[2]);
  config.loops = static_cast<int>(plan[3] & 3) - 1;
  constexpr uint32_t kFades[4] = {0, 1, 250, 3000};
  config.fade_ms = kFades[(plan[3] >> 2) & 3];
  config.gain_step = static_cast<int>(plan[3] >> 4) * 4 - 32;
  if (plan[17] > 201) {
    // A separation past the range fails the player and makes nothing.
    config.separation = plan[17] - 1;
    kvt_player* refused = nullptr;
    require(kvt_player_new(module, &config, &refused) == KVT_ERROR_ARGUMENT && refused == nullptr);
    config.separation = KVT_SEPARATION_DEFAULT;
  } else if (plan[17] != 0) {
    config.separation = plan[17] - 1;
  }

  kvt_player* player = nullptr;
  if (past_last) {
    require(kvt_player_new(module, &config, &player) == KVT_ERROR_SONG && player == nullptr);
    kvt_module_free(module);
    return 0;
  }
  kvt_song_length length{};
  require(kvt_module_song_length(module, config.song, config.rate, &length) == KVT_OK);
  require(length.kind == KVT_END_STOP || length.kind == KVT_END_LOOP || length.kind == KVT_END_UNKNOWN);
  require(length.frames <= uint64_t{14400} * config.rate && length.loop_frame <= length.frames);

  require(kvt_player_new(module, &config, &player) == KVT_OK && player != nullptr);
  std::vector<int> muted(static_cast<std::size_t>(info.num_channels), 0);
  check_mutes(player, info, muted);
  const int mute_code = plan[16] & 0x7F;
  if (mute_code == 127) set_mute(player, muted, -1, true);
  else if (mute_code != 0) set_mute(player, muted, (mute_code - 1) % info.num_channels, (plan[16] & 0x80) != 0);
  check_mutes(player, info, muted);
  require(kvt_player_set_channel_muted(player, info.num_channels, 1) == KVT_ERROR_ARGUMENT);
  require(kvt_player_solo_channel(player, info.num_channels) == KVT_ERROR_ARGUMENT);
  require(kvt_player_solo_channel(player, -2) == KVT_ERROR_ARGUMENT);
  require(kvt_player_set_separation(player, -1) == KVT_ERROR_ARGUMENT);
  require(kvt_player_set_separation(player, KVT_SEPARATION_MAX + 1) == KVT_ERROR_ARGUMENT);
  check_mutes(player, info, muted);

  // The unseeked run: what every seek below must reproduce.
  std::vector<int16_t> reference;
  std::vector<int16_t> piece;
  long budget = kFrameBudget;
  for (int i = 4; i < 8; ++i) {
    const long frames = std::min(render_frames(plan[i]), budget / 2);
    budget -= frames;
    const long got = render(player, piece, frames);
    reference.insert(reference.end(), piece.begin(), piece.end());
    if (got < frames) {
      // The end: nothing follows it.
      require(render(player, piece, 1) == 0);
      break;
    }
  }
  const auto rendered = static_cast<uint64_t>(reference.size() / 2);
  // At separation 0 both sides are the same mix: the master gain and the clipping keep them so.
  if (config.separation == 0)
    for (std::size_t v = 0; v < reference.size(); v += 2) require(reference[v] == reference[v + 1]);
  kvt_position position{};
  require(kvt_player_get_position(player, &position) == KVT_OK && position.frame == rendered);

  // Checkpoints taken ahead change no frame and leave the player where it was: with bit 0 of
  // byte 8 set, the seeks below follow kvt_player_prepare_seeks up to the next size of frames
  // (byte 9) past what was rendered.
  require(kvt_player_prepare_seeks(nullptr, 0) == KVT_ERROR_ARGUMENT);
  if ((plan[8] & 1) != 0) {
    require(kvt_player_prepare_seeks(player, rendered + static_cast<uint64_t>(render_frames(plan[9]))) ==
            KVT_OK);
    require(kvt_player_get_position(player, &position) == KVT_OK && position.frame == rendered);
  }

  // Seeks anywhere within what was rendered, and past it, against the unseeked run.
  for (int i = 8; i < 12; ++i) {
    const uint64_t target = plan[i] == 255 ? rendered + 1 + plan[(i + 1) % 12] : rendered * plan[i] / 255;
    require(kvt_player_seek(player, target) == KVT_OK);
    const long frames = std::min(render_frames(plan[4 + (i - 8)]), budget);
    budget -= frames;
    const long got = render(player, piece, frames);
    if (target >= rendered) continue;
    require(static_cast<uint64_t>(got) >= std::min<uint64_t>(static_cast<uint64_t>(frames), rendered - target));
    const uint64_t known = std::min<uint64_t>(rendered - target, static_cast<uint64_t>(got));
    require(std::memcmp(piece.data(), reference.data() + target * 2, known * 4) == 0);
  }

  // The float output is the 16-bit output scaled.
  if (rendered > 0) {
    require(kvt_player_seek(player, 0) == KVT_OK);
    const long frames = static_cast<long>(std::min<uint64_t>(rendered, 1024));
    std::vector<float> as_float(static_cast<std::size_t>(frames) * 2);
    require(kvt_player_render_float(player, as_float.data(), frames) == frames);
    for (std::size_t v = 0; v < as_float.size(); ++v) require(as_float[v] == reference[v] / 32768.0f);
  }

  // Settings changed while playing, beside a second player of the module; queries between
  // the calls; the two freed in the plan's order.
  kvt_player_config second_config = config;
  second_config.song = (plan[15] & 15) % info.num_songs;
  kvt_player* second = nullptr;
  require(kvt_player_new(module, &second_config, &second) == KVT_OK && second != nullptr);
  require(kvt_player_set_loops(player, static_cast<int>(plan[14] & 3) - 1) == KVT_OK);
  require(kvt_player_set_gain_step(player, static_cast<int>((plan[14] >> 2) & 7) * 8 - 24) == KVT_OK);
  require(kvt_player_set_fade(player, kFades[(plan[14] >> 5) & 3]) == KVT_OK);
  require(kvt_player_set_loops(player, -2) == KVT_ERROR_ARGUMENT);
  kvt_position before{};
  require(kvt_player_get_position(player, &before) == KVT_OK);
  uint64_t frame = before.frame;
  uint64_t second_frame = 0;
  std::vector<int> second_muted(static_cast<std::size_t>(info.num_channels), 0);
  int second_separation = second_config.separation;
  const int toggled = (plan[19] & 15) == 0 ? -1 : ((plan[19] & 15) - 1) % info.num_channels;
  const int separation = (plan[19] >> 4) * 15;
  const kvt_error separation_set = kvt_player_set_separation(second, separation);
  require(separation_set == (separation <= KVT_SEPARATION_MAX ? KVT_OK : KVT_ERROR_ARGUMENT));
  if (separation_set == KVT_OK) second_separation = separation;
  for (int i = 0; i < 4 && budget > 0; ++i) {
    const long frames = std::min(render_frames(static_cast<uint8_t>(plan[4 + i] ^ plan[15])), budget);
    budget -= frames;
    frame += static_cast<uint64_t>(render(player, piece, frames));
    check_queries(player, info, frame);
    if (toggled >= 0) {
      const int now = (i & 1) == 0 ? 1 : 0;
      require(kvt_player_set_channel_muted(second, toggled, now) == KVT_OK);
      second_muted[static_cast<std::size_t>(toggled)] = now;
    }
    const long second_frames = std::min<long>(render_frames(static_cast<uint8_t>(plan[15] & 0xF0)), budget);
    budget -= second_frames;
    second_frame += static_cast<uint64_t>(render(second, piece, second_frames));
    check_queries(second, info, second_frame);
    check_mutes(second, info, second_muted);
  }

  // Every channel muted: a seek renders with the mutes, so what follows it is silence.
  if ((plan[18] & 0x80) != 0) {
    for (int c = 0; c < info.num_channels; ++c) set_mute(second, second_muted, c, false);
    check_mutes(second, info, second_muted);
    require(kvt_player_seek(second, second_frame) == KVT_OK);
    // The tail after a stop is judged on what is heard: muted whole, it is quiet at once, and
    // the end can move before the frame sought, where the seek then lands.
    kvt_position sought{};
    require(kvt_player_get_position(second, &sought) == KVT_OK && sought.frame <= second_frame);
    if (sought.frame < second_frame) {
      require(kvt_player_end_frame(second) == static_cast<int64_t>(sought.frame));
      second_frame = sought.frame;
    }
    const long frames = std::min<long>(render_frames(plan[15]), budget);
    budget -= frames;
    second_frame += static_cast<uint64_t>(render(second, piece, frames));
    for (int16_t value : piece) require(value == 0);
    check_queries(second, info, second_frame);
  }

  // A song switch keeps the settings and the mutes: the player then plays as a new player of
  // that song does with them. A song the module lacks changes nothing.
  if ((plan[18] & 0x7F) != 0) {
    const int song = ((plan[18] & 0x7F) - 1) % (info.num_songs + 1);
    const kvt_error switched = kvt_player_set_song(second, song);
    if (song == info.num_songs) {
      require(switched == KVT_ERROR_SONG);
      check_queries(second, info, second_frame);
      check_mutes(second, info, second_muted);
    } else {
      require(switched == KVT_OK);
      check_queries(second, info, 0);
      check_mutes(second, info, second_muted);
      kvt_player_config fresh_config = second_config;
      fresh_config.song = song;
      fresh_config.separation = second_separation;
      kvt_player* fresh = nullptr;
      require(kvt_player_new(module, &fresh_config, &fresh) == KVT_OK);
      for (int c = 0; c < info.num_channels; ++c)
        if (second_muted[static_cast<std::size_t>(c)] != 0) require(kvt_player_set_channel_muted(fresh, c, 1) == KVT_OK);
      std::vector<int16_t> fresh_piece;
      for (int i = 0; i < 2 && budget > 0; ++i) {
        const long frames = std::min(render_frames(plan[4 + i]), budget / 2);
        budget -= 2 * frames;
        const long got = render(second, piece, frames);
        require(render(fresh, fresh_piece, frames) == got && piece == fresh_piece);
      }
      kvt_player_free(fresh);
    }
  }
  require(kvt_player_end_frame(player) >= -1);
  if ((plan[14] & 0x80) != 0) {
    kvt_player_free(second);
    kvt_player_free(player);
  } else {
    kvt_player_free(player);
    kvt_player_free(second);
  }
  kvt_module_free(module);
  return 0;
}
