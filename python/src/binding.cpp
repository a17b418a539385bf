// The compiled half of the Python package: thin handles over libkorvatune's modules and players.
// Everything Python users see (dataclasses, exceptions, iteration) is built on these in
// korvatune/__init__.py; this file only converts types, owns handles and releases the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "korvatune/korvatune.h"

namespace py = pybind11;

namespace {

// Raises korvatune.Error (or LoadError while loading) carrying the library's code and text.
[[noreturn]] void raise_error(kvt_error code, const char* kind, const std::string& source) {
  // The class is looked up when an error is raised, so loading this extension does not need
  // korvatune._errors. If the import or the attribute lookup fails, that Python exception
  // propagates instead. These are Python calls, so the GIL must be held here.
  py::object cls = py::module_::import("korvatune._errors").attr(kind);
  // The exception class is called with three positional arguments, code, text and source, so its
  // constructor has to accept them in this order.
  py::object error = cls(static_cast<int>(code), kvt_error_text(code), source);
  PyErr_SetObject(cls.ptr(), error.ptr());
  // error_already_set takes over the pending Python error, so the error must be set before this
  // throw.
  throw py::error_already_set();
}

// Returns quietly on KVT_OK and throws otherwise, so code after a call to it can rely on success.
// Call it with the GIL held, after any gil_scoped_release block has closed.
void check(kvt_error code) {
  if (code != KVT_OK) raise_error(code, "Error", "");
}

// A null name gives an empty string, so callers that must tell "no name" from "empty name" have to
// test the pointer first, as info() does for the title.
py::str name_text(const char* name) {
  // Names are the file's bytes: UTF-8 when they are, otherwise Latin-1, so every byte survives.
  if (name == nullptr) return py::str("");
  const std::string bytes(name);
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
  if (text == nullptr) {
    // The failed decode leaves a UnicodeDecodeError pending. It is cleared before the next Python
    // call, which would otherwise run with an exception already set.
    PyErr_Clear();
    // Latin-1 maps each byte to the code point of the same value, so bad input cannot fail here.
    // The bytes 66 FC 72 are not valid UTF-8 and become "für".
    text = PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (text == nullptr) throw py::error_already_set();
  }
  // The decoder returned a new reference and the py::str takes it over; borrowing it instead would
  // leak one string per call.
  return py::reinterpret_steal<py::str>(text);
}

using ModulePtr = std::shared_ptr<kvt_module>;

// Owns a loaded module through a shared pointer. Queries copy the library's structs into fresh
// Python objects, and a PlayerHandle copies the pointer, so dropping this handle in Python does
// not free a module that a player still uses.
class ModuleHandle {
 public:
  // Takes ownership of the pointer. A shared_ptr runs its deleter even for null, so the loaders
  // build a handle only after the library has reported success.
  explicit ModuleHandle(kvt_module* module) : module_(module, kvt_module_free) {}

  static ModuleHandle load_file(const std::string& path) {
    kvt_module* module = nullptr;
    kvt_error code;
    {
      // Other Python threads can run during the load. The block ends before the code is examined
      // because raising an exception needs the GIL again.
      py::gil_scoped_release unlocked;
      code = kvt_module_load_file(path.c_str(), &module);
    }
    if (code != KVT_OK) raise_error(code, "LoadError", path);
    return ModuleHandle(module);
  }

  static ModuleHandle load_bytes(const py::buffer& data) {
    // The view keeps the caller's buffer exported until this function returns, so its pointer
    // stays valid while the GIL is released below.
    const py::buffer_info view = data.request();
    if (view.ndim > 1 && !PyBuffer_IsContiguous(view.view(), 'C'))
      throw py::value_error("module bytes must be a contiguous buffer");
    kvt_module* module = nullptr;
    // The view counts items, while the loader takes bytes: 1000 items of 2 bytes give a size of
    // 2000.
    const std::size_t size = static_cast<std::size_t>(view.size) * static_cast<std::size_t>(view.itemsize);
    kvt_error code;
    {
      py::gil_scoped_release unlocked;
      code = kvt_module_load_memory(view.ptr, size, &module);
    }
    if (code != KVT_OK) raise_error(code, "LoadError", "<bytes>");
    return ModuleHandle(module);
  }

