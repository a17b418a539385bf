// One open stream of the plugin: the loaded module, its engine and how far the host has
// played. OpenStream, StreamSamples, SeekStream and CloseStream (plugin/orvanta.h) work on it;
// the host sees only an opaque handle.
#pragma once

#include <cstdint>

#include "engine/module.h"
#include "engine/player.h"

constexpr uint32_t STREAM_RATE_HZ = 44100;          // mixing and output rate
constexpr int32_t STREAM_GAIN_STEP = 16;            // master gain step for KV3_SetVolume
constexpr int32_t MAX_STREAM_MS = 14400000;         // announced stream length: 4 hours
constexpr uint32_t STREAM_FLAGS = 3;                // ORed into StreamFormat's flags
constexpr int STREAM_PATH_SIZE = 1024;              // path field, NUL included
constexpr int STREAM_OPEN_ATTR_SIZE = 256;          // open attribute field, NUL included

struct PluginStream {
  KV3Module* module;                        // the loaded module; owned; null after a failed rewind
  KV3Engine* engine;                        // its engine; owned; null after a failed rewind
  uint32_t length;                          // stream length in frames, 635040000
  uint32_t played;                          // frames delivered since the open or the last rewind
  char path[STREAM_PATH_SIZE];              // the module file's path, NUL-terminated
  char open_attr[STREAM_OPEN_ATTR_SIZE];    // open attribute string; empty when there is none
};
