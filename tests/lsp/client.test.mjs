// The language server driven by a real protocol client: published diagnostics, their
// positions in UTF-16 units, document changes and closing, flat units, the Prelude copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  createProtocolConnection, StreamMessageReader, StreamMessageWriter,
} from 'vscode-languageserver-protocol/node.js';

const zorv = process.env.ZORV_BINARY;

function start(env = {}) {
  const child = spawn(zorv, ['lsp'], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  const connection = createProtocolConnection(new StreamMessageReader(child.stdout), new StreamMessageWriter(child.stdin));
  const published = [];
  const waiters = [];
  connection.onNotification('textDocument/publishDiagnostics', (params) => {
    published.push(params);
    while (waiters.length) waiters.shift()();
  });
  connection.listen();
  const next = async (count) => {
    while (published.length < count) await new Promise((resolve) => waiters.push(resolve));
    return published[count - 1];
  };
  return { child, connection, published, next };
}

async function stop(s) {
  await s.connection.sendRequest('shutdown');
  s.connection.sendNotification('exit');
  const status = await new Promise((resolve) => s.child.on('exit', resolve));
  s.connection.dispose();
  return status;
}

function open(s, uri, text) {
  s.connection.sendNotification('textDocument/didOpen', { textDocument: { uri, languageId: 'zorv', version: 1, text } });
}

const scratch = () => fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-lsp-test-'));

test('a type error is published at its UTF-16 position, also below a spec block and after an emoji', async () => {
  const s = start();
  await s.connection.sendRequest('initialize', { processId: null, rootUri: null, capabilities: {} });
  const dir = scratch();
  const uri = `file://${dir}/a.zorv`;
  open(s, uri, 'main : Unit with Stdout\nmain = printLine (1 + "a")\n');
  const first = await s.next(1);
  assert.equal(first.uri, uri);
  assert.equal(first.diagnostics.length, 1);
  const d = first.diagnostics[0];
  assert.equal(d.severity, 1);
  assert.match(d.code, /^E\d{4}$/);
  assert.equal(d.source, 'zorv');
  assert.equal(d.codeDescription, undefined);
  assert.deepEqual(d.range.start, { line: 1, character: 18 });

  // Below a spec block (its lines are emptied in the compiled text) and after an emoji
  // (two UTF-16 units, four bytes).
  const text = 'sq : Int -> Int\nsq x = x * x\n  examples\n    sq 2 === 4\n\n' +
    'main : Unit with Stdout\nmain = printLine ("\u{1F600}" ++ 1)\n';
  s.connection.sendNotification('textDocument/didChange',
    { textDocument: { uri, version: 2 }, contentChanges: [{ text }] });
  const second = await s.next(2);
  assert.equal(second.diagnostics.length, 1);
  const r = second.diagnostics[0].range;
  assert.equal(r.start.line, 6);
  assert.equal(text.split('\n')[6].slice(r.start.character, r.end.character), '1');

  // No change, no compilation; closing clears.
  s.connection.sendNotification('textDocument/didChange', { textDocument: { uri, version: 3 }, contentChanges: [] });
  s.connection.sendNotification('textDocument/didClose', { textDocument: { uri } });
  const closed = await s.next(3);
  assert.deepEqual(closed, { uri, diagnostics: [] });
  assert.equal(await stop(s), 0);
  fs.rmSync(dir, { recursive: true });
});

test("a flat unit's sibling error is not published for another of its files", async () => {
  const dir = scratch();
  fs.writeFileSync(path.join(dir, 'zorv.toml'), '[package]\nname = "unit"\n');
  fs.writeFileSync(path.join(dir, 'helpers.zorv'), 'double : Int -> Int\ndouble x = x + "oops"\n');
  const mainText = 'main : Unit with Stdout\nmain = printLine (show (double 2))\n';
  fs.writeFileSync(path.join(dir, 'main.zorv'), mainText);
  const s = start();
  open(s, `file://${dir}/main.zorv`, mainText);
  const published = await s.next(1);
  assert.deepEqual(published.diagnostics, []);
  open(s, `file://${dir}/helpers.zorv`, 'double : Int -> Int\ndouble x = x + "oops"\n');
  const own = await s.next(2);
  assert.equal(own.diagnostics.length, 1);
  assert.equal(own.diagnostics[0].range.start.line, 1);
  assert.equal(await stop(s), 0);
  fs.rmSync(dir, { recursive: true });
});

test('the Prelude copy lives in a private directory; a planted link is left alone', async () => {
  const tmp = scratch();
  fs.mkdirSync(path.join(tmp, 'zorv-lsp'));
  const victim = path.join(tmp, 'victim.txt');
  fs.writeFileSync(victim, 'keep me');
  fs.symlinkSync(victim, path.join(tmp, 'zorv-lsp', 'Prelude.zorv'));
  const s = start({ TMPDIR: tmp, XDG_RUNTIME_DIR: '' });
  await s.connection.sendRequest('initialize', { processId: null, rootUri: null, capabilities: {} });
  const copies = fs.readdirSync(tmp).filter((n) => n.startsWith('zorv-lsp-'));
  assert.equal(copies.length, 1);
  const copyDir = path.join(tmp, copies[0]);
  assert.equal(fs.statSync(copyDir).mode & 0o777, 0o700);
  assert.ok(fs.readFileSync(path.join(copyDir, 'Prelude.zorv'), 'utf8').length > 1000);
  assert.equal(fs.readFileSync(victim, 'utf8'), 'keep me');
  assert.equal(await stop(s), 0);
  fs.rmSync(tmp, { recursive: true });
});