  py::dict info() const {
    kvt_module_info info{};
    check(kvt_module_get_info(get(), &info));
    py::dict out;
    // Only a missing title becomes None; an empty one stays "". Both branches are wrapped as
    // py::object because the conditional operator needs one common type.
    out["title"] = info.title == nullptr ? py::object(py::none()) : py::object(name_text(info.title));
    out["version"] = info.version;
    out["revision"] = info.revision;
    out["num_songs"] = info.num_songs;
    out["num_patterns"] = info.num_patterns;
    out["num_instruments"] = info.num_instruments;
    out["num_samples"] = info.num_samples;
    out["num_channels"] = info.num_channels;
    out["num_volume_envelopes"] = info.num_volume_envelopes;
    out["num_panning_envelopes"] = info.num_panning_envelopes;
    return out;
  }

  py::dict song(int song) const {
    kvt_song_info info{};
    check(kvt_module_get_song(get(), song, &info));
    py::list orders;
    // The orders are copied into a Python list, so the result does not point into library memory.
    for (int i = 0; i < info.num_orders; ++i) orders.append(info.orders[i]);
    py::dict out;
    out["name"] = name_text(info.name);
    out["orders"] = orders;
    return out;
  }

  py::dict song_length(int song, uint32_t rate) const {
    kvt_song_length length{};
    kvt_error code;
    {
      py::gil_scoped_release unlocked;
      code = kvt_module_song_length(get(), song, rate, &length);
    }
    check(code);
    static const char* const kinds[] = {"stop", "loop", "unknown"};
    py::dict out;
    // A kind above KVT_END_UNKNOWN is reported as "unknown", which keeps the index inside the
    // table. The strings must stay in the order of the enum's values.
    out["end"] = kinds[length.kind <= KVT_END_UNKNOWN ? length.kind : KVT_END_UNKNOWN];
    out["frames"] = length.frames;
    // The three loop fields have a meaning only for a looping song, so the other kinds give None
    // rather than a zero that could pass for a real position.
    const bool loops = length.kind == KVT_END_LOOP;
    out["loop_frame"] = loops ? py::object(py::int_(length.loop_frame)) : py::object(py::none());
    out["loop_order"] = loops ? py::object(py::int_(length.loop_order)) : py::object(py::none());
    out["loop_row"] = loops ? py::object(py::int_(length.loop_row)) : py::object(py::none());
    return out;
  }

  py::dict instrument(int instrument) const {
    kvt_instrument_info info{};
    check(kvt_module_get_instrument(get(), instrument, &info));
    py::dict out;
    out["name"] = name_text(info.name);
    out["volume"] = info.volume;
    out["panning"] = info.panning;
    out["type"] = info.type;
    out["volume_envelope"] = info.volume_envelope;
    out["panning_envelope"] = info.panning_envelope;
    out["base_rate"] = info.base_rate;
    out["sample"] = info.sample;
    out["loop_start"] = info.loop_start;
    out["loop_length"] = info.loop_length;
    out["loop_type"] = info.loop_type;
    out["flags"] = info.flags;
    return out;
  }

  int32_t sample_length(int sample) const {
    int32_t frames = 0;
    check(kvt_module_get_sample_length(get(), sample, &frames));
    return frames;
  }

  py::dict envelope(int kind, int envelope) const {
    kvt_envelope_info info{};
    // The kind arrives as a plain int and is tested before the cast to the enum. check() throws
    // for this code, so the library call below is not reached with another kind.
    if (kind != KVT_ENVELOPE_VOLUME && kind != KVT_ENVELOPE_PANNING) check(KVT_ERROR_ARGUMENT);
    check(kvt_module_get_envelope(get(), static_cast<kvt_envelope_kind>(kind), envelope, &info));
    py::list points;
    // last_point is an inclusive index: 4 gives five points and -1 gives none. The bound of 32
    // limits the reads whatever last_point says, while the dict still reports last_point
    // unchanged.
    for (int i = 0; i <= info.last_point && i < 32; ++i)
      points.append(py::make_tuple(info.points[i].position, info.points[i].value));
    py::dict out;
    out["instrument"] = info.instrument;
    out["on"] = info.on != 0;
    out["last_point"] = info.last_point;
    out["loop_start"] = info.loop_start;
    out["loop_end"] = info.loop_end;
    out["sustain_a"] = info.sustain_a;
    out["sustain_b"] = info.sustain_b;
    out["points"] = points;
    return out;
  }

