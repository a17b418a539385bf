// Stream entry points: OpenStream, StreamSamples, SeekStream, CloseStream. Each stream owns a
// module and the engine that plays it, and delivers a 4-hour stream of 44100 Hz frames.
#include "plugin/stream.h"

#include <cstring>

#include "engine/alloc.h"
#include "plugin/host_services.h"
#include "plugin/module_file.h"
#include "plugin/orvanta.h"

namespace {

constexpr char MAGIC[4] = {'K', 'V', 'T', '0'};

// The loader takes the attribute string only when there is one.
const char* loader_open_attr(const PluginStream* stream) {
  return stream->open_attr[0] != '\0' ? stream->open_attr : nullptr;
}

// Loads the stored path and gives the module an engine at the stream's rate and gain. On
// failure the stream holds neither.
bool load_module_and_engine(PluginStream* stream) {
  stream->module = KV3_Load(stream->path, nullptr, loader_open_attr(stream));
  if (stream->module == nullptr) return false;
  stream->engine = KV3_NewEngine(stream->module, STREAM_RATE_HZ, KV3_MIX_CALL_FRAMES);
  if (stream->engine == nullptr) {
    KV3_Unload(stream->module);
    stream->module = nullptr;
    return false;
  }
  KV3_SetVolume(stream->engine, STREAM_GAIN_STEP);
  return true;
}

// The engine goes first: it reads the module until it is disposed of.
void release_stream(PluginStream* stream) {
  KV3_DisposeEngine(stream->engine);
  KV3_Unload(stream->module);
  kv3::free(stream);
}

// True when the file starts with the four magic bytes; the file is closed again.
bool has_magic(const char* path, const char* open_attr) {
  OvFileHandle file = ovos_Open(path, 0, open_attr);
  if (file == nullptr) return false;
  char magic[sizeof MAGIC];
  const int32_t got = ovos_FRead(file, magic, static_cast<int32_t>(sizeof magic));
  ovos_Close(file);
  return got == static_cast<int32_t>(sizeof magic) && std::memcmp(magic, MAGIC, sizeof MAGIC) == 0;
}

}  // namespace

extern "C" void* OpenStream(const char* path, StreamFormat* format) {
  // Without a service table there is no way to the file. A path or attribute string that does
  // not fit its field is refused rather than shortened: a shortened one names another file.
  if (plugin::ovcl == nullptr || path == nullptr) return nullptr;
  if (strnlen(path, STREAM_PATH_SIZE) == STREAM_PATH_SIZE) return nullptr;

  auto* stream = kv3::alloc_array<PluginStream>(1);
  if (stream == nullptr) return nullptr;

  const char* open_attr = nullptr;
  if (plugin::ovcl->version > 5 && format->open_attr != nullptr) {
    const std::size_t attr_length = strnlen(format->open_attr, STREAM_OPEN_ATTR_SIZE);
    if (attr_length == STREAM_OPEN_ATTR_SIZE) {
      release_stream(stream);
      return nullptr;
    }
    std::memcpy(stream->open_attr, format->open_attr, attr_length);
    open_attr = stream->open_attr;
  }

  if (!has_magic(path, open_attr)) {
    release_stream(stream);
    return nullptr;
  }
  std::memcpy(stream->path, path, strnlen(path, STREAM_PATH_SIZE));
  if (!load_module_and_engine(stream)) {
    release_stream(stream);
    return nullptr;
  }

  // Signed 32-bit arithmetic, the division first: 14400 s x 44100 Hz.
  stream->length = static_cast<uint32_t>(MAX_STREAM_MS / 1000 * static_cast<int32_t>(STREAM_RATE_HZ));
  format->frequency = STREAM_RATE_HZ;
  format->channels = 2;
  format->flags |= STREAM_FLAGS;
  format->bits = 16;
  format->length = stream->length;
  return stream;
}

extern "C" int32_t StreamSamples(void* handle, SampleRequest* request) {
  auto* stream = static_cast<PluginStream*>(handle);
  request->delivered = 0;
  request->end = 0;
  // A stream whose rewind failed has nothing to play: it stays at its end.
  if (stream->engine == nullptr) {
    request->end = 1;
    return 0;
  }
  // No call is mixed after the one that reaches the stream's length.
  const uint32_t left = stream->length - stream->played;
  auto* out = static_cast<Frame16*>(request->buffer);
  KV3RequestCursor cursor;
  KV3_StartRequest(&cursor, request->wanted);
  uint32_t delivered = 0;
  while (cursor.left != 0) {
    const KV3MixCall call = KV3_MixNext(stream->engine, &cursor, out + delivered);
    if (call.frames == 0) break;
    delivered += call.frames;
    if (delivered >= left) break;
  }
  request->delivered = delivered;
  stream->played += delivered;
  if (delivered != 0 && stream->played >= stream->length) {
    // Frames past the stream's length were rendered but are not delivered.
    request->end = 1;
    request->delivered -= stream->played - stream->length;
    stream->played = stream->length;
  }
  return 0;
}

extern "C" void SeekStream(void* handle, int32_t position) {
  auto* stream = static_cast<PluginStream*>(handle);
  if (position != 0 || stream->played == 0) return;
  // A fresh module and engine: the song restarts with all channel and echo state cleared.
  KV3_DisposeEngine(stream->engine);
  stream->engine = nullptr;
  KV3_Unload(stream->module);
  stream->module = nullptr;
  load_module_and_engine(stream);
  stream->played = 0;
}

extern "C" void CloseStream(void* handle) { release_stream(static_cast<PluginStream*>(handle)); }
