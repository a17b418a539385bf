// What the browser test checks the web player against, from libkorvatune natively.
//   web_reference render MODULE FRAMES PIECE [RATE]
//       the module's first song without an end, mixed at RATE Hz (default 44100) in pieces of
//       PIECE frames, as 16-bit little-endian frames on standard output
//   web_reference song MODULE SONG RATE [LOOPS]
//       song SONG to its end as the page plays and saves it (128-frame pieces, LOOPS extra
//       passes (default 0), a 3 s fade, gain step 16), as 16-bit little-endian frames on
//       standard output
//   web_reference info MODULE RATE
//       one line of JSON: the title, the channel count and every song's name and length at
//       RATE Hz; or the loader's cause: {"error": TEXT, "loader_error": CODE}
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvatune/korvatune.h"

namespace {

// Goes to standard error with exit status 2, for a wrong argument count or command as well as for
// a number that count_argument refuses.
const char* const USAGE =
    "usage: web_reference render MODULE FRAMES PIECE [RATE]\n"
    "       web_reference song MODULE SONG RATE [LOOPS]\n"
    "       web_reference info MODULE RATE\n";

// Returns the number, or -1 if the text is empty, has anything after its digits ("12x") or is
// below `least`. Since -1 lies below both minimums in use, 0 and 1, main can test for a negative
// value alone.
long count_argument(const char* text, long least = 1) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= least ? value : -1;
}

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte >= 0x7F) {
      // An escape is six characters and the terminating zero, so 8 bytes are enough.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);  // names are Latin-1
      out += escaped;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out + "\"";
}

int render(const kvt_module* module, const char* path, long frames, long piece, long rate) {
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.request_frames = static_cast<uint32_t>(piece);
  config.rate = static_cast<uint32_t>(rate);
  // With no end to the song, any frame count can be asked for, which is why a short render counts
  // as an error below.
  config.loops = -1;
  kvt_player* player = nullptr;
  const kvt_error made = kvt_player_new(module, &config, &player);
  if (made != KVT_OK) {
    std::fprintf(stderr, "web_reference: %s: %s\n", path, kvt_error_text(made));
    return 1;
  }
  // Two values a frame, left and right interleaved.
  std::vector<int16_t> values(2 * static_cast<std::size_t>(frames));
  const long rendered = kvt_player_render_s16(player, values.data(), frames);
  // Freed before the count is checked, so that both outcomes release the player.
  kvt_player_free(player);
  if (rendered != frames) {
    std::fprintf(stderr, "web_reference: %s: %ld of %ld frames rendered\n", path, rendered, frames);
    return 1;
  }
  std::vector<unsigned char> bytes(2 * values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The bytes are split by hand so that the output is little-endian on any host: -2 becomes
    // 0xFFFE and is stored as 0xFE, 0xFF.
    const auto value = static_cast<uint16_t>(values[i]);
    bytes[2 * i] = static_cast<unsigned char>(value & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(value >> 8);
  }
  // The flush belongs to the check: buffered output may fail only when it is really written.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "web_reference: write to standard output failed\n");
    return 1;
  }
  return 0;
}

