// What a 128-frame quantum costs in the web player, with the SIMD128 library and with the plain
// one: the page served by scripts/serve-web in a real headless Chromium, one page per library
// (the plain one through ?simd=plain), offline renders of the first 10 s at 44100 Hz through
// the package's worklet, as the browser test renders them, alternated between the libraries,
// after one render each to warm up. Prints every run, the medians and their ratio, for the
// demo and for the 32-channel module with an echo on every channel.
//
//   make web && make check-web          # the page, the native build and the test modules
//   node bench/web_bench.mjs [--runs 9] [--web DIR]
//
// --web DIR serves another built page as a third column (an older build, say); its library is
// whichever its loader takes. Run on a quiet machine: the figures are wall time.
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import {
  ARTIFACTS, DEMO, launchBrowser, openPlayer, serve, writeTestModules,
} from '../tests/web/browser.mjs';

const { values } = parseArgs({
  options: { runs: { type: 'string', default: '9' }, web: { type: 'string' } },
});
const runs = Number(values.runs);
const FRAMES = 10 * 44100;
const QUANTUM_MS = (128 / 44100) * 1000;

writeTestModules();
const servers = [await serve()];
const browser = await launchBrowser();
const columns = [
  { name: 'simd128', page: await openPlayer(browser.context, servers[0].url) },
  { name: 'plain', page: await openPlayer(browser.context, `${servers[0].url}?simd=plain`) },
];
if (values.web) {
  servers.push(await serve(path.resolve(values.web)));
  columns.push({ name: 'other', page: await openPlayer(browser.context, servers[1].url) });
}
for (const column of columns) {
  column.form = await column.page.evaluate(() => window.korvatune.state.korvatune.simdForm ?? 'plain');
}

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const modules = [
  { name: 'the demo', file: DEMO },
  { name: 'the 32-channel module with an echo on every channel', file: path.join(ARTIFACTS, 'echoes.kvt') },
];
try {
  for (const { name, file } of modules) {
    const bytes = [...fs.readFileSync(file)];
    const costs = new Map(columns.map((column) => [column, []]));
    const hashes = new Set();
    for (let run = 0; run <= runs; run += 1) {
      for (const column of columns) {
        const result = await column.page.evaluate(async ({ data, frames }) => {
          const { msPerQuantum, sha256 } = await window.korvatune.renderOffline(
            new Uint8Array(data).buffer, { frames });
          return { msPerQuantum, sha256 };
        }, { data: bytes, frames: FRAMES });
        hashes.add(result.sha256);
        if (run > 0) costs.get(column).push(result.msPerQuantum);
      }
    }
    console.log(`${name}, ms per 128-frame quantum (${runs} runs after a warm-up):`);
    for (const column of columns) {
      const list = costs.get(column);
      console.log(`  ${column.name} (${column.form}): ${list.map((ms) => ms.toFixed(4)).join(' ')}; ` +
        `median ${median(list).toFixed(4)} (${(100 * median(list) / QUANTUM_MS).toFixed(2)}% of the quantum)`);
    }
    const simd = median(costs.get(columns[0]));
    for (const column of columns.slice(1)) {
      console.log(`  simd128 / ${column.name}: ${(simd / median(costs.get(column))).toFixed(3)}`);
    }
    if (hashes.size !== 1) console.log(`  the libraries rendered different frames: ${[...hashes].join(' ')}`);
  }
} finally {
  await browser.close();
  for (const { server } of servers) server.kill();
}
