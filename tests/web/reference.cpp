// What the browser test checks the web player against, from libkorvatune natively.
//   web_reference render MODULE FRAMES REQUEST [RATE] [MIX]
//       the module's first song without an end, mixed at RATE Hz (default 44100) in requests
//       of REQUEST frames, as 16-bit little-endian frames on standard output
//   web_reference song MODULE SONG RATE [LOOPS] [MIX]
//       song SONG to its end as the page plays and saves it (128-frame requests, LOOPS extra
//       passes (default 0), a 3 s fade, gain step 16), as 16-bit little-endian frames on
//       standard output
//     MIX: --separation PERCENT (default 100) and --mute CHANNELS (0-based, comma-separated)
//   web_reference info MODULE RATE
//       one line of JSON: the title, the channel count and every song's name and length at
//       RATE Hz; or the loader's cause: {"error": TEXT, "loader_error": CODE}
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvatune/korvatune.h"

namespace {

const char* const USAGE =
    "usage: web_reference render MODULE FRAMES REQUEST [RATE] [MIX]\n"
    "       web_reference song MODULE SONG RATE [LOOPS] [MIX]\n"
    "       MIX: [--separation PERCENT] [--mute CHANNEL,...]\n"
    "       web_reference info MODULE RATE\n";

long count_argument(const char* text, long least = 1) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= least ? value : -1;
}

// Channels muted and the stereo separation, set on a player before it renders.
struct Mix {
  int separation = 100;
  std::vector<int> muted;
};

// Reads --separation and --mute from argv[first..]; false on anything else.
bool read_mix(int argc, char** argv, int first, Mix& mix) {
  for (int i = first; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    const std::string option = argv[i];
    if (option == "--separation") {
      const long percent = count_argument(argv[i + 1], 0);
      if (percent < 0) return false;
      mix.separation = static_cast<int>(percent);
    } else if (option == "--mute") {
      std::string list = argv[i + 1];
      for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const long channel = count_argument(list.substr(start, comma - start).c_str(), 0);
        if (channel < 0) return false;
        mix.muted.push_back(static_cast<int>(channel));
        start = comma + 1;
      }
    } else {
      return false;
    }
  }
  return true;
}

kvt_error apply_mix(kvt_player* player, const Mix& mix) {
  kvt_error error = kvt_player_set_separation(player, mix.separation);
  for (const int channel : mix.muted) {
    if (error == KVT_OK) error = kvt_player_set_channel_muted(player, channel, 1);
  }
  return error;
}

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);  // names are Latin-1
      out += escaped;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out + "\"";
}

int render(const kvt_module* module, const char* path, long frames, long request, long rate,
           const Mix& mix) {
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.request_frames = static_cast<uint32_t>(request);
  config.rate = static_cast<uint32_t>(rate);
  config.loops = KVT_LOOPS_FOREVER;
  kvt_player* player = nullptr;
  kvt_error made = kvt_player_new(module, &config, &player);
  if (made == KVT_OK) made = apply_mix(player, mix);
  if (made != KVT_OK) {
    kvt_player_free(player);
    std::fprintf(stderr, "web_reference: %s: %s\n", path, kvt_error_text(made));
    return 1;
  }
  std::vector<int16_t> values(2 * static_cast<std::size_t>(frames));
  const int64_t rendered = kvt_player_render_s16(player, values.data(), frames);
  kvt_player_free(player);
  if (rendered != frames) {
    std::fprintf(stderr, "web_reference: %s: %lld of %ld frames rendered\n", path,
                 static_cast<long long>(rendered), frames);
    return 1;
  }
  std::vector<unsigned char> bytes(2 * values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto value = static_cast<uint16_t>(values[i]);
    bytes[2 * i] = static_cast<unsigned char>(value & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(value >> 8);
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "web_reference: write to standard output failed\n");
    return 1;
  }
  return 0;
}

