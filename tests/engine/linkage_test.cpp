// The names the engine, the plugin layer and the module factory define for the linker: each one
// carries its family's prefix or sits in a namespace, so none can clash with a program's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The build's nm, which reads the target's object format in a cross build too.
#ifndef KORVATUNE_NM
#define KORVATUNE_NM "nm"
#endif

// The bare name of a demangled symbol: arguments, template arguments and a return type dropped
// ("KV3Cell* kv3::alloc_array<KV3Cell>(unsigned long)" -> "kv3::alloc_array").
std::string bare_name(const std::string& symbol) {
  std::string name;
  int depth = 0;
  for (char c : symbol) {
    if (c == '<' || c == '(') ++depth;
    if (depth == 0) name += c;
    if ((c == '>' || c == ')') && depth > 0) --depth;
    if (c == '(' && depth == 1 && name.find("operator") == std::string::npos) break;
  }
  const std::size_t space = name.find_last_of(" *&");
  return space == std::string::npos ? name : name.substr(space + 1);
}

// Global symbols that the archive defines outside any namespace and without any of `prefixes`.
std::vector<std::string> stray_names(const std::string& archive, const std::vector<std::string>& prefixes) {
  std::vector<std::string> stray;
  const std::string command =
      std::string("'") + KORVATUNE_NM + "' -C --defined-only '" + archive + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"cannot run nm"};
  char line[4096];
  int symbols = 0;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // "<address> <type> <name>"; lower-case types are local to their object.
    const std::size_t first = text.find(' ');
    if (first == std::string::npos || first + 3 > text.size()) continue;
    const char type = text[first + 1];
    if (type < 'A' || type > 'Z' || type == 'U') continue;
    ++symbols;
    const std::string symbol = text.substr(first + 3);
    // The compiler's and the sanitizers' own names (DW.ref., __odr_asan.) are not ours.
    if (symbol.rfind("DW.ref.", 0) == 0 || symbol.rfind("__", 0) == 0 || symbol.rfind("typeinfo", 0) == 0 ||
        symbol.rfind("vtable", 0) == 0 || symbol.rfind("guard variable", 0) == 0) {
      continue;
    }
    const std::string name = bare_name(symbol);
    if (name.find("::") != std::string::npos) continue;
    bool prefixed = false;
    for (const std::string& prefix : prefixes) prefixed = prefixed || name.rfind(prefix, 0) == 0;
    if (!prefixed) stray.push_back(symbol);
  }
  pclose(pipe);
  if (symbols == 0) stray.push_back("no symbols in " + archive);
  return stray;
}

struct ArchiveCase {
  const char* name;
  const char* file;
  std::vector<std::string> prefixes;
};

TEST(Linkage, EveryGlobalNameIsPrefixedOrInANamespace) {
  const ArchiveCase cases[] = {
      {"engine", "libkorvatune_core.a", {"KV3_", "dsp_"}},
      {"plugin", "libkorvatune_plugin_layer.a",
       {"InitPlugin", "ClosePlugin", "GetFormatName", "OpenStream", "StreamSamples", "SeekStream",
        "CloseStream", "KV3_", "ovos_", "korvatune_version_tag"}},
      {"module factory", "libkorvatune_module_factory.a", {}},
  };
  for (const ArchiveCase& c : cases) {
    const std::vector<std::string> stray =
        stray_names(std::string(KORVATUNE_BINARY_DIR) + "/" + c.file, c.prefixes);
    std::string listed;
    for (const std::string& name : stray) listed += "\n  " + name;
    EXPECT_TRUE(stray.empty()) << c.name << ":" << listed;
  }
}

}  // namespace
