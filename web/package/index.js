// Korvatune for web pages: tracker modules (.kvt) loaded, inspected and played in an
// AudioWorklet by libkorvatune compiled to WebAssembly. loadKorvatune() compiles the library
// once; its loadModule, createPlayer and renderOffline do the rest.
import { KorvatuneError, WasmLibrary, QUANTUM_FRAMES, LOOPS_FOREVER } from './wasm.js';
import { KorvatuneModule } from './module.js';
import { KorvatunePlayer } from './player.js';
import { renderOffline } from './offline.js';

export { KorvatuneError, KorvatuneModule, KorvatunePlayer, QUANTUM_FRAMES, LOOPS_FOREVER };

const WASM_URL = new URL('./korvatune.wasm', import.meta.url);

export class Korvatune {
  constructor(wasm, library) {
    this.wasm = wasm;         // the compiled WebAssembly.Module, shared with every player
    this.library = library;   // the main thread's instance, for modules' data
    this.version = library.version();
    this.limits = library.limits(); // the library's ranges, as its header states them
  }

  // Loads a module from its file's bytes (an ArrayBuffer or a typed array). Throws a
  // KorvatuneError "CAUSE (loader error N)" when the bytes are not a module.
  loadModule(data) {
    const view = ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
      : new Uint8Array(data);
    const bytes = view.slice().buffer;
    return new KorvatuneModule(this.library, this.library.loadModule(bytes), bytes);
  }

  // A player of `module` (or of nothing yet: null) in `context`, an AudioContext or an
  // OfflineAudioContext. Options: song (0), loops (0; LOOPS_FOREVER), fadeMs (3000),
  // volume (16), positionEvents (true).
  createPlayer(context, module, options) {
    return KorvatunePlayer.create(context, this.wasm, module, options);
  }

  // `frames` frames of song `song` (default 0) rendered into an AudioBuffer at `rate` Hz
  // (default 44100), with the options of createPlayer.
  renderOffline(module, options) {
    return renderOffline(this.wasm, module, options);
  }
}

// Compiles the library: from korvatune.wasm beside this file, or from `wasmUrl`.
export async function loadKorvatune({ wasmUrl = WASM_URL } = {}) {
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`korvatune: ${wasmUrl}: ${response.status} ${response.statusText}`);
  const wasm = await WebAssembly.compile(await response.arrayBuffer());
  return new Korvatune(wasm, await WasmLibrary.instantiate(wasm));
}
