// The render command's options: the words after "render" turned into settings, every range
// checked once here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/audio_output.h"
#include "korvatune/korvatune.h"

constexpr const char* kDefaultMaxSeconds = "600";
// The player's ranges and defaults.
constexpr uint32_t kRateMin = 8000;
constexpr uint32_t kRateMax = 192000;
constexpr uint32_t kRateDefault = 44100;
constexpr int32_t kGainStepMin = -1000;
constexpr int32_t kGainStepMax = 1000;
constexpr int32_t kGainStepDefault = 16;
constexpr uint32_t kRequestFramesMin = 1;
constexpr uint32_t kRequestFramesMax = 16777216;
constexpr uint32_t kRequestFramesDefault = 4096;
constexpr int kLoopsMax = 65535;
constexpr uint32_t kFadeMsMax = 600000;
constexpr uint32_t kFadeMsDefault = 3000;

constexpr uint64_t kMaxRenderSeconds = 999999999;  // the longest length any option asks for

// What a render is asked to do.
struct RenderOptions {
  std::vector<const char*> inputs;              // the module files
  std::string output;                           // -o OUT
  std::string output_dir;                       // --output-dir DIR
  const char* format_text = nullptr;            // --format, as given
  const char* frames_text = nullptr;            // --frames, as given
  const char* seconds_text = nullptr;           // --seconds, as given
  const char* max_seconds_text = kDefaultMaxSeconds;
  uint32_t request = kRequestFramesDefault;     // frames per request
  uint32_t rate_hz = kRateDefault;              // mixing rate
  bool rate_given = false;                      // --rate was given
  int32_t volume_step = kGainStepDefault;       // master gain step
  uint32_t jobs = 0;                            // files at a time; 0: the number of cores
  bool all_songs = false;                       // every song of every file
  bool quiet = false;                           // no progress line, no closing line
  AudioFormat format = AudioFormat::kWav;       // from OUT's extension or --format
  bool play_once = true;                        // neither --frames nor --seconds
  uint64_t frames_wanted = 0;                   // a fixed length, or the cap of a song played once
  int song = 0;                                 // --song: the song rendered (0-based)
  bool song_given = false;                      // --song was given
  int loops = 0;                                // --loops: extra passes of a looping song
  uint32_t fade_ms = kFadeMsDefault;            // --fade, in milliseconds
  bool end_given = false;                       // --loops or --fade was given
  const char* start_text = nullptr;             // --start, as given
  uint64_t start_frame = 0;                     // the frame the render starts at
};

// Parses the words after "render" (argc/argv). Returns -1 when rendering should go on, else
// the exit status: 0 after --help (1 when the help could not be written), 2 on a usage error
// (the message and a hint on stderr).
int parse_render_options(int argc, char** argv, RenderOptions* options);

// Writes "korvatune render: MESSAGE" and the hint to --help on stderr; returns 2.
int render_usage_error(const std::string& message);