  py::dict echo() const {
    kvt_echo_info info{};
    check(kvt_module_get_echo(get(), &info));
    py::dict out;
    out["delay"] = info.delay;
    out["feedback"] = info.feedback;
    out["mix"] = info.mix;
    out["cross"] = info.cross;
    return out;
  }

  uint32_t channel_echo(int channel) const {
    uint32_t flags = 0;
    check(kvt_module_get_channel_echo(get(), channel, &flags));
    return flags;
  }

  int pattern_rows(int pattern) const {
    int rows = 0;
    check(kvt_module_get_pattern_rows(get(), pattern, &rows));
    return rows;
  }

  py::tuple cell(int pattern, int row, int channel) const {
    kvt_cell cell{};
    check(kvt_module_get_cell(get(), pattern, row, channel, &cell));
    // The tuple's order is the same as that of the last axis in cells(), so the two have to change
    // together.
    return py::make_tuple(cell.note, cell.octave, cell.instrument, cell.effect1, cell.param1,
                          cell.effect2, cell.param2);
  }

  // The whole pattern as an int32 array of shape (rows, channels, 7), in kvt_cell's field order.
  py::array_t<int32_t> cells(int pattern) const {
    const int rows = pattern_rows(pattern);
    kvt_module_info info{};
    check(kvt_module_get_info(get(), &info));
    const int channels = info.num_channels;
    py::array_t<int32_t> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(channels),
                              static_cast<py::ssize_t>(7)});
    // The pointer is taken while the GIL is held; the loop below then touches only plain memory
    // and the library, no Python objects.
    int32_t* values = out.mutable_data();
    kvt_error code = KVT_OK;
    {
      py::gil_scoped_release unlocked;
      // Values are written in the array's C order, so one running pointer is enough. With 4
      // channels, field 3 of row 2, channel 1 lands at (2 * 4 + 1) * 7 + 3 = 66. Both loops stop
      // at the first error, and the partly filled array is dropped when check() throws.
      for (int row = 0; row < rows && code == KVT_OK; ++row)
        for (int channel = 0; channel < channels && code == KVT_OK; ++channel) {
          kvt_cell cell{};
          code = kvt_module_get_cell(get(), pattern, row, channel, &cell);
          const int32_t fields[7] = {cell.note, cell.octave, cell.instrument, cell.effect1,
                                     cell.param1, cell.effect2, cell.param2};
          for (int32_t field : fields) *values++ = field;
        }
    }
    check(code);
    return out;
  }

  // Returns a reference; a caller that needs the module to stay alive must copy the pointer, as
  // PlayerHandle does.
  const ModulePtr& shared() const { return module_; }
  kvt_module* get() const { return module_.get(); }

 private:
  ModulePtr module_;  // players hold a share, so the module outlives every player made from it
};

class PlayerHandle {
 public:
  PlayerHandle(const ModuleHandle& module, int song, uint32_t rate, int gain_step,
               uint32_t request_frames, int loops, uint32_t fade_ms, int separation)
      : module_(module.shared()) {
    kvt_player_config config;
    // The defaults go in first and the arguments then overwrite their fields, so a field not
    // assigned below keeps the library's default.
    kvt_player_config_init(&config);
    config.song = song;
    config.rate = rate;
    config.gain_step = gain_step;
    config.request_frames = request_frames;
    config.loops = loops;
    config.fade_ms = fade_ms;
    config.separation = separation;
    kvt_player* player = nullptr;
    kvt_error code;
    {
      py::gil_scoped_release unlocked;
      code = kvt_player_new(module_.get(), &config, &player);
    }
    // If this throws, player_ is still null and the share of the module is released with the other
    // members.
    check(code);
    player_.reset(player);
  }

  // Up to `frames` frames as a (n, 2) array; n < frames only at the end of the song.
  py::array render(int64_t frames, bool as_float) {
    if (frames < 0) throw py::value_error("frames must not be negative");
    // The template argument must match the sample type that the passed function writes, since it
    // decides the type and size of the array.
    if (as_float) return render_as<float>(frames, kvt_player_render_float);
    return render_as<int16_t>(frames, kvt_player_render_s16);
  }

