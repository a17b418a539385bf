// libkorvatune through its C API: argument errors, loading, song length against what the
// engine finds while rendering, the player against the plugin's stream, seeking, ends,
// allocation-free rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <limits>
#include <vector>

#include "engine/loader.h"
#include "engine/player.h"
#include "engine/song_length.h"
#include "korvatune/korvatune.h"
#include "module_factory/module_writer.h"
#include "tests/library/api_fixtures.h"
#include "tests/support/alloc_testing.h"
#include "tests/support/module_fixtures.h"

namespace {

using namespace writer;
using namespace api_fixtures;

// What the engine finds while rendering tick by tick: the frame of the row boundary at which
// it first finds the song stopped, or the first row start whose state it has seen before.
KV3SongLength rendered_length(const KV3Module* module, int song, uint32_t rate, uint64_t limit) {
  // A fresh engine is driven one tick at a time, so the result comes from real mixing and shares
  // no shortcut with the scan it is compared with. If the limit is reached first, the kind stays
  // UNKNOWN and the other fields keep their initial values.
  EnginePtr engine(KV3_NewEngine(module, rate, 44100));
  KV3_StartSong(engine.get(), song);
  std::vector<std::pair<KV3RowState, uint64_t>> seen;
  std::vector<Frame16> out(44100);
  KV3SongLength found{};
  found.kind = KV3SongEnd::UNKNOWN;
  uint64_t frame = 0;
  while (frame < limit) {
    // This must be read before mixing, because the mix below advances the tick. A tick 0 reached
    // while row_delay is still positive is not taken as a row start, so its state is neither
    // compared nor recorded.
    const bool row_start = engine->tick == 0 && engine->row_delay <= 0;
    const uint64_t tick_start = frame;
    // Mixing a single frame is enough to make the scheduler act on this tick; the rest of the tick
    // is mixed at the bottom of the loop. At 882 frames a tick that is 1 frame here and 881 there.
    KV3_Mix(engine.get(), 1, out.data());  // runs the tick's scheduler
    frame += 1;
    if (KV3_SongStopped(engine.get()) != 0) {
      found.kind = KV3SongEnd::STOP;
      // The stop belongs to the boundary where the tick began, so the frame mixed just to discover
      // it is not counted.
      found.frames = tick_start;
      return found;
    }
    if (row_start) {
      // The current state is compared with the earlier ones before it is added, or it would match
      // itself and report a loop of length zero. The first match gives both ends of the loop: the
      // earlier frame is where it begins, tick_start is where it closes.
      for (const auto& [state, at] : seen) {
        if (state == engine->row_state) {
          found.kind = KV3SongEnd::LOOP;
          found.frames = tick_start;
          found.loop_frame = at;
          found.loop_state = state;
          return found;
        }
      }
      seen.emplace_back(engine->row_state, tick_start);
    }
    // The rest of the tick is mixed in one call, which brings the engine exactly to the next tick
    // boundary. The buffer holds 44100 frames, so a caller must use rates and tempos whose ticks
    // fit in it.
    const auto rest = static_cast<uint32_t>(engine->tick_left);
    if (rest != 0) KV3_Mix(engine.get(), rest, out.data());
    frame += rest;
  }
  return found;
}

void expect_lengths_agree(const KV3Module* module, int song, uint32_t rate, const char* what) {
  KV3SongLength scanned;
  // An ASSERT in a helper returns only from the helper, so the calling test goes on with its next
  // song or rate after a failure here.
  ASSERT_TRUE(KV3_FindSongLength(module, song, rate, KV3_SONG_LENGTH_LIMIT, &scanned));
  // Rendering is cut off at 40 minutes of song time. A song whose stop or repeat comes later would
  // be UNKNOWN on this side and disagree with a scan that found its end, so songs passed in must
  // end sooner.
  const KV3SongLength rendered = rendered_length(module, song, rate, 40 * 60 * uint64_t{rate});
  EXPECT_EQ(static_cast<int>(scanned.kind), static_cast<int>(rendered.kind)) << what;
  EXPECT_EQ(scanned.frames, rendered.frames) << what;
  EXPECT_EQ(scanned.loop_frame, rendered.loop_frame) << what;
  // The loop fields are compared for stopping songs too. There the rendered side holds its
  // value-initialised contents, so the scan has to leave the same in them.
  EXPECT_EQ(scanned.loop_state, rendered.loop_state) << what;
}

TEST(Library, ArgumentErrorsAreCodesAndChangeNothing) {
  // The pointer starts as a non-null dummy, so the null check after the first call proves that a
  // failed load overwrites it and does not merely leave it alone.
  kvt_module* module = reinterpret_cast<kvt_module*>(1);
  EXPECT_EQ(kvt_module_load_file(nullptr, &module), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(kvt_module_load_file("x.kvt", nullptr), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_module_load_memory(nullptr, 4, &module), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_module_load_reader(nullptr, &module), KVT_ERROR_ARGUMENT);
  kvt_reader no_read{nullptr, nullptr};
  EXPECT_EQ(kvt_module_load_reader(&no_read, &module), KVT_ERROR_ARGUMENT);

  // One song, one pattern of 4 rows and 4 channels: song 1, pattern 1, row 4 and channel 4 are
  // each the first index out of range, which catches a bound that is off by one.
  Module m(write_module(tune_with({pattern(4)}, {{0}})));
  kvt_module_info info;
  kvt_song_info song;
  kvt_song_length length;
  kvt_cell cell;
  int rows = 0;
  EXPECT_EQ(kvt_module_get_info(nullptr, &info), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_module_get_info(m.handle, nullptr), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_module_get_song(m.handle, 1, &song), KVT_ERROR_SONG);
  EXPECT_EQ(kvt_module_get_song(m.handle, -1, &song), KVT_ERROR_SONG);
  EXPECT_EQ(kvt_module_song_length(m.handle, 1, 44100, &length), KVT_ERROR_SONG);
  EXPECT_EQ(kvt_module_song_length(m.handle, 0, 7999, &length), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_module_song_length(m.handle, 0, 192001, &length), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_module_get_pattern_rows(m.handle, 1, &rows), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_module_get_cell(m.handle, 0, 4, 0, &cell), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_module_get_cell(m.handle, 0, 0, 4, &cell), KVT_ERROR_ARGUMENT);

  // Each case starts from a freshly initialised config and lets edit change it, so a refusal can
  // be put down to the edited field. The lambdas capture nothing and therefore convert to plain
  // function pointers.
  struct Case {
    const char* name;
    void (*edit)(kvt_player_config*);
    kvt_error expected;
  };
  const Case cases[] = {
      {"rate below 8000", [](kvt_player_config* c) { c->rate = 7999; }, KVT_ERROR_ARGUMENT},
      {"rate above 192000", [](kvt_player_config* c) { c->rate = 192001; }, KVT_ERROR_ARGUMENT},
      {"request 0", [](kvt_player_config* c) { c->request_frames = 0; }, KVT_ERROR_ARGUMENT},
      {"request too large", [](kvt_player_config* c) { c->request_frames = 16777217; }, KVT_ERROR_ARGUMENT},
      {"gain too high", [](kvt_player_config* c) { c->gain_step = 1001; }, KVT_ERROR_ARGUMENT},
      {"loops -2", [](kvt_player_config* c) { c->loops = -2; }, KVT_ERROR_ARGUMENT},
      {"fade too long", [](kvt_player_config* c) { c->fade_ms = 600001; }, KVT_ERROR_ARGUMENT},
      {"song out of range", [](kvt_player_config* c) { c->song = 1; }, KVT_ERROR_SONG},
      {"edges accepted", [](kvt_player_config* c) { c->rate = 192000; c->request_frames = 1; }, KVT_OK},
      {"separation -1", [](kvt_player_config* c) { c->separation = -1; }, KVT_ERROR_ARGUMENT},
      {"separation 201", [](kvt_player_config* c) { c->separation = 201; }, KVT_ERROR_ARGUMENT},
      {"separation edges", [](kvt_player_config* c) { c->separation = 0; }, KVT_OK},
      {"not from the init function", [](kvt_player_config* c) { c->struct_size = 0; }, KVT_ERROR_ARGUMENT},
      {"struct_size short of the first release",
       [](kvt_player_config* c) { c->struct_size = offsetof(kvt_player_config, separation); },
       KVT_ERROR_ARGUMENT},
  };
  for (const Case& c : cases) {
    kvt_player_config config;
    kvt_player_config_init(&config);
    c.edit(&config);
    // Starting from a non-null dummy shows that player_new writes null on failure. The free below
    // then receives null for the refused cases and a real player for the accepted ones.
    kvt_player* player = reinterpret_cast<kvt_player*>(1);
    EXPECT_EQ(kvt_player_new(m.handle, &config, &player), c.expected) << c.name;
    EXPECT_EQ(player == nullptr, c.expected != KVT_OK) << c.name;
    kvt_player_free(player);
  }
  int16_t out[2];
  // Rendering returns a frame count, so its errors come back as negated codes to stay distinct
  // from it. Zero frames is a valid request and returns 0; a null buffer or a negative count is an
  // error.
  EXPECT_EQ(kvt_player_render_s16(nullptr, out, 1), -KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_seek(nullptr, 0), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_set_loops(nullptr, 0), KVT_ERROR_ARGUMENT);
  Player p(m.handle, config_for(0, 4096, 0));
  EXPECT_EQ(kvt_player_render_s16(p.handle, out, 0), 0);
  EXPECT_EQ(kvt_player_render_s16(p.handle, nullptr, 1), -KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_render_s16(p.handle, out, -1), -KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_set_loops(p.handle, -2), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_set_gain_step(p.handle, -1001), KVT_ERROR_ARGUMENT);
  EXPECT_EQ(kvt_player_set_fade(p.handle, 600001), KVT_ERROR_ARGUMENT);
  kvt_channel_state state;
  EXPECT_EQ(kvt_player_get_channel(p.handle, 4, &state), KVT_ERROR_ARGUMENT);
  // A value outside the enum still gets a text, so a caller can print whatever code it holds.
  EXPECT_STREQ(kvt_error_text(static_cast<kvt_error>(99)), "unknown error");
  EXPECT_STREQ(kvt_version(), KVT_VERSION_STRING);
}

// A caller built against a later header passes a longer config: the fields this library knows
// are read, the rest are ignored.
TEST(Library, AConfigLongerThanTheLibrarysIsReadUpToWhatItKnows) {
  Module m(writer::write_module(looping_tune()));
  // The known config is the first member, so its address is also that of the whole struct and the
  // extra fields follow it in memory, as they would in a longer config.
  struct LaterConfig {
    kvt_player_config known;
    int32_t later_fields[8];
  } later{};
  kvt_player_config_init(&later.known);
  EXPECT_EQ(later.known.struct_size, sizeof(kvt_player_config));
  // The init function stored the library's own size; a later caller would state its larger one.
  // The extra fields get a conspicuous value, so reading them as settings would be likely to show
  // up.
  later.known.struct_size = sizeof later;
  later.known.request_frames = 777;
  for (int32_t& field : later.later_fields) field = -12345;
  kvt_player* player = nullptr;
  ASSERT_EQ(kvt_player_new(m.handle, &later.known, &player), KVT_OK);
  // A player with an ordinary config and the same request size is the reference. Equal frames show
  // that the request size was taken from the long config and that the extra fields changed nothing
  // audible.
  Player same(m.handle, config_for(0, 777, 0));
  std::vector<int16_t> got(2 * 50000);
  ASSERT_EQ(kvt_player_render_s16(player, got.data(), 50000), 50000);
  EXPECT_EQ(got, same.render(50000));
  kvt_player_free(player);
}

TEST(Library, LoadsFromFileMemoryAndReaderWithTheLoadersCodes) {
  const std::vector<uint8_t> bytes = write_module(tune_with({pattern(4)}, {{0}}));
  const std::string path = std::string(KORVATUNE_BINARY_DIR) + "/library_test_module.kvt";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  kvt_module* from_file = nullptr;
  ASSERT_EQ(kvt_module_load_file(path.c_str(), &from_file), KVT_OK);
  kvt_module_info info;
  ASSERT_EQ(kvt_module_get_info(from_file, &info), KVT_OK);
  EXPECT_EQ(info.num_channels, 4);
  EXPECT_EQ(info.num_songs, 1);
  EXPECT_EQ(info.version, 3);
  kvt_module_free(from_file);
  std::remove(path.c_str());
  EXPECT_EQ(kvt_module_load_file(path.c_str(), &from_file), KVT_ERROR_OPEN);

  // Every cut of the file gives the loader's own code, through memory and through a reader.
  for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
    const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    const int32_t expected = load_error_code(part);
    kvt_module* module = nullptr;
    EXPECT_EQ(static_cast<int>(kvt_module_load_memory(part.data(), part.size(), &module)), expected)
        << cut;
    kvt_module_free(module);
    MemoryReader source(part);
    kvt_reader reader{&source, MemoryReader::read};
    EXPECT_EQ(static_cast<int>(kvt_module_load_reader(&reader, &module)), expected) << cut;
    kvt_module_free(module);
  }
  kvt_reader failing{nullptr, [](void*, void*, int32_t) { return int32_t{-1}; }};
  kvt_module* module = nullptr;
  EXPECT_EQ(kvt_module_load_reader(&failing, &module), KVT_ERROR_READ);
  // A directory opens for reading on Linux, and is still no module file.
  EXPECT_EQ(kvt_module_load_file(KORVATUNE_BINARY_DIR, &module), KVT_ERROR_OPEN);
  EXPECT_EQ(module, nullptr);
}

TEST(Library, AReaderMayDeliverFewerBytesThanAskedAtAnyTime) {
  const std::vector<uint8_t> bytes = api_fixtures::file_bytes(std::string(KORVATUNE_SOURCE_DIR) + "/examples/demo.kvt");
  ASSERT_GT(bytes.size(), 20000u);
  Module whole(bytes);
  Player expected(whole.handle, config_for(0, 4096, 0));
  const std::vector<int16_t> first_second = expected.render(44100);
  for (const int32_t most : {1, 7, 4096, 65536}) {
    MemoryReader source(bytes);
    source.most = most;
    const kvt_reader reader{&source, MemoryReader::read};
    kvt_module* module = nullptr;
    ASSERT_EQ(kvt_module_load_reader(&reader, &module), KVT_OK) << most << " bytes a call";
    {
      Player player(module, config_for(0, 4096, 0));  // freed before its module
      EXPECT_EQ(player.render(44100), first_second) << most << " bytes a call";
    }
    kvt_module_free(module);
  }
  MemoryReader boasting(bytes);
  boasting.most = 4096;
  boasting.surplus = 1;  // claims a byte more than it delivers once half the bytes are read
  const kvt_reader claims_more{&boasting, MemoryReader::read};
  kvt_module* module = nullptr;
  EXPECT_EQ(kvt_module_load_reader(&claims_more, &module), KVT_ERROR_READ);
  EXPECT_EQ(module, nullptr);
}

TEST(Library, MetadataReportsTheModulesRecords) {
  ModuleSpec tune = tune_with({pattern(4), pattern(2)}, {{0, 1}, {1}});
  tune.name = "title";
  // The cell lies off the origin and its fields hold mostly different values, so swapped indexes
  // or mixed-up effect columns show in the checks below. Pattern 1 has 2 rows, which makes row 1
  // its last.
  tune.patterns[1].cell(1, 3) = play(5, 2, 1).fx1(10, 0x23).fx2(14, 0x61);
  Module m(write_module(tune));
  kvt_module_info info;
  ASSERT_EQ(kvt_module_get_info(m.handle, &info), KVT_OK);
  EXPECT_STREQ(info.title, "title");
  EXPECT_EQ(info.num_patterns, 2);
  kvt_song_info song;
  ASSERT_EQ(kvt_module_get_song(m.handle, 0, &song), KVT_OK);
  EXPECT_STREQ(song.name, "song");
  ASSERT_EQ(song.num_orders, 2);
  EXPECT_EQ(song.orders[1], 1);
  kvt_cell cell;
  ASSERT_EQ(kvt_module_get_cell(m.handle, 1, 1, 3, &cell), KVT_OK);
  EXPECT_EQ(cell.octave, 5);
  EXPECT_EQ(cell.note, 2);
  EXPECT_EQ(cell.instrument, 1);
  EXPECT_EQ(cell.effect1, 10);
  EXPECT_EQ(cell.param1, 0x23);
  EXPECT_EQ(cell.effect2, 14);
  EXPECT_EQ(cell.param2, 0x61);
  kvt_instrument_info instrument;
  ASSERT_EQ(kvt_module_get_instrument(m.handle, 0, &instrument), KVT_OK);
  EXPECT_EQ(instrument.loop_type, 1);
  EXPECT_EQ(instrument.sample, 0);
  int32_t frames = 0;
  ASSERT_EQ(kvt_module_get_sample_length(m.handle, 0, &frames), KVT_OK);
  EXPECT_EQ(frames, static_cast<int32_t>(tune.samples[0].values.size()));
}

TEST(SongLength, EqualsWhatRenderingFindsOnEveryGoldenModule) {
  const auto paths = golden_modules();
  if (paths.empty()) GTEST_SKIP() << "no golden modules beside the checkout";
  for (const auto& path : paths) {
    int32_t error = 0;
    ModulePtr module(load_module_bytes(file_bytes(path), &error));
    ASSERT_NE(module, nullptr) << path;
    // Songs of one module can end in different ways, so each is compared and not just the first.
    for (int song = 0; song < module->num_songs; ++song) {
      expect_lengths_agree(module.get(), song, 44100, path.c_str());
    }
  }
}

TEST(SongLength, EqualsWhatRenderingFindsOnConstructedSongs) {
  struct Case {
    const char* name;
    ModuleSpec tune;
    // The expected kind is written down by hand. Without it, the scan and the rendering could
    // agree with each other on the same wrong answer.
    KV3SongEnd kind;
  };
  std::vector<Case> cases;
  {  // a jump back from the second pattern to the first (not on the last row: see below)
    PatternSpec a = pattern(8), b = pattern(8);
    // Order 0 plays 8 rows and order 1 its rows 0 to 6 before jumping to order 0, so the first row
    // comes round again after 15 rows.
    b.cell(6, 1) = effect(11, 0);
    cases.push_back({"jump back", tune_with({a, b}, {{0, 1}}), KV3SongEnd::LOOP});
  }
  {  // a pattern loop inside the looping part
    PatternSpec a = pattern(8), b = pattern(8);
    // Rows 2 to 5 of the second pattern repeat through the pattern loop before row 6 jumps.
    // Passing row 2 again within those repeats must not be mistaken for the song's own loop.
    b.cell(2, 0).fx1(14, 0x60);
    b.cell(5, 1) = effect(14, 0x62);
    b.cell(6, 2) = effect(11, 1);
    cases.push_back({"pattern loop inside the loop", tune_with({a, b}, {{0, 1}}), KV3SongEnd::LOOP});
  }
  {  // a jump inside a pattern loop
    PatternSpec a = pattern(8), b = pattern(8);
    a.cell(1, 1) = effect(14, 0x60);
    // The repeat and the jump share row 3, so the song leaves the pattern with its loop
    // unfinished. What remains of that loop can make a later visit to the same row differ from the
    // first.
    a.cell(3, 1) = effect(14, 0x63);
    a.cell(3, 2) = effect(11, 1);
    b.cell(6, 1) = effect(11, 0);
    cases.push_back({"jump inside a pattern loop", tune_with({a, b}, {{0, 1}}), KV3SongEnd::LOOP});
  }
  {  // a stop command
    PatternSpec a = pattern(8);
    a.cell(5, 2) = effect(15, 0);
    // The order list names the pattern twice, but row 5 stops the song during the first, so the
    // second order is never reached.
    cases.push_back({"stop", tune_with({a}, {{0, 0}}), KV3SongEnd::STOP});
  }
  {  // speed and tempo changes before the loop point, then a jump back to order 1
    PatternSpec a = pattern(8), b = pattern(8);
    a.cell(0, 1) = effect(15, 3, 15, 150);
    a.cell(4, 2) = effect(15, 140);
    // Order 1 is first entered at speed 3 and, after its own jump, at speed 5. The same order and
    // row therefore do not by themselves mean the same state.
    b.cell(0, 1) = effect(15, 5);
    b.cell(6, 3) = effect(11, 1);
    cases.push_back({"speed and tempo before the loop", tune_with({a, b}, {{0, 1}}), KV3SongEnd::LOOP});
  }
  {  // a jump on the last row of the last order stops the song
    PatternSpec a = pattern(8), b = pattern(8);
    b.cell(7, 1) = effect(11, 0);
    cases.push_back({"jump on the last row of the last order", tune_with({a, b}, {{0, 1}}),
                     KV3SongEnd::STOP});
  }
  {  // a song that plays once through its orders
    // Pattern 0 plays at orders 0 and 2, and that is no loop: a row is told apart by its place in
    // the order list and not by its pattern alone.
    cases.push_back({"plays once", tune_with({pattern(8), pattern(4)}, {{0, 1, 0}}), KV3SongEnd::STOP});
  }
  for (const Case& c : cases) {
    int32_t error = 0;
    ModulePtr module(load_module_spec(c.tune, &error));
    ASSERT_NE(module, nullptr) << c.name;
    KV3SongLength scanned;
    ASSERT_TRUE(KV3_FindSongLength(module.get(), 0, 44100, KV3_SONG_LENGTH_LIMIT, &scanned));
    EXPECT_EQ(static_cast<int>(scanned.kind), static_cast<int>(c.kind)) << c.name;
    expect_lengths_agree(module.get(), 0, 44100, c.name);
    // The second rate changes the tick length, from 882 frames to 160 at tempo 125, so frame
    // counts that hold only at 44100 would disagree here.
    expect_lengths_agree(module.get(), 0, 8000, c.name);
  }
}

TEST(SongLength, ConstructedCasesHaveTheirExactFrames) {
  // Rows of 6 x 882 frames: order 0 (8 rows), then rows 0..6 of order 1, whose row 6 jumps
  // back to order 1: its row 0 recurs after 15 rows.
  PatternSpec a = pattern(8), b = pattern(8);
  b.cell(6, 1) = effect(11, 1);
  Module m(write_module(tune_with({a, b}, {{0, 1}})));
  kvt_song_length length;
  ASSERT_EQ(kvt_module_song_length(m.handle, 0, 44100, &length), KVT_OK);
  EXPECT_EQ(length.kind, KVT_END_LOOP);
  // 15 rows are 79380 frames and the loop point after 8 rows is frame 42336, so one further pass
  // is the 7 rows between them, 37044 frames.
  EXPECT_EQ(length.frames, uint64_t{15} * 5292);
  EXPECT_EQ(length.loop_frame, uint64_t{8} * 5292);
  EXPECT_EQ(length.loop_order, 1);
  EXPECT_EQ(length.loop_row, 0);
}

// The plugin's stream for R-frame requests: the request cursor on a heap engine.
std::vector<int16_t> stream_frames(const KV3Module* module, uint32_t request, uint64_t frames) {
  // The request size is a parameter because the stream is mixed request by request; a player is
  // comparable only if it is configured with the same size.
  EnginePtr engine(KV3_NewEngine(module, 44100, 44100));
  KV3_SetVolume(engine.get(), 16);
  std::vector<int16_t> out;
  std::vector<Frame16> buffer(request);
  while (out.size() / 2 < frames) {
    KV3RequestCursor cursor;
    KV3_StartRequest(&cursor, request);
    uint32_t delivered = 0;
    while (cursor.left != 0) delivered += KV3_MixNext(engine.get(), &cursor, buffer.data() + delivered).frames;
    // The last request is mixed whole but only copied up to the wanted count. For 882000 frames in
    // requests of 4096, 215 full requests give 880640 and the 216th contributes its first 1360.
    for (uint32_t i = 0; i < delivered && out.size() / 2 < frames; ++i) {
      out.push_back(buffer[i].left);
      out.push_back(buffer[i].right);
    }
  }
  return out;
}

TEST(Player, EqualsThePluginStreamOnGoldenModules) {
  const auto paths = golden_modules();
  if (paths.empty()) GTEST_SKIP() << "no golden modules beside the checkout";
  for (const auto& path : paths) {
    const std::vector<uint8_t> bytes = file_bytes(path);
    int32_t error = 0;
    ModulePtr engine_module(load_module_bytes(bytes, &error));
    Module m(bytes);
    for (const uint32_t request : {4096u, 1000u}) {
      const uint64_t frames = 20 * 44100;
      // Looping for ever keeps the player's end and fade out of the comparison, since the engine's
      // stream has neither. Calls of 3001 frames do not line up with requests of 4096 or 1000, so
      // the player must carry leftovers between calls.
      Player p(m.handle, config_for(0, request, -1));
      EXPECT_EQ(p.render(static_cast<long>(frames), 3001), stream_frames(engine_module.get(), request, frames))
          << path << " request " << request;
    }
  }
}

TEST(Player, AnyRenderCallSizesGiveTheSameBytes) {
  const auto paths = golden_modules();
  if (paths.empty()) GTEST_SKIP() << "no golden modules beside the checkout";
  Module m(file_bytes(paths.front()));
  Player reference(m.handle, config_for(0, 4096, 0));
  const std::vector<int16_t> expected = reference.render(10 * 44100, 4096);
  // The request size stays 4096 while the calls vary: single frames, one less than an 882-frame
  // tick, one more than a request, and a call that spans more than 24 requests.
  for (const long call : {1L, 7L, 881L, 4097L, 100000L}) {
    Player p(m.handle, config_for(0, 4096, 0));
    EXPECT_EQ(p.render(10 * 44100, call), expected) << call;
  }
}

TEST(Player, SeekGivesTheFramesOfAnUnseekedRun) {
  const auto paths = golden_modules();
  // The constructed tune is there even without golden modules, so seeking is exercised on each
  // machine.
  std::vector<std::vector<uint8_t>> modules = {write_module(looping_tune())};
  if (!paths.empty()) modules.push_back(file_bytes(paths.back()));
  for (const auto& bytes : modules) {
    Module m(bytes);
    for (const uint32_t fade_ms : {3000u, 0u}) {
      kvt_player_config config = config_for(0, 1000, 1);
      config.fade_ms = fade_ms;
      Player reference(m.handle, config);
      const std::vector<int16_t> all = reference.render(TO_THE_END, 4096);
      const auto total = static_cast<uint64_t>(all.size() / 2);
      ASSERT_EQ(kvt_player_end_frame(reference.handle), static_cast<int64_t>(total));
      // The default storage, and the least there is: four checkpoints, thinned as the song plays.
      for (const std::size_t checkpoint_bytes : {config.checkpoint_bytes, std::size_t{1}}) {
        kvt_player_config seeking = config;
        seeking.checkpoint_bytes = checkpoint_bytes;
        Player p(m.handle, seeking);
        // Playing to the end first means that the seek to 0 goes back over the whole song, after
        // checkpoints have been taken and, in the small storage, thinned.
        p.render(static_cast<long>(total));
        // Back, forward, into the fade or tail, and past the end.
        for (const uint64_t target : {uint64_t{0}, total / 3, total / 2 + 17, total - 5000,
                                      total / 4, total - 1, total + 100}) {
          ASSERT_EQ(kvt_player_seek(p.handle, target), KVT_OK);
          const std::vector<int16_t> got = p.render(4000, 333);
          // A target past the end counts as the end. With 4000 frames asked for, total - 5000
          // yields all of them, total - 1 yields one and total + 100 none, for which the
          // comparison covers an empty range.
          const uint64_t from = std::min(target, total);
          const uint64_t count = std::min<uint64_t>(4000, total - from);
          ASSERT_EQ(got.size(), 2 * count) << target;
          EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + static_cast<long>(2 * from)))
              << "seek to " << target << " with " << checkpoint_bytes << " checkpoint bytes";
        }
      }
    }
  }
}

