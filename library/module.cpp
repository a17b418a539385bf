// libkorvatune: version, errors, loading and metadata on top of the engine's loader.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/loader.h"
#include "engine/pattern_rows.h"
#include "engine/player.h"
#include "engine/song_length.h"
#include "library/module_handle.h"

namespace {

// Serves the loader from a stdio file: the return value is the bytes delivered, so 100 asked with
// 40 left gives 40 and the next call gives 0. A negative value means a read error, not the end of
// the file.
int32_t read_file(void* context, void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(count), static_cast<std::FILE*>(context));
  // A short read is normal at the end of the file, so the stream's error flag is looked at only
  // when fewer bytes came than were asked for.
  if (got < static_cast<std::size_t>(count) && std::ferror(static_cast<std::FILE*>(context)) != 0) return -1;
  return static_cast<int32_t>(got);
}

// Lives on the stack of kvt_module_load_memory and borrows the caller's bytes, so neither may be
// used once that call is over. position stays within 0..size.
struct MemorySource {
  const unsigned char* data;  // the caller's bytes
  std::size_t size;           // bytes in all
  std::size_t position;       // bytes delivered so far
};

// Hands out the next bytes and moves position on. With size 10, position 8 and count 4, n is cut
// to 2, position becomes 10 and the next call returns 0.
int32_t read_memory(void* context, void* buffer, int32_t count) {
  auto* source = static_cast<MemorySource*>(context);
  if (count <= 0) return 0;
  // Cannot wrap below zero, since position grows only by an n that is no more than what was left.
  std::size_t n = source->size - source->position;
  if (n > static_cast<std::size_t>(count)) n = static_cast<std::size_t>(count);
  std::memcpy(buffer, source->data + source->position, n);
  source->position += n;
  return static_cast<int32_t>(n);
}

// Asks about the open stream, not the path, so the answer is for the very file that would be read.
// When fstat fails the answer is no and loading goes on.
bool is_directory(std::FILE* file) {
  struct stat status {};
  return fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
}

// The common end of the three loaders. It writes *module only on success; the callers have set it
// to null before, so a failed load leaves them no handle.
kvt_error load_from(const KV3Reader* reader, kvt_module** module) {
  auto* handle = static_cast<kvt_module*>(std::calloc(1, sizeof(kvt_module)));
  if (handle == nullptr) return KVT_ERROR_MEMORY;
  int32_t error = 0;
  handle->module = KV3_LoadFrom(reader, &error);
  if (handle->module == nullptr) {
    std::free(handle);
    // The loader's codes are passed on by number, which needs the kvt_error values to match them
    // and to run without gaps from OPEN to TOO_LARGE. A number outside that range is reported as
    // KVT_ERROR_MEMORY.
    return error >= KVT_ERROR_OPEN && error <= KVT_ERROR_TOO_LARGE ? static_cast<kvt_error>(error)
                                                                   : KVT_ERROR_MEMORY;
  }
  // Every length scan of every song reads the rows through this, made once.
  handle->rows = KV3_NewRowIndex(handle->module);
  // A handle is given out only with both parts made, so the module just loaded is released again
  // here.
  if (handle->rows == nullptr) {
    KV3_Unload(handle->module);
    std::free(handle);
    return KVT_ERROR_MEMORY;
  }
  *module = handle;
  return KVT_OK;
}

// The getters call this first in their conditions, so that the range checks after it can read
// module->module.
bool has_module(const kvt_module* module) { return module != nullptr && module->module != nullptr; }

// The number a C caller passed for an enum parameter. C lets an enum hold any int; C++ does not,
// so the value is taken from the parameter's bytes and never loaded as the enum type.
template <typename Enum>
int enum_number(const Enum& value) {
  // The copy below fills an int exactly, so an enum of another size must not compile.
  static_assert(sizeof(Enum) == sizeof(int));
  int number = 0;
  std::memcpy(&number, &value, sizeof number);
  return number;
}

}  // namespace

