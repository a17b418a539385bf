// The web player in a real headless Chromium, served by scripts/serve-web on 127.0.0.1:
// the page after loading the demo, offline renders through the worklet against the native
// library's with both the SIMD128 and the plain library, the choice between them, a truncated
// file, the 32-channel echo module, and live playing with the keys.
// Run by make check-web, which sets KORVATUNE_WEB_DIR (the built page), KORVATUNE_BUILD_DIR
// (the native build with the helpers) and KORVATUNE_WEB_ARTIFACTS (screenshots, costs).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  ARTIFACTS, DEMO, RATE, formatTime, launchBrowser, nativeInfo, nativeSha256, openPlayer, serve,
  writeTestModules,
} from './browser.mjs';

const TEN_SECONDS = 10 * RATE;
const QUANTUM_MS = (128 / RATE) * 1000;

let server;
let browser;
let page;
let baseUrl;
const pageErrors = [];
const costs = [];

async function openPage() {
  page = await browser.context.newPage();
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(baseUrl);
  await page.evaluate(() => window.korvatune.ready);
}

before(async () => {
  writeTestModules();
  ({ server, url: baseUrl } = await serve());
  browser = await launchBrowser();
  await openPage();
});

after(async () => {
  if (costs.length > 0) {
    fs.writeFileSync(path.join(ARTIFACTS, 'quantum-cost.txt'), `${costs.join('\n')}\n`);
  }
  if (browser) await browser.close();
  if (server) server.kill();
});

