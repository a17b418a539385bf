// Batches: many modules rendered into one folder, N at a time, each output under a name of its
// own, the failures listed at the end.
#include "cli/render_batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/load.h"
#include "cli/render_song.h"
#include "common/audio_output.h"

namespace {

// The name of a module file without its folder and its extension: "a/b/song.kvt" -> "song".
std::string base_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name.empty() ? std::string("module") : name;
}

// One file of a batch and what became of it.
struct BatchItem {
  std::string input;        // the module file
  std::string base_name;    // its output name in DIR without the extension, unique
  std::vector<std::string> errors;  // one line per failed song ("NAME: cause")
  uint64_t frames = 0;      // frames written
};

// Gives every input a base name no other input of the batch has: "song", "song-2", "song-3".
void assign_base_names(std::vector<BatchItem>& items) {
  std::set<std::string> taken;
  for (BatchItem& item : items) {
    const std::string base = base_name_of(item.input);
    std::string name = base;
    for (uint32_t n = 2; taken.count(name) != 0; ++n) name = base + "-" + std::to_string(n);
    taken.insert(name);
    item.base_name = name;
  }
}

// The batch's one progress line: "korvatune: 12/40 files, 1 failed, 85.3x real time".
class BatchProgress {
 public:
  BatchProgress(bool enabled, std::size_t files, uint32_t rate_hz)
      : enabled_(enabled), files_(files), rate_hz_(rate_hz),
        start_(std::chrono::steady_clock::now()), shown_(start_) {}

  void update(std::size_t done, std::size_t failed, uint64_t frames, bool force) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - shown_ < std::chrono::milliseconds(200)) return;
    shown_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double speed = seconds > 0 ? static_cast<double>(frames) / rate_hz_ / seconds : 0.0;
    std::fprintf(stderr, "\rkorvatune: %zu/%zu files, %zu failed, %.1fx real time   ", done,
                 files_, failed, speed);
    std::fflush(stderr);
  }
  void clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r%-72s\r", "");
    std::fflush(stderr);
  }

 private:
  bool enabled_;                                 // stderr is a terminal and not --quiet
  std::size_t files_;                            // files in the batch
  uint32_t rate_hz_;                             // output rate
  std::chrono::steady_clock::time_point start_;  // when the batch began
  std::chrono::steady_clock::time_point shown_;  // when the line was last drawn
  bool drawn_ = false;                           // a line is on the terminal
  std::mutex mutex_;                             // workers draw one at a time
};

// Renders one file of a batch: its song 0, or every song with --all-songs.
void render_item(BatchItem& item, const RenderOptions& options, RenderCounters* counters) {
  std::ostringstream load_error;
  kvt_module* module = load_module(item.input.c_str(), load_error);
  if (module == nullptr) {
    std::string line = load_error.str();
    const std::string prefix = "korvatune: ";
    if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    item.errors.push_back(line);
    return;
  }
  const std::string extension = audio_format_extension(options.format);
  kvt_module_info info{};
  kvt_module_get_info(module, &info);
  if (options.song >= info.num_songs) {
    item.errors.push_back(item.input + ": has no song " + std::to_string(options.song) + " (" +
                          std::to_string(info.num_songs) + (info.num_songs == 1 ? " song)" : " songs)"));
  }
  const int first = options.all_songs ? 0 : options.song;
  const int last = options.all_songs ? info.num_songs - 1 : options.song;
  for (int song = first; song <= last && song < info.num_songs; ++song) {
    const std::string name = options.all_songs
                                 ? item.base_name + "-" + std::to_string(song) + "." + extension
                                 : item.base_name + "." + extension;
    const std::string output = options.output_dir + "/" + name;
    const Outcome outcome = render_song(module, song, item.input, output, options, nullptr, counters);
    if (!outcome.ok) item.errors.push_back(outcome.error);
    item.frames += outcome.frames;
  }
  kvt_module_free(module);
}

}  // namespace

int render_batch(const RenderOptions& options) {
  struct stat folder {};
  if (stat(options.output_dir.c_str(), &folder) != 0) {
    std::error_code error;
    std::filesystem::create_directories(options.output_dir, error);
    if (error) {
      std::cerr << "korvatune: " << options.output_dir << ": " << error.message() << "\n";
      return 1;
    }
  } else if (!S_ISDIR(folder.st_mode)) {
    std::cerr << "korvatune: " << options.output_dir << ": not a folder\n";
    return 1;
  }
  std::vector<BatchItem> items(options.inputs.size());
  for (std::size_t i = 0; i < items.size(); ++i) items[i].input = options.inputs[i];
  assign_base_names(items);

  uint32_t jobs = options.jobs;
  if (jobs == 0) jobs = std::thread::hardware_concurrency();
  if (jobs == 0) jobs = 1;
  if (jobs > items.size()) jobs = static_cast<uint32_t>(items.size());

  RenderCounters counters;
  BatchProgress progress(!options.quiet && isatty(STDERR_FILENO) != 0, items.size(),
                         options.rate_hz);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> failed{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < items.size(); i = next++) {
      render_item(items[i], options, &counters);
      if (!items[i].errors.empty()) ++failed;
      ++done;
      progress.update(done, failed, counters.frames, true);
    }
  };
  std::vector<std::thread> threads;
  for (uint32_t t = 1; t < jobs; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& thread : threads) thread.join();
  progress.clear();

  if (failed != 0) {
    std::cerr << "korvatune: " << failed << " of " << items.size() << " files failed:\n";
    for (const BatchItem& item : items) {
      for (const std::string& error : item.errors) std::cerr << "  " << error << "\n";
    }
    return 1;
  }
  if (!options.quiet) {
    std::fprintf(stderr, "korvatune: %zu files rendered to %s (%.2f s of sound at %u Hz)\n",
                 items.size(), options.output_dir.c_str(),
                 static_cast<double>(counters.frames.load()) / options.rate_hz, options.rate_hz);
  }
  return 0;
}

