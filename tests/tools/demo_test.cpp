// The committed demo song is exactly what tools/compose_demo makes today.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DemoSong, ComposerRegeneratesTheCommittedFileByteForByte) {
  const std::string composer = std::string(KORVATUNE_BINARY_DIR) + "/compose_demo";
  const std::string output = std::string(KORVATUNE_BINARY_DIR) + "/demo_regenerated.kvt";
  const std::string command = "\"" + composer + "\" \"" + output + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<uint8_t> committed = read_file(std::string(KORVATUNE_SOURCE_DIR) +
                                                   "/examples/demo.kvt");
  const std::vector<uint8_t> regenerated = read_file(output);
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(regenerated.size(), committed.size());
  EXPECT_TRUE(regenerated == committed) << "run compose_demo examples/demo.kvt and commit it";
}

}  // namespace
