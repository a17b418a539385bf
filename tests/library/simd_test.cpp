// kvt_player_new under KORVATUNE_SIMD: a value naming no form this processor runs is refused
// as a bad argument, with no player made; the forms it runs play the same frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/dsp/kernels.h"
#include "korvatune/korvatune.h"
#include "tools/writer/example_module.h"
#include "tools/writer/module_writer.h"

namespace {

class SimdSetting {
 public:
  SimdSetting() {
    const char* value = std::getenv("KORVATUNE_SIMD");
    had_value_ = value != nullptr;
    if (had_value_) saved_ = value;
  }
  ~SimdSetting() {
    if (had_value_) {
      setenv("KORVATUNE_SIMD", saved_.c_str(), 1);
    } else {
      unsetenv("KORVATUNE_SIMD");
    }
  }
  SimdSetting(const SimdSetting&) = delete;
  SimdSetting& operator=(const SimdSetting&) = delete;

 private:
  bool had_value_ = false;
  std::string saved_;
};

// The first `frames` frames of the example module through a new player.
std::vector<int16_t> play(kvt_module* module, long frames) {
  kvt_player* player = nullptr;
  std::vector<int16_t> out(static_cast<std::size_t>(2 * frames));
  EXPECT_EQ(kvt_player_new(module, nullptr, &player), KVT_OK);
  if (player == nullptr) return out;
  EXPECT_EQ(kvt_player_render_s16(player, out.data(), frames), frames);
  kvt_player_free(player);
  return out;
}

TEST(PlayerSimd, UnknownOrMissingFormIsABadArgumentAndEveryFormPlaysAlike) {
  const SimdSetting restore;
  const std::vector<uint8_t> bytes = writer::write_module(writer::example_module());
  kvt_module* module = nullptr;
  ASSERT_EQ(kvt_module_load_memory(bytes.data(), bytes.size(), &module), KVT_OK);

  std::vector<const char*> refused{"mmx", "Plain"};
  if (kv3::kernels_avx2() == nullptr) refused.push_back("avx2");
  for (const char* value : refused) {
    setenv("KORVATUNE_SIMD", value, 1);
    kvt_player* player = reinterpret_cast<kvt_player*>(&refused);  // must be cleared
    EXPECT_EQ(kvt_player_new(module, nullptr, &player), KVT_ERROR_ARGUMENT) << value;
    EXPECT_EQ(player, nullptr) << value;
  }

  setenv("KORVATUNE_SIMD", "plain", 1);
  const std::vector<int16_t> plain = play(module, 44100);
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
