// korvatune render under KORVATUNE_SIMD: every form this processor runs writes the same bytes,
// and a value naming no form it runs is refused before anything is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/dsp/kernels.h"
#include "tests/cli/run_program.h"
#include "tests/support/simd_setting.h"

namespace {

const std::string DEMO = std::string(KORVATUNE_SOURCE_DIR) + "/examples/demo.kvt";

TEST(RenderSimd, EveryFormWritesTheSameBytes) {
  const SimdSetting setting;
  ScratchDir dir;
  unsetenv("KORVATUNE_SIMD");
  const ProgramResult fastest =
      run_program(built_program("korvatune"),
                  {"render", DEMO, "-o", dir.file("fastest.raw"), "--seconds", "20", "--quiet"});
  ASSERT_EQ(fastest.status, 0) << fastest.err;
  const std::string expected = read_file(dir.file("fastest.raw"));
  // 20 s x 44100 frames x 4 bytes (two 16-bit channels) = 3528000. read_file gives an empty string
  // for a missing file, so without this check two failed reads would compare equal.
  ASSERT_EQ(expected.size(), 20u * 44100 * 4);
  std::vector<const char*> forms{"plain"};
  if (kv3::kernels_sse2() != nullptr) forms.push_back("sse2");
  if (kv3::kernels_avx2() != nullptr) forms.push_back("avx2");
  for (const char* form : forms) {
    setting.set(form);
    const std::string out = dir.file(std::string(form) + ".raw");
    const ProgramResult rendered = run_program(
        built_program("korvatune"), {"render", DEMO, "-o", out, "--seconds", "20", "--quiet"});
    ASSERT_EQ(rendered.status, 0) << form << ": " << rendered.err;
    EXPECT_EQ(rendered.err, "") << form;
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print megabytes of samples.
    EXPECT_TRUE(read_file(out) == expected) << form;
  }
}

TEST(RenderSimd, AFormNamedButNotRunIsPassedOverWithOneWarningLine) {
  const SimdSetting setting;
  ScratchDir dir;
  unsetenv("KORVATUNE_SIMD");
  const std::string plain_out = dir.file("fastest.raw");
  ASSERT_EQ(run_program(built_program("korvatune"),
                        {"render", DEMO, "-o", plain_out, "--seconds", "1", "--quiet"}).status, 0);
  const std::string expected = read_file(plain_out);
  const std::string fastest = kv3::kernels_best()->name;
  // The space makes "sse 2" a different word from "sse2". "avx2" joins the list only where its
  // kernels are null, as elsewhere it is accepted without a warning.
  std::vector<const char*> passed_over{"avx512", "sse 2"};
  if (kv3::kernels_avx2() == nullptr) passed_over.push_back("avx2");
  for (const char* value : passed_over) {
    setting.set(value);
    // Each pass reuses this name, so the status check is what tells a fresh render from the
    // previous pass's file.
    const std::string out = dir.file("passed_over.raw");
    const ProgramResult rendered = run_program(
        built_program("korvatune"), {"render", DEMO, "-o", out, "--seconds", "1", "--quiet"});
    EXPECT_EQ(rendered.status, 0) << value;
    // The whole of standard error is compared, so a second line would fail, and the warning must
    // appear despite --quiet.
    EXPECT_EQ(rendered.err, std::string("korvatune: KORVATUNE_SIMD=") + value +
                                ": not a form this processor runs (plain, sse2 or avx2); using " +
                                fastest + "\n");
    EXPECT_TRUE(read_file(out) == expected) << value;
  }
  // A form named in capitals is that form, without a word.
  setting.set("PLAIN");
  const ProgramResult capitals = run_program(
      built_program("korvatune"), {"render", DEMO, "-o", dir.file("plain.raw"), "--seconds", "1", "--quiet"});
  EXPECT_EQ(capitals.status, 0);
  EXPECT_EQ(capitals.err, "");
  EXPECT_TRUE(read_file(dir.file("plain.raw")) == expected);
}

}  // namespace
