// Language-server latency: the median time from a didChange to its publishDiagnostics over
// 20 changes of a generated document of 5,000 then 10,000 lines, against `zorv check` of
// the same file in the same run. Run from the repository root after building:
//   node bench/lsp_latency.mjs [build/bin/zorv]
// (the protocol client comes from tests/lsp/node_modules, installed by tools/deps.sh).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(path.resolve('tests/lsp/package.json'));
const { createProtocolConnection, StreamMessageReader, StreamMessageWriter } =
  require('vscode-languageserver-protocol/node.js');
const zorv = path.resolve(process.argv[2] ?? 'build/bin/zorv');

function program(lines, variant) {
  let out = 'main : Unit with Stdout\nmain = printLine (show (f0 ' + variant + '))\n\n';
  for (let k = 0; out.split('\n').length < lines; ++k)
    out += `f${k} : Int -> Int\nf${k} x = x * ${k} + 1\n\n`;
  return out;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function lspMedian(text, file) {
  const child = spawn(zorv, ['lsp'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const c = createProtocolConnection(new StreamMessageReader(child.stdout), new StreamMessageWriter(child.stdin));
  let resolve;
  c.onNotification('textDocument/publishDiagnostics', () => resolve && resolve());
  c.listen();
  const uri = 'file://' + file;
  const published = () => new Promise((r) => { resolve = r; });
  let wait = published();
  c.sendNotification('textDocument/didOpen', { textDocument: { uri, languageId: 'zorv', version: 1, text } });
  await wait;
  const times = [];
  for (let k = 0; k < 20; ++k) {
    wait = published();
    const t0 = process.hrtime.bigint();
    c.sendNotification('textDocument/didChange',
      { textDocument: { uri, version: k + 2 }, contentChanges: [{ text: text.replace('(f0 1)', `(f0 ${k + 2})`) }] });
    await wait;
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  await c.sendRequest('shutdown');
  c.sendNotification('exit');
  await new Promise((r) => child.on('exit', r));
  c.dispose();
  return median(times);
}

function checkMedian(file) {
  const times = [];
  for (let k = 0; k < 5; ++k) {
    const t0 = process.hrtime.bigint();
    spawnSync(zorv, ['check', file]);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(times);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-lsp-bench-'));
let previous = null;
for (const lines of [5000, 10000]) {
  const file = path.join(dir, `doc${lines}.zorv`);
  const text = program(lines, 1);
  fs.writeFileSync(file, text);
  const lsp = await lspMedian(text, file);
  const check = checkMedian(file);
  const growth = previous ? ` (x${(lsp / previous).toFixed(2)} per doubling)` : '';
  console.log(`${lines} lines: didChange -> publish ${lsp.toFixed(1)} ms, zorv check ${check.toFixed(1)} ms, ` +
    `ratio ${(lsp / check).toFixed(2)}${growth}`);
  previous = lsp;
}
fs.rmSync(dir, { recursive: true });
