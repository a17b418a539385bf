// cmake --install puts the command, its manual page, its completion and the module file type
// under a prefix; shared-mime-info's own tool then knows *.kvt and the KVT0 magic.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/run_program.h"

namespace {

TEST(Install, PutsTheCommandPageCompletionAndFileTypeUnderThePrefix) {
  ScratchDir dir;
  const std::string prefix = dir.file("prefix");
  const ProgramResult installed =
      run_program("/bin/sh", {"-c", "cmake --install \"$0\" --prefix \"$1\" >/dev/null",
                              KORVATUNE_BINARY_DIR, prefix});
  ASSERT_EQ(installed.status, 0) << installed.err;
  for (const char* file : {"bin/korvatune", "share/man/man1/korvatune.1",
                           "share/bash-completion/completions/korvatune",
                           "share/mime/packages/korvatune.xml"}) {
    EXPECT_TRUE(std::filesystem::exists(prefix + "/" + file)) << file;
  }
  // The installed command is the target's: through the emulator in a cross build.
  std::vector<std::string> help = target_command(prefix + "/bin/korvatune");
  help.push_back("--help");
  const ProgramResult version = run_program(help.front(), {help.begin() + 1, help.end()});
  EXPECT_EQ(version.status, 0);

  if (std::system("command -v update-mime-database >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no update-mime-database here (shared-mime-info)";
  }
  const std::string mime = prefix + "/share/mime";
  const ProgramResult updated = run_program("/bin/sh", {"-c", "update-mime-database \"$0\"", mime});
  ASSERT_EQ(updated.status, 0) << updated.err;
  EXPECT_NE(read_file(mime + "/globs2").find("audio/x-korvatune:*.kvt"), std::string::npos);
  const std::string magic = read_file(mime + "/magic");
  EXPECT_NE(magic.find("[50:audio/x-korvatune]"), std::string::npos);
  EXPECT_NE(magic.find("KVT0"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(mime + "/audio/x-korvatune.xml"));
}

}  // namespace
