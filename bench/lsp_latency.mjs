// Language-server latency on generated documents of 2,000, 5,000 then 10,000 lines, against
// `zorv check` of the same file in the same run: the median time from a didChange to its
// publishDiagnostics over 20 changes, then of 20 requests of each type, then a burst of 10
// changes sent at once: how many publications answer it and when the last one arrives.
// Targets at 2,000 lines: a change published within 100 ms, hover within 50 ms, a burst
// answered once. Run from the repository root after building:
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
  // Each request type, median of 20, on the document as opened last.
  const line = text.split('\n').findIndex((l) => l.startsWith('f1 x'));
  const requests = {
    hover: ['textDocument/hover', { position: { line, character: 0 } }],
    definition: ['textDocument/definition', { position: { line: 1, character: 25 } }],
    signatureHelp: ['textDocument/signatureHelp', { position: { line: 1, character: 27 } }],
    references: ['textDocument/references', { position: { line, character: 0 }, context: { includeDeclaration: true } }],
    rename: ['textDocument/rename', { position: { line, character: 0 }, newName: 'g1' }],
    documentSymbol: ['textDocument/documentSymbol', {}],
    semanticTokens: ['textDocument/semanticTokens/full', {}],
    completion: ['textDocument/completion', { position: { line, character: 1 } }],
    formatting: ['textDocument/formatting', { options: { tabSize: 2, insertSpaces: true } }],
  };
  const perRequest = {};
  for (const [name, [method, extra]] of Object.entries(requests)) {
    const times = [];
    for (let k = 0; k < 20; ++k) {
      const t0 = process.hrtime.bigint();
      await c.sendRequest(method, { textDocument: { uri }, ...extra });
      times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    perRequest[name] = median(times);
  }
  // A burst: ten changes written at once, then a request; the publications it causes.
  let count = 0;
  c.onNotification('textDocument/publishDiagnostics', () => { count += 1; });
  const t0 = process.hrtime.bigint();
  for (let k = 0; k < 10; ++k)
    c.sendNotification('textDocument/didChange',
      { textDocument: { uri, version: 100 + k }, contentChanges: [{ text: text.replace('(f0 1)', `(f0 ${100 + k})`) }] });
  await c.sendRequest('textDocument/hover', { textDocument: { uri }, position: { line, character: 0 } });
  const burst = { published: count, ms: Number(process.hrtime.bigint() - t0) / 1e6 };
  await c.sendRequest('shutdown');
  c.sendNotification('exit');
  await new Promise((r) => child.on('exit', r));
  c.dispose();
  return { change: median(times), perRequest, burst };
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
for (const lines of [2000, 5000, 10000]) {
  const file = path.join(dir, `doc${lines}.zorv`);
  const text = program(lines, 1);
  fs.writeFileSync(file, text);
  const { change, perRequest, burst } = await lspMedian(text, file);
  const check = checkMedian(file);
  const row = (name, ms) => {
    const growth = previous ? ` (x${(ms / previous[name]).toFixed(2)} per doubling)` : '';
    return `  ${name}: ${ms.toFixed(1)} ms, ${(ms / check).toFixed(2)}x check${growth}`;
  };
  console.log(`${lines} lines, zorv check ${check.toFixed(1)} ms:`);
  console.log(row('didChange -> publish', change));
  for (const [name, ms] of Object.entries(perRequest)) console.log(row(name, ms));
  console.log(`  burst of 10 changes then hover: ${burst.published} publication(s), answered after ${burst.ms.toFixed(1)} ms`);
  previous = { 'didChange -> publish': change, ...perRequest };
}
fs.rmSync(dir, { recursive: true });
