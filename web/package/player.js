// A player: an AudioWorkletNode whose processor runs libkorvatune in the audio thread, and the
// calls that steer it through the node's port. The page connects `node` wherever it wants;
// the processor reports the position about 30 times a second as 'position' events.
import { LOOPS_FOREVER, QUANTUM_FRAMES } from './wasm.js';

const WORKLET_URL = new URL('./worklet.js', import.meta.url);
const workletAdded = new WeakMap(); // BaseAudioContext -> promise of its addModule

// The processor's answer to each request, for the promise that waits on it.
const ANSWERS = { init: 'ready', load: 'loaded', song: 'loaded', pause: 'paused', stats: 'stats' };

const DEFAULTS = { song: 0, loops: 0, fadeMs: 3000, volume: 16, separation: 100, positionEvents: true };

export class KorvatunePlayer extends EventTarget {
  // Use Korvatune.createPlayer: it hands over the compiled wasm.
  static async create(context, wasm, module, options = {}) {
    if (!workletAdded.has(context)) workletAdded.set(context, context.audioWorklet.addModule(WORKLET_URL));
    await workletAdded.get(context);
    const node = new AudioWorkletNode(context, 'korvatune', {
      numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
    });
    const { muted, ...settings } = options;
    const player = new KorvatunePlayer(node, settings);
    await player.request({ type: 'init', wasm });
    if (module) await player.load(module, { muted });
    return player;
  }

  constructor(node, options) {
    super();
    this.node = node;             // the AudioWorkletNode: two output channels
    this.settings = { ...DEFAULTS, ...options };
    this.module = null;           // the KorvatuneModule loaded last
    this.position = null;         // the last position reported
    this.playing = false;
    this.waiting = new Map();     // answer type -> [{resolve, reject}] in request order
    node.port.onmessage = (event) => this.receive(event.data);
  }

  get sampleRate() { return this.node.context.sampleRate; }

  post(message) { this.node.port.postMessage(message); }

  request(message) {
    const answer = ANSWERS[message.type];
    return new Promise((resolve, reject) => {
      if (!this.waiting.has(answer)) this.waiting.set(answer, []);
      this.waiting.get(answer).push({ resolve, reject });
      this.post(message);
    });
  }

  receive(message) {
    const waiting = this.waiting.get(message.type === 'error' ? ANSWERS[message.request] : message.type);
    const waiter = waiting ? waiting.shift() : undefined;
    switch (message.type) {
      case 'position':
        this.position = message;
        this.dispatchEvent(new CustomEvent('position', { detail: message }));
        break;
      case 'ended':
        this.playing = false;
        this.dispatchEvent(new Event('ended'));
        break;
      case 'error':
        if (waiter) waiter.reject(new Error(message.message));
        else this.dispatchEvent(new CustomEvent('error', { detail: { message: message.message } }));
        return;
      default:
        break;
    }
    if (waiter) waiter.resolve(message);
  }

  workletSettings() {
    const { song, loops, fadeMs, volume, separation, positionEvents } = this.settings;
    return {
      song, requestFrames: QUANTUM_FRAMES, loops, fadeMs, gainStep: volume, separation,
      report: positionEvents,
    };
  }

  // Loads `module` (a KorvatuneModule) in place of the one playing, at song `options.song`
  // (default 0) and the other options given, with the channels of `options.muted` muted;
  // the player keeps playing or pausing as it was.
  async load(module, { muted = [], ...options } = {}) {
    this.settings = { ...this.settings, song: 0, ...options };
    this.module = module;
    const loaded = this.request({ type: 'load', bytes: module.bytes.slice(0), settings: this.workletSettings() });
    for (const channel of muted) this.setChannelMuted(channel, true);
    await loaded;
  }

  // Starts song `song` of the module from its start.
  async setSong(song) {
    this.settings.song = song;
    await this.request({ type: 'song', settings: this.workletSettings() });
  }

  // Starts or goes on playing. Browsers start sound only after a gesture: call the
  // AudioContext's resume() from one.
  play() {
    this.playing = true;
    this.post({ type: 'play' });
  }

  // Resolves once the processor has stopped, with every position sent before delivered.
  async pause() {
    this.playing = false;
    await this.request({ type: 'pause' });
  }

  // Moves to `frame` frames from the song's start (at the context's rate).
  seek(frame) { this.post({ type: 'seek', frame: Math.max(0, Math.floor(frame)) }); }

  // Extra passes of a looping song, or LOOPS_FOREVER. Fewer than already played finish the
  // pass that plays, then fade.
  setLoops(loops) {
    this.settings.loops = loops;
    this.post({ type: 'loops', loops });
  }

  // Master volume in steps of about 1 dB (16 by default).
  setVolume(step) {
    this.settings.volume = step;
    this.post({ type: 'gain', gainStep: step });
  }

  // Mutes channel `channel` (from 0) or unmutes it: the channel plays on unheard. Mutes are
  // kept across the songs of a module and cleared when another module is loaded.
  setChannelMuted(channel, muted) { this.post({ type: 'mute', channel, muted: Boolean(muted) }); }

  // Unmutes `channel` and mutes every other; -1 unmutes all.
  soloChannel(channel) { this.post({ type: 'solo', channel }); }

  // Stereo separation in percent: 100 as mixed, 0 mono, up to 200 (the sides' difference
  // doubled).
  setSeparation(percent) {
    this.settings.separation = percent;
    this.post({ type: 'separation', percent });
  }

  // {heapInUse, memoryBytes, quanta}: the processor's wasm heap and memory, and the quanta
  // rendered by its current song.
  stats() { return this.request({ type: 'stats' }); }

  // Disconnects the node and frees what its processor holds.
  destroy() {
    this.post({ type: 'close' });
    this.node.disconnect();
    this.node.port.onmessage = null;
  }
}

export { LOOPS_FOREVER };
