// Type declarations of the korvatune package.

/** Frames the audio graph asks for at a time; the players mix in requests of this size. */
export const QUANTUM_FRAMES: 128;
/** The loops setting of a song played until stopped. */
export const LOOPS_FOREVER: -1;

/** A module that does not load: `message` is "CAUSE (loader error N)". */
export class KorvatuneError extends Error {
  /** libkorvatune's error code: 1 open, 2 memory, 3 corrupt, 4 version, 5 read, 6 chunk order,
   *  7 too large, 8 argument, 9 song. */
  readonly code: number;
}

export interface SongInfo {
  /** The song's name (the file's bytes as Latin-1). */
  readonly name: string;
  /** Pattern indices of the song's order list. */
  readonly orders: number[];
}

export interface SongLength {
  /** 'stop': the song stops at `frames`; 'loop': it goes back to `loopFrame` from `frames`;
   *  'unknown': neither within 4 hours. */
  readonly kind: 'stop' | 'loop' | 'unknown';
  readonly frames: number;
  readonly loopFrame: number;
  readonly loopOrder: number;
  readonly loopRow: number;
}

export interface Cell {
  /** Semitone 0..11, above 11 a note-off; with octave 0 no note. */
  readonly note: number;
  readonly octave: number;
  /** 1-based instrument, 0 none. */
  readonly instrument: number;
  readonly effect1: number;
  readonly param1: number;
  readonly effect2: number;
  readonly param2: number;
}

/** A loaded module: its metadata and pattern cells, read on the main thread. */
export class KorvatuneModule {
  /** The title (Latin-1), or null without one. */
  readonly title: string | null;
  readonly channels: number;
  readonly patterns: number;
  readonly formatVersion: number;
  readonly formatRevision: number;
  readonly songs: readonly SongInfo[];
  /** Instrument names, instrument 1 first. */
  readonly instruments: readonly string[];
  /** A copy of the file's bytes. */
  readonly bytes: ArrayBuffer;
  /** The song's length at `rate` Hz (default 44100). */
  songLength(song: number, rate?: number): SongLength;
  patternRows(pattern: number): number;
  /** Every channel's cell of one row. */
  row(pattern: number, row: number): Cell[];
  /** Releases the module; players that loaded it play on. */
  free(): void;
}

export interface PlayerOptions {
  /** Song number, from 0. Default 0. */
  song?: number;
  /** Extra passes of a looping song, or LOOPS_FOREVER. Default 0. */
  loops?: number;
  /** Fade after the last pass, in ms. Default 3000. */
  fadeMs?: number;
  /** Master volume in steps of about 1 dB. Default 16. */
  volume?: number;
  /** Stereo separation in percent: 100 as mixed, 0 mono, up to limits.separationMax.
   *  Default 100. */
  separation?: number;
  /** Whether the player sends 'position' events. Default true. */
  positionEvents?: boolean;
  /** Channels (from 0) muted from the start. */
  muted?: number[];
}

export interface Position {
  /** The next frame to deliver, counted from the song's start at the context's rate. */
  readonly frame: number;
  readonly order: number;
  readonly pattern: number;
  readonly row: number;
  readonly tick: number;
  readonly speed: number;
  readonly tempo: number;
  /** Passes of the loop completed. */
  readonly loopsDone: number;
  /** The song has stopped (a tail may still sound). */
  readonly stopped: boolean;
  /** The output has ended. */
  readonly ended: boolean;
  /** Where the output ends with the current settings, or -1 while not known. */
  readonly endFrame: number;
  /** Each channel's gain, 0..16384 (0 when silent). */
  readonly levels: Uint16Array;
  /** Each channel's measured level over the last mix call: the largest magnitude of its own
   *  output, 0..32767 (a muted channel measured as if heard). */
  readonly peaks: Uint16Array;
  /** 1 for each muted channel. */
  readonly muted: Uint8Array;
}

export interface PlayerStats {
  readonly heapInUse: number;
  readonly memoryBytes: number;
  readonly quanta: number;
}

export interface KorvatunePlayerEventMap {
  position: CustomEvent<Position>;
  ended: Event;
  error: CustomEvent<{ message: string }>;
}