const char* kvt_version(void) { return KVT_VERSION_STRING; }

const char* kvt_error_text(kvt_error code_value) {
  // Switching on the plain number lets a value outside the enum fall through to the text at the
  // end.
  const int code = enum_number(code_value);
  switch (code) {
    case KVT_OK: return "no error";
    // The loader's own codes in the loader's own words, as the command has always shown them.
    case KVT_ERROR_OPEN:
    case KVT_ERROR_MEMORY:
    case KVT_ERROR_CORRUPT:
    case KVT_ERROR_VERSION:
    case KVT_ERROR_READ:
    // The code goes to the loader unchanged, so these cases hold only while both sides number them
    // alike.
    case KVT_ERROR_CHUNK_ORDER: return KV3_LoadErrorText(code);
    case KVT_ERROR_TOO_LARGE: return "more pattern and sample data than the player accepts";
    case KVT_ERROR_ARGUMENT: return "bad argument";
    case KVT_ERROR_SONG: return "no such song";
  }
  return "unknown error";
}

kvt_error kvt_module_load_file(const char* path, kvt_module** module) {
  // Checked before anything else because the next line writes through it; from then on a failing
  // return leaves the caller a null handle.
  if (module == nullptr) return KVT_ERROR_ARGUMENT;
  *module = nullptr;
  if (path == nullptr) return KVT_ERROR_ARGUMENT;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return KVT_ERROR_OPEN;
  // A directory opens for reading on some systems, but it is no file to load.
  if (is_directory(file)) {
    std::fclose(file);
    return KVT_ERROR_OPEN;
  }
  const KV3Reader reader{file, read_file, KV3ReadRule::STREAM};
  const kvt_error error = load_from(&reader, module);
  // The file is open only for the load and is closed whether or not that succeeded; error was kept
  // for this.
  std::fclose(file);
  return error;
}

kvt_error kvt_module_load_memory(const void* data, size_t size, kvt_module** module) {
  if (module == nullptr) return KVT_ERROR_ARGUMENT;
  *module = nullptr;
  // A null pointer is accepted with size 0 and is loaded as an empty source, which leaves the
  // error to the loader.
  if (data == nullptr && size != 0) return KVT_ERROR_ARGUMENT;
  MemorySource source{static_cast<const unsigned char*>(data), size, 0};
  static const unsigned char nothing[1] = {0};
  if (data == nullptr) source.data = nothing;
  const KV3Reader reader{&source, read_memory, KV3ReadRule::STREAM};
  return load_from(&reader, module);
}

kvt_error kvt_module_load_reader(const kvt_reader* reader, kvt_module** module) {
  if (module == nullptr) return KVT_ERROR_ARGUMENT;
  *module = nullptr;
  // Only the function is required; a null context is passed through to it as it is.
  if (reader == nullptr || reader->read == nullptr) return KVT_ERROR_ARGUMENT;
  const KV3Reader source{reader->context, reader->read, KV3ReadRule::STREAM};
  return load_from(&source, module);
}

// Players keep plain pointers to the module and its row index, so they must be freed before this
// is called. The handle goes last because both pointers are read from it.
void kvt_module_free(kvt_module* module) {
  if (module == nullptr) return;
  KV3_FreeRowIndex(module->rows);
  KV3_Unload(module->module);
  std::free(module);
}

kvt_error kvt_module_get_info(const kvt_module* module, kvt_module_info* info) {
  if (!has_module(module) || info == nullptr) return KVT_ERROR_ARGUMENT;
  const KV3Module* m = module->module;
  *info = kvt_module_info{};
  // Points into the module, so it is valid only until kvt_module_free.
  info->title = m->name;
  info->version = m->version;
  info->revision = m->revision;
  info->num_songs = m->num_songs;
  info->num_patterns = m->num_patterns;
  info->num_instruments = m->num_instruments;
  info->num_samples = m->num_samples;
  info->num_channels = m->num_channels;
  info->num_volume_envelopes = m->num_volume_envelopes;
  info->num_panning_envelopes = m->num_panning_envelopes;
  return KVT_OK;
}

