// Korvatune for web pages: tracker modules (.kvt) loaded, inspected and played in an
// AudioWorklet by libkorvatune compiled to WebAssembly. loadKorvatune() compiles the library
// once; its loadModule, createPlayer and renderOffline do the rest.
import { KorvatuneError, WasmLibrary, QUANTUM_FRAMES, LOOPS_FOREVER } from './wasm.js';
import { KorvatuneModule } from './module.js';
import { KorvatunePlayer } from './player.js';
import { renderOffline } from './offline.js';

export { KorvatuneError, KorvatuneModule, KorvatunePlayer, QUANTUM_FRAMES, LOOPS_FOREVER };

// The library with the SIMD128 forms of its mixing loops, and without SIMD for browsers that
// lack it; both give the same frames bit for bit.
const WASM_URLS = {
  simd128: new URL('./korvatune-simd128.wasm', import.meta.url),
  plain: new URL('./korvatune.wasm', import.meta.url),
};

// The smallest module with a SIMD128 instruction: one function returning i32x4.splat(0).
const SIMD128_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,  // "\0asm", version 1
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,        // types: () -> v128
  0x03, 0x02, 0x01, 0x00,                          // functions: one of type 0
  0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x11, 0x0b, // code: i32.const 0, i32x4.splat
]);

// Whether this browser runs WebAssembly SIMD128.
export function simd128Supported() {
  return WebAssembly.validate(SIMD128_PROBE);
}

export class Korvatune {
  constructor(wasm, library, wasmUrl) {
    this.wasm = wasm;         // the compiled WebAssembly.Module, shared with every player
    this.library = library;   // the main thread's instance, for modules' data
    this.wasmUrl = String(wasmUrl); // where the module came from
    this.version = library.version();
    this.simdForm = library.simdForm(); // the mixing loops' form: 'simd128' or 'plain'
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

// Compiles the library beside this file: korvatune-simd128.wasm where the browser runs
// SIMD128 and `simd` is not false, else korvatune.wasm; or the one at `wasmUrl`.
export async function loadKorvatune({ wasmUrl, simd = true } = {}) {
  const url = wasmUrl ?? (simd !== false && simd128Supported() ? WASM_URLS.simd128 : WASM_URLS.plain);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`korvatune: ${url}: ${response.status} ${response.statusText}`);
  const wasm = await WebAssembly.compile(await response.arrayBuffer());
  return new Korvatune(wasm, await WasmLibrary.instantiate(wasm), url);
}
