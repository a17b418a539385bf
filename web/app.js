// The page, built on the korvatune package: the package's library reads the module's data
// (title, songs, instruments, patterns, song length) and its player plays in an AudioWorklet.
// The view follows the positions the player reports.
import { loadKorvatune, LOOPS_FOREVER } from './korvatune/index.js';
import { checkedRender } from './checks.js';
import { Playlist } from './playlist.js';
import { ChannelHeads } from './channels.js';

const SEEK_SECONDS = 10;
const FADE_MS = 3000;          // fade after the last pass of a looping song
const VIEW_ROWS = 8;           // rows shown above and below the playing row
const MIN_GAIN_STEP = -40;
const MAX_GAIN_STEP = 40;
const NOTE_NAMES = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];

const $ = (id) => document.getElementById(id);

const state = {
  korvatune: null,     // the package's library (loadKorvatune)
  context: null,       // the AudioContext
  player: null,        // the KorvatunePlayer, connected to the context's destination
  files: [],           // [{name, bytes, songs}] opened so far
  playlist: new Playlist(),
  history: [],         // "file:song" of every song started, in order
  fileIndex: -1,
  module: null,        // the KorvatuneModule shown and played
  song: 0,
  length: null,        // song length at the context's rate
  endFrame: -1,        // where the player's output ends, once known (a stop's tail), else -1
  loop: false,
  gainStep: 16,
  playing: false,
  workletPaused: true, // the worklet has stopped rendering
  ended: false,
  position: null,      // the worklet's last report
  shownRow: null,      // "pattern:row" the tracker shows
  seeking: false,      // the seek bar is being dragged
  saving: false,       // a WAV file is being rendered
  heads: null,         // the ChannelHeads of the pattern view
  separation: 100,     // stereo separation, percent
  rowCache: new Map(), // pattern -> formatted rows
};

const hex2 = (value) => value.toString(16).toUpperCase().padStart(2, '0');

