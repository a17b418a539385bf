// A loaded module, read on the main thread: its metadata, song lengths and pattern cells. The
// module keeps a copy of its file's bytes, which players take to load it in their worklets.

export class KorvatuneModule {
  constructor(library, handle, bytes) {
    this.library = library;  // the main thread's WasmLibrary
    this.handle = handle;    // the module in the library's memory, 0 once freed
    this.bytes = bytes;      // the file's bytes (an ArrayBuffer of the module's own)
    const info = library.moduleInfo(handle);
    this.title = info.title;          // raw bytes as Latin-1, or null without a NAME chunk
    this.channels = info.channels;
    this.patterns = info.patterns;
    this.formatVersion = info.version;
    this.formatRevision = info.revision;
    this.songs = [];
    for (let song = 0; song < info.songs; song += 1) this.songs.push(library.song(handle, song));
    this.instruments = [];
    for (let instrument = 0; instrument < info.instruments; instrument += 1) {
      this.instruments.push(library.instrumentName(handle, instrument));
    }
  }

  // {kind: 'stop' | 'loop' | 'unknown', frames, loopFrame, loopOrder, loopRow} at `rate` Hz.
  songLength(song, rate = 44100) {
    this.checkLoaded();
    return this.library.songLength(this.handle, song, rate);
  }

  patternRows(pattern) {
    this.checkLoaded();
    return this.library.patternRows(this.handle, pattern);
  }

  // Every channel's cell of one row: {note, octave, instrument, effect1, param1, effect2, param2}.
  row(pattern, row) {
    this.checkLoaded();
    return this.library.row(this.handle, pattern, row);
  }

  // Releases the module's memory; players that loaded it play on with their own copies.
  free() {
    if (this.handle !== 0) this.library.freeModule(this.handle);
    this.handle = 0;
  }

  checkLoaded() {
    if (this.handle === 0) throw new Error('korvatune: the module has been freed');
  }
}