TEST(Player, LoopingSongEndsAtTheLoopPointOfItsLastPassThenFades) {
  Module m(write_module(looping_tune()));
  kvt_song_length length;
  ASSERT_EQ(kvt_module_song_length(m.handle, 0, 44100, &length), KVT_OK);
  ASSERT_EQ(length.kind, KVT_END_LOOP);
  const uint64_t pass = length.frames - length.loop_frame;
  Player forever(m.handle, config_for(0, 4096, -1));
  // The endless player supplies unfaded sound past each tested end. The furthest needed is two
  // extra passes and half a second of fade; three passes and a second leave room to spare.
  const std::vector<int16_t> raw = forever.render(static_cast<long>(length.frames + 3 * pass + 44100));
  EXPECT_EQ(kvt_player_end_frame(forever.handle), -1);
  for (const int loops : {0, 2}) {
    for (const uint32_t fade_ms : {0u, 500u}) {
      kvt_player_config config = config_for(0, 4096, loops);
      config.fade_ms = fade_ms;
      Player p(m.handle, config);
      const std::vector<int16_t> out = p.render(TO_THE_END);
      // The first loop point is where the state recurs, and each loop adds a pass. In this tune
      // that is row 15 plus 7 rows per loop, so two loops end at row 29, frame 153468.
      const uint64_t loop_point = length.frames + static_cast<uint64_t>(loops) * pass;
      const uint64_t n = uint64_t{fade_ms} * 44100 / 1000;
      ASSERT_EQ(out.size() / 2, loop_point + n) << loops << " " << fade_ms;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(2 * loop_point), raw.begin()));
      for (uint64_t i = 0; i < n; ++i) {
        for (int side = 0; side < 2; ++side) {
          // The fade is linear: the first frame keeps its full level and the last has 1/n of it,
          // so 1/22050 at 500 ms. The product is formed in 64 bits before dividing, and with no
          // fade the loop body does not run.
          const int64_t v = raw[2 * (loop_point + i) + side];
          ASSERT_EQ(out[2 * (loop_point + i) + side],
                    static_cast<int16_t>(v * static_cast<int64_t>(n - i) / static_cast<int64_t>(n)));
        }
      }
      int16_t frame[2];
      EXPECT_EQ(kvt_player_render_s16(p.handle, frame, 1), 0);
      kvt_position position;
      ASSERT_EQ(kvt_player_get_position(p.handle, &position), KVT_OK);
      EXPECT_EQ(position.ended, 1);
      // Reaching the first loop point already counts as one pass, so a song set to 0 loops reports
      // 1 at its end.
      EXPECT_EQ(position.loops_done, loops + 1);
    }
  }
}

