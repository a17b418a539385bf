// kvt_player_new under KORVATUNE_SIMD: the names in any case pick their form, a value naming no
// form this processor runs is passed over for the fastest, and every form plays the same frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/dsp/kernels.h"
#include "korvatune/korvatune.h"
#include "module_factory/example_module.h"
#include "module_factory/module_writer.h"
#include "tests/support/simd_setting.h"

namespace {

// The first `frames` frames of the example module through a new player.
std::vector<int16_t> play(kvt_module* module, long frames) {
  kvt_player* player = nullptr;
  // Two values a frame: 44100 frames fill 88200.
  std::vector<int16_t> out(static_cast<std::size_t>(2 * frames));
  EXPECT_EQ(kvt_player_new(module, nullptr, &player), KVT_OK);
  // A failed creation is already recorded by the EXPECT; the zeros returned only keep the caller
  // going.
  if (player == nullptr) return out;
  EXPECT_EQ(kvt_player_render_s16(player, out.data(), frames), frames);
  kvt_player_free(player);
  return out;
}

TEST(PlayerSimd, AnyCaseNamesAFormAndAnUnknownOrMissingFormIsPassedOverForTheFastest) {
  // Declared before the first setenv; its destructor also runs when an ASSERT leaves the test
  // early.
  const SimdSetting restore;
  const std::vector<uint8_t> bytes = writer::write_module(writer::example_module());
  kvt_module* module = nullptr;
  ASSERT_EQ(kvt_module_load_memory(bytes.data(), bytes.size(), &module), KVT_OK);
  // The fastest form depends on the processor, so the expected name is asked for, not written out.
  const char* fastest = kv3::kernels_best()->name;

  struct Row {
    const char* value;
    const char* form;
  };
  std::vector<Row> rows{{"mmx", fastest}, {"", fastest}, {"Plain", "plain"}, {"PLAIN", "plain"}};
  // AVX2 gets a row either way: passed over where its kernels are null, picked by name where they
  // are not.
  if (kv3::kernels_avx2() == nullptr) rows.push_back({"AVX2", fastest});
  if (kv3::kernels_avx2() != nullptr) rows.push_back({"AVX2", "avx2"});
  if (kv3::kernels_sse2() != nullptr) rows.push_back({"Sse2", "sse2"});
  for (const Row& row : rows) {
    setenv("KORVATUNE_SIMD", row.value, 1);
    EXPECT_STREQ(kvt_simd_form(), row.form) << row.value;
    kvt_player* player = nullptr;
    EXPECT_EQ(kvt_player_new(module, nullptr, &player), KVT_OK) << row.value;
    EXPECT_NE(player, nullptr) << row.value;
    kvt_player_free(player);
  }
  unsetenv("KORVATUNE_SIMD");
  EXPECT_STREQ(kvt_simd_form(), fastest);

  setenv("KORVATUNE_SIMD", "plain", 1);
  const std::vector<int16_t> plain = play(module, 44100);
  setenv("KORVATUNE_SIMD", "no such form", 1);
  // This value falls back to the fastest form, so the fastest is compared with plain here.
  EXPECT_TRUE(play(module, 44100) == plain) << "passed over";
  // Forms that can't run here are left out: they would fall back and only repeat the comparison
  // above.
  std::vector<const char*> forms;
  if (kv3::kernels_sse2() != nullptr) forms.push_back("sse2");
  if (kv3::kernels_avx2() != nullptr) forms.push_back("avx2");
  for (const char* form : forms) {
    setenv("KORVATUNE_SIMD", form, 1);
    EXPECT_TRUE(play(module, 44100) == plain) << form;
  }
  kvt_module_free(module);
}

}  // namespace
