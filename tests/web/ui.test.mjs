// The page for every screen and every hand, in a real headless Chromium: the layout at phone
// to desktop widths (measured from the boxes the browser lays out, with screenshots), the
// keyboard alone, the page opened from a file, the times and the message line, and an
// accessibility audit with axe-core.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import {
  ARTIFACTS, DEMO, WEB_DIR, formatTime, launchBrowser, nativeInfo, nativeSong, openPlayer, serve,
  writeTestModules,
} from './browser.mjs';

const require = createRequire(import.meta.url);
const AXE = require.resolve('axe-core/axe.min.js');

let server;
let browser;
let baseUrl;
const pageErrors = [];

before(async () => {
  writeTestModules();
  fs.copyFileSync(DEMO, path.join(ARTIFACTS, 'night-shift.kvt'));
  ({ server, url: baseUrl } = await serve());
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill();
});

// Where song `song` of `file` ends as the page plays it, from the native library.
function nativeEnd(file, song, rate) {
  return nativeSong(file, song, rate).length / 4;
}

const rateOf = (page) => page.evaluate(() => window.korvatune.state.context.sampleRate);

// ---- Layout ----------------------------------------------------------------------------

// Every visible control with the part of it that can be seen (cut by the boxes that scroll
// or clip around it), whether it lies inside the viewport or inside a box that scrolls, and
// the page's own width against the viewport's.
function measureLayout() {
  const CONTROLS = 'button, input:not([type="hidden"]), select, textarea, a[href], [tabindex]:not([tabindex="-1"])';
  const clipsOf = (element) => {
    const boxes = [];
    for (let up = element.parentElement; up && up !== document.body; up = up.parentElement) {
      const style = getComputedStyle(up);
      if (style.overflowX !== 'visible' || style.overflowY !== 'visible') boxes.push(up);
    }
    return boxes;
  };
  const controls = [];
  document.querySelectorAll(CONTROLS).forEach((element, index) => {
    const rect = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    if (rect.width === 0 || rect.height === 0 || style.visibility === 'hidden' || element.hidden) return;
    let visible = { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
    let placed = rect.left >= -0.5 && rect.right <= window.innerWidth + 0.5;
    const boxes = clipsOf(element);
    for (const box of boxes) {
      const b = box.getBoundingClientRect();
      visible = {
        left: Math.max(visible.left, b.left), top: Math.max(visible.top, b.top),
        right: Math.min(visible.right, b.right), bottom: Math.min(visible.bottom, b.bottom),
      };
    }
    const scroller = boxes.find((box) => ['auto', 'scroll'].includes(getComputedStyle(box).overflowX));
    if (scroller) {
      // Inside a box that scrolls: reachable within the box's scrolled content, and the box
      // itself inside the viewport.
      const b = scroller.getBoundingClientRect();
      const contentLeft = b.left - scroller.scrollLeft;
      placed = rect.left >= contentLeft - 0.5 && rect.right <= contentLeft + scroller.scrollWidth + 0.5 &&
        b.left >= -0.5 && b.right <= window.innerWidth + 0.5;
    }
    controls.push({
      index, name: element.id || `${element.tagName.toLowerCase()} "${element.textContent.trim().slice(0, 20)}"`,
      placed, visible, rect: { left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom },
    });
  });
  const elements = [...document.querySelectorAll(CONTROLS)];
  const overlaps = [];
  for (let i = 0; i < controls.length; i += 1) {
    for (let j = i + 1; j < controls.length; j += 1) {
      const a = controls[i];
      const b = controls[j];
      const first = elements[a.index];
      const second = elements[b.index];
      if (first.contains(second) || second.contains(first)) continue;
      const width = Math.min(a.visible.right, b.visible.right) - Math.max(a.visible.left, b.visible.left);
      const height = Math.min(a.visible.bottom, b.visible.bottom) - Math.max(a.visible.top, b.visible.top);
      if (width > 0.5 && height > 0.5) overlaps.push(`${a.name} and ${b.name}`);
    }
  }
  const box = (selector) => {
    const r = document.querySelector(selector).getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  };
  const tracker = document.getElementById('tracker-box');
  const heads = tracker.querySelectorAll('thead th');
  return {
    pageWidth: document.documentElement.scrollWidth,
    viewportWidth: window.innerWidth,
    controls: controls.map(({ name, placed }) => ({ name, placed })),
    overlaps,
    // The title's text, which may run out of its box.
    title: (() => {
      const range = document.createRange();
      range.selectNodeContents(document.getElementById('title'));
      const r = range.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    })(),
    aside: box('aside'),
    trackerBox: box('#tracker-box'),
    trackerScrolls: tracker.scrollWidth > tracker.clientWidth,
    lastChannelRight: heads[heads.length - 1].getBoundingClientRect().right,
    trackerInnerRight: tracker.getBoundingClientRect().left + tracker.clientWidth,
  };
}

const intersects = (a, b) => Math.min(a.right, b.right) > Math.max(a.left, b.left) &&
  Math.min(a.bottom, b.bottom) > Math.max(a.top, b.top);

describe('the layout from 320 to 1920 px wide', () => {
  let page;
  before(async () => {
    page = await openPlayer(browser.context, baseUrl, pageErrors);
  });
  after(async () => page.close());

  const WIDTHS = [
    { width: 320, height: 640, narrow: true },
    { width: 390, height: 844, narrow: true },
    { width: 768, height: 1024, narrow: true },
    { width: 1280, height: 800, narrow: false },
    { width: 1920, height: 1080, narrow: false },
  ];
  for (const { width, height, narrow } of WIDTHS) {
    test(`${width}x${height}: no sideways scroll, no overlap, every control reachable`, async () => {
      await page.setViewportSize({ width, height });
      await page.waitForFunction((w) => window.innerWidth === w, width);
      const layout = await page.evaluate(measureLayout);
      await page.screenshot({ path: path.join(ARTIFACTS, `layout-${width}.png`), fullPage: true });
      assert.ok(layout.pageWidth <= layout.viewportWidth,
        `the page is ${layout.pageWidth} px wide in a ${layout.viewportWidth} px viewport`);
      assert.deepEqual(layout.overlaps, []);
      assert.deepEqual(layout.controls.filter((control) => !control.placed).map((control) => control.name), []);
      assert.equal(intersects(layout.title, layout.aside), false, 'the title runs into the lists');
      if (narrow) {
        assert.ok(layout.aside.top >= layout.trackerBox.bottom, 'the lists are below the player');
      } else {
        assert.ok(layout.aside.left >= layout.trackerBox.right, 'the lists are beside the player');
        // The demo's eight channels fit without scrolling the pattern.
        assert.equal(layout.trackerScrolls, false);
        assert.ok(layout.lastChannelRight <= layout.trackerInnerRight,
          `channel 8 ends at ${layout.lastChannelRight}, the pattern box at ${layout.trackerInnerRight}`);
      }
      if (width <= 390) {
        assert.equal(layout.trackerScrolls, true, 'the pattern scrolls inside its own box');
        assert.ok(layout.trackerBox.right <= width, 'the pattern box is inside the viewport');
      }
      // The open button, play, seek, loop, volume, the pattern box and the song and file lists.
      assert.ok(layout.controls.length >= 8, `${layout.controls.length} controls seen`);
    });
  }
});

// ---- Keyboard ---------------------------------------------------------------------------

// Presses Tab until the focus is on `selector`; fails when a whole round of the page passes
// without reaching it.
async function tabTo(page, selector) {
  for (let presses = 0; presses < 80; presses += 1) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
  }
  assert.fail(`Tab never reaches ${selector}`);
}

