// What the web package's libraries cost to render, without a browser's audio graph: each wasm
// file given is instantiated in Node.js (whose V8 is the engine Chromium runs) through the
// package's binding, and renders a module in 128-frame quanta at 44100 Hz as the worklet does,
// each run in a fresh process, alternated between the files. Prints the processor time per
// quantum of every run and the medians.
//
//   make web && make check-web          # the libraries and the test modules
//   node bench/web_render_bench.mjs [--runs 7] [--quanta 34453] [--module FILE] [WASM...]
//
// Without WASM files it takes build/web-package/korvatune.wasm and korvatune-simd128.wasm;
// the module defaults to the 32-channel echo module the browser test writes.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SOURCE = path.resolve(HERE, '..');
const PACKAGE = path.join(SOURCE, 'build', 'web-package');

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    runs: { type: 'string', default: '7' },
    quanta: { type: 'string', default: '34453' },
    module: { type: 'string', default: path.join(SOURCE, 'build', 'web-test', 'echoes.kvt') },
    child: { type: 'string' },
  },
});
const QUANTUM_FRAMES = 128;

// One run: the processor time per quantum of one library, printed as a number.
async function runOnce(wasmFile) {
  const { WasmLibrary } = await import(pathToFileURL(path.join(SOURCE, 'web', 'package', 'wasm.js')));
  const wasm = await WebAssembly.compile(fs.readFileSync(wasmFile));
  const library = await WasmLibrary.instantiate(wasm);
  const bytes = fs.readFileSync(values.module);
  const module = library.loadModule(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  const player = library.newPlayer(module, {
    song: 0, rate: 44100, requestFrames: QUANTUM_FRAMES, loops: -1, fadeMs: 0, gainStep: 16,
  });
  const out = library.exports.malloc(QUANTUM_FRAMES * 2 * 4);
  const quanta = Number(values.quanta);
  const start = process.cpuUsage();
  for (let quantum = 0; quantum < quanta; quantum += 1) {
    library.exports.kvtw_render(player, out, QUANTUM_FRAMES);
  }
  const { user, system } = process.cpuUsage(start);
  process.stdout.write(`${(user + system) / 1000 / quanta}\n`);
}

if (values.child) {
  await runOnce(values.child);
} else {
  const files = positionals.length > 0 ? positionals
    : [path.join(PACKAGE, 'korvatune.wasm'), path.join(PACKAGE, 'korvatune-simd128.wasm')];
  const costs = new Map(files.map((file) => [file, []]));
  for (let run = 0; run < Number(values.runs); run += 1) {
    for (const file of files) {
      const output = execFileSync(process.execPath, [fileURLToPath(import.meta.url),
        '--child', file, '--module', values.module, '--quanta', values.quanta]).toString();
      costs.get(file).push(Number(output.trim()));
    }
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  console.log(`${path.basename(values.module)}, ${values.quanta} quanta of ${QUANTUM_FRAMES} frames at 44100 Hz, ` +
    'processor time per quantum in ms:');
  for (const [file, list] of costs) {
    console.log(`  ${file}: ${list.map((ms) => ms.toFixed(4)).join(' ')}; median ${median(list).toFixed(4)}`);
  }
}