kvt_error kvt_module_get_song(const kvt_module* module, int song, kvt_song_info* info) {
  if (!has_module(module) || info == nullptr) return KVT_ERROR_ARGUMENT;
  // A bad song number has its own code, apart from bad pointers. With 3 songs, 0 to 2 are
  // accepted.
  if (song < 0 || song >= module->module->num_songs) return KVT_ERROR_SONG;
  const KV3Song* s = module->module->songs[song];
  // An unnamed song gives an empty text, so callers need no null test. The name and the orders are
  // the module's own memory and end with it.
  info->name = s->name != nullptr ? s->name : "";
  info->num_orders = s->num_orders;
  info->orders = s->orders;
  return KVT_OK;
}

kvt_error kvt_module_get_instrument(const kvt_module* module, int instrument,
                                    kvt_instrument_info* info) {
  // Unlike a bad song number, a bad instrument number is KVT_ERROR_ARGUMENT, and info is left
  // untouched.
  if (!has_module(module) || info == nullptr || instrument < 0 ||
      instrument >= module->module->num_instruments) {
    return KVT_ERROR_ARGUMENT;
  }
  const KV3Instrument* in = module->module->instruments[instrument];
  info->name = in->name != nullptr ? in->name : "";
  info->volume = in->volume;
  info->panning = in->panning;
  info->type = in->type;
  info->volume_envelope = in->volume_envelope;
  info->panning_envelope = in->panning_envelope;
  info->base_rate = in->base_rate;
  info->sample = in->sample_index;
  info->loop_start = in->loop_start;
  info->loop_length = in->loop_length;
  // The loop type is the low two bits, so flags of 6 give 2. The next field still carries the
  // whole value, these bits included.
  info->loop_type = in->flags & 3;
  info->flags = in->flags;
  return KVT_OK;
}

kvt_error kvt_module_get_sample_length(const kvt_module* module, int sample, int32_t* frames) {
  if (!has_module(module) || frames == nullptr || sample < 0 ||
      sample >= module->module->num_samples) {
    return KVT_ERROR_ARGUMENT;
  }
  *frames = module->module->samples[sample]->length;
  return KVT_OK;
}

kvt_error kvt_module_get_envelope(const kvt_module* module, kvt_envelope_kind kind_value, int envelope,
                                  kvt_envelope_info* info) {
  // Taken as a number so that a kind outside the enum reaches the refusing branch below.
  const int kind = enum_number(kind_value);
  if (!has_module(module) || info == nullptr) return KVT_ERROR_ARGUMENT;
  const KV3Module* m = module->module;
  const KV3Envelope* envelopes = nullptr;
  int count = 0;
  // The array and its count are chosen together, so the range check fits the kind: with 2 volume
  // and 5 panning envelopes, index 3 is valid for panning only.
  if (kind == KVT_ENVELOPE_VOLUME) {
    envelopes = m->volume_envelopes;
    count = m->num_volume_envelopes;
  } else if (kind == KVT_ENVELOPE_PANNING) {
    envelopes = m->panning_envelopes;
    count = m->num_panning_envelopes;
  } else {
    return KVT_ERROR_ARGUMENT;
  }
  if (envelope < 0 || envelope >= count) return KVT_ERROR_ARGUMENT;
  const KV3Envelope& e = envelopes[envelope];
  *info = kvt_envelope_info{};
  info->instrument = e.instrument;
  info->on = e.on;
  info->last_point = e.last_point;
  info->loop_start = e.loop_start;
  info->loop_end = e.loop_end;
  info->sustain_a = e.sustain_a;
  info->sustain_b = e.sustain_b;
  // Copies the whole table, entries after last_point too, so info->points must hold at least
  // KV3_ENVELOPE_POINTS entries.
  for (int p = 0; p < KV3_ENVELOPE_POINTS; ++p) {
    info->points[p].position = e.points[p].position;
    info->points[p].value = e.points[p].value;
  }
  return KVT_OK;
}

