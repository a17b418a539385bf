// korvatune never destroys or corrupts a file: the module is never its own output, an
// interrupted or failing render leaves neither a partial file nor a temporary one and keeps
// the old file, a full disk is reported, a closed pipe ends the command quietly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "module_factory/module_writer.h"
#include "tests/cli/run_program.h"
#include "tests/support/folder_names.h"

namespace {

namespace fs = std::filesystem;
using namespace writer;

ProgramResult korvatune(const std::vector<std::string>& args) {
  return run_program(built_program("korvatune"), args);
}

// A note looping for ever: a 2-row pattern whose first row jumps back to order 0.
ModuleSpec endless_module() {
  ModuleSpec tune = minimal_module();
  std::vector<int32_t> saw;
  for (int32_t i = 0; i < 64; ++i) saw.push_back(i * 900 - 28000);
  tune.samples = {sample16(saw)};
  tune.instruments = {InstrumentSpec{"saw", 1, 64, 8363, 0, 64, 0, 1}};
  tune.patterns[0].num_rows = 2;
  tune.patterns[0].cell(0, 0) = play(4, 0, 1).fx2(11, 0);
  return tune;
}

struct SameFileCase {
  const char* name;
  const char* output;                             // in the scratch folder
  void (*make)(const std::string& module, const std::string& output);
};
void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class RenderSameFile : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(RenderSameFile, IsRefusedAndTheModuleKept) {
  const SameFileCase& c = GetParam();
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  const std::vector<uint8_t> bytes = write_module(minimal_module());
  write_file(module, bytes);
  const std::string output = dir.file(c.output);
  c.make(module, output);
  const ProgramResult result = korvatune({"render", module, "-o", output, "--frames", "1000"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "korvatune: " + output +
                            ": is the module being rendered; refusing to overwrite it\n");
  EXPECT_EQ(read_file(module), std::string(bytes.begin(), bytes.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Links, RenderSameFile,
    ::testing::Values(
        SameFileCase{"HardLink", "hard.wav",
                     [](const std::string& module, const std::string& output) {
                       fs::create_hard_link(module, output);
                     }},
        SameFileCase{"SymbolicLink", "soft.raw",
                     [](const std::string& module, const std::string& output) {
                       fs::create_symlink(module, output);
                     }}),
    [](const ::testing::TestParamInfo<SameFileCase>& info) { return info.param.name; });

// The same path: a module whose name ends in .wav, rendered onto itself.
TEST(RenderSameFile, TheSamePathIsRefused) {
  ScratchDir dir;
  const std::string module = dir.file("song.wav");
  const std::vector<uint8_t> bytes = write_module(minimal_module());
  write_file(module, bytes);
  const ProgramResult result = korvatune({"render", module, "-o", module, "--frames", "10"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "korvatune: " + module +
                            ": is the module being rendered; refusing to overwrite it\n");
  EXPECT_EQ(read_file(module), std::string(bytes.begin(), bytes.end()));
}

struct SignalCase {
  const char* name;
  int signal_number;
  bool old_file;  // a file with the output's name exists before the render
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// True once process `pid` holds a regular file open that has grown past `bytes`: the output
// being rendered, whether it has a name or not.
bool holds_file_larger_than(pid_t pid, off_t bytes) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    struct stat status {};
    if (stat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > bytes) {
      return true;
    }
  }
  return false;
}

class RenderInterrupted : public ::testing::TestWithParam<SignalCase> {};

// The render of an endless song is ended by the signal once its output has frames in it: the
// process dies of the signal, no name of a partial or temporary file is left and the old
// file, if any, is untouched. Nothing shows under a name while the render runs either.
TEST_P(RenderInterrupted, LeavesNoFileAndKeepsTheOldOne) {
  const SignalCase& c = GetParam();
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(endless_module()));
  const std::string output = dir.file("out.wav");
  if (c.old_file) write_file(output, {'o', 'l', 'd'});
  const std::vector<std::string> before = names_in(fs::path(output).parent_path().string());
  const int null_fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(null_fd, 0);
  const pid_t pid = start_program(built_program("korvatune"),
                                  {"render", module, "-o", output, "--rate", "192000",
                                   "--max-seconds", "100000", "--quiet"},
                                  null_fd, null_fd);
  close(null_fd);
  ASSERT_GT(pid, 0);
  // Wait (a bounded number of polls) until the output has grown.
  bool rendering = false;
  for (int poll = 0; poll < 20000 && !rendering; ++poll) {
    rendering = holds_file_larger_than(pid, 65536);
    if (!rendering) usleep(1000);
  }
  EXPECT_TRUE(rendering) << "no output grew";
  EXPECT_EQ(names_in(fs::path(output).parent_path().string()), before) << "a name shows mid-render";
  ASSERT_EQ(kill(pid, c.signal_number), 0);
  int wait_status = 0;
  ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(wait_status)) << "exited with " << WEXITSTATUS(wait_status);
  EXPECT_EQ(WTERMSIG(wait_status), c.signal_number);
  EXPECT_EQ(names_in(fs::path(output).parent_path().string()), before);
  if (c.old_file) {
    EXPECT_EQ(read_file(output), "old");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RenderInterrupted,
    ::testing::Values(SignalCase{"CtrlC", SIGINT, true}, SignalCase{"Term", SIGTERM, true},
                      SignalCase{"TermWithoutOldFile", SIGTERM, false},
                      SignalCase{"Hangup", SIGHUP, true}, SignalCase{"Quit", SIGQUIT, true},
                      SignalCase{"Alarm", SIGALRM, false}, SignalCase{"User1", SIGUSR1, true},
                      SignalCase{"User2", SIGUSR2, false}, SignalCase{"CpuLimit", SIGXCPU, true},
                      SignalCase{"Kill", SIGKILL, true},
                      SignalCase{"KillWithoutOldFile", SIGKILL, false}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// A file size limit that the process does not ignore ends it with SIGXFSZ at the write past
// 64 KiB: nothing is left under any name and the old file is kept.
TEST(RenderFileSizeLimit, EndsTheProcessAndLeavesNoFile) {
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(endless_module()));
  const std::string output = dir.file("out.wav");
  write_file(output, {'o', 'l', 'd'});
  std::vector<std::string> args = {"-c", "ulimit -f 128; \"$@\"; kill -l $?", "sh"};
  for (const std::string& word : built_command("korvatune")) args.push_back(word);
  args.insert(args.end(), {"render", module, "-o", output, "--seconds", "10", "--quiet"});
  const ProgramResult result = run_program("/bin/sh", args);
  EXPECT_EQ(result.out, "XFSZ\n");
  EXPECT_EQ(names_in(fs::path(output).parent_path().string()),
            (std::vector<std::string>{"out.wav", "song.kvt"}));
  EXPECT_EQ(read_file(output), "old");
}

// A file size limit makes the kernel fail the writes past 64 KiB (EFBIG, SIGXFSZ ignored):
// the render fails with the cause, no partial file and no temporary file stay, the old file
// is kept.
TEST(RenderFailingWrite, ReportsTheCauseAndKeepsTheOldFile) {
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(endless_module()));
  const std::string output = dir.file("out.wav");
  write_file(output, {'o', 'l', 'd'});
  std::vector<std::string> args = {"-c", "ulimit -f 128 && trap '' XFSZ && exec \"$@\"", "sh"};
  for (const std::string& word : built_command("korvatune")) args.push_back(word);
  args.insert(args.end(), {"render", module, "-o", output, "--seconds", "10", "--quiet"});
  const ProgramResult result = run_program("/bin/sh", args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "korvatune: " + output + ": File too large\n");
  EXPECT_EQ(names_in(fs::path(output).parent_path().string()),
            (std::vector<std::string>{"out.wav", "song.kvt"}));
  EXPECT_EQ(read_file(output), "old");
}

// A device or a pipe named as the output is written in place, never replaced by a renamed
// file: a FIFO stays a FIFO and its reader gets the raw frames of a render to a file.
TEST(RenderIntoAPipe, WritesInPlaceAndKeepsThePipe) {
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(endless_module()));
  const std::string fifo = dir.file("frames.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string received = dir.file("received.raw");
  std::vector<std::string> args = {"-c", "cat \"$1\" > \"$2\" & shift 2; \"$@\"; status=$?; wait; exit $status",
                                   "sh", fifo, received};
  for (const std::string& word : built_command("korvatune")) args.push_back(word);
  args.insert(args.end(), {"render", module, "-o", fifo, "--format", "raw", "--frames", "5000",
                           "--quiet"});
  const ProgramResult result = run_program("/bin/sh", args);
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat after {};
  ASSERT_EQ(stat(fifo.c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode));
  const std::string reference = dir.file("reference.raw");
  ASSERT_EQ(korvatune({"render", module, "-o", reference, "--frames", "5000", "--quiet"}).status, 0);
  EXPECT_EQ(read_file(received), read_file(reference));
  const ProgramResult flac = korvatune({"render", module, "-o", fifo, "--format", "flac", "--frames", "10"});
  EXPECT_EQ(flac.status, 1);
  EXPECT_NE(flac.err.find("a device or pipe takes raw or WAV frames only"), std::string::npos)
      << flac.err;
}

struct StreamCase {
  const char* name;
  std::vector<std::string> args;  // after the program; FILE is appended where "FILE" stands
  const char* full_message;       // stderr when standard output is /dev/full
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StandardOutput : public ::testing::TestWithParam<StreamCase> {
 protected:
  std::vector<std::string> args_for(const std::string& module) const {
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
      if (arg == "FILE") arg = module;
    }
    return args;
  }
};

TEST_P(StandardOutput, FullDiskExitsWith1AndTheCause) {
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(endless_module()));
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  const ProgramResult result = run_program_to(built_program("korvatune"), args_for(module), full);
  close(full);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, GetParam().full_message);
}

// The reader is gone before the first write: the write fails with EPIPE (SIGPIPE ignored),
// and the command ends at once, quietly, with status 0.
TEST_P(StandardOutput, ClosedPipeEndsQuietlyWithStatus0) {
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(endless_module()));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const ProgramResult result =
      run_program_to(built_program("korvatune"), args_for(module), ends[1]);
  close(ends[1]);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StandardOutput,
    ::testing::Values(
        StreamCase{"Info", {"info", "FILE"}, "korvatune: standard output: No space left on device\n"},
        StreamCase{"InfoJson", {"info", "--json", "FILE"},
                   "korvatune: standard output: No space left on device\n"},
        // Without a length: the looping song plays to its loop point and 3 s of fade.
        StreamCase{"Render", {"render", "FILE", "-o", "-", "--max-seconds", "100000"},
                   "korvatune: standard output: No space left on device\n"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// korvatune render x.kvt -o - | head -c 1000: the reader takes 1000 bytes and goes away.
// With pipefail the pipeline's status is the render's (head exits 0): not 141 (SIGPIPE).
TEST(StandardOutput, ReaderLeavingMidRenderEndsQuietlyWithStatus0) {
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(endless_module()));
  std::vector<std::string> args = {
      "-c", "set -o pipefail; \"$@\" -o - --max-seconds 100000 | head -c 1000 | wc -c", "bash"};
  for (const std::string& word : built_command("korvatune")) args.push_back(word);
  args.insert(args.end(), {"render", module});
  const ProgramResult result = run_program("/bin/bash", args);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "1000\n");
  EXPECT_EQ(result.err, "");
}

// An output that is a symbolic link is written through: the link stays a link, the file it
// names gets the frames and keeps its permissions; a dangling link gets its file made.
TEST(RenderOverALink, WritesThroughItAndKeepsTheMode) {
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(endless_module()));
  const std::string reference = dir.file("reference.wav");
  ASSERT_EQ(korvatune({"render", module, "-o", reference, "--frames", "5000", "-q"}).status, 0);
  fs::create_directory(dir.file("store"));
  const std::string target = dir.file("store/take.wav");
  write_file(target, {'o', 'l', 'd'});
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const std::string link = dir.file("take.wav");
  fs::create_symlink("store/take.wav", link);
  const std::string dangling = dir.file("new.wav");
  fs::create_symlink("store/new.wav", dangling);
  for (const std::string& output : {link, dangling}) {
    const ProgramResult result = korvatune({"render", module, "-o", output, "--frames", "5000", "-q"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(output)) << output;
    EXPECT_EQ(read_file(output), read_file(reference)) << output;
  }
  struct stat status {};
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(dir.file("store")), (std::vector<std::string>{"new.wav", "take.wav"}));
}