async function focusOutline(page) {
  return page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return { style: style.outlineStyle, width: parseFloat(style.outlineWidth) };
  });
}

describe('the keyboard alone', () => {
  let page;
  before(async () => {
    page = await openPlayer(browser.context, baseUrl, pageErrors);
    // Listening from the start turns on the catching of file choosers before any key opens one.
    page.on('filechooser', () => {});
  });
  after(async () => page.close());

  test('opens a file through the button, picks a song, plays, pauses and seeks', async () => {
    const rate = await rateOf(page);
    const native = nativeInfo(DEMO, rate);
    await tabTo(page, '#open');
    const outline = await focusOutline(page);
    assert.notEqual(outline.style, 'none', 'the focused button shows it');
    assert.ok(outline.width >= 2);
    const chooser = page.waitForEvent('filechooser');
    await page.keyboard.press('Enter');
    await (await chooser).setFiles(path.join(ARTIFACTS, 'night-shift.kvt'));
    await page.waitForFunction(() => document.querySelector('#files .current')?.textContent === 'night-shift.kvt');
    // A chosen file plays.
    await page.waitForFunction(() => document.getElementById('play').textContent === 'Pause');

    await tabTo(page, '#songs li:nth-child(2) > button');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#songs li.current'), native.songs[1].name);
    assert.equal(await page.textContent('#length'), formatTime(native.songs[1].frames, rate));

    await tabTo(page, '#play');
    assert.notEqual((await focusOutline(page)).style, 'none');
    await page.keyboard.press(' ');
    assert.equal(await page.textContent('#play'), 'Play');
    await page.waitForFunction(() => window.korvatune.state.workletPaused);
    const paused = await page.evaluate(() => window.korvatune.state.position.frame);

    await tabTo(page, '#seek');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((frame) => window.korvatune.state.position.frame === frame, paused + 10 * rate);
    await page.keyboard.press('Home');
    await page.waitForFunction(() => window.korvatune.state.position.frame === 0);
    await page.waitForFunction(() => document.getElementById('elapsed').textContent === '0:00.00');

    await tabTo(page, '#play');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.korvatune.state.position.frame > 0);

    await tabTo(page, '#tracker thead th:nth-child(2) > button');
    assert.notEqual((await focusOutline(page)).style, 'none');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.korvatune.state.position.muted?.[0] === 1);
    assert.equal(await page.getAttribute('#tracker thead th:nth-child(2) > button', 'aria-pressed'), 'true');

    await tabTo(page, '#play');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#play'), 'Play');
  });

  test('Tab reaches every control, and each shows its focus', async () => {
    await page.reload();
    await page.evaluate(() => window.korvatune.ready);
    const count = await page.evaluate(() => {
      const controls = [...document.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')]
        .filter((element) => !element.disabled && !element.hidden && element.tabIndex >= 0 &&
          element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden');
      controls.forEach((element, index) => { element.dataset.tabId = String(index); });
      return controls.length;
    });
    const reached = new Map();
    for (let presses = 0; presses < count + 10; presses += 1) {
      await page.keyboard.press('Tab');
      const seen = await page.evaluate(() => {
        const element = document.activeElement;
        const style = getComputedStyle(element);
        return { id: element.dataset.tabId, outline: style.outlineStyle, width: parseFloat(style.outlineWidth) };
      });
      if (seen.id !== undefined) reached.set(seen.id, seen);
    }
    assert.equal(reached.size, count, `${reached.size} of ${count} controls reached`);
    const unseen = [...reached.values()].filter((seen) => seen.outline === 'none' || seen.width < 2);
    assert.deepEqual(unseen, []);
  });

  // A focused control keeps the keys it uses; the page's shortcut does not also fire.
  const CASES = [
    { name: 'Space on the Loop box ticks it and does not play', focus: '#loop', key: ' ',
      expect: { loop: true, playing: false } },
    { name: 'Right on the volume slider raises the volume and does not seek', focus: '#volume', key: 'ArrowRight',
      expect: { gainStep: 17, frame: 0 } },
    { name: 'Up on the volume slider raises it once, not twice', focus: '#volume', key: 'ArrowUp',
      expect: { gainStep: 17 } },
    { name: 'Space on a song button picks that song and does not play', focus: '#songs li:nth-child(2) > button',
      key: ' ', expect: { song: 1, playing: false } },
    { name: 'Right with a song button focused seeks 10 s', focus: '#songs li:nth-child(1) > button',
      key: 'ArrowRight', expect: { frame: 'ten seconds', playing: false } },
    { name: 'Space with nothing focused plays', focus: null, key: ' ', expect: { playing: true } },
  ];
  for (const { name, focus, key, expect } of CASES) {
    test(name, async () => {
      await page.reload();
      await page.evaluate(() => window.korvatune.ready);
      const rate = await rateOf(page);
      if (focus) await page.focus(focus);
      await page.keyboard.press(key);
      if (expect.frame !== undefined) {
        const frame = expect.frame === 'ten seconds' ? 10 * rate : 0;
        if (frame > 0) {
          await page.waitForFunction((f) => window.korvatune.state.position.frame === f, frame);
        } else {
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
          assert.equal(await page.evaluate(() => window.korvatune.state.position.frame), 0);
        }
      }
      const seen = await page.evaluate(() => {
        const { state } = window.korvatune;
        return { loop: state.loop, playing: state.playing, gainStep: state.gainStep, song: state.song };
      });
      for (const [field, value] of Object.entries(expect)) {
        if (field !== 'frame') assert.equal(seen[field], value, field);
      }
      if (expect.playing) await page.keyboard.press(' ');
    });
  }
});