TEST(Player, StoppingSongEndsAfterItsTailAsRenderPlaysItOnce) {
  PatternSpec a = pattern(8);
  a.cell(5, 2) = effect(15, 0);
  Module m(write_module(tune_with({a}, {{0}})));
  Player forever(m.handle, config_for(0, 4096, -1));
  // With loops at -1 this player is not cut off after the stop, so it shows how the channels sound
  // on. The 30 seconds cover the stop and the longest tail.
  const std::vector<int16_t> raw = forever.render(30 * 44100, 4096);
  // The mix call in which the stop is found ends inside the piece that holds row 6's boundary.
  kvt_song_length length;
  ASSERT_EQ(kvt_module_song_length(m.handle, 0, 44100, &length), KVT_OK);
  ASSERT_EQ(length.kind, KVT_END_STOP);
  EXPECT_EQ(length.frames, uint64_t{6} * 5292);
  // The stop is found in the call that starts at the piece holding it; that call ends one tick
  // later at most (the rest of the piece is a second call).
  const uint64_t tail_start = length.frames + 882;
  uint64_t end = tail_start;
  bool quiet = false;
  for (int second = 1; second <= 10 && !quiet; ++second) {
    int32_t peak = 0;
    for (uint64_t f = end; f < end + 44100; ++f) {
      // Samples are widened before abs, so -32768 becomes 32768 without overflow. The peak takes
      // both sides of each frame over one whole second, and the tail grows second by second until
      // one stays within 32.
      peak = std::max({peak, std::abs(int32_t{raw[2 * f]}), std::abs(int32_t{raw[2 * f + 1]})});
    }
    end += 44100;
    quiet = peak <= 32;
  }
  // The looped note sounds on: the tail reaches its 10 s and fades over the last 4410 frames.
  ASSERT_FALSE(quiet);
  std::vector<int16_t> expected(raw.begin(), raw.begin() + static_cast<long>(2 * end));
  for (uint64_t f = end - 4410; f < end; ++f) {
    for (uint64_t side = 0; side < 2; ++side) {
      expected[2 * f + side] = static_cast<int16_t>(int64_t{raw[2 * f + side]} * static_cast<int64_t>(end - f) / 4410);
    }
  }
  Player p(m.handle, config_for(0, 4096, 0));
  const std::vector<int16_t> out = p.render(TO_THE_END);
  EXPECT_EQ(out.size() / 2, end);
  EXPECT_EQ(kvt_player_end_frame(p.handle), static_cast<int64_t>(end));
  EXPECT_EQ(out, expected);
}