/** A player: an AudioWorkletNode running libkorvatune, steered through its port. */
export class KorvatunePlayer extends EventTarget {
  /** The node to connect wherever the page wants; two output channels. */
  readonly node: AudioWorkletNode;
  readonly module: KorvatuneModule | null;
  /** The last position reported, or null. */
  readonly position: Position | null;
  readonly playing: boolean;
  readonly sampleRate: number;
  /** Loads another module in place of the one playing. */
  load(module: KorvatuneModule, options?: PlayerOptions): Promise<void>;
  /** Starts song `song` from its start. */
  setSong(song: number): Promise<void>;
  /** Starts or goes on playing (resume the AudioContext from a gesture first). */
  play(): void;
  /** Resolves once the processor has stopped. */
  pause(): Promise<void>;
  /** Moves to `frame` frames from the song's start. */
  seek(frame: number): void;
  /** Extra passes of a looping song, or LOOPS_FOREVER; fewer than played finish this pass. */
  setLoops(loops: number): void;
  /** Master volume in steps of about 1 dB. */
  setVolume(step: number): void;
  /** Mutes or unmutes channel `channel` (from 0); it plays on unheard. Kept across the songs
   *  of a module, cleared by load(). */
  setChannelMuted(channel: number, muted: boolean): void;
  /** Unmutes `channel` and mutes every other; -1 unmutes all. */
  soloChannel(channel: number): void;
  /** Stereo separation in percent, 0..limits.separationMax. */
  setSeparation(percent: number): void;
  stats(): Promise<PlayerStats>;
  /** Disconnects the node and frees what its processor holds. */
  destroy(): void;
  addEventListener<K extends keyof KorvatunePlayerEventMap>(type: K,
    listener: (event: KorvatunePlayerEventMap[K]) => void, options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject | null,
    options?: boolean | AddEventListenerOptions): void;
}

export interface OfflineOptions extends PlayerOptions {
  /** Frames to render. */
  frames: number;
  /** Rate in Hz, 8000..192000. Default 44100. */
  rate?: number;
}

/** The library's ranges, as its C header states them. */
export interface Limits {
  readonly rateMin: number;
  readonly rateMax: number;
  readonly gainStepMin: number;
  readonly gainStepMax: number;
  readonly gainStepDefault: number;
  readonly separationMax: number;
  readonly separationDefault: number;
  readonly loopsMax: number;
  readonly fadeMsMax: number;
  readonly channelsMax: number;
}

/** The library, compiled once: loads modules, makes players and renders offline. */
export class Korvatune {
  /** libkorvatune's version, "MAJOR.MINOR.PATCH". */
  readonly version: string;
  /** The form of the mixing loops in the module loaded: "simd128" or "plain". */
  readonly simdForm: string;
  /** Where the compiled module came from. */
  readonly wasmUrl: string;
  readonly limits: Limits;
  /** The compiled WebAssembly module. */
  readonly wasm: WebAssembly.Module;
  /** Loads a module from its file's bytes; throws a KorvatuneError when they are not one. */
  loadModule(data: ArrayBuffer | ArrayBufferView): KorvatuneModule;
  /** A player of `module` (or null: none yet) in an AudioContext or OfflineAudioContext. */
  createPlayer(context: BaseAudioContext, module: KorvatuneModule | null,
    options?: PlayerOptions): Promise<KorvatunePlayer>;
  /** The first `frames` frames of the song as an AudioBuffer. */
  renderOffline(module: KorvatuneModule, options: OfflineOptions): Promise<AudioBuffer>;
}

/** Compiles the library beside the package's files: korvatune-simd128.wasm where the browser
 * runs WebAssembly SIMD128 and `simd` is not false, else korvatune.wasm; or the one at
 * `wasmUrl`. Both give the same frames bit for bit. */
export function loadKorvatune(options?: { wasmUrl?: string | URL; simd?: boolean }): Promise<Korvatune>;

/** Whether this browser runs WebAssembly SIMD128 (what loadKorvatune checks). */
export function simd128Supported(): boolean;
