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

// Into a prefix whose MIME database exists, the install rebuilds it, so the file type works at
// once; into one without, it says what to run.
TEST(Install, RebuildsAnExistingMimeDatabaseOrSaysWhatToRun) {
  if (std::system("command -v update-mime-database >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no update-mime-database here (shared-mime-info)";
  }
  ScratchDir dir;
  const std::string prefix = dir.file("prefix");
  const std::string mime = prefix + "/share/mime";
  std::filesystem::create_directories(mime + "/packages");
  ASSERT_EQ(run_program("/bin/sh", {"-c", "update-mime-database \"$0\"", mime}).status, 0);
  ASSERT_TRUE(std::filesystem::exists(mime + "/mime.cache"));
  EXPECT_EQ(read_file(mime + "/globs2").find("audio/x-korvatune"), std::string::npos);
  const ProgramResult installed = run_program(
      "/bin/sh", {"-c", "cmake --install \"$0\" --prefix \"$1\"", KORVATUNE_BINARY_DIR, prefix});
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_NE(installed.out.find("Updated the MIME database " + mime), std::string::npos) << installed.out;
  EXPECT_NE(read_file(mime + "/globs2").find("audio/x-korvatune:*.kvt"), std::string::npos);

  const std::string bare = dir.file("bare");
  const ProgramResult told = run_program(
      "/bin/sh", {"-c", "cmake --install \"$0\" --prefix \"$1\"", KORVATUNE_BINARY_DIR, bare});
  ASSERT_EQ(told.status, 0) << told.err;
  EXPECT_NE(told.out.find("To make .kvt files known as audio/x-korvatune: update-mime-database " +
                          bare + "/share/mime"),
            std::string::npos)
      << told.out;
  EXPECT_FALSE(std::filesystem::exists(bare + "/share/mime/globs2"));
}

}  // namespace
