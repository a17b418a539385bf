// make_examples DIR: writes DIR/example.kvt, the example module made with the module writer.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "module_factory/example_module.h"
#include "module_factory/module_writer.h"

using namespace writer;

// Serialises the module fully in memory before the output file is opened, and exits with 2 for a
// wrong argument count or 1 when the stream reports failure.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_examples DIR\n");
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  // Missing parent directories are created too, and a directory that already exists is no error.
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "example.kvt";
  const std::vector<uint8_t> bytes = write_module(example_module());
  // Binary mode keeps bytes equal to a newline from being translated on Windows.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make_examples: cannot write %s\n", path.string().c_str());
    return 1;
  }
  return 0;
}
