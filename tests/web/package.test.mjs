// The npm package korvatune as a web developer meets it: the tarball npm pack made (make
// web-package) installed into a fresh folder, a tiny page there that imports it through an
// import map and runs the README's example on the demo, served by scripts/serve-web and
// played in headless Chromium; its offline render checked bit for bit against the native
// library's, and its declarations checked by the TypeScript compiler.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import {
  ARTIFACTS, DEMO, RATE, SOURCE, launchBrowser, nativeInfo, nativeSha256, serve,
} from './browser.mjs';

const require = createRequire(import.meta.url);
const TSC = path.join(path.dirname(require.resolve('typescript/package.json')), 'bin', 'tsc');
const VERSION = fs.readFileSync(path.join(SOURCE, 'CMakeLists.txt'), 'utf8')
  .match(/^project\(korvatune VERSION ([0-9.]+) /m)[1];
const TARBALL = process.env.KORVATUNE_PACKAGE ?? path.join(SOURCE, 'build', `korvatune-${VERSION}.tgz`);
const TEN_SECONDS = 10 * RATE;

let folder;
let server;
let baseUrl;
let browser;
let page;
const pageErrors = [];
const requests = [];

// The README's example: its first JavaScript block.
function readmeExample(readme) {
  const match = readme.match(/```js\n([\s\S]*?)```/);
  assert.ok(match, 'the README has an example');
  return match[1];
}

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korvatune-package-'));
  fs.writeFileSync(path.join(folder, 'package.json'),
    JSON.stringify({ name: 'tiny-page', private: true, type: 'module' }, null, 2));
  execFileSync('npm', ['install', '--no-audit', '--no-fund', '--loglevel=error', TARBALL],
    { cwd: folder, stdio: ['ignore', 'pipe', 'inherit'] });
  const installed = path.join(folder, 'node_modules', 'korvatune');
  const example = readmeExample(fs.readFileSync(path.join(installed, 'README.md'), 'utf8'));
  fs.copyFileSync(DEMO, path.join(folder, 'song.kvt'));
  fs.writeFileSync(path.join(folder, 'example.js'),
    `${example}\nwindow.example = { korvatune, module, context, player };\n`);
  // The page's own check: the package's offline render, as 16-bit little-endian bytes hashed.
  // With simd false, through a library loaded without SIMD, as browsers that lack it get it.
  fs.writeFileSync(path.join(folder, 'check.js'), `import { LOOPS_FOREVER, loadKorvatune } from 'korvatune';
window.renderHash = async (frames, simd = true) => {
  const korvatune = simd ? window.example.korvatune : await loadKorvatune({ simd });
  const module = simd ? window.example.module : korvatune.loadModule(window.example.module.bytes);
  const buffer = await korvatune.renderOffline(module, { frames, loops: LOOPS_FOREVER, fadeMs: 0 });
  const bytes = new DataView(new ArrayBuffer(buffer.length * 4));
  const [left, right] = [buffer.getChannelData(0), buffer.getChannelData(1)];
  for (let i = 0; i < buffer.length; i += 1) {
    bytes.setInt16(4 * i, Math.round(left[i] * 32768), true);
    bytes.setInt16(4 * i + 2, Math.round(right[i] * 32768), true);
  }
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes.buffer));
  return { frames: buffer.length, sampleRate: buffer.sampleRate, simdForm: korvatune.simdForm,
    sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
};
`);
  fs.writeFileSync(path.join(folder, 'index.html'), `<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>A tiny page with korvatune</title>
  <link rel="icon" href="data:,">
  <script type="importmap">{ "imports": { "korvatune": "./node_modules/korvatune/index.js" } }</script>
  <script type="module" src="example.js"></script>
  <script type="module" src="check.js"></script>
</head>
<body>
  <button id="play" type="button">Play</button>
  <p id="row"></p>
</body>
</html>
`);
  ({ server, url: baseUrl } = await serve(folder));
  browser = await launchBrowser();
  page = await browser.context.newPage();
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(baseUrl);
  await page.waitForFunction(() => window.example !== undefined && window.renderHash !== undefined);
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

describe('the korvatune package from its tarball', () => {
  test('holds the API, the worklet, the wasm, the declarations and the README at the project\'s version', () => {
    const listed = execFileSync('tar', ['-tzf', TARBALL]).toString().trim().split('\n').sort();
    assert.deepEqual(listed, ['LICENSE', 'README.md', 'index.d.ts', 'index.js', 'korvatune.wasm',
      'korvatune-simd128.wasm', 'module.js', 'offline.js', 'package.json', 'player.js', 'wasm.js', 'worklet.js']
      .map((name) => `package/${name}`).sort());
    const manifest = JSON.parse(fs.readFileSync(path.join(folder, 'node_modules', 'korvatune', 'package.json')));
    assert.equal(manifest.name, 'korvatune');
    assert.equal(manifest.version, VERSION);
    assert.equal(manifest.type, 'module');
    const size = fs.statSync(TARBALL).size;
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    fs.writeFileSync(path.join(ARTIFACTS, 'package-size.txt'),
      `${path.basename(TARBALL)}: ${size} bytes packed, ${listed.length} files\n`);
    process.stdout.write(`# ${path.basename(TARBALL)}: ${size} bytes\n`);
  });

  test('the README\'s example reads the demo\'s metadata and plays it, with position events', async () => {
    const native = nativeInfo(DEMO, RATE);
    const seen = await page.evaluate(() => ({
      title: window.example.module.title,
      songs: window.example.module.songs.map((song) => song.name),
      version: window.example.korvatune.version,
    }));
    assert.deepEqual(seen, { title: native.title, songs: native.songs.map((song) => song.name), version: VERSION });
    await page.click('#play');
    await page.waitForFunction(() => /^pattern \d+ row ([4-9]|\d\d)/.test(document.getElementById('row').textContent));
    const position = await page.evaluate(() => window.example.player.position);
    assert.ok(position.frame > 0);
    assert.equal(position.levels.length, native.channels);
    await page.evaluate(() => window.example.player.pause());
  });

  test('its offline render of the demo equals the native library\'s with 128-frame requests, with and without SIMD', async () => {
    const expected = { frames: TEN_SECONDS, sampleRate: RATE, sha256: nativeSha256(DEMO, TEN_SECONDS) };
    // This Chromium runs SIMD128, so the README's example has the SIMD128 library.
    for (const [simd, simdForm] of [[true, 'simd128'], [false, 'plain']]) {
      const rendered = await page.evaluate(([frames, withSimd]) => window.renderHash(frames, withSimd),
        [TEN_SECONDS, simd]);
      assert.deepEqual(rendered, { ...expected, simdForm });
    }
  });

  test('a file that is not a module throws the loader\'s cause', async () => {
    const thrown = await page.evaluate(() => {
      try {
        window.example.korvatune.loadModule(new Uint8Array([75, 86, 84, 48, 0, 0]));
        return null;
      } catch (error) {
        return { name: error.name, code: error.code, message: error.message };
      }
    });
    assert.ok(thrown, 'loadModule threw');
    assert.match(thrown.message, /\(loader error \d\)$/);
    assert.ok(thrown.code > 0);
  });

  test('the page asked for nothing but its own files', () => {
    assert.ok(requests.length > 0);
    assert.deepEqual(requests.filter((url) => !url.startsWith(baseUrl) && !url.startsWith('data:')), []);
    assert.deepEqual(pageErrors, []);
  });

  test('its declarations type-check a TypeScript use of the API', () => {
    fs.writeFileSync(path.join(folder, 'use.ts'), `import {
  KorvatuneError, KorvatunePlayer, LOOPS_FOREVER, loadKorvatune, simd128Supported, type Position,
} from 'korvatune';

const korvatune = await loadKorvatune({ wasmUrl: 'node_modules/korvatune/korvatune.wasm' });
const plain = await loadKorvatune({ simd: false });
const forms: string[] = [korvatune.simdForm, plain.simdForm, plain.wasmUrl, String(simd128Supported())];
const module = korvatune.loadModule(new Uint8Array(await (await fetch('song.kvt')).arrayBuffer()));
const context = new AudioContext();
const player: KorvatunePlayer = await korvatune.createPlayer(context, module, { loops: LOOPS_FOREVER, volume: 12 });
player.node.connect(context.destination);
player.addEventListener('position', (event) => {
  const position: Position = event.detail;
  console.log(position.row, position.levels[0], position.peaks[0], position.muted[0], position.endFrame);
});
player.addEventListener('ended', () => console.log('ended'));
const first: Position | null = player.position;
const length = module.songLength(0, context.sampleRate);
const kind: 'stop' | 'loop' | 'unknown' = length.kind;
const buffer: AudioBuffer = await korvatune.renderOffline(module, { frames: 128, song: 0 });
player.play();
player.setLoops(0);
player.setVolume(16);
player.setChannelMuted(0, true);
player.soloChannel(-1);
player.setSeparation(korvatune.limits.separationMax / 2);
player.seek(buffer.length);
await player.setSong(module.songs.length - 1);
await player.pause();
try { korvatune.loadModule(new ArrayBuffer(4)); } catch (error) { if (error instanceof KorvatuneError) console.log(error.code); }
console.log(first, kind, module.title ?? '', module.row(0, 0)[0].note, korvatune.version, forms);
player.destroy();
`);
    fs.writeFileSync(path.join(folder, 'tsconfig.json'), JSON.stringify({
      compilerOptions: {
        strict: true, noEmit: true, target: 'es2022', module: 'nodenext', moduleResolution: 'nodenext',
        lib: ['es2022', 'dom'], types: [], skipLibCheck: false,
      },
      files: ['use.ts'],
    }));
    execFileSync(process.execPath, [TSC, '-p', folder], { stdio: ['ignore', 'inherit', 'inherit'] });
  });
});
