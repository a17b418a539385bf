// Every channel shape the engine builds renders the same frames whether it is mixed past its
// last node (the panoramizer adding into the accumulators, the echo running with the
// accumulation) or pulled through its last node's process, in every form of the hot loops.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/dsp/kernels.h"
#include "engine/player.h"
#include "module_factory/example_module.h"
#include "module_factory/stress_modules.h"
#include "tests/support/module_fixtures.h"

using namespace writer;

namespace {

constexpr uint32_t MIX_RATE_HZ = 44100;
constexpr uint32_t RENDER_FRAMES = 3 * 44100;

// 32 channels of looped notes at steps from a sixteenth to over two input frames per output
// frame, panned across the field (so the panoramizer delays either side), some with echoes of
// their own delays, and notes that restart, change pitch and cut.
ModuleSpec spread_module() {
  ModuleSpec tune;
  tune.num_channels = 32;
  std::vector<int32_t> wave(3000);
  for (std::size_t i = 0; i < wave.size(); ++i) {
    wave[i] = static_cast<int32_t>((i * 7919) % 65536) - 32768;  // full-scale noise
  }
  tune.samples.push_back(sample16(wave));
  for (uint16_t loop_type = 0; loop_type <= 2; ++loop_type) {
    InstrumentSpec instrument;
    instrument.name = "wave";
    instrument.base_rate = 8363 + 9000 * loop_type;
    instrument.flags = loop_type;
    instrument.loop_start = 500;
    instrument.loop_length = loop_type == 0 ? 0 : 2000;
    tune.instruments.push_back(instrument);
  }
  PatternSpec pattern;
  pattern.num_rows = 32;
  for (uint16_t c = 0; c < 32; ++c) {
    for (uint16_t row = c % 4; row < 32; row += 5 + c % 3) {
      pattern.cell(row, c) = play(static_cast<uint8_t>(2 + c % 8), static_cast<uint8_t>(c % 12),
                                  static_cast<uint8_t>(1 + c % 3));
    }
    pattern.cell(0, c).fx1(8, static_cast<uint8_t>(c * 8));  // pan across the field
  }
  pattern.cell(6, 5).fx2(31, 0x20);   // an echo of the channel's own
  pattern.cell(6, 10).fx2(31, 0x20);
  pattern.cell(7, 10).fx1(32, 40);    // with a delay of its own
  pattern.cell(12, 10).fx2(31, 0x21);  // and gone again
  pattern.cell(20, 3).fx2(31, 0x01);   // a shared echo removed
  tune.patterns.push_back(pattern);
  tune.songs.push_back(SongSpec{"spread", {0, 0}});
  EchoSpec echo;
  echo.channel_bytes.assign(32, 1);
  for (uint16_t c = 0; c < 32; c += 3) echo.channel_bytes[c] = 0;  // every third has an echo
  echo.delay = 3;  // shorter than a 16-frame pull is long
  tune.echo = echo;
  return tune;
}

ModuleSpec example_with_echo_everywhere() {
  ModuleSpec tune = example_module();
  EchoSpec echo = tune.echo.value_or(EchoSpec{});
  echo.channel_bytes.assign(tune.num_channels, 0);
  tune.echo = echo;
  return tune;
}

struct Case {
  std::string name;
  ModuleSpec tune;
};

std::vector<Case> cases() {
  return {
      {"example", example_module()},
      {"example with an echo on every channel", example_with_echo_everywhere()},
      {"spread", spread_module()},
      {"echo commands", echo_command_module(8)},
      {"clamped high steps", high_step_module(4, 2, 5, true)},
  };
}

// The frames of `module` through forms `kernels`, in requests of `request` frames.
std::vector<Frame16> render(const KV3Module* module, const KV3Kernels* kernels, bool fast_paths,
                            uint32_t request) {
  std::vector<Frame16> out(RENDER_FRAMES);
  EnginePtr engine(KV3_NewEngineWith(module, MIX_RATE_HZ, 44100, nullptr, kernels));
  EXPECT_NE(engine, nullptr);
  if (engine == nullptr) return out;
  engine->fast_paths = fast_paths ? 1 : 0;
  for (uint32_t done = 0; done < RENDER_FRAMES;) {
    const uint32_t count = RENDER_FRAMES - done < request ? RENDER_FRAMES - done : request;
    KV3_Mix(engine.get(), count, out.data() + done);
    done += count;
  }
  return out;
}

// The first frame at which two renders differ, or -1.
int64_t first_difference(const std::vector<Frame16>& a, const std::vector<Frame16>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].left != b[i].left || a[i].right != b[i].right) return static_cast<int64_t>(i);
  }
  return -1;
}

