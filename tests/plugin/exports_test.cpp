// The built plugin module: exactly the seven entry points as plain C symbols, and the version
// tag text somewhere in the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string PLUGIN_PATH = std::string(KORVATUNE_BINARY_DIR) + "/korvatune.ovp";

// The build's nm, which reads the target's object format in a cross build too.
#ifndef KORVATUNE_NM
#define KORVATUNE_NM "nm"
#endif

// The names of the dynamic symbols the file defines.
std::set<std::string> defined_dynamic_symbols(const std::string& path) {
  std::set<std::string> names;
  const std::string command = std::string("'") + KORVATUNE_NM + "' -D --defined-only '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream words(line);
    std::string address, type, name;
    if (words >> address >> type >> name) names.insert(name);
  }
  pclose(pipe);
  return names;
}

TEST(PluginModule, ExportsExactlyTheSevenEntryPoints) {
  // The version script hides everything else, the sanitizer runtime's symbols included.
  const std::set<std::string> expected = {"InitPlugin",    "ClosePlugin", "GetFormatName",
                                          "OpenStream",    "StreamSamples", "SeekStream",
                                          "CloseStream"};
  EXPECT_EQ(defined_dynamic_symbols(PLUGIN_PATH), expected);
}

TEST(PluginModule, CarriesTheVersionTag) {
  std::ifstream file(PLUGIN_PATH, std::ios::binary);
  ASSERT_TRUE(file.good()) << PLUGIN_PATH;
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find(std::string("$VER: korvatune.ovp 1.1 (01.07.15) [MacOS]") + '\0'),
            std::string::npos);
}

}  // namespace