// m:ss.cc, in hundredths (a song may be shorter than a second).
function formatTime(frames, rate) {
  const hundredths = Math.max(0, Math.floor((frames * 100) / rate));
  const seconds = Math.floor(hundredths / 100);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}.` +
    String(hundredths % 100).padStart(2, '0');
}

function formatCell(cell) {
  let note = '...';
  if (cell.octave !== 0) note = cell.note > 11 ? '===' : `${NOTE_NAMES[cell.note]}${cell.octave}`;
  const instrument = cell.instrument !== 0 ? hex2(cell.instrument) : '..';
  const effect = (number, param) => (number !== 0 || param !== 0 ? hex2(number) + hex2(param) : '....');
  return `${note} ${instrument} ${effect(cell.effect1, cell.param1)} ${effect(cell.effect2, cell.param2)}`;
}

// The message line keeps its place when empty, so that a message never moves the controls.
function showMessage(text) {
  $('message').textContent = text || '';
}

function playerOptions() {
  return {
    song: state.song, loops: state.loop ? LOOPS_FOREVER : 0, fadeMs: FADE_MS, volume: state.gainStep,
    separation: state.separation,
  };
}

// A request to the player that fails says why on the message line.
function reported(promise) {
  promise.catch((error) => {
    showMessage(`${currentName()}: ${error.message}`);
    setPlaying(false);
  });
}

// ---- The player -------------------------------------------------------------------------

// ?rate=HZ asks the browser for that rate; by default the page plays at the device's.
async function setUpAudio() {
  const asked = Number(new URLSearchParams(window.location.search).get('rate'));
  state.context = asked > 0 ? new AudioContext({ sampleRate: asked }) : new AudioContext();
  const rate = state.context.sampleRate;
  if (rate < 8000 || rate > 192000) {
    throw new Error(`the audio runs at ${rate} Hz; Korvatune plays at 8000-192000 Hz`);
  }
  const player = await state.korvatune.createPlayer(state.context, null, playerOptions());
  player.node.connect(state.context.destination);
  player.addEventListener('position', (event) => {
    const position = event.detail;
    state.position = position;
    if (position.ended) state.ended = true;
    if (position.endFrame !== state.endFrame) {
      state.endFrame = position.endFrame;
      showLength();
    }
  });
  player.addEventListener('ended', () => {
    state.ended = true;
    playOn();
  });
  player.addEventListener('error', (event) => {
    showMessage(`${currentName()}: ${event.detail.message}`);
    setPlaying(false);
  });
  state.player = player;
}

function setPlaying(playing) {
  state.playing = playing;
  $('play').textContent = playing ? 'Pause' : 'Play';
  if (playing) {
    state.workletPaused = false;
    state.player.play();
  } else {
    // Once paused, every position sent before the pause has arrived.
    state.player.pause().then(() => { state.workletPaused = !state.playing; }, () => {});
  }
}

async function togglePlay() {
  if (!state.module) return;
  if (state.playing) {
    setPlaying(false);
    return;
  }
  // Browsers start sound only from a gesture: this runs from a click or a key.
  const resumed = state.context.resume();
  if (state.ended) {
    state.ended = false;
    state.player.seek(0);
  }
  setPlaying(true);
  await resumed;
}

// ---- Files and songs -------------------------------------------------------------------

function currentName() {
  return state.fileIndex >= 0 ? state.files[state.fileIndex].name : '';
}

// Opens file `index` of the list. A bad file leaves the module playing as it was and says why.
// With Play on, a song that ends is followed by the playlist's next one; without, or at the
// end of the list, the page stops.
function playOn() {
  const next = $('play-on').checked
    ? state.playlist.next({ file: state.fileIndex, song: state.song }, state.files.map((file) => file.songs ?? 0),
      { repeat: $('repeat').checked, shuffle: $('shuffle').checked })
    : null;
  if (!next) {
    setPlaying(false);
    return;
  }
  if (next.file === state.fileIndex) chooseSong(next.song);
  else openFile(next.file, false, next.song);
  setPlaying(true);
}

// A song or file the listener picks starts a new round of the playlist.
function pickSong(song) {
  state.playlist.restart();
  chooseSong(song);
}

function pickFile(index) {
  state.playlist.restart();
  openFile(index, true);
}

function openFile(index, autoplay, song = 0) {
  const file = state.files[index];
  let module = null;
  try {
    module = state.korvatune.loadModule(file.bytes);
  } catch (error) {
    // Said once; the file leaves the list so that n and p pass over nothing broken.
    showMessage(`${file.name}: ${error.message}`);
    state.files.splice(index, 1);
    if (state.fileIndex > index) state.fileIndex -= 1;
    showFiles();
    return false;
  }
  showMessage('');
  if (state.module) state.module.free();
  state.module = module;
  state.fileIndex = index;
  state.rowCache.clear();
  state.ended = false;
  file.songs = module.songs.length;
  showModule(file.name);
  chooseSong(Math.min(song, module.songs.length - 1), false);
  reported(state.player.load(module, playerOptions()));
  if (autoplay && !state.playing) togglePlay();
  return true;
}

function chooseSong(song, restart = true) {
  if (song < 0 || song >= state.module.songs.length) return;
  state.song = song;
  state.length = state.module.songLength(song, state.context.sampleRate);
  state.endFrame = -1;
  state.position = null;
  state.ended = false;
  if (restart) showMessage('');
  const first = state.module.songs[song].orders[0];
  state.position = { frame: 0, order: 0, pattern: first, row: 0, levels: [] };
  state.playlist.playing({ file: state.fileIndex, song });
  state.history.push(`${state.fileIndex}:${song}`);
  for (const [i, item] of [...$('songs').children].entries()) {
    item.classList.toggle('current', i === song);
    item.firstChild.setAttribute('aria-current', String(i === song));
  }
  showLength();
  if (restart) reported(state.player.setSong(song));
}

function addFiles(fileList) {
  const files = [...fileList];
  if (files.length === 0) return;
  Promise.all(files.map(async (file) => ({ name: file.name, bytes: await file.arrayBuffer() })))
    .then((loaded) => {
      // Files that are not modules are said and left out of the list.
      const failures = [];
      const modules = loaded.filter((file) => {
        try {
          const module = state.korvatune.loadModule(file.bytes);
          file.songs = module.songs.length;
          module.free();
          return true;
        } catch (error) {
          failures.push(`${file.name}: ${error.message}`);
          return false;
        }
      });
      if (modules.length > 0) {
        const first = state.files.length;
        state.files.push(...modules);
        state.playlist.restart();
        showFiles();
        openFile(first, true);
      }
      if (failures.length > 0) showMessage(failures.join(' · '));
    });
}

function showModule(name) {
  const { module } = state;
  $('title').textContent = module.title && module.title.length > 0 ? module.title : name;
  $('file-name').textContent = `${name} · ${module.channels} channels · format ${module.formatVersion}`;
  const songs = $('songs');
  songs.replaceChildren();
  module.songs.forEach((song, index) => {
    songs.append(listItem(song.name || `song ${index}`, () => pickSong(index)));
  });
  const instruments = $('instruments');
  instruments.replaceChildren();
  for (const instrumentName of module.instruments) {
    const item = document.createElement('li');
    item.textContent = instrumentName || ' ';
    instruments.append(item);
  }
  const head = document.createElement('tr');
  state.heads = new ChannelHeads(head, module.channels, {
    // The pattern is drawn again, its muted columns dimmed.
    setMuted: (channel, muted) => {
      state.player.setChannelMuted(channel, muted);
      state.shownRow = null;
    },
    solo: (channel) => {
      state.player.soloChannel(channel);
      state.shownRow = null;
    },
  });
  $('tracker').tHead.replaceChildren(head);
  state.shownRow = null;
  showFiles();
  $('play').disabled = false;
  $('save').disabled = state.saving;
}

// A list entry that is a button: reached with Tab, chosen with Enter or Space.
function listItem(text, choose) {
  const item = document.createElement('li');
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = text;
  button.addEventListener('click', choose);
  item.append(button);
  return item;
}

function showFiles() {
  const list = $('files');
  list.replaceChildren();
  state.files.forEach((file, index) => {
    const item = listItem(file.name, () => pickFile(index));
    item.classList.toggle('current', index === state.fileIndex);
    item.firstChild.setAttribute('aria-current', String(index === state.fileIndex));
    list.append(item);
  });
}

// A stopping song plays on while its last notes sound: once the player knows where that tail
// ends, the length includes it.
function shownLength() {
  const { length } = state;
  return length.kind === 'stop' && state.endFrame >= 0 ? state.endFrame : length.frames;
}

function showLength() {
  const { length } = state;
  const rate = state.context.sampleRate;
  $('length').textContent = formatTime(shownLength(), rate);
  const seek = $('seek');
  seek.max = String(shownLength());
  const mark = $('loop-mark');
  mark.hidden = length.kind !== 'loop';
  if (length.kind === 'loop') {
    mark.style.left = `${(100 * length.loopFrame) / Math.max(length.frames, 1)}%`;
    mark.title = `The song loops back to ${formatTime(length.loopFrame, rate)}`;
  }
}

// ---- Position ---------------------------------------------------------------------------

// Passes after the first of a looping song are shown on the first pass's stretch.
function pass(frame) {
  const { length } = state;
  if (length.kind !== 'loop' || frame < length.frames) return 0;
  const period = Math.max(length.frames - length.loopFrame, 1);
  return 1 + Math.floor((frame - length.frames) / period);
}

function shownFrame(frame) {
  const { length } = state;
  const passes = pass(frame);
  if (passes === 0) return Math.min(frame, shownLength());
  return frame - passes * (length.frames - length.loopFrame);
}

function seekTo(frame) {
  if (!state.module) return;
  state.ended = false;
  state.player.seek(frame);
}

function seekBy(seconds) {
  const frame = state.position ? state.position.frame : 0;
  seekTo(frame + seconds * state.context.sampleRate);
}

// The seek bar shows the first pass; in a later pass a point after the loop start is sought
// in the same pass.
function seekToShown(shown) {
  const { length } = state;
  const passes = state.position ? pass(state.position.frame) : 0;
  const period = length.frames - length.loopFrame;
  seekTo(passes > 0 && shown >= length.loopFrame ? shown + passes * period : shown);
}

function rowsOf(pattern) {
  let rows = state.rowCache.get(pattern);
  if (!rows) {
    rows = [];
    const count = state.module.patternRows(pattern);
    for (let row = 0; row < count; row += 1) {
      rows.push(state.module.row(pattern, row).map(formatCell));
    }
    state.rowCache.set(pattern, rows);
  }
  return rows;
}

function showTracker(pattern, playingRow) {
  const key = `${pattern}:${playingRow}`;
  if (key === state.shownRow) return;
  state.shownRow = key;
  const rows = rowsOf(pattern);
  const body = document.createElement('tbody');
  const empty = rows.length > 0 ? rows[0].map(() => '') : [];
  for (let row = playingRow - VIEW_ROWS; row <= playingRow + VIEW_ROWS; row += 1) {
    const line = document.createElement('tr');
    const inside = row >= 0 && row < rows.length;
    if (row === playingRow) line.className = 'playing';
    else if (!inside) line.className = 'outside';
    const number = document.createElement('td');
    number.className = 'row-number';
    number.textContent = inside ? hex2(row) : ' ';  // keeps the row's height
    line.append(number);
    (inside ? rows[row] : empty).forEach((text, channel) => {
      const cell = document.createElement('td');
      cell.textContent = text;
      if (state.heads.muted[channel]) cell.className = 'muted';
      line.append(cell);
    });
    body.append(line);
  }
  body.dataset.pattern = String(pattern);
  body.dataset.row = String(playingRow);
  $('tracker').replaceChild(body, $('tracker').tBodies[0]);
}

function frame() {
  requestAnimationFrame(frame);
  if (!state.module || !state.position) return;
  const position = state.position;
  const rate = state.context.sampleRate;
  const shown = shownFrame(position.frame);
  const elapsed = formatTime(shown, rate);
  $('elapsed').textContent = elapsed;
  const seek = $('seek');
  if (!state.seeking) seek.value = String(shown);
  const spoken = `${elapsed} of ${formatTime(shownLength(), rate)}`;
  if (seek.getAttribute('aria-valuetext') !== spoken) seek.setAttribute('aria-valuetext', spoken);
  const passes = pass(position.frame);
  $('status').textContent = position.tempo
    ? `order ${position.order} · pattern ${position.pattern} · row ${hex2(position.row)} · speed ` +
      `${position.speed} · tempo ${position.tempo}${passes > 0 ? ` · pass ${passes + 1}` : ''}` +
      `${position.ended ? ' · ended' : ''}`
    : '';
  showTracker(position.pattern, position.row);
  state.heads.showPeaks(state.playing && position.peaks ? position.peaks : []);
}

// ---- Input -----------------------------------------------------------------------------

function setGainStep(step) {
  state.gainStep = Math.min(MAX_GAIN_STEP, Math.max(MIN_GAIN_STEP, step));
  $('volume').value = String(state.gainStep);
  $('volume-value').textContent = `${state.gainStep} steps`;
  $('volume').setAttribute('aria-valuetext', `${state.gainStep} steps of about 1 dB`);
  state.player.setVolume(state.gainStep);
}

// ---- Saving ------------------------------------------------------------------------------

// A file name from the module's and the song's: letters, digits and a few marks kept.
function wavName() {
  const base = currentName().replace(/\.kvt$/i, '').replace(/[^A-Za-z0-9._ -]+/g, '_') || 'song';
  return `${base}-${state.song}.wav`;
}

// Renders the song in a worker as this page plays it (its volume, mutes and separation; with
// Loop ticked, one pass more),
// showing the progress, and hands the WAV file to the browser.
function saveWav() {
  if (!state.module || state.saving) return;
  state.saving = true;
  const name = wavName();
  const progress = $('save-progress');
  const status = $('save-status');
  const done = (text) => {
    state.saving = false;
    progress.hidden = true;
    status.textContent = text;
    $('save').disabled = false;
    worker.terminate();
  };
  progress.setAttribute('value', '0');
  progress.hidden = false;
  status.textContent = `rendering ${name}`;
  $('save').disabled = true;
  const worker = new Worker(new URL('./save-worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'progress') {
      progress.setAttribute('value', String(Math.min(message.frames / message.total, 1)));
    } else if (message.type === 'done') {
      const url = URL.createObjectURL(new Blob(message.parts, { type: 'audio/wav' }));
      const link = document.createElement('a');
      link.href = url;
      link.download = name;
      link.click();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      done(`saved ${name}`);
    } else {
      done(`${name}: ${message.message}`);
    }
  };
  worker.onerror = (event) => done(`${name}: ${event.message}`);
  worker.postMessage({
    wasm: state.korvatune.wasm, bytes: state.module.bytes.slice(0), song: state.song,
    rate: state.context.sampleRate, loops: state.loop ? 1 : 0, fadeMs: FADE_MS,
    gainStep: state.gainStep, separation: state.separation, muted: state.heads.muted,
    expectedFrames: shownLength(),
  });
}

function setSeparation(percent) {
  state.separation = percent;
  $('separation').value = String(percent);
  $('separation-value').textContent = `${percent}%`;
  $('separation').setAttribute('aria-valuetext', percent === 0 ? '0%, mono' : `${percent}%`);
  state.player.setSeparation(percent);
}

function setLoop(loop) {
  state.loop = loop;
  $('loop').checked = loop;
  state.player.setLoops(loop ? LOOPS_FOREVER : 0);
}

function nextFile(step) {
  const count = state.files.length;
  if (count < 2) return;
  state.playlist.restart();
  openFile((state.fileIndex + step + count) % count, state.playing);
}

const KEYS = {
  ' ': () => togglePlay(),
  ArrowLeft: () => seekBy(-SEEK_SECONDS),
  ArrowRight: () => seekBy(SEEK_SECONDS),
  ArrowUp: () => setGainStep(state.gainStep + 1),
  ArrowDown: () => setGainStep(state.gainStep - 1),
  n: () => nextFile(1),
  p: () => nextFile(-1),
  '[': () => pickSong(state.song - 1),
  ']': () => pickSong(state.song + 1),
  l: () => setLoop(!state.loop),
};

const SLIDER_KEYS = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp',
  'PageDown'];

// Whether the focused element does something of its own with `key`: then the page's
// shortcut leaves the key to it.
function usesKey(element, key) {
  if (!element || element === document.body) return false;
  const activates = key === ' ' || key === 'Enter';
  switch (element.tagName) {
    case 'INPUT':
      if (element.type === 'range') return SLIDER_KEYS.includes(key);
      if (['checkbox', 'radio', 'button', 'file', 'submit', 'reset'].includes(element.type)) return activates;
      return true;  // text of some kind: every key types
    case 'TEXTAREA': return true;
    case 'SELECT': return activates || SLIDER_KEYS.includes(key);
    case 'BUTTON': case 'A': case 'SUMMARY': return activates;
    default:
      if (element.isContentEditable) return true;
      // A box that scrolls takes the arrows.
      return element.id === 'tracker-box' && SLIDER_KEYS.includes(key);
  }
}

// The seek bar's own keys: the arrows seek as the shortcuts do (a step of the bar is a
// single frame), Home and End go to the start and the end.
function seekKey(event) {
  const moves = {
    ArrowLeft: () => seekBy(-SEEK_SECONDS), ArrowDown: () => seekBy(-SEEK_SECONDS),
    ArrowRight: () => seekBy(SEEK_SECONDS), ArrowUp: () => seekBy(SEEK_SECONDS),
    PageDown: () => seekBy(-6 * SEEK_SECONDS), PageUp: () => seekBy(6 * SEEK_SECONDS),
    Home: () => seekToShown(0), End: () => seekToShown(shownLength()),
  };
  const move = moves[event.key];
  if (!move || event.ctrlKey || event.altKey || event.metaKey || !state.module) return;
  event.preventDefault();
  move();
}

function wireInput() {
  window.addEventListener('keydown', (event) => {
    const action = KEYS[event.key];
    if (!action || event.ctrlKey || event.altKey || event.metaKey || !state.module) return;
    if (usesKey(document.activeElement, event.key)) return;
    event.preventDefault();
    action();
  });
  $('play').addEventListener('click', () => togglePlay());
  $('save').addEventListener('click', () => saveWav());
  $('open').addEventListener('click', () => $('file-input').click());
  $('seek').addEventListener('keydown', seekKey);
  $('file-input').addEventListener('change', (event) => {
    addFiles(event.target.files);
    event.target.value = '';
  });
  const seek = $('seek');
  seek.addEventListener('input', () => {
    state.seeking = true;
    $('elapsed').textContent = formatTime(Number(seek.value), state.context.sampleRate);
  });
  seek.addEventListener('change', () => {
    state.seeking = false;
    seekToShown(Number(seek.value));
  });
  $('loop').addEventListener('change', (event) => setLoop(event.target.checked));
  $('volume').addEventListener('input', (event) => setGainStep(Number(event.target.value)));
  $('separation').addEventListener('input', (event) => setSeparation(Number(event.target.value)));

  const cover = $('drop-cover');
  window.addEventListener('dragover', (event) => {
    event.preventDefault();
    cover.hidden = false;
  });
  window.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) cover.hidden = true;
  });
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    cover.hidden = true;
    addFiles(event.dataTransfer.files);
  });
}

// ---- Start -----------------------------------------------------------------------------

async function start() {
  wireInput();
  // ?simd=plain loads the library without SIMD, as browsers that lack SIMD128 get it.
  const simd = new URLSearchParams(window.location.search).get('simd') !== 'plain';
  state.korvatune = await loadKorvatune({ simd });
  $('version').textContent = `libkorvatune ${state.korvatune.version} (${state.korvatune.simdForm})`;
  $('separation').max = String(state.korvatune.limits.separationMax);
  await setUpAudio();
  const demo = await fetch('demo.kvt');
  if (!demo.ok) throw new Error(`demo.kvt: ${demo.status} ${demo.statusText}`);
  state.files.push({ name: 'demo.kvt', bytes: await demo.arrayBuffer() });
  openFile(0, false);
  requestAnimationFrame(frame);
}

// For automation and for anyone at the console: offline renders checked against the heap,
// and seeking to any frame.
window.korvatune = {
  state,
  ready: start().catch((error) => {
    $('title').textContent = 'Korvatune';
    showMessage(error.message);
    throw error;
  }),
  renderOffline: (bytes, options) => checkedRender(state.korvatune, bytes, options),
  seek: (frame) => seekTo(frame),
};