std::vector<const KV3Kernels*> all_forms() {
  std::vector<const KV3Kernels*> forms{kv3::kernels_plain()};
  if (kv3::kernels_sse2() != nullptr) forms.push_back(kv3::kernels_sse2());
  if (kv3::kernels_avx2() != nullptr) forms.push_back(kv3::kernels_avx2());
  if (kv3::kernels_simd128() != nullptr) forms.push_back(kv3::kernels_simd128());
  return forms;
}

TEST(MixPaths, FastPathsAndEveryFormRenderTheNodesFrames) {
  for (const Case& c : cases()) {
    int32_t error = 0;
    ModulePtr module(load_module_spec(c.tune, &error));
    ASSERT_NE(module, nullptr) << c.name << ": load error " << error;
    for (const uint32_t request : {881u, 4096u}) {
      // The reference: every chain pulled through its last node, plain loops.
      const std::vector<Frame16> reference =
          render(module.get(), kv3::kernels_plain(), false, request);
      int64_t heard = 0;
      for (const Frame16& frame : reference) heard += frame.left != 0 || frame.right != 0;
      ASSERT_GT(heard, RENDER_FRAMES / 2) << c.name << ": the module must sound";
      for (const KV3Kernels* form : all_forms()) {
        for (const bool fast_paths : {false, true}) {
          EXPECT_EQ(first_difference(render(module.get(), form, fast_paths, request), reference),
                    -1)
              << c.name << ", " << form->name << (fast_paths ? ", fast paths" : ", node pulls")
              << ", requests of " << request;
        }
      }
    }
  }
}

TEST(MixPaths, AnEngineKeepsTheFormsItWasCreatedWith) {
  int32_t error = 0;
  ModulePtr module(load_module_spec(example_module(), &error));
  ASSERT_NE(module, nullptr);
  for (const KV3Kernels* form : all_forms()) {
    EnginePtr engine(KV3_NewEngineWith(module.get(), MIX_RATE_HZ, 4096, nullptr, form));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->kernels, form);
    EXPECT_EQ(engine->fast_paths, 1);
  }
}

TEST(MixPaths, AnEngineTakesTheFastestFormWhenTheEnvironmentNamesNoForm) {
  const char* saved = std::getenv("KORVATUNE_SIMD");
  const std::string saved_value = saved != nullptr ? saved : "";
  int32_t error = 0;
  ModulePtr module(load_module_spec(example_module(), &error));
  ASSERT_NE(module, nullptr);
  setenv("KORVATUNE_SIMD", "fastest", 1);
  EnginePtr fallback(KV3_NewEngine(module.get(), MIX_RATE_HZ, 4096));
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->kernels, kv3::kernels_best());
  // Forms given by the caller do not ask the environment.
  EnginePtr given(KV3_NewEngineWith(module.get(), MIX_RATE_HZ, 4096, nullptr, kv3::kernels_plain()));
  EXPECT_NE(given, nullptr);
  setenv("KORVATUNE_SIMD", "plain", 1);
  EnginePtr plain(KV3_NewEngine(module.get(), MIX_RATE_HZ, 4096));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->kernels, kv3::kernels_plain());
  if (saved != nullptr) {
    setenv("KORVATUNE_SIMD", saved_value.c_str(), 1);
  } else {
    unsetenv("KORVATUNE_SIMD");
  }
}

}  // namespace
