// Test helpers for the command-line programs: run a program with arguments and collect its
// exit status and output, and a scratch directory that removes itself. In a cross build the
// programs this build made are the target's: they start through the emulator the build names,
// while the host's own programs (/bin/sh) start directly.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct ProgramResult {
  int status;        // exit status, or -1 when the program did not exit normally
  std::string out;   // everything written to stdout
  std::string err;   // everything written to stderr
};

// Whether the libsndfile this build links has its FLAC, Ogg, Opus and MP3 codecs: Debian's
// has; the one the PowerPC build makes for itself is built without them.
#ifndef KORVATUNE_SNDFILE_CODECS
#define KORVATUNE_SNDFILE_CODECS 1
#endif
inline constexpr bool kSndfileCodecs = KORVATUNE_SNDFILE_CODECS != 0;

// A program built next to the tests (CMAKE_BINARY_DIR).
inline std::string built_program(const char* name) {
  return std::string(KORVATUNE_BINARY_DIR) + "/" + name;
}

// The emulator command for the target's programs (words separated by spaces), empty when the
// programs run natively.
#ifndef KORVATUNE_EMULATOR
#define KORVATUNE_EMULATOR ""
#endif

// The words that start `program`, a program for the target (built here, or installed from
// here): the emulator's first.
inline std::vector<std::string> target_command(const std::string& program) {
  std::vector<std::string> words;
  std::istringstream emulator(KORVATUNE_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  words.push_back(program);
  return words;
}

// The words that start `program`: through the emulator for a program of this build
// (KORVATUNE_BINARY_DIR), the program alone for any other.
inline std::vector<std::string> program_command(const std::string& program) {
  const std::string built_prefix = std::string(KORVATUNE_BINARY_DIR) + "/";
  if (program.compare(0, built_prefix.size(), built_prefix) == 0) return target_command(program);
  return {program};
}

// The words that start the built program `name`, for a shell command line ("$@").
inline std::vector<std::string> built_command(const char* name) {
  return program_command(built_program(name));
}

// Runs `program` with `args`, stdin closed, and waits for it.
inline ProgramResult run_program(const std::string& program, const std::vector<std::string>& args) {
  ProgramResult result{-1, {}, {}};
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0) return result;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);

  std::vector<std::string> words = program_command(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, words.front().c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned == 0) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    while (open_pipes > 0 && poll(fds, 2, -1) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char chunk[65536];
        const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
        if (got > 0) {
          sinks[i]->append(chunk, static_cast<std::size_t>(got));
        } else {
          fds[i].fd = -1;
          --open_pipes;
        }
      }
    }
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
      result.status = WEXITSTATUS(wait_status);
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  return result;
}

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvatune-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The path of `name` inside the directory.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Starts `program` with `args`, standard input from /dev/null, standard output to `out_fd`
// and standard error to `err_fd`. Returns the process id, or -1.
inline pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                           int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<std::string> words = program_command(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, words.front().c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs `program` with standard output going to `out_fd` (a file, /dev/full, a pipe whose
// reader is gone) and collects standard error and the exit status.
inline ProgramResult run_program_to(const std::string& program,
                                    const std::vector<std::string>& args, int out_fd) {
  ProgramResult result{-1, {}, {}};
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return result;
  const pid_t pid = start_program(program, args, out_fd, err_pipe[1]);
  close(err_pipe[1]);
  if (pid > 0) {
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(err_pipe[0], chunk, sizeof chunk)) > 0) {
      result.err.append(chunk, static_cast<std::size_t>(got));
    }
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
      result.status = WEXITSTATUS(wait_status);
    }
  }
  close(err_pipe[0]);
  return result;
}