// ---- Opened from a file, times and the message line --------------------------------------

describe('what the page says', () => {
  test('opened from a file it says that it must be served, and how', async () => {
    const page = await browser.context.newPage();
    await page.goto(`file://${path.join(WEB_DIR, 'index.html')}`);
    await page.waitForFunction(() => document.getElementById('message').textContent.includes('scripts/serve-web'));
    assert.match(await page.textContent('#message'), /must be served/);
    assert.notEqual(await page.textContent('#title'), 'Loading…');
    assert.equal(await page.isVisible('#message'), true);
    await page.close();
  });

  test('a song under a second shows hundredths, and its tail once played', async () => {
    const page = await openPlayer(browser.context, baseUrl, pageErrors);
    const rate = await rateOf(page);
    const file = path.join(ARTIFACTS, 'short.kvt');
    const native = nativeInfo(file, rate);
    assert.ok(native.songs[0].frames < rate, 'the song stops within a second');
    await page.setInputFiles('#file-input', file);
    await page.waitForFunction(() => document.getElementById('title').textContent === 'short');
    assert.equal(await page.textContent('#length'), formatTime(native.songs[0].frames, rate));
    assert.notEqual(await page.textContent('#length'), '0:00.00');
    // The file plays as it is chosen; once it has ended, the length takes in the tail.
    await page.waitForFunction(() => window.korvatune.state.ended);
    const end = nativeEnd(file, 0, rate);
    assert.ok(end > native.songs[0].frames);
    await page.waitForFunction((text) => document.getElementById('length').textContent === text,
      formatTime(end, rate));
    assert.equal(await page.$eval('#seek', (seek) => seek.max), String(end));
    await page.close();
  });

  test('an error keeps the controls in place and is gone after a song switch', async () => {
    const page = await openPlayer(browser.context, baseUrl, pageErrors);
    const top = () => page.$eval('#play', (play) => play.getBoundingClientRect().top);
    const trackerTop = () => page.$eval('#tracker-box', (box) => box.getBoundingClientRect().top);
    const before = { play: await top(), tracker: await trackerTop() };
    await page.setInputFiles('#file-input', path.join(ARTIFACTS, 'truncated.kvt'));
    await page.waitForFunction(() => document.getElementById('message').textContent !== '');
    assert.equal(await top(), before.play);
    assert.equal(await trackerTop(), before.tracker);
    await page.keyboard.press(']');
    assert.equal(await page.textContent('#message'), '');
    assert.equal(await page.isHidden('#message'), true);
    await page.close();
  });

  test('the volume says what its number is', async () => {
    const page = await openPlayer(browser.context, baseUrl, pageErrors);
    assert.equal(await page.textContent('#volume-value'), '16 steps');
    assert.match(await page.textContent('#settings'), /about 1 dB/);
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.$eval('#volume', (volume) => volume.getAttribute('aria-valuetext')),
      '15 steps of about 1 dB');
    await page.close();
  });
});

