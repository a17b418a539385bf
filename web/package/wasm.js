// libkorvatune compiled to WebAssembly, seen from JavaScript: one instance of the compiled
// module with its own memory, in plain numbers and handles. The main thread keeps one for
// modules' data and song lengths; each audio worklet keeps another that plays.

export const QUANTUM_FRAMES = 128; // frames the audio graph asks for at a time
export const LOOPS_FOREVER = -1;   // loops setting of a song played until stopped

// What the wasm asks from outside: word that its memory grew (views are remade whenever the
// buffer changes, so nothing to do); an empty environment (the engine reads one variable, to
// force a SIMD form, and the page has none: the module's own form is taken); and an exit,
// reached only when the C++ runtime gives up (an allocation failing inside the standard
// library).
function importsFor(wasmModule, memoryOf) {
  const putZeros = (...pointers) => {
    const view = new DataView(memoryOf().buffer);
    for (const pointer of pointers) view.setUint32(pointer, 0, true);
    return 0;
  };
  const known = {
    emscripten_notify_memory_growth() {},
    environ_sizes_get: (countPointer, bytesPointer) => putZeros(countPointer, bytesPointer),
    environ_get: () => 0,
    proc_exit(code) { throw new Error(`libkorvatune stopped (exit code ${code})`); },
  };
  const imports = {};
  for (const { module, name, kind } of WebAssembly.Module.imports(wasmModule)) {
    if (kind !== 'function') continue;
    imports[module] ??= {};
    imports[module][name] = known[name] ?? (() => { throw new Error(`libkorvatune called ${name}`); });
  }
  return imports;
}

// Latin-1: names are the file's bytes, and any byte may occur.
function latin1(bytes) {
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  return text;
}

export class KorvatuneError extends Error {
  constructor(message, code) {
    super(message);
    this.code = code;
  }
}

export class WasmLibrary {
  // Instantiates a compiled module (WebAssembly.Module) with a memory of its own.
  static async instantiate(wasmModule) {
    let memory = null;
    const instance = await WebAssembly.instantiate(wasmModule, importsFor(wasmModule, () => memory));
    memory = instance.exports.memory;
    return new WasmLibrary(instance);
  }

  constructor(instance) {
    this.exports = instance.exports;
    this.memory = instance.exports.memory;
    this.exports._initialize();
    this.resultPointer = this.exports.kvtw_result();
    this.cellsPointer = this.exports.kvtw_row_cells();
    this.levelsPointer = this.exports.kvtw_channel_levels();
    this.peaksPointer = this.exports.kvtw_channel_peaks();
    this.mutedPointer = this.exports.kvtw_channel_muted();
    this.viewsOf = null;
    this.refreshViews();
  }

  // Views on the memory, remade only after it has grown (never while rendering).
  refreshViews() {
    if (this.viewsOf === this.memory.buffer) return;
    const buffer = this.memory.buffer;
    this.viewsOf = buffer;
    this.bytes = new Uint8Array(buffer);
    this.result = new Float64Array(buffer, this.resultPointer, 16);
    this.cells = new Uint8Array(buffer, this.cellsPointer, 254 * 7);
    this.levels = new Uint16Array(buffer, this.levelsPointer, 254);
    this.peaks = new Uint16Array(buffer, this.peaksPointer, 254);
    this.muted = new Uint8Array(buffer, this.mutedPointer, 254);
  }

  version() { return this.string(this.exports.kvtw_version()); }

  // 'simd128' or 'plain': the form of the mixing loops this module was compiled with.
  simdForm() { return this.string(this.exports.kvtw_simd_form()); }

  string(pointer) {
    if (pointer === 0) return null;
    this.refreshViews();
    let end = pointer;
    while (this.bytes[end] !== 0) end += 1;
    return latin1(this.bytes.subarray(pointer, end));
  }

  errorText(code) { return this.string(this.exports.kvtw_error_text(code)); }