describe('the page with the demo loaded', () => {
  test('shows the title, the song length and the first rows of the first pattern', async () => {
    const rate = await page.evaluate(() => window.korvatune.state.context.sampleRate);
    const native = nativeInfo(DEMO, rate);
    assert.equal(await page.textContent('#title'), native.title);
    assert.equal(await page.textContent('#length'), formatTime(native.songs[0].frames, rate));
    assert.equal(await page.textContent('#elapsed'), '0:00.00');
    assert.deepEqual(await page.$$eval('#songs li', (items) => items.map((item) => item.textContent)),
      native.songs.map((song) => song.name));
    assert.equal(await page.isHidden('#message'), true);
    assert.equal(await page.isHidden('#loop-mark'), native.songs[0].kind !== 'loop');

    const rows = await page.$$eval('#tracker tbody tr', (lines) => lines.map((line) => ({
      playing: line.classList.contains('playing'),
      cells: [...line.cells].map((cell) => cell.textContent),
    })));
    const playing = rows.filter((row) => row.playing);
    assert.equal(playing.length, 1);
    assert.equal(playing[0].cells.length, native.channels + 1);
    assert.equal(playing[0].cells[0], '00');
    const after = rows[rows.indexOf(playing[0]) + 1];
    assert.equal(after.cells[0], '01');
    for (const text of playing[0].cells.slice(1)) {
      assert.match(text, /^(\.\.\.|===|[A-G][-#]\d) (\.\.|[0-9A-F]{2}) (\.{4}|[0-9A-F]{4}) (\.{4}|[0-9A-F]{4})$/);
    }
    assert.ok(playing[0].cells.slice(1).some((text) => /^[A-G][-#]\d [0-9A-F]{2}/.test(text)),
      `a note on row 0: ${playing[0].cells.join(' | ')}`);
    await page.screenshot({ path: path.join(ARTIFACTS, 'demo-loaded.png'), fullPage: true });
  });

  test(']' + ' selects the looping song, whose loop point is marked on the seek bar', async () => {
    const rate = await page.evaluate(() => window.korvatune.state.context.sampleRate);
    const native = nativeInfo(DEMO, rate);
    assert.equal(native.songs[1].kind, 'loop');
    await page.keyboard.press(']');
    assert.equal(await page.textContent('#songs li.current'), native.songs[1].name);
    assert.equal(await page.textContent('#length'), formatTime(native.songs[1].frames, rate));
    assert.equal(await page.isVisible('#loop-mark'), true);
    const left = await page.$eval('#loop-mark', (mark) => mark.style.left);
    const expected = (100 * native.songs[1].loopFrame) / native.songs[1].frames;
    assert.ok(Math.abs(parseFloat(left) - expected) < 1e-6, `${left} against ${expected}%`);
    await page.keyboard.press('[');
    assert.equal(await page.textContent('#songs li.current'), native.songs[0].name);
  });
});

// Each offline render runs with both libraries the package holds: the SIMD128 one the page
// loads in this Chromium, and the plain one that ?simd=plain asks for, as a browser without
// SIMD128 gets it.
const FORMS = [
  { form: 'simd128', query: '' },
  { form: 'plain', query: '?simd=plain' },
];

for (const { form, query } of FORMS) {
  describe(`offline renders through the worklet with the ${form} library`, () => {
    let formPage;
    before(async () => {
      formPage = await openPlayer(browser.context, `${baseUrl}${query}`, pageErrors);
    });
    after(async () => {
      if (formPage) await formPage.close();
    });

    async function renderInPage(file, frames, rate = RATE, { muted = [], separation = 100 } = {}) {
      const bytes = [...fs.readFileSync(file)];
      return formPage.evaluate(async ({ data, count, hz, mix }) => {
        const result = await window.korvatune.renderOffline(new Uint8Array(data).buffer,
          { frames: count, rate: hz, ...mix });
        delete result.frames16;
        return result;
      }, { data: bytes, count: frames, hz: rate, mix: { muted, separation } });
    }

    test(`the page runs the ${form} library and says so`, async () => {
      assert.equal(await formPage.evaluate(() => window.korvatune.state.korvatune.simdForm), form);
      assert.match(await formPage.textContent('#version'), new RegExp(`^libkorvatune \\d+\\.\\d+\\.\\d+ \\(${form}\\)$`));
    });

    // The library mixes at the context's rate: nothing is resampled.
    for (const rate of [8000, 22050, 48000, 192000]) {
      test(`the demo at ${rate} Hz equals the native library's at that rate`, async () => {
        const result = await renderInPage(DEMO, 2 * rate, rate);
        assert.equal(result.sha256, nativeSha256(DEMO, 2 * rate, { rate }));
      });
    }

    const cases = [
      { name: 'the demo', file: () => DEMO, cost: true },
      { name: 'the 32-channel module with an echo on every channel', file: () => path.join(ARTIFACTS, 'echoes.kvt'), cost: true },
      // Renders differently in other piece sizes: the worklet's pieces are 128 frames.
      { name: 'unlooped notes without echo', file: () => path.join(ARTIFACTS, 'one-shots.kvt'), pieceMatters: true },
      { name: 'the demo with channels 1 and 4 muted and the stereo separation at 50%', file: () => DEMO,
        mix: { muted: [0, 3], separation: 50 } },
      { name: 'the echo module with all but channel 5 muted and the separation at 200%',
        file: () => path.join(ARTIFACTS, 'echoes.kvt'),
        mix: { muted: [...Array(32).keys()].filter((channel) => channel !== 4), separation: 200 } },
    ];
    for (const { name, file: fileOf, cost, pieceMatters, mix } of cases) {
      test(`${name}: the first 10 s equal the native library's with 128-frame pieces`, async () => {
        const file = fileOf();
        const result = await renderInPage(file, TEN_SECONDS, RATE, mix);
        assert.equal(result.sha256, nativeSha256(file, TEN_SECONDS, { mix }));
        if (mix) assert.notEqual(result.sha256, nativeSha256(file, TEN_SECONDS), 'the mutes and separation are heard');
        if (pieceMatters) assert.notEqual(nativeSha256(file, TEN_SECONDS, { piece: 4096 }), result.sha256);
        assert.equal(result.quanta, Math.ceil(TEN_SECONDS / 128));
        // Rendering took no heap and did not grow the memory.
        assert.equal(result.after.heapInUse, result.before.heapInUse);
        assert.equal(result.after.memoryBytes, result.before.memoryBytes);
        if (!cost) return;
        const line = `${name}, ${form}: ${result.msPerQuantum.toFixed(4)} ms per 128-frame quantum ` +
          `(${(100 * result.msPerQuantum / QUANTUM_MS).toFixed(2)}% of its ${QUANTUM_MS.toFixed(3)} ms), ` +
          `${result.quanta} quanta offline at 44100 Hz in ${result.ms.toFixed(1)} ms`;
        costs.push(line);
        process.stdout.write(`# ${line}\n`);
      });
    }
  });
}

describe('the choice of library', () => {
  // The wasm files a page fetched, by name.
  async function fetchedLibraries(setUp) {
    const fetched = [];
    const choicePage = await browser.context.newPage();
    choicePage.on('pageerror', (error) => pageErrors.push(error.message));
    choicePage.on('request', (request) => {
      const name = new URL(request.url()).pathname.split('/').pop();
      if (name.endsWith('.wasm')) fetched.push(name);
    });
    if (setUp) await choicePage.addInitScript(setUp);
    await choicePage.goto(baseUrl);
    await choicePage.evaluate(() => window.korvatune.ready);
    const form = await choicePage.evaluate(() => window.korvatune.state.korvatune.simdForm);
    const bytes = [...fs.readFileSync(DEMO)];
    const result = await choicePage.evaluate(async (data) => {
      const { sha256 } = await window.korvatune.renderOffline(new Uint8Array(data).buffer,
        { frames: 2 * 44100 });
      return sha256;
    }, bytes);
    await choicePage.close();
    return { fetched, form, sha256: result };
  }

  test('a browser with SIMD128 fetches and plays the SIMD128 library only', async () => {
    const { fetched, form, sha256 } = await fetchedLibraries(null);
    assert.deepEqual(fetched, ['korvatune-simd128.wasm']);
    assert.equal(form, 'simd128');
    assert.equal(sha256, nativeSha256(DEMO, 2 * RATE));
  });

  test('a browser that refuses the SIMD128 probe fetches and plays the plain library only', async () => {
    // Such a browser's validate says no to any module holding a SIMD128 instruction; the
    // loader's probe is the only module validated.
    const { fetched, form, sha256 } = await fetchedLibraries(() => {
      WebAssembly.validate = () => false;
    });
    assert.deepEqual(fetched, ['korvatune.wasm']);
    assert.equal(form, 'plain');
    assert.equal(sha256, nativeSha256(DEMO, 2 * RATE));
  });
});

describe('opening files', () => {
  test('a truncated file shows the loader\'s cause and leaves the page working', async () => {
    const truncated = path.join(ARTIFACTS, 'truncated.kvt');
    const native = nativeInfo(truncated, RATE);
    assert.ok(native.error, 'the truncated file fails to load natively');
    const title = await page.textContent('#title');
    await page.setInputFiles('#file-input', truncated);
    await page.waitForFunction(() => document.getElementById('message').textContent !== '');
    assert.equal(await page.textContent('#message'),
      `truncated.kvt: ${native.error} (loader error ${native.loader_error})`);
    assert.equal(await page.textContent('#title'), title);
    await page.screenshot({ path: path.join(ARTIFACTS, 'truncated.png') });
  });

  test('a chosen module replaces the demo: title, channels and instrument names', async () => {
    const echoes = path.join(ARTIFACTS, 'echoes.kvt');
    const native = nativeInfo(echoes, RATE);
    await page.setInputFiles('#file-input', echoes);
    await page.waitForFunction((title) => document.getElementById('title').textContent === title,
      native.title);
    assert.equal(await page.isHidden('#message'), true);
    assert.equal(await page.$$eval('#tracker thead th', (cells) => cells.length), native.channels + 1);
    assert.deepEqual(await page.$$eval('#instruments li', (items) => items.map((item) => item.textContent)),
      ['looped saw']);
    assert.deepEqual(await page.$$eval('#files li', (items) => items.map((item) => item.textContent)),
      ['demo.kvt', 'echoes.kvt']);
    // Chosen files start playing (the choice is the gesture).
    await page.waitForFunction(() => window.korvatune.state.position.frame > 0);
    await page.keyboard.press(' ');
    assert.equal(await page.textContent('#play'), 'Play');
  });

  test('a module dropped on the page plays', async () => {
    const bytes = [...fs.readFileSync(path.join(ARTIFACTS, 'one-shots.kvt'))];
    await page.evaluate((data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(data)], 'one-shots.kvt'));
      document.body.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true }));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    }, bytes);
    await page.waitForFunction(() => document.getElementById('title').textContent === 'one shots');
    assert.equal(await page.isHidden('#drop-cover'), true);
    assert.equal(await page.textContent('#play'), 'Pause');
    await page.waitForFunction(() => window.korvatune.state.position.frame > 0
      && window.korvatune.state.position.pattern === 0);
    await page.keyboard.press('p');
    await page.waitForFunction(() => document.getElementById('title').textContent === 'thirty-two echoes');
    await page.keyboard.press('n');
    await page.waitForFunction(() => document.getElementById('title').textContent === 'one shots');
    await page.keyboard.press(' ');
  });
});