// Streams the song in blocks, as its length is not known beforehand, then compares the frames
// written with the end the player reports.
int whole_song(const kvt_module* module, const char* path, long song, long rate, long loops) {
  kvt_player_config config;
  kvt_player_config_init(&config);
  config.song = static_cast<int>(song);
  config.rate = static_cast<uint32_t>(rate);
  config.request_frames = 128;
  config.loops = static_cast<int>(loops);
  config.fade_ms = 3000;
  config.gain_step = 16;
  kvt_player* player = nullptr;
  const kvt_error made = kvt_player_new(module, &config, &player);
  if (made != KVT_OK) {
    std::fprintf(stderr, "web_reference: %s: %s\n", path, kvt_error_text(made));
    return 1;
  }
  // Room for 4096 frames, at 2 values or 4 bytes each, reused for every block. This is only the
  // size of a read; the piece size the player is set up with stays at 128.
  std::vector<int16_t> values(2 * 4096);
  std::vector<unsigned char> bytes(4 * 4096);
  long long frames = 0;
  long rendered = 0;
  bool written = true;
  // `written` is tested first, so a failed write stops the loop before another block is rendered.
  // A result of 0 is the song's end and a negative one an error, told apart after the loop.
  while (written && (rendered = kvt_player_render_s16(player, values.data(), 4096)) > 0) {
    for (long i = 0; i < 2 * rendered; ++i) {
      const auto value = static_cast<uint16_t>(values[static_cast<std::size_t>(i)]);
      bytes[2 * static_cast<std::size_t>(i)] = static_cast<unsigned char>(value & 0xFF);
      bytes[2 * static_cast<std::size_t>(i) + 1] = static_cast<unsigned char>(value >> 8);
    }
    // The last block may be short; only the part rendered this time is written, not what an
    // earlier block left behind.
    const auto size = 4 * static_cast<std::size_t>(rendered);
    written = std::fwrite(bytes.data(), 1, size, stdout) == size;
    frames += rendered;
  }
  // Must be read while the player still exists.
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

// Builds the whole line in memory and prints it last, so a song that cannot be read leaves no
// half-finished JSON on standard output.
int info(const kvt_module* module, const char* path, long rate) {
  kvt_module_info module_info;
  if (kvt_module_get_info(module, &module_info) != KVT_OK) return 1;
  std::string out = "{\"title\": ";
  // A module without a title gives a bare null, which differs from an empty string; json_string
  // itself needs a non-null pointer.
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
    // Indexed by length.kind, so the order here must match the values of the library's
    // enumeration.
    static const char* const KINDS[] = {"stop", "loop", "unknown"};
    // The comma goes before every song but the first, so no songs at all still gives a valid empty
    // list.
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
  // The argument count is tested before argv[1] is read, so a call without arguments falls through
  // to the usage text.
  const bool is_render = (argc == 5 || argc == 6) && std::strcmp(argv[1], "render") == 0;
  const bool is_info = argc == 4 && std::strcmp(argv[1], "info") == 0;
  const bool is_song = (argc == 5 || argc == 6) && std::strcmp(argv[1], "song") == 0;
  if (!is_render && !is_info && !is_song) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  const char* path = argv[2];
  // A song is numbered from 0.
  const long first = is_song ? count_argument(argv[3], 0) : count_argument(argv[3]);
  // Commands that take no piece size get 1, a value that passes the shared check below.
  const long piece = is_render ? count_argument(argv[4]) : 1;
  // The rate's place depends on the command: argv[4] for song, an optional argv[5] for render. For
  // info it is argv[3], which is already in `first`, so `info M 48000` passes 48000 from there and
  // leaves this 44100 unused.
  const long rate = is_song ? count_argument(argv[4]) : argc == 6 ? count_argument(argv[5]) : 44100;
  const long loops = is_song && argc == 6 ? count_argument(argv[5], 0) : 0;
  if (first < 0 || piece < 0 || rate < 0 || loops < 0) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  kvt_module* module = nullptr;
  const kvt_error loaded = kvt_module_load_file(path, &module);
  if (loaded != KVT_OK) {
    if (is_info) {
      // The too-large error is reported as 2; every other error keeps its own number.
      const int loader_code = loaded == KVT_ERROR_TOO_LARGE ? 2 : static_cast<int>(loaded);
      std::printf("{\"error\": %s, \"loader_error\": %d}\n", json_string(kvt_error_text(loaded)).c_str(),
                  loader_code);
      // For info a refused module is a valid answer, so the status is 0; the other commands fail
      // with 1.
      return 0;
    }
    std::fprintf(stderr, "web_reference: %s: %s\n", path, kvt_error_text(loaded));
    return 1;
  }
  // Each command frees its own player before it returns, so the module outlives the players made
  // from it.
  const int status = is_render ? render(module, path, first, piece, rate)
                     : is_song  ? whole_song(module, path, first, rate, loops)
                               : info(module, path, first);
  kvt_module_free(module);
  return status;
}
