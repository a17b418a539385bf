// Runs every file of the directories (or files) named on the command line through the fuzz
// target once, so the seed corpus and every past finding are replayed by the normal test run.
// An input that takes longer than the limit (--max-seconds, default 5) fails the run, as it
// would stall a player: a slow module is a finding like a crash.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

double max_seconds = 5.0;

bool replay(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.string().c_str());
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto start = std::chrono::steady_clock::now();
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (took.count() > max_seconds) {
    std::fprintf(stderr, "replay: %s: took %.2f s, more than the limit of %.2f s\n", path.string().c_str(),
                 took.count(), max_seconds);
    return false;
  }
  return true;
}

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: replay [--max-seconds S] DIR|FILE...\n"
               "Runs each file (each regular file of each directory) through the fuzz target once;\n"
               "fails when an input cannot be read or takes more than S seconds (default 5).\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--max-seconds") == 0) {
      const char* value = i + 1 < argc ? argv[++i] : "";
      char* end = nullptr;
      max_seconds = std::strtod(value, &end);
      if (end == value || *end != '\0' || !(max_seconds > 0)) {
        std::fprintf(stderr, "replay: --max-seconds needs a positive number of seconds, not '%s'\n", value);
        return 2;
      }
      continue;
    }
    inputs.emplace_back(argv[i]);
  }
  if (inputs.empty()) {
    usage(stderr);
    return 2;
  }
  std::size_t replayed = 0;
  bool ok = true;
  for (const std::filesystem::path& path : inputs) {
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (!entry.is_regular_file()) continue;
        ok = replay(entry.path()) && ok;
        ++replayed;
      }
    } else {
      ok = replay(path) && ok;
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return ok && replayed > 0 ? 0 : 1;
}