  // Throws a KorvatuneError "CAUSE (loader error N)" when the bytes are not a module.
  loadModule(data) {
    const pointer = this.exports.malloc(Math.max(data.byteLength, 1));
    if (pointer === 0) throw new KorvatuneError(`${this.errorText(2)} (loader error 2)`, 2);
    this.refreshViews();
    this.bytes.set(new Uint8Array(data), pointer);
    const handle = this.exports.kvtw_module_load(pointer, data.byteLength);
    this.exports.free(pointer);
    this.refreshViews();
    if (handle === 0) {
      const code = this.exports.kvtw_last_error();
      // The plugin reports a module over the size limit as out of memory; so does this.
      const loaderCode = code === 7 ? 2 : code;
      throw new KorvatuneError(`${this.errorText(code)} (loader error ${loaderCode})`, code);
    }
    return handle;
  }

  freeModule(handle) { this.exports.kvtw_module_free(handle); }

  moduleInfo(handle) {
    const title = this.string(this.exports.kvtw_module_info(handle));
    const r = this.result;
    return {
      title, songs: r[0], patterns: r[1], instruments: r[2], channels: r[3],
      version: r[4], revision: r[5],
    };
  }

  song(handle, song) {
    const name = this.string(this.exports.kvtw_song(handle, song));
    const orders = [];
    const count = this.result[0];
    for (let order = 0; order < count; order += 1) {
      orders.push(this.exports.kvtw_song_order(handle, song, order));
    }
    return { name, orders };
  }

  instrumentName(handle, instrument) {
    return this.string(this.exports.kvtw_instrument_name(handle, instrument));
  }

  patternRows(handle, pattern) { return this.exports.kvtw_pattern_rows(handle, pattern); }

  // Every channel's cell of one row: {note, octave, instrument, effect1, param1, effect2, param2}.
  row(handle, pattern, row) {
    const channels = this.exports.kvtw_row(handle, pattern, row);
    this.refreshViews();
    const cells = [];
    for (let channel = 0; channel < channels; channel += 1) {
      const c = this.cells.subarray(channel * 7, channel * 7 + 7);
      cells.push({
        note: c[0], octave: c[1], instrument: c[2],
        effect1: c[3], param1: c[4], effect2: c[5], param2: c[6],
      });
    }
    return cells;
  }

  // {kind: 'stop' | 'loop' | 'unknown', frames, loopFrame, loopOrder, loopRow}
  songLength(handle, song, rate) {
    const code = this.exports.kvtw_song_length(handle, song, rate);
    if (code !== 0) throw new KorvatuneError(this.errorText(code), code);
    this.refreshViews();
    const r = this.result;
    return {
      kind: ['stop', 'loop', 'unknown'][r[0]], frames: r[1], loopFrame: r[2],
      loopOrder: r[3], loopRow: r[4],
    };
  }

  // The library's ranges: {rateMin, rateMax, gainStepMin, gainStepMax, gainStepDefault,
  // separationMax, separationDefault, loopsMax, fadeMsMax, channelsMax}.
  limits() {
    this.exports.kvtw_limits();
    const r = this.result;
    return {
      rateMin: r[0], rateMax: r[1], gainStepMin: r[2], gainStepMax: r[3], gainStepDefault: r[4],
      separationMax: r[5], separationDefault: r[6], loopsMax: r[7], fadeMsMax: r[8], channelsMax: r[9],
    };
  }

  newPlayer(handle, { song, rate, requestFrames, loops, fadeMs, gainStep, separation = 100 }) {
    const player = this.exports.kvtw_player_new(handle, song, rate, requestFrames, loops, fadeMs,
      gainStep, separation);
    this.refreshViews();
    if (player === 0) {
      const code = this.exports.kvtw_last_error();
      throw new KorvatuneError(this.errorText(code), code);
    }
    return player;
  }

  freePlayer(player) { this.exports.kvtw_player_free(player); }

  heapInUse() { return this.exports.kvtw_heap_in_use(); }
}
