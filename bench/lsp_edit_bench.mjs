// The language server's work for an edit inside one function of a 2,000-line and a
// 10,000-line document, and for an edit of that function's signature (its interface: every
// other edit gives it a second parameter, the next takes it back), two binaries side by side
// (for instance a release build of main and one of a branch). Each round runs one server per
// binary, alternated: the document is opened, then 20 edits of the function in its middle
// are sent one at a time, each waiting for its publishDiagnostics. Printed per binary and size: the median
// over the rounds of the server's processor time (user + system, from /proc) per edit and
// of the median didChange -> publishDiagnostics time. With --instructions, the instructions
// the server executes per edit are counted under callgrind: (a session with 5 edits minus
// a session with none) / 5, which does not depend on the machine's load.
//   PATH=/usr/bin:$PATH node bench/lsp_edit_bench.mjs BASE_BIN NEW_BIN [--rounds 3] [--instructions]
// (the protocol client comes from tests/lsp/node_modules, installed by tools/deps.sh).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(path.resolve('tests/lsp/package.json'));
const { createProtocolConnection, StreamMessageReader, StreamMessageWriter } =
  require('vscode-languageserver-protocol/node.js');

const args = process.argv.slice(2);
const flag = (name) => args.includes(name);
const option = (name, value) => (args.includes(name) ? args[args.indexOf(name) + 1] : value);
const bins = args.filter((a, i) => !a.startsWith('--') && !(i > 0 && args[i - 1] === '--rounds')).map((b) => path.resolve(b));
const rounds = Number(option('--rounds', 3));
if (bins.length === 0) {
  console.error('usage: node bench/lsp_edit_bench.mjs BIN... [--rounds N] [--instructions]');
  process.exit(2);
}

function program(lines) {
  let out = 'main : Unit with Stdout\nmain = printLine (show (f0 1))\n\n';
  for (let k = 0; out.split('\n').length < lines; ++k) out += `f${k} : Int -> Int\nf${k} x = x * ${k} + 1\n\n`;
  return out;
}
const middle = (lines) => Math.floor(lines / 6);
const inBody = (text, lines, k) => text.replace(`f${middle(lines)} x = x * ${middle(lines)} + 1\n`,
  `f${middle(lines)} x = x * ${middle(lines)} + ${k + 2}\n`);
const inSignature = (text, lines, k) => {
  const m = middle(lines);
  const was = `f${m} : Int -> Int\nf${m} x = x * ${m} + 1\n`;
  return text.replace(was, k % 2 ? was : `f${m} : Int -> Int -> Int\nf${m} x y = x * ${m} + y + ${k}\n`);
};

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// User + system time of a process so far, in milliseconds.
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;  // clock ticks of 10 ms
}

// One server session: open, then `edits` edits; the processor time and latency per edit.
async function session(command, argv, text, lines, file, edits, edited) {
  const child = spawn(command, argv, { stdio: ['pipe', 'pipe', 'ignore'] });
  const c = createProtocolConnection(new StreamMessageReader(child.stdout), new StreamMessageWriter(child.stdin));
  let resolve;
  c.onNotification('textDocument/publishDiagnostics', () => resolve && resolve());
  c.listen();
  const uri = 'file://' + file;
  let wait = new Promise((r) => { resolve = r; });
  c.sendNotification('textDocument/didOpen', { textDocument: { uri, languageId: 'zorv', version: 1, text } });
  await wait;
  const before = cpuMs(child.pid);
  const times = [];
  for (let k = 0; k < edits; ++k) {
    wait = new Promise((r) => { resolve = r; });
    const t0 = process.hrtime.bigint();
    c.sendNotification('textDocument/didChange',
      { textDocument: { uri, version: k + 2 }, contentChanges: [{ text: edited(text, lines, k) }] });
    await wait;
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  const cpu = edits ? (cpuMs(child.pid) - before) / edits : 0;
  await c.sendRequest('shutdown');
  c.sendNotification('exit');
  await new Promise((r) => child.on('exit', r));
  c.dispose();
  return { cpu, latency: edits ? median(times) : 0 };
}

function callgrindTotal(out) {
  const m = fs.readFileSync(out, 'utf8').match(/^(?:summary|totals): (\d+)/m);
  return m ? Number(m[1]) : NaN;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-lsp-edit-bench-'));
for (const lines of [2000, 10000]) for (const [what, edited] of [['inside', inBody], ['of the signature of', inSignature]]) {
  const file = path.join(dir, `doc${lines}.zorv`);
  const text = program(lines);
  fs.writeFileSync(file, text);
  const per = bins.map(() => ({ cpu: [], latency: [] }));
  for (let r = 0; r < rounds; ++r)
    for (let b = 0; b < bins.length; ++b) {
      const s = await session(bins[b], ['lsp'], text, lines, file, 20, edited);
      per[b].cpu.push(s.cpu);
      per[b].latency.push(s.latency);
    }
  console.log(`${lines} lines, an edit ${what} f${middle(lines)}:`);
  for (let b = 0; b < bins.length; ++b) {
    let line = `  ${bins[b]}: ${median(per[b].cpu).toFixed(1)} ms processor per edit, ` +
      `didChange -> publish ${median(per[b].latency).toFixed(1)} ms`;
    if (flag('--instructions')) {
      const counts = [];
      for (const edits of [0, 5]) {
        const out = path.join(dir, `cg.${b}.${edits}`);
        await session('valgrind', ['--tool=callgrind', `--callgrind-out-file=${out}`, bins[b], 'lsp'], text, lines, file, edits,
          edited);
        counts.push(callgrindTotal(out));
      }
      line += `, ${((counts[1] - counts[0]) / 5 / 1e6).toFixed(1)} M instructions per edit`;
    }
    console.log(line);
  }
}
fs.rmSync(dir, { recursive: true });