// ---- Loop ------------------------------------------------------------------------------

describe('unticking Loop in a later pass', () => {
  test('finishes the pass and fades; ticking it again plays on', async () => {
    const page = await openPlayer(browser.context, baseUrl, pageErrors);
    const rate = await rateOf(page);
    const song = nativeInfo(DEMO, rate).songs[1];
    assert.equal(song.kind, 'loop');
    const period = song.frames - song.loopFrame;
    const secondPassEnd = song.frames + period;
    await page.keyboard.press(']');
    await page.keyboard.press('l');
    assert.equal(await page.isChecked('#loop'), true);
    // Two seconds before the end of the second pass.
    const start = secondPassEnd - 2 * rate;
    await page.evaluate((frame) => window.korvatune.seek(frame), start);
    await page.waitForFunction((frame) => window.korvatune.state.position.frame === frame, start);
    await page.click('#play');
    await page.waitForFunction((frame) => window.korvatune.state.position.frame > frame, start);
    await page.keyboard.press('l');
    assert.equal(await page.isChecked('#loop'), false);
    // The end is the end of this pass and the 3 s fade after it.
    const fadeEnd = secondPassEnd + 3 * rate;
    await page.waitForFunction((end) => window.korvatune.state.position.endFrame === end, fadeEnd);
    await page.waitForFunction((frame) => window.korvatune.state.position.ended ||
      window.korvatune.state.position.frame > frame, start + rate / 2);
    assert.equal(await page.evaluate(() => window.korvatune.state.position.ended), false,
      'the sound goes on after unticking');
    assert.equal(await page.textContent('#play'), 'Pause');

    await page.keyboard.press('l');
    await page.waitForFunction(() => window.korvatune.state.position.endFrame === -1);
    // Past the point where the fade would have ended the song, it plays on into the next pass.
    await page.waitForFunction((frame) => window.korvatune.state.position.ended ||
      window.korvatune.state.position.frame > frame, secondPassEnd + rate / 2);
    assert.equal(await page.evaluate(() => window.korvatune.state.position.ended), false);
    assert.match(await page.textContent('#status'), /pass 3/);
    await page.click('#play');
    await page.close();
  });
});