// A file that had the name keeps its permissions when a render replaces it.
TEST(RenderOverAFile, KeepsItsMode) {
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(endless_module()));
  const std::string output = dir.file("out.raw");
  write_file(output, {'o', 'l', 'd'});
  ASSERT_EQ(chmod(output.c_str(), 0604), 0);
  ASSERT_EQ(korvatune({"render", module, "-o", output, "--frames", "100", "-q"}).status, 0);
  struct stat status {};
  ASSERT_EQ(stat(output.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  EXPECT_EQ(status.st_size, 400);
}

// A terminal never gets audio frames, through -o - or by its name; nothing is rendered.
TEST(RenderToATerminal, IsRefused) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(endless_module()));
  const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const ProgramResult piped = run_program_to(built_program("korvatune"),
                                             {"render", module, "-o", "-", "--frames", "10"}, slave);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "korvatune: standard output: is a terminal; audio frames are not written "
                       "to one (pipe them into a player, or name a file)\n");
  const ProgramResult named =
      korvatune({"render", module, "-o", terminal, "--format", "raw", "--frames", "10"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err, "korvatune: " + terminal + ": is a terminal; audio frames are not written "
                       "to one (pipe them into a player, or name a file)\n");
  close(slave);
  close(master);
}

// A device named without a format takes raw frames; a folder named as the output is a usage
// error that says so.
TEST(RenderOutputKinds, DeviceIsRawAndAFolderIsNamed) {
  ScratchDir dir;
  const std::string module = dir.file("song.kvt");
  write_file(module, write_module(endless_module()));
  const ProgramResult null_device = korvatune({"render", module, "-o", "/dev/null", "--frames", "1000"});
  EXPECT_EQ(null_device.status, 0) << null_device.err;
  struct stat status {};
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  fs::create_directory(dir.file("out"));
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--format", "wav"}}) {
    std::vector<std::string> args = {"render", module, "-o", dir.file("out"), "--frames", "10"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramResult folder = korvatune(args);
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(folder.err, "korvatune render: " + dir.file("out") +
                              " is a directory: give a file name (or --output-dir " +
                              dir.file("out") + " for a batch)\nTry 'korvatune render --help'.\n");
  }
  EXPECT_TRUE(fs::is_empty(dir.file("out")));
}

}  // namespace