describe('playing', () => {
  const position = () => page.evaluate(() => window.korvatune.state.position);

  test('the demo plays with a moving tracker view; the keys pause, seek and loop', async () => {
    await page.reload();
    await page.evaluate(() => window.korvatune.ready);
    const rate = await page.evaluate(() => window.korvatune.state.context.sampleRate);
    await page.click('#play');
    assert.equal(await page.textContent('#play'), 'Pause');
    // The view follows the worklet: rows advance and the meters move.
    await page.waitForFunction(() => Number(document.querySelector('#tracker tbody').dataset.row) >= 4);
    await page.waitForFunction(() => [...document.querySelectorAll('.meter > span')]
      .some((bar) => parseFloat(bar.style.width) > 0));
    await page.screenshot({ path: path.join(ARTIFACTS, 'demo-playing.png'), fullPage: true });

    await page.keyboard.press(' ');
    assert.equal(await page.textContent('#play'), 'Play');
    await page.waitForFunction(() => window.korvatune.state.workletPaused);
    const paused = await position();
    await page.waitForTimeout(300);
    assert.equal((await position()).frame, paused.frame, 'paused: the position stands still');

    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((frame) => window.korvatune.state.position.frame === frame,
      paused.frame + 10 * rate);
    await page.waitForFunction((text) => document.getElementById('elapsed').textContent === text,
      formatTime(paused.frame + 10 * rate, rate));
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction((frame) => window.korvatune.state.position.frame === frame, paused.frame);

    await page.keyboard.press('l');
    assert.equal(await page.isChecked('#loop'), true);
    await page.keyboard.press('l');
    assert.equal(await page.isChecked('#loop'), false);
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.textContent('#volume-value'), '17 steps');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.textContent('#volume-value'), '15 steps');

    await page.keyboard.press(' ');
    await page.waitForFunction((frame) => window.korvatune.state.position.frame > frame, paused.frame);
    await page.keyboard.press(' ');
  });

  test('at the rate asked for in the address the length and the playing follow that rate', async () => {
    await page.goto(`${baseUrl}?rate=22050`);
    await page.evaluate(() => window.korvatune.ready);
    assert.equal(await page.evaluate(() => window.korvatune.state.context.sampleRate), 22050);
    const native = nativeInfo(DEMO, 22050);
    assert.equal(await page.textContent('#length'), formatTime(native.songs[0].frames, 22050));
    assert.equal(await page.$eval('#seek', (seek) => seek.max), String(native.songs[0].frames));
    await page.click('#play');
    await page.waitForFunction(() => Number(document.querySelector('#tracker tbody').dataset.row) >= 2);
    await page.click('#play');
    assert.equal(await page.textContent('#play'), 'Play');
  });

  test('no script errors on the page', () => {
    assert.deepEqual(pageErrors, []);
  });
});