// ---- Channels ----------------------------------------------------------------------------

describe('the channel headers', () => {
  let page;
  const head = (channel) => `#tracker thead th:nth-child(${channel + 2}) > button`;
  // The mutes as the library reports them, once a report after the change has arrived.
  async function libraryMutes(expected) {
    await page.evaluate(() => window.korvatune.seek(window.korvatune.state.position.frame));
    await page.waitForFunction((want) => {
      const { position } = window.korvatune.state;
      return position.muted && [...position.muted].join() === want.join();
    }, expected);
  }
  const shown = () => page.$$eval('#tracker thead button.channel', (buttons) => buttons.map((button) => ({
    text: button.textContent, pressed: button.getAttribute('aria-pressed'),
  })));

  before(async () => {
    page = await openPlayer(browser.context, baseUrl, pageErrors);
  });
  after(async () => page.close());

  test('a click mutes a channel, a Shift-click solos one, and the header shows which', async () => {
    await page.click(head(0));
    assert.deepEqual((await shown()).slice(0, 2), [{ text: '1 M', pressed: 'true' }, { text: '2', pressed: 'false' }]);
    await libraryMutes([1, 0, 0, 0, 0, 0, 0, 0]);
    await page.click(head(2), { modifiers: ['Shift'] });
    const solo = await shown();
    assert.equal(solo[2].text, '3 S');
    assert.deepEqual(solo.map((entry) => entry.pressed), ['true', 'true', 'false', 'true', 'true', 'true', 'true', 'true']);
    await libraryMutes([1, 1, 0, 1, 1, 1, 1, 1]);
    await page.screenshot({ path: path.join(ARTIFACTS, 'channel-solo.png') });
    // Soloing the soloed channel again unmutes all.
    await page.click(head(2), { modifiers: ['Shift'] });
    assert.deepEqual((await shown()).map((entry) => entry.text), ['1', '2', '3', '4', '5', '6', '7', '8']);
    await libraryMutes([0, 0, 0, 0, 0, 0, 0, 0]);
  });

  test('the keyboard mutes with Enter and solos with Shift+Enter', async () => {
    await page.focus('#play');
    for (let presses = 0; presses < 40; presses += 1) {
      await page.keyboard.press('Tab');
      if (await page.evaluate((s) => document.activeElement.matches(s), head(1))) break;
    }
    assert.equal(await page.evaluate((s) => document.activeElement.matches(s), head(1)), true, 'Tab reaches channel 2');
    await page.keyboard.press('Enter');
    assert.equal((await shown())[1].text, '2 M');
    await libraryMutes([0, 1, 0, 0, 0, 0, 0, 0]);
    await page.keyboard.press('Shift+Enter');
    assert.equal((await shown())[1].text, '2 S');
    await libraryMutes([1, 0, 1, 1, 1, 1, 1, 1]);
    await page.keyboard.press('Space');
    assert.equal((await shown())[1].text, '2 M');
    await page.keyboard.press('Shift+Space');
    await page.keyboard.press('Shift+Space');
    await libraryMutes([0, 0, 0, 0, 0, 0, 0, 0]);
    // The page's own Space (play) did not fire from the header's keys.
    assert.equal(await page.evaluate(() => window.korvatune.state.playing), false);
  });

  test('the meters show what a channel sounds like, not its gain', async () => {
    await page.setInputFiles('#file-input', path.join(ARTIFACTS, 'quiet.kvt'));
    await page.waitForFunction(() => document.getElementById('title').textContent === 'quiet and loud');
    const widths = () => page.$$eval('#tracker thead .meter > span', (bars) => bars.map((bar) => parseFloat(bar.style.width) || 0));
    await page.waitForFunction(() => parseFloat(document.querySelectorAll('#tracker thead .meter > span')[1].style.width) > 50);
    const position = await page.evaluate(() => window.korvatune.state.position);
    assert.ok(position.levels[0] > 0, 'the silent channel has a gain');
    assert.equal(position.peaks[0], 0);
    assert.ok(position.peaks[1] > 10000);
    assert.equal((await widths())[0], 0);
    await page.click('#play');
  });
});

