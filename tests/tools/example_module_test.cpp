// The committed example module is what the example program writes, and it loads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/loader.h"
#include "module_factory/example_module.h"
#include "module_factory/module_writer.h"
#include "tests/cli/run_program.h"
#include "tests/support/module_fixtures.h"

using namespace writer;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, so callers have to tell
// that case apart themselves.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ExampleModule, CommittedFileMatchesTheWriter) {
  const std::vector<uint8_t> committed = read_file(std::filesystem::path(KORVATUNE_SOURCE_DIR) / "examples/example.kvt");
  // Stops here when the file is missing or empty, which is clearer than a mismatch against the
  // whole module.
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(committed, write_module(example_module()));
}

// Runs the built program as a separate process and compares its file with the bytes write_module
// makes in this process, not with the committed file.
TEST(ExampleModule, ProgramWritesTheSameBytes) {
  const std::filesystem::path program = std::filesystem::path(KORVATUNE_BINARY_DIR) / "make_examples";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "make_examples not built";
  // A folder of its own, which the program creates: suites running side by side never share it.
  const ScratchDir scratch;
  const std::filesystem::path dir = scratch.file("examples");
  const ProgramResult written = run_program(program.string(), {dir.string()});
  // A failed run ends the test with the program's error output, before its file is read.
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(read_file(dir / "example.kvt"), write_module(example_module()));
}

TEST(ExampleModule, LoadsWithEveryPart) {
  int32_t error = 0;
  // The handle takes ownership at once, so the module is unloaded even when an assertion returns
  // early.
  ModulePtr module(load_module_spec(example_module(), &error));
  // Has to be fatal, since the checks below dereference the module.
  ASSERT_NE(module, nullptr) << error;
  EXPECT_STREQ(module->name, "Korvatune example");
  EXPECT_EQ(module->num_instruments, 4);
  EXPECT_EQ(module->num_samples, 4);
  EXPECT_EQ(module->num_patterns, 2);
  EXPECT_EQ(module->songs[0]->num_orders, 4);
  EXPECT_EQ(module->instruments[0]->volume_envelope, 0);
  EXPECT_EQ(module->instruments[3]->panning_envelope, 0);
  EXPECT_EQ(module->channel_echo[0], 1u);
  EXPECT_EQ(module->echo_delay, 48);
}

}  // namespace
