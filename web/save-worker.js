// Renders a song to the end for a WAV file, off the page's thread: the same player the page
// plays (128-frame requests, the page's loops, fade and volume), in blocks of a second, with
// the progress reported after each block. Answers {type: 'done', parts, frames} (a header
// and the blocks, to be joined into a Blob) or {type: 'error', message}.
import { WasmLibrary, QUANTUM_FRAMES } from './korvatune/wasm.js';
import { wavHeader, WAV_MAX_SECONDS } from './wav.js';

self.onmessage = async (event) => {
  const { wasm, bytes, song, rate, loops, fadeMs, gainStep, separation, muted, expectedFrames } = event.data;
  let library = null;
  let module = 0;
  let player = 0;
  try {
    library = await WasmLibrary.instantiate(wasm);
    module = library.loadModule(bytes);
    player = library.newPlayer(module, {
      song, rate, requestFrames: QUANTUM_FRAMES, loops, fadeMs, gainStep, separation,
    });
    muted.forEach((mute, channel) => library.exports.kvtw_set_channel_muted(player, channel, mute ? 1 : 0));
    const blockFrames = rate;
    const output = library.exports.malloc(blockFrames * 4);
    const limit = WAV_MAX_SECONDS * rate;
    const parts = [];
    let frames = 0;
    while (frames < limit) {
      const wanted = Math.min(blockFrames, limit - frames);
      const done = library.exports.kvtw_render_s16(player, output, wanted);
      if (done <= 0) break;
      library.refreshViews();
      parts.push(library.bytes.slice(output, output + done * 4).buffer);
      frames += done;
      library.exports.kvtw_position(player);
      const end = library.result[10];
      self.postMessage({ type: 'progress', frames, total: end >= 0 ? end : Math.max(expectedFrames, frames) });
      if (done < wanted) break;
    }
    parts.unshift(wavHeader(frames, rate));
    self.postMessage({ type: 'done', parts, frames }, parts);
  } catch (error) {
    self.postMessage({ type: 'error', message: error.message });
  } finally {
    if (player !== 0) library.freePlayer(player);
    if (module !== 0) library.freeModule(module);
  }
};