// ---- Playlist ----------------------------------------------------------------------------

describe('the playlist', () => {
  let page;
  const history = () => page.evaluate(() => window.korvatune.state.history);
  const playing = () => page.evaluate(() => window.korvatune.state.playing);

  // Waits until the page has started another song or stopped, and returns the history. A
  // demo song (file 0, long) is skipped: sought to its end.
  async function nextChange(length) {
    await page.waitForFunction((n) => window.korvatune.state.history.length > n ||
      (!window.korvatune.state.playing && window.korvatune.state.ended), length);
    const seen = await history();
    if (seen.length > length && seen[seen.length - 1].startsWith('0:')) {
      await page.evaluate(() => window.korvatune.seek(1e12));
    }
    return seen;
  }

  // Follows the page from the history's current length until it stops.
  async function playedUntilStop() {
    const from = (await history()).length - 1;
    let seen = await history();
    while (await playing()) seen = await nextChange(seen.length);
    return seen.slice(from);
  }

  before(async () => {
    page = await openPlayer(browser.context, baseUrl, pageErrors);
  });
  after(async () => page.close());

  test('plays the next song, then the next file, and stops after the last', async () => {
    await page.setInputFiles('#file-input', [path.join(ARTIFACTS, 'two-shorts.kvt'), path.join(ARTIFACTS, 'short.kvt')]);
    await page.waitForFunction(() => document.getElementById('title').textContent === 'two shorts');
    assert.deepEqual(await page.$$eval('#files li', (items) => items.map((item) => item.textContent)),
      ['demo.kvt', 'two-shorts.kvt', 'short.kvt']);
    assert.deepEqual(await playedUntilStop(), ['1:0', '1:1', '2:0']);
    assert.equal(await page.textContent('#play'), 'Play');
    assert.equal(await page.textContent('#title'), 'short');
  });

  test('with Repeat, the first file follows the last', async () => {
    await page.check('#repeat');
    await page.click('#files li:nth-child(3) > button');
    await page.waitForFunction(() => window.korvatune.state.history.at(-1) === '0:0');
    assert.equal(await page.textContent('#title'), 'Korvatune demo: Night Shift');
    assert.equal(await playing(), true);
    await page.click('#play');
    await page.uncheck('#repeat');
  });

  test('with Shuffle, every song of every file plays once, then the page stops', async () => {
    await page.check('#shuffle');
    await page.click('#files li:nth-child(2) > button');
    const played = await playedUntilStop();
    assert.equal(played[0], '1:0');
    assert.deepEqual([...played].sort(), ['0:0', '0:1', '1:0', '1:1', '2:0']);
    await page.uncheck('#shuffle');
  });

  test('without Play on, the page stops when the song ends', async () => {
    await page.uncheck('#play-on');
    await page.click('#files li:nth-child(2) > button');
    assert.deepEqual(await playedUntilStop(), ['1:0']);
    await page.check('#play-on');
  });
});

// ---- Saving -------------------------------------------------------------------------------

