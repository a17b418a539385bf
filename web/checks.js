// Offline renders for the page's tests and for anyone at the console: a package player in an
// OfflineAudioContext, with the 16-bit frames (the worklet's floats are v / 32768 exactly),
// their SHA-256, the wall time per 128-frame quantum and the processor's heap and memory
// around the render.
import { LOOPS_FOREVER, QUANTUM_FRAMES } from './korvatune/index.js';

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

// The 16-bit little-endian bytes of a two-channel AudioBuffer of the player's output.
export function littleEndianFrames(buffer) {
  const left = buffer.getChannelData(0);
  const right = buffer.getChannelData(1);
  const bytes = new DataView(new ArrayBuffer(buffer.length * 4));
  for (let i = 0; i < buffer.length; i += 1) {
    bytes.setInt16(4 * i, Math.round(left[i] * 32768), true);
    bytes.setInt16(4 * i + 2, Math.round(right[i] * 32768), true);
  }
  return bytes.buffer;
}

// Renders `frames` frames of `song` of the module in `bytes` at `rate` Hz without an end (as
// the plugin's stream), with the channels of `muted` muted and the stereo separation given. Returns {sha256, ms, quanta, msPerQuantum, before, after}.
export async function checkedRender(korvatune, bytes,
  { frames, rate = 44100, song = 0, muted = [], separation = 100 }) {
  const module = korvatune.loadModule(bytes);
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: rate });
  const player = await korvatune.createPlayer(context, module,
    { song, loops: LOOPS_FOREVER, fadeMs: 0, volume: 16, positionEvents: false, muted, separation });
  module.free();
  player.node.connect(context.destination);
  const before = await player.stats();
  player.play();
  // Messages reach the processor in order, before the render starts pulling quanta.
  await player.stats();

  const start = performance.now();
  const buffer = await context.startRendering();
  const ms = performance.now() - start;
  const after = await player.stats();
  player.destroy();
  const sha256 = await sha256Hex(littleEndianFrames(buffer));
  const { quanta } = after;
  return { sha256, ms, quanta, msPerQuantum: ms / quanta, frames: buffer.length, before, after,
    quantumFrames: QUANTUM_FRAMES };
}
