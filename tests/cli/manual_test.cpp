// The manual page documents every option that any --help lists, and groff reads it without
// a warning; the bash completion offers commands, options and modules.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/run_program.h"

namespace {

const std::string SOURCE_DIR = KORVATUNE_SOURCE_DIR;

// The commands the main help lists: the first word of each line under "Commands:".
std::vector<std::string> listed_commands(const std::string& help) {
  std::vector<std::string> commands;
  std::istringstream lines(help);
  std::string line;
  bool in_list = false;
  while (std::getline(lines, line)) {
    if (line == "Commands:") {
      in_list = true;
      continue;
    }
    if (!in_list) continue;
    if (line.empty()) break;
    if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ') {
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return commands;
}

// Every -x and --word option named in a text.
std::set<std::string> options_in(const std::string& text) {
  std::set<std::string> options;
  const std::regex option(R"((^|[\s\[(,|])(--?[A-Za-z][A-Za-z0-9-]*))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert((*it)[2].str());
  }
  return options;
}

// The page's text with roff's escaped hyphens and font changes taken out.
std::string page_text() {
  std::string text = read_file(SOURCE_DIR + "/cli/korvatune.1");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  return text;
}

TEST(Manual, DocumentsEveryOptionOfEveryHelp) {
  const std::string korvatune = built_program("korvatune");
  const ProgramResult main_help = run_program(korvatune, {"--help"});
  ASSERT_EQ(main_help.status, 0);
  const std::vector<std::string> commands = listed_commands(main_help.out);
  ASSERT_FALSE(commands.empty()) << main_help.out;
  const std::string page = page_text();
  std::set<std::string> seen = options_in(main_help.out);
  for (const std::string& command : commands) {
    const ProgramResult help = run_program(korvatune, {command, "--help"});
    if (command == "help") continue;
    ASSERT_EQ(help.status, 0) << command;
    EXPECT_NE(page.find(".SS " + command + "\n"), std::string::npos) << "no section " << command;
    const std::set<std::string> options = options_in(help.out);
    seen.insert(options.begin(), options.end());
  }
  const std::regex word_end("[A-Za-z0-9-]");
  for (const std::string& option : seen) {
    bool found = false;
    for (std::size_t at = page.find(option); at != std::string::npos && !found;
         at = page.find(option, at + 1)) {
      const bool starts = at == 0 || !std::regex_match(std::string(1, page[at - 1]), word_end);
      const std::size_t end = at + option.size();
      const bool ends = end == page.size() || !std::regex_match(std::string(1, page[end]), word_end);
      found = starts && ends;
    }
    EXPECT_TRUE(found) << option << " is not in cli/korvatune.1";
  }
}

TEST(Manual, GroffReadsThePageWithoutWarnings) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "no groff here";
  const ProgramResult result =
      run_program("/bin/sh", {"-c", "groff -man -ww -z \"$0\" 2>&1", SOURCE_DIR + "/cli/korvatune.1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
}

// Runs the completion function as bash would for the words of a command line (the last one
// being completed) in `folder`, and returns the offers, one per line.
std::string complete(const std::string& folder, const std::string& words) {
  const std::string script =
      "cd \"$1\" && source \"$0\" && COMP_WORDS=(" + words +
      ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _korvatune && printf '%s\\n' "
      "\"${COMPREPLY[@]}\" | sort";
  return run_program("/bin/bash", {"-c", script, SOURCE_DIR + "/cli/korvatune.bash", folder}).out;
}

TEST(Completion, OffersCommandsOptionsAndModules) {
  ScratchDir dir;
  for (const char* name : {"a.kvt", "B.KVT", "c.wav"}) write_file(dir.file(name), {'K'});
  const std::string folder = dir.file("");
  EXPECT_EQ(complete(folder, "korvatune r"), "render\n");
  EXPECT_EQ(complete(folder, "korvatune render --output-d"), "--output-dir\n");
  EXPECT_EQ(complete(folder, "korvatune render --so"), "--song\n");
  EXPECT_EQ(complete(folder, "korvatune render --st"), "--start\n");
  EXPECT_EQ(complete(folder, "korvatune --v"), "--version\n");
  EXPECT_EQ(complete(folder, "korvatune render --format f"), "flac\n");
  EXPECT_EQ(complete(folder, "korvatune info ''"), "B.KVT\na.kvt\n");
  EXPECT_EQ(complete(folder, "korvatune render a.kvt -o c"), "c.wav\n");
  EXPECT_EQ(complete(folder, "korvatune play --list"), "--list-devices\n");
  EXPECT_EQ(complete(folder, "korvatune play --repeat o"), "one\n");
  EXPECT_EQ(complete(folder, "korvatune play --device ''"), "\n");  // a value: no offers
}

// A name with spaces is one offer after -o and --output-dir, as it is for modules.
TEST(Completion, NamesWithSpacesStayWhole) {
  ScratchDir dir;
  write_file(dir.file("night song.wav"), {'K'});
  write_file(dir.file("night song.kvt"), {'K'});
  std::filesystem::create_directory(dir.file("night out"));
  const std::string folder = dir.file("");
  EXPECT_EQ(complete(folder, "korvatune render a.kvt -o 'night s'"), "night song.kvt\nnight song.wav\n");
  EXPECT_EQ(complete(folder, "korvatune render a.kvt --output 'night s'"),
            "night song.kvt\nnight song.wav\n");
  EXPECT_EQ(complete(folder, "korvatune render a.kvt --output-dir 'night'"), "night out\n");
  EXPECT_EQ(complete(folder, "korvatune info 'night'"), "night out\nnight song.kvt\n");
}

}  // namespace
