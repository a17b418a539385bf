// Offline renders: a player in an OfflineAudioContext, as fast as the machine goes, into an
// AudioBuffer. The frames are those the same player delivers live at that rate.
import { KorvatunePlayer } from './player.js';

// Renders `frames` frames of `module` into a two-channel AudioBuffer at `rate` Hz. A song
// that ends sooner leaves silence after its end.
export async function renderOffline(wasm, module, { frames, rate = 44100, ...options }) {
  if (!(frames > 0)) throw new RangeError('korvatune: renderOffline needs frames > 0');
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: rate });
  const player = await KorvatunePlayer.create(context, wasm, module, { positionEvents: false, ...options });
  player.node.connect(context.destination);
  player.play();
  // Messages reach the processor in order: once this answer is back, it is playing.
  await player.stats();
  const buffer = await context.startRendering();
  player.destroy();
  return buffer;
}