int whole_song(const kvt_module* module, const char* path, long song, long rate, long loops,
               const Mix& mix) {
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.song = static_cast<int>(song);
  config.rate = static_cast<uint32_t>(rate);
  config.request_frames = 128;
  config.loops = static_cast<int>(loops);
  config.fade_ms = 3000;
  config.gain_step = 16;
  kvt_player* player = nullptr;
  kvt_error made = kvt_player_new(module, &config, &player);
  if (made == KVT_OK) made = apply_mix(player, mix);
  if (made != KVT_OK) {
    kvt_player_free(player);
    std::fprintf(stderr, "web_reference: %s: %s\n", path, kvt_error_text(made));
    return 1;
  }
  std::vector<int16_t> values(2 * 4096);
  std::vector<unsigned char> bytes(4 * 4096);
  long long frames = 0;
  int64_t rendered = 0;
  bool written = true;
  while (written && (rendered = kvt_player_render_s16(player, values.data(), 4096)) > 0) {
    for (int64_t i = 0; i < 2 * rendered; ++i) {
      const auto value = static_cast<uint16_t>(values[static_cast<std::size_t>(i)]);
      bytes[2 * static_cast<std::size_t>(i)] = static_cast<unsigned char>(value & 0xFF);
      bytes[2 * static_cast<std::size_t>(i) + 1] = static_cast<unsigned char>(value >> 8);
    }
    const auto size = 4 * static_cast<std::size_t>(rendered);
    written = std::fwrite(bytes.data(), 1, size, stdout) == size;
    frames += rendered;
  }
  const long long end_frame = static_cast<long long>(kvt_player_end_frame(player));
  kvt_player_free(player);
  if (!written || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "web_reference: write to standard output failed\n");
    return 1;
  }
  if (rendered < 0 || end_frame != frames) {
    std::fprintf(stderr, "web_reference: %s: the render ended at %lld, the player says %lld\n", path,
                 frames, end_frame);
    return 1;
  }
  return 0;
}

int info(const kvt_module* module, const char* path, long rate) {
  kvt_module_info module_info;
  if (kvt_module_get_info(module, &module_info) != KVT_OK) return 1;
  std::string out = "{\"title\": ";
  out += module_info.title != nullptr ? json_string(module_info.title) : "null";
  out += ", \"channels\": " + std::to_string(module_info.num_channels) + ", \"songs\": [";
  for (int song = 0; song < module_info.num_songs; ++song) {
    kvt_song_info song_info;
    kvt_song_length length;
    if (kvt_module_get_song(module, song, &song_info) != KVT_OK ||
        kvt_module_song_length(module, song, static_cast<uint32_t>(rate), &length) != KVT_OK) {
      std::fprintf(stderr, "web_reference: %s: song %d cannot be read\n", path, song);
      return 1;
    }
    static const char* const KINDS[] = {"stop", "loop", "unknown"};
    out += song == 0 ? "" : ", ";
    out += "{\"name\": " + json_string(song_info.name) + ", \"kind\": \"" + KINDS[length.kind] +
           "\", \"frames\": " + std::to_string(length.frames) +
           ", \"loopFrame\": " + std::to_string(length.loop_frame) + "}";
  }
  out += "]}\n";
  return std::fputs(out.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const bool is_render = command == "render" && argc >= 5;
  const bool is_song = command == "song" && argc >= 5;
  const bool is_info = command == "info" && argc == 4;
  // The optional numbers, then the mix options.
  int first_option = argc;
  for (int i = 3; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) == 0) {
      first_option = i;
      break;
    }
  }
  Mix mix;
  const int numbers = first_option - 3;
  const bool fits = is_info || (is_render && (numbers == 2 || numbers == 3)) ||
                    (is_song && (numbers == 2 || numbers == 3));
  if (!fits || !read_mix(argc, argv, first_option, mix)) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  const char* path = argv[2];
  // A song is numbered from 0.
  const long first = is_song ? count_argument(argv[3], 0) : count_argument(argv[3]);
  const long request = is_render ? count_argument(argv[4]) : 1;
  const long rate = is_song ? count_argument(argv[4]) : is_render && numbers == 3 ? count_argument(argv[5]) : 44100;
  const long loops = is_song && numbers == 3 ? count_argument(argv[5], 0) : 0;
  if (first < 0 || request < 0 || rate < 0 || loops < 0) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  kvt_module* module = nullptr;
  const kvt_error loaded = kvt_module_load_file(path, &module);
  if (loaded != KVT_OK) {
    if (is_info) {
      const int loader_code = loaded == KVT_ERROR_TOO_LARGE ? 2 : static_cast<int>(loaded);
      std::printf("{\"error\": %s, \"loader_error\": %d}\n", json_string(kvt_error_text(loaded)).c_str(),
                  loader_code);
      return 0;
    }
    std::fprintf(stderr, "web_reference: %s: %s\n", path, kvt_error_text(loaded));
    return 1;
  }
  const int status = is_render ? render(module, path, first, request, rate, mix)
                     : is_song ? whole_song(module, path, first, rate, loops, mix)
                               : info(module, path, first);
  kvt_module_free(module);
  return status;
}