describe('saving the song as a WAV file', () => {
  // Each row: the song, whether Loop is ticked, and the extra passes the file then holds.
  const CASES = [
    { name: 'the demo\'s stopping song, with its tail', song: 0, loop: false, loops: 0 },
    { name: 'the demo\'s looping song with Loop ticked: one pass more, then the fade', song: 1, loop: true, loops: 1 },
    { name: 'the demo\'s stopping song with channel 2 muted and the stereo separation at 0 (mono)', song: 0,
      loop: false, loops: 0, mix: { muted: [1], separation: 0 } },
  ];
  for (const { name, song, loop, loops, mix } of CASES) {
    test(`${name}: the frames the native library plays, with the progress shown`, async () => {
      const page = await openPlayer(browser.context, baseUrl, pageErrors);
      const rate = await rateOf(page);
      for (let i = 0; i < song; i += 1) await page.keyboard.press(']');
      if (loop) await page.keyboard.press('l');
      if (mix) {
        for (const channel of mix.muted) await page.click(`#tracker thead th:nth-child(${channel + 2}) > button`);
        assert.equal(mix.separation, 0);
        await page.focus('#separation');
        await page.keyboard.press('Home');
        assert.equal(await page.textContent('#separation-value'), '0%');
      }
      // Every value the progress bar takes, in order.
      await page.evaluate(() => {
        window.progressSeen = [];
        new MutationObserver(() => {
          const bar = document.getElementById('save-progress');
          window.progressSeen.push({ value: Number(bar.getAttribute('value')), hidden: bar.hidden });
        }).observe(document.getElementById('save-progress'), { attributes: true });
      });
      const download = page.waitForEvent('download');
      await page.click('#save');
      const file = await download;
      assert.equal(file.suggestedFilename(), `demo-${song}.wav`);
      const wav = fs.readFileSync(await file.path());
      const frames = nativeSong(DEMO, song, rate, loops, mix);
      assert.equal(wav.subarray(0, 4).toString('latin1'), 'RIFF');
      assert.equal(wav.subarray(8, 16).toString('latin1'), 'WAVEfmt ');
      assert.equal(wav.readUInt16LE(22), 2);
      assert.equal(wav.readUInt32LE(24), rate);
      assert.equal(wav.readUInt16LE(34), 16);
      assert.equal(wav.subarray(36, 40).toString('latin1'), 'data');
      assert.equal(wav.readUInt32LE(40), frames.length);
      assert.equal(wav.length, 44 + frames.length);
      assert.ok(wav.subarray(44).equals(frames), 'the frames equal the native render');
      await page.waitForFunction(() => document.getElementById('save-status').textContent.startsWith('saved'));
      const seen = await page.evaluate(() => window.progressSeen);
      assert.ok(seen.some(({ value, hidden }) => value > 0 && value < 1 && !hidden),
        `the progress shows a part done: ${JSON.stringify(seen.slice(0, 5))}`);
      assert.equal(await page.isHidden('#save-progress'), true);
      await page.close();
    });
  }
});

// ---- Accessibility -----------------------------------------------------------------------

async function seriousViolations(page) {
  await page.addScriptTag({ path: AXE });
  const violations = await page.evaluate(async () => {
    const results = await window.axe.run(document, { resultTypes: ['violations'] });
    return results.violations.map((v) => ({
      id: v.id, impact: v.impact, nodes: v.nodes.map((node) => node.target.join(' ')).slice(0, 5),
    }));
  });
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

describe('the accessibility audit (axe-core)', () => {
  for (const width of [390, 1280]) {
    test(`${width} px: no serious or critical violation after load, while playing and with an error`, async () => {
      const page = await openPlayer(browser.context, baseUrl, pageErrors);
      await page.setViewportSize({ width, height: 844 });
      assert.deepEqual(await seriousViolations(page), [], 'after load');
      await page.click('#play');
      await page.waitForFunction(() => Number(document.querySelector('#tracker tbody').dataset.row) >= 2);
      assert.deepEqual(await seriousViolations(page), [], 'while playing');
      await page.click('#play');
      await page.setInputFiles('#file-input', path.join(ARTIFACTS, 'truncated.kvt'));
      await page.waitForFunction(() => document.getElementById('message').textContent !== '');
      assert.deepEqual(await seriousViolations(page), [], 'with an error shown');
      await page.screenshot({ path: path.join(ARTIFACTS, `error-${width}.png`) });
      await page.close();
    });
  }

  test('the page asks for nothing but its own files', async () => {
    const page = await browser.context.newPage();
    const requests = [];
    page.on('request', (request) => requests.push(request.url()));
    await page.goto(baseUrl);
    await page.evaluate(() => window.korvatune.ready);
    await page.click('#play');
    await page.waitForFunction(() => window.korvatune.state.position.frame > 0);
    await page.click('#play');
    const outside = requests.filter((url) => !url.startsWith(baseUrl) && !/^(data|blob):/.test(url));
    assert.deepEqual(outside, []);
    // This Chromium runs SIMD128: the library with it, from the page's own folder.
    assert.ok(requests.some((url) => url.endsWith('/korvatune/korvatune-simd128.wasm')));
    await page.close();
  });

  test('no script errors on the page', () => {
    assert.deepEqual(pageErrors, []);
  });
});