TEST(Player, RendersAndSeeksWithoutAllocating) {
  const auto paths = golden_modules();
  std::vector<uint8_t> bytes = paths.empty() ? write_module(looping_tune()) : file_bytes(paths.back());
  Module m(bytes);
  Player p(m.handle, config_for(0, 1024, 1));
  kv3::alloc_reset_counters();
  p.render(30 * 44100, 999);
  kvt_player_seek(p.handle, 44100);
  p.render(44100);
  kvt_player_seek(p.handle, 20 * 44100);
  kvt_player_set_loops(p.handle, 3);
  p.render(44100);
  EXPECT_EQ(kv3::alloc_calls(), 0u);
}

TEST(Player, PositionIsTheRowOfTheFrameDeliveredLast) {
  Module m(write_module(looping_tune()));
  Player p(m.handle, config_for(0, 44100, 0));
  kvt_position position;
  // 5292 frames a row: frame 5292 x 3 + 10 is in row 3, tick 0; the piece mixed is far ahead.
  p.render(5292 * 3 + 11);
  ASSERT_EQ(kvt_player_get_position(p.handle, &position), KVT_OK);
  EXPECT_EQ(position.frame, uint64_t{5292} * 3 + 11);
  EXPECT_EQ(position.order, 0);
  EXPECT_EQ(position.row, 3);
  EXPECT_EQ(position.tick, 0);
  EXPECT_EQ(position.speed, 6);
  EXPECT_EQ(position.tempo, 125);
  // The last frame is now 49402: nine rows of 5292 leave 1774, which falls in tick 2. Order 0
  // takes eight of the nine rows. The count also passes 44100, so the position has to hold across
  // two requests.
  p.render(5292 * 6 + 882 * 2);
  ASSERT_EQ(kvt_player_get_position(p.handle, &position), KVT_OK);
  // 3 rows + 10 frames, then 6 rows and 2 ticks on: order 1, row 1, tick 2.
  EXPECT_EQ(position.order, 1);
  EXPECT_EQ(position.row, 1);
  EXPECT_EQ(position.tick, 2);
  kvt_channel_state channel;
  ASSERT_EQ(kvt_player_get_channel(p.handle, 0, &channel), KVT_OK);
  EXPECT_EQ(channel.instrument, 1);
  EXPECT_EQ(channel.sounding, 1);
}

}  // namespace
