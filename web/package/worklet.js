// The audio worklet: libkorvatune's player running in the audio thread. The main thread hands
// over the compiled wasm and the module's bytes through the port (a worklet cannot fetch); every
// 128-frame quantum is one render call into a buffer taken once, so process() allocates
// nothing in wasm memory and never grows it. The position goes back to the main thread about
// 30 times a second.
import { WasmLibrary, QUANTUM_FRAMES } from './wasm.js';

const REPORTS_PER_SECOND = 30;

class KorvatuneProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.kvt = null;
    this.module = 0;         // module handle in wasm memory, 0 none
    this.player = 0;         // player handle, 0 none
    this.channels = 0;       // the module's channel count
    this.muted = new Uint8Array(0); // 1 for each muted channel, kept across the module's songs
    this.playing = false;
    this.report = true;      // send positions (off for offline renders)
    this.endTold = false;
    this.quanta = 0;         // quanta rendered by the current player
    this.sinceReport = 0;    // frames since the last position report
    this.reportFrames = Math.round(sampleRate / REPORTS_PER_SECOND);
    this.port.onmessage = (event) => this.receive(event.data);
  }

  async receive(message) {
    try {
      switch (message.type) {
        case 'init': {
          this.kvt = await WasmLibrary.instantiate(message.wasm);
          this.output = this.kvt.exports.malloc(QUANTUM_FRAMES * 2 * 4);
          this.kvt.refreshViews();
          this.takeView();
          this.port.postMessage({ type: 'ready', version: this.kvt.version() });
          break;
        }
        case 'load': this.load(message); break;
        case 'song': this.start(message.settings); break;
        case 'play': this.playing = true; break;
        case 'pause':
          this.playing = false;
          if (this.player !== 0) this.sendPosition();
          this.port.postMessage({ type: 'paused' });
          break;
        case 'seek':
          if (this.player !== 0) {
            this.kvt.exports.kvtw_seek(this.player, message.frame);
            this.endTold = false;
            this.sendPosition();
          }
          break;
        case 'loops':
          if (this.player !== 0) this.kvt.exports.kvtw_set_loops(this.player, message.loops);
          break;
        case 'gain':
          if (this.player !== 0) this.kvt.exports.kvtw_set_gain_step(this.player, message.gainStep);
          break;
        case 'mute':
          this.muted[message.channel] = message.muted ? 1 : 0;
          this.applyMutes();
          break;
        case 'solo':
          this.muted.fill(message.channel < 0 ? 0 : 1);
          if (message.channel >= 0) this.muted[message.channel] = 0;
          this.applyMutes();
          break;
        case 'separation':
          if (this.player !== 0) this.kvt.exports.kvtw_set_separation(this.player, message.percent);
          break;
        case 'close':
          this.stop();
          if (this.module !== 0) this.kvt.freeModule(this.module);
          this.module = 0;
          break;
        case 'stats':
          this.port.postMessage({
            type: 'stats', heapInUse: this.kvt.heapInUse(),
            memoryBytes: this.kvt.memory.buffer.byteLength, quanta: this.quanta,
          });
          break;
        default:
          break;
      }
    } catch (error) {
      this.port.postMessage({ type: 'error', message: error.message, request: message.type });
    }
  }

  // A new module replaces the old one; on a bad file the old one is gone too and the
  // page shows the loader's cause.
  load({ bytes, settings }) {
    this.stop();
    if (this.module !== 0) this.kvt.freeModule(this.module);
    this.module = 0;
    this.module = this.kvt.loadModule(bytes);
    this.channels = this.kvt.moduleInfo(this.module).channels;
    this.muted = new Uint8Array(this.channels);
    this.start(settings);
  }

  start(settings) {
    this.stop();
    this.report = settings.report !== false;
    this.player = this.kvt.newPlayer(this.module, { ...settings, rate: sampleRate });
    this.applyMutes();
    this.takeView();
    this.port.postMessage({ type: 'loaded', song: settings.song, heapInUse: this.kvt.heapInUse(),
      memoryBytes: this.kvt.memory.buffer.byteLength });
    this.sendPosition();
  }

  stop() {
    if (this.player !== 0) this.kvt.freePlayer(this.player);
    this.player = 0;
    this.quanta = 0;
    this.endTold = false;
  }

  applyMutes() {
    if (this.player === 0) return;
    this.muted.forEach((muted, channel) => {
      this.kvt.exports.kvtw_set_channel_muted(this.player, channel, muted);
    });
  }

  // The output view, remade here (outside process) after anything that may have grown memory.
  takeView() {
    this.kvt.refreshViews();
    this.samples = new Float32Array(this.kvt.memory.buffer, this.output, QUANTUM_FRAMES * 2);
  }

  sendPosition() {
    const e = this.kvt.exports;
    if (e.kvtw_position(this.player) !== 0 || e.kvtw_levels(this.player, this.channels) !== 0) return;
    const r = this.kvt.result;
    this.port.postMessage({
      type: 'position', frame: r[0], order: r[1], pattern: r[2], row: r[3], tick: r[4],
      speed: r[5], tempo: r[6], loopsDone: r[7], stopped: r[8] === 1, ended: r[9] === 1,
      endFrame: r[10], levels: this.kvt.levels.slice(0, this.channels),
      peaks: this.kvt.peaks.slice(0, this.channels), muted: this.kvt.muted.slice(0, this.channels),
    });
  }

  process(inputs, outputs) {
    const output = outputs[0];
    const left = output[0];
    const right = output.length > 1 ? output[1] : output[0];
    if (this.player === 0 || !this.playing) return true;
    const frames = Math.min(left.length, QUANTUM_FRAMES);
    const done = this.kvt.exports.kvtw_render(this.player, this.output, frames);
    const samples = this.samples;
    for (let i = 0; i < done; i += 1) {
      left[i] = samples[2 * i];
      right[i] = samples[2 * i + 1];
    }
    for (let i = done; i < frames; i += 1) {
      left[i] = 0;
      right[i] = 0;
    }
    this.quanta += 1;
    if (this.report) {
      this.sinceReport += frames;
      if (this.sinceReport >= this.reportFrames || (done < frames && !this.endTold)) {
        this.sinceReport = 0;
        this.sendPosition();
      }
      if (done < frames && !this.endTold) {
        this.endTold = true;
        this.port.postMessage({ type: 'ended' });
      }
    }
    return true;
  }
}

registerProcessor('korvatune', KorvatuneProcessor);