  // Renders into a caller's C-contiguous (n, 2) int16 or float32 array; returns frames written.
  int64_t render_into(py::array out) {
    // The number of dimensions is tested first because shape(1) throws on an array with fewer than
    // two. C order matters as the library gets just a pointer and a frame count, with no strides.
    if (out.ndim() != 2 || out.shape(1) != 2 || !(out.flags() & py::array::c_style) || !out.writeable())
      throw py::value_error("out must be a writable C-contiguous array of shape (frames, 2)");
    const int64_t frames = out.shape(0);
    // This compares dtype objects by identity, so an int16 array in the other byte order is not
    // accepted as int16.
    if (out.dtype().is(py::dtype::of<int16_t>()))
      return render_raw(static_cast<int16_t*>(out.mutable_data()), frames, kvt_player_render_s16);
    if (out.dtype().is(py::dtype::of<float>()))
      return render_raw(static_cast<float*>(out.mutable_data()), frames, kvt_player_render_float);
    throw py::type_error("out must be int16 or float32");
  }

  void seek(uint64_t frame) {
    kvt_error code;
    {
      py::gil_scoped_release unlocked;
      code = kvt_player_seek(player_.get(), frame);
    }
    check(code);
  }

  void prepare_seeks(uint64_t frame) {
    kvt_error code;
    {
      py::gil_scoped_release unlocked;
      code = kvt_player_prepare_seeks(player_.get(), frame);
    }
    check(code);
  }

  // Ranges are not tested in these setters; a value the library refuses comes back as its error
  // code and is raised as korvatune.Error.
  void set_gain_step(int step) { check(kvt_player_set_gain_step(player_.get(), step)); }
  void set_loops(int loops) { check(kvt_player_set_loops(player_.get(), loops)); }
  void set_fade(uint32_t fade_ms) { check(kvt_player_set_fade(player_.get(), fade_ms)); }
  void set_separation(int percent) { check(kvt_player_set_separation(player_.get(), percent)); }
  void set_channel_muted(int channel, bool muted) {
    check(kvt_player_set_channel_muted(player_.get(), channel, muted ? 1 : 0));
  }
  bool channel_muted(int channel) const {
    int muted = 0;
    check(kvt_player_get_channel_muted(player_.get(), channel, &muted));
    return muted != 0;
  }
  void solo_channel(int channel) { check(kvt_player_solo_channel(player_.get(), channel)); }
  int64_t end_frame() const { return kvt_player_end_frame(player_.get()); }  // -1: not known yet

  py::dict position() const {
    kvt_position position{};
    check(kvt_player_get_position(player_.get(), &position));
    py::dict out;
    out["frame"] = position.frame;
    out["order"] = position.order;
    out["pattern"] = position.pattern;
    out["row"] = position.row;
    out["tick"] = position.tick;
    out["speed"] = position.speed;
    out["tempo"] = position.tempo;
    out["loops_done"] = position.loops_done;
    out["stopped"] = position.stopped != 0;
    out["ended"] = position.ended != 0;
    uint64_t rows = 0;
    check(kvt_player_get_rows_played(player_.get(), &rows));
    out["rows_played"] = rows;
    return out;
  }

  py::dict channel(int channel) const {
    kvt_channel_state state{};
    check(kvt_player_get_channel(player_.get(), channel, &state));
    py::dict out;
    out["sounding"] = state.sounding != 0;
    out["instrument"] = state.instrument;
    out["note"] = state.note;
    out["octave"] = state.octave;
    out["volume"] = state.volume;
    out["level"] = state.level;
    out["peak"] = state.peak;
    // The mute state is not taken from the channel struct but read with a second library call,
    // which can raise on its own.
    out["muted"] = channel_muted(channel);
    return out;
  }