kvt_error kvt_module_get_echo(const kvt_module* module, kvt_echo_info* info) {
  if (!has_module(module) || info == nullptr) return KVT_ERROR_ARGUMENT;
  info->delay = module->module->echo_delay;
  info->feedback = module->module->echo_feedback;
  info->mix = module->module->echo_mix;
  info->cross = module->module->echo_cross;
  return KVT_OK;
}

// A module without a channel echo table gives 0 for a valid channel, not an error.
kvt_error kvt_module_get_channel_echo(const kvt_module* module, int channel, uint32_t* flags) {
  if (!has_module(module) || flags == nullptr || channel < 0 ||
      channel >= module->module->num_channels) {
    return KVT_ERROR_ARGUMENT;
  }
  *flags = module->module->channel_echo != nullptr ? module->module->channel_echo[channel] : 0;
  return KVT_OK;
}

kvt_error kvt_module_get_pattern_rows(const kvt_module* module, int pattern, int* rows) {
  if (!has_module(module) || rows == nullptr || pattern < 0 ||
      pattern >= module->module->num_patterns) {
    return KVT_ERROR_ARGUMENT;
  }
  *rows = module->module->patterns[pattern]->num_rows;
  return KVT_OK;
}

kvt_error kvt_module_get_cell(const kvt_module* module, int pattern, int row, int channel,
                              kvt_cell* cell) {
  if (!has_module(module) || cell == nullptr || pattern < 0 ||
      pattern >= module->module->num_patterns) {
    return KVT_ERROR_ARGUMENT;
  }
  const KV3Module* m = module->module;
  const KV3Pattern* p = m->patterns[pattern];
  if (row < 0 || row >= p->num_rows || channel < 0 || channel >= m->num_channels) {
    return KVT_ERROR_ARGUMENT;
  }
  const KV3Cell c = kv3::pattern_cell(p, static_cast<uint32_t>(row), static_cast<uint16_t>(channel));
  cell->note = c.note;
  cell->octave = c.octave;
  cell->instrument = c.instrument;
  cell->effect1 = c.effect1;
  cell->param1 = c.param1;
  cell->effect2 = c.effect2;
  cell->param2 = c.param2;
  return KVT_OK;
}

kvt_error kvt_module_song_length(const kvt_module* module, int song, uint32_t rate,
                                 kvt_song_length* length) {
  // The rate is checked before the limit is worked out from it, as the result counts frames at
  // this rate.
  if (!has_module(module) || length == nullptr || rate < KV3_MIN_MIX_RATE || rate > KV3_MAX_MIX_RATE) {
    return KVT_ERROR_ARGUMENT;
  }
  if (song < 0 || song >= module->module->num_songs) return KVT_ERROR_SONG;
  KV3SongLength found;
  // False is reported as lack of memory. A song whose end is not found within the limit is still a
  // success, with the kind KVT_END_UNKNOWN.
  if (!KV3_FindSongLength(module->module, song, rate, KV3_SongLengthLimit(rate), &found, module->rows)) {
    return KVT_ERROR_MEMORY;
  }
  *length = kvt_song_length{KVT_END_UNKNOWN, found.frames, 0, -1, -1};
  // The loop fields were preset to 0, -1 and -1, and a song that stops keeps them; only a loop
  // fills them in.
  if (found.kind == KV3SongEnd::STOP) length->kind = KVT_END_STOP;
  if (found.kind == KV3SongEnd::LOOP) {
    length->kind = KVT_END_LOOP;
    length->loop_frame = found.loop_frame;
    length->loop_order = found.loop_state.order;
    length->loop_row = found.loop_state.row;
  }
  return KVT_OK;
}
