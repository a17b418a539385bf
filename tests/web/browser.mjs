// What the browser tests share: the paths make check-web passes in, the native reference
// helpers, scripts/serve-web on a free port and Debian's Chromium driven by playwright-core.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE = path.resolve(HERE, '..', '..');
export const WEB_DIR = process.env.KORVATUNE_WEB_DIR ?? path.join(SOURCE, 'build', 'web');
export const BUILD_DIR = process.env.KORVATUNE_BUILD_DIR ?? path.join(SOURCE, 'build', 'release');
export const ARTIFACTS = process.env.KORVATUNE_WEB_ARTIFACTS ?? path.join(SOURCE, 'build', 'web-test');
const REFERENCE = path.join(BUILD_DIR, 'tests', 'web', 'web_reference');
const MODULE_WRITER = path.join(BUILD_DIR, 'tests', 'web', 'web_test_modules');
export const DEMO = path.join(SOURCE, 'examples', 'demo.kvt');
export const RATE = 44100;

function findChromium() {
  const candidates = [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser'];
  const found = candidates.find((file) => file && fs.existsSync(file));
  if (!found) throw new Error('no Chromium found: run scripts/install-deps --web-test');
  return found;
}

function reference(...args) {
  return execFileSync(REFERENCE, args, { maxBuffer: 256 << 20 });
}

export function nativeInfo(file, rate) {
  return JSON.parse(reference('info', file, String(rate)).toString());
}

// The options of web_reference for channels muted and a stereo separation.
function mixArguments({ muted = [], separation = 100 } = {}) {
  return ['--separation', String(separation), ...(muted.length > 0 ? ['--mute', muted.join(',')] : [])];
}

// The native render's frames as 16-bit little-endian bytes; `piece` is the request size.
export function nativeFrames(file, frames, { piece = 128, rate = RATE, mix } = {}) {
  return reference('render', file, String(frames), String(piece), String(rate), ...mixArguments(mix));
}

// Song `song` to its end as the page plays and saves it (loops extra passes, a 3 s fade).
export function nativeSong(file, song, rate, loops = 0, mix = undefined) {
  return reference('song', file, String(song), String(rate), String(loops), ...mixArguments(mix));
}

export function nativeSha256(file, frames, options) {
  return createHash('sha256').update(nativeFrames(file, frames, options)).digest('hex');
}

// The page's time format: m:ss.cc, in hundredths.
export function formatTime(frames, rate) {
  const hundredths = Math.floor((frames * 100) / rate);
  const seconds = Math.floor(hundredths / 100);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}.` +
    String(hundredths % 100).padStart(2, '0');
}

// The test modules of web_test_modules, written once into the artifacts folder.
export function writeTestModules() {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  execFileSync(MODULE_WRITER, [ARTIFACTS]);
  fs.writeFileSync(path.join(ARTIFACTS, 'truncated.kvt'), fs.readFileSync(DEMO).subarray(0, 3000));
}

// scripts/serve-web on a free port serving `dir`; resolves to {server, url}.
export function serve(dir = WEB_DIR) {
  const server = spawn(path.join(SOURCE, 'scripts', 'serve-web'), ['--port', '0', dir],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let output = '';
    server.stdout.on('data', (chunk) => {
      output += chunk;
      const match = output.match(/at (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (match) resolve({ server, url: match[1] });
    });
    server.on('exit', (code) => reject(new Error(`serve-web exited with ${code}: ${output}`)));
  });
}

// A headless Chromium with a profile of its own; close() also removes the profile.
export async function launchBrowser({ width = 1280, height = 800 } = {}) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvatune-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: findChromium(), headless: true, args, viewport: { width, height },
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Opens the page at `url` in a new tab and waits until the demo is loaded; script errors of
// the page are collected in `errors`.
export async function openPlayer(context, url, errors = []) {
  const page = await context.newPage();
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url);
  await page.evaluate(() => window.korvatune.ready);
  return page;
}