 private:
  template <typename Sample, typename Render>
  py::array render_as(int64_t frames, Render render) {
    // Space for the full request is allocated up front, however short the song: 1,000,000 float
    // frames take 8,000,000 bytes.
    py::array_t<Sample> out({static_cast<py::ssize_t>(frames), static_cast<py::ssize_t>(2)});
    const int64_t written = render_raw(out.mutable_data(), frames, render);
    // A request for 1000 frames that yields 400 is cut to shape (400, 2), and one at the end of
    // the song to (0, 2). Passing false skips NumPy's reference check; the array has not been
    // handed to anyone yet.
    if (written < frames) out.resize({static_cast<py::ssize_t>(written), static_cast<py::ssize_t>(2)}, false);
    return std::move(out);
  }

  // Mixing runs without the GIL.
  template <typename Sample, typename Render>
  int64_t render_raw(Sample* out, int64_t frames, Render render) {
    int64_t written;
    {
      py::gil_scoped_release unlocked;
      written = render(player_.get(), out, frames);
    }
    // The render functions return a frame count or a negated error code, so -3 is raised as code
    // 3. Zero is a valid count and passes through.
    if (written < 0) check(static_cast<kvt_error>(-written));
    return written;
  }

  // unique_ptr calls this only for a non-null player, so a failed construction frees nothing.
  struct Free {
    void operator()(kvt_player* player) const { kvt_player_free(player); }
  };
  // Members are destroyed in reverse order, so standing before player_ makes the player go first
  // and the module after it. Swapping the two would let the module be freed while its player still
  // exists.
  ModulePtr module_;                       // keeps the module alive while the player lives
  std::unique_ptr<kvt_player, Free> player_;
};

}  // namespace

PYBIND11_MODULE(_korvatune, m) {
  m.doc() = "Handles over libkorvatune; use the korvatune package, not this module.";
  m.def("version", [] { return std::string(kvt_version()); });
  m.def("error_text", [](int code) { return std::string(kvt_error_text(static_cast<kvt_error>(code))); });

  m.attr("RATE_MIN") = KVT_RATE_MIN;
  m.attr("RATE_MAX") = KVT_RATE_MAX;
  m.attr("RATE_DEFAULT") = KVT_RATE_DEFAULT;
  m.attr("GAIN_STEP_DEFAULT") = KVT_GAIN_STEP_DEFAULT;
  m.attr("REQUEST_FRAMES_DEFAULT") = KVT_REQUEST_FRAMES_DEFAULT;
  m.attr("LOOPS_FOREVER") = KVT_LOOPS_FOREVER;
  m.attr("SEPARATION_DEFAULT") = KVT_SEPARATION_DEFAULT;
  m.attr("NONE") = KVT_NONE;

  py::class_<ModuleHandle>(m, "ModuleHandle")
      .def_static("load_file", &ModuleHandle::load_file)
      .def_static("load_bytes", &ModuleHandle::load_bytes)
      .def("info", &ModuleHandle::info)
      .def("song", &ModuleHandle::song)
      .def("song_length", &ModuleHandle::song_length)
      .def("instrument", &ModuleHandle::instrument)
      .def("sample_length", &ModuleHandle::sample_length)
      .def("envelope", &ModuleHandle::envelope)
      .def("echo", &ModuleHandle::echo)
      .def("channel_echo", &ModuleHandle::channel_echo)
      .def("pattern_rows", &ModuleHandle::pattern_rows)
      .def("cell", &ModuleHandle::cell)
      .def("cells", &ModuleHandle::cells);

  py::class_<PlayerHandle>(m, "PlayerHandle")
      .def(py::init<const ModuleHandle&, int, uint32_t, int, uint32_t, int, uint32_t, int>())
      .def("render", &PlayerHandle::render)
      .def("render_into", &PlayerHandle::render_into)
      .def("seek", &PlayerHandle::seek)
      .def("prepare_seeks", &PlayerHandle::prepare_seeks)
      .def("set_gain_step", &PlayerHandle::set_gain_step)
      .def("set_loops", &PlayerHandle::set_loops)
      .def("set_fade", &PlayerHandle::set_fade)
      .def("set_separation", &PlayerHandle::set_separation)
      .def("set_channel_muted", &PlayerHandle::set_channel_muted)
      .def("channel_muted", &PlayerHandle::channel_muted)
      .def("solo_channel", &PlayerHandle::solo_channel)
      .def("end_frame", &PlayerHandle::end_frame)
      .def("position", &PlayerHandle::position)
      .def("channel", &PlayerHandle::channel);
}
