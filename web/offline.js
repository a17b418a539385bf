// Offline renders: the same worklet in an OfflineAudioContext, as fast as the machine goes.
// Gives the 16-bit frames (the worklet's floats are v / 32768 exactly), their SHA-256 and
// the wall time per 128-frame quantum.
import { QUANTUM_FRAMES, LOOP_FOR_EVER } from './korvatune.js';

function reply(port, type) {
  return new Promise((resolve, reject) => {
    port.onmessage = (event) => {
      if (event.data.type === type) resolve(event.data);
      else if (event.data.type === 'error') reject(new Error(event.data.message));
    };
  });
}

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Renders `frames` frames of `song` of the module in `bytes` at `rate` Hz, in 128-frame
// pieces and without an end (as the plugin's stream). Returns {sha256, frames16, ms,
// quanta, msPerQuantum, before, after}, where before and after are the worklet's heap and
// memory sizes around the render.
export async function renderOffline(wasm, bytes, { frames, rate = 44100, song = 0 }) {
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: rate });
  await context.audioWorklet.addModule('worklet.js');
  const node = new AudioWorkletNode(context, 'korvatune', {
    numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
  });
  node.connect(context.destination);
  const port = node.port;
  let answer = reply(port, 'ready');
  port.postMessage({ type: 'init', wasm });
  await answer;
  answer = reply(port, 'loaded');
  port.postMessage({
    type: 'load', bytes,
    settings: { song, pieceFrames: QUANTUM_FRAMES, loops: LOOP_FOR_EVER, fadeMs: 0, gainStep: 16,
      report: false },
  });
  await answer;
  answer = reply(port, 'stats');
  port.postMessage({ type: 'stats' });
  const before = await answer;
  port.postMessage({ type: 'play' });
  // Messages reach the worklet in order, before the render starts pulling quanta.
  answer = reply(port, 'stats');
  port.postMessage({ type: 'stats' });
  await answer;

  const start = performance.now();
  const buffer = await context.startRendering();
  const ms = performance.now() - start;

  answer = reply(port, 'stats');
  port.postMessage({ type: 'stats' });
  const after = await answer;

  const left = buffer.getChannelData(0);
  const right = buffer.getChannelData(1);
  const frames16 = new Int16Array(2 * frames);
  for (let i = 0; i < frames; i += 1) {
    frames16[2 * i] = Math.round(left[i] * 32768);
    frames16[2 * i + 1] = Math.round(right[i] * 32768);
  }
  const littleEndian = new DataView(new ArrayBuffer(frames16.length * 2));
  frames16.forEach((value, i) => littleEndian.setInt16(2 * i, value, true));
  const sha256 = await sha256Hex(littleEndian.buffer);
  const quanta = after.quanta;
  return { sha256, frames16, ms, quanta, msPerQuantum: ms / quanta, before, after };
}
