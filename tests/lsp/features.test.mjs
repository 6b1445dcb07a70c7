// The editor features through a real protocol client: hover, definition, references and
// rename, outline and colouring, completion, signature help, formatting, explain actions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  createProtocolConnection, StreamMessageReader, StreamMessageWriter,
} from 'vscode-languageserver-protocol/node.js';

const zorv = process.env.ZORV_BINARY;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-lsp-features-'));
let child;
let c;

before(async () => {
  child = spawn(zorv, ['lsp'], { stdio: ['pipe', 'pipe', 'inherit'] });
  c = createProtocolConnection(new StreamMessageReader(child.stdout), new StreamMessageWriter(child.stdin));
  c.listen();
  await c.sendRequest('initialize', { processId: null, rootUri: null, capabilities: {} });
});

after(async () => {
  await c.sendRequest('shutdown');
  c.sendNotification('exit');
  await new Promise((resolve) => child.on('exit', resolve));
  c.dispose();
  fs.rmSync(dir, { recursive: true });
});

let count = 0;
function open(text, name = `doc${++count}.zorv`) {
  const uri = `file://${dir}/${name}`;
  c.sendNotification('textDocument/didOpen', { textDocument: { uri, languageId: 'zorv', version: 1, text } });
  return uri;
}
const at = (uri, line, character) => ({ textDocument: { uri }, position: { line, character } });

const program = [
  '-- | Doubles.',                                   // 0
  'double : Int -> Int',                             // 1
  'double x = x * 2',                                // 2
  '',                                                // 3
  'main : Unit with Stdout',                         // 4
  'main = printLine (show (map double [1, 2]))',     // 5
  '',                                                // 6
  'data Shape',                                      // 7
  '  = Circle Double',                               // 8
  '  | Square Double',                               // 9
  '',                                                // 10
  'area : Shape -> Double',                          // 11
  'area s = 1.0',                                    // 12
  '',
].join('\n');

test('hover shows the signature and the doc; definition jumps to the line', async () => {
  const uri = open(program);
  const onMap = await c.sendRequest('textDocument/hover', at(uri, 5, 24));
  assert.equal(onMap.contents.kind, 'markdown');
  assert.match(onMap.contents.value, /^```zorv\nmap : [^\n]+\n```\n\n\S/);
  assert.equal(onMap.contents.value.match(/```zorv/g).length, 1);
  const local = await c.sendRequest('textDocument/definition', at(uri, 5, 30));
  assert.deepEqual(local, { uri, range: { start: { line: 1, character: 0 }, end: { line: 1, character: 0 } } });
  // `area` is declared on 1-based line 12.
  const withArea = open(`${program}main2 : Double\nmain2 = area (Circle 1.0)\n`);
  const onArea = await c.sendRequest('textDocument/definition', at(withArea, 14, 9));
  assert.deepEqual(onArea.range.start, { line: 11, character: 0 });
  assert.equal(onArea.uri, withArea);
  const prelude = await c.sendRequest('textDocument/definition', at(uri, 5, 24));
  assert.match(prelude.uri, /^file:\/\/.*\/zorv-lsp-[^/]+\/Prelude\.zorv$/);
  assert.ok(fs.existsSync(new URL(prelude.uri).pathname));
  // Nothing under the cursor: null.
  assert.equal(await c.sendRequest('textDocument/hover', at(uri, 3, 0)), null);
});

test('prepareRename, references and rename across open documents', async () => {
  const uri = open('g a b = b\nt = 1\nu = g "\u{1F600}" t\n');
  assert.deepEqual(await c.sendRequest('textDocument/prepareRename', at(uri, 2, 11)),
    { range: { start: { line: 2, character: 11 }, end: { line: 2, character: 12 } }, placeholder: 't' });
  assert.equal(await c.sendRequest('textDocument/prepareRename', at(uri, 2, 12)), null);

  const a = open('data Colour = Red | Blue\n\npaint : Colour -> Int\npaint c = 1\n', 'colour_a.zorv');
  const b = open('shade : Colour -> Colour\nshade c = c\n', 'colour_b.zorv');
  const all = await c.sendRequest('textDocument/references',
    { ...at(a, 0, 6), context: { includeDeclaration: true } });
  assert.ok(all.some((l) => l.uri === a) && all.some((l) => l.uri === b));
  assert.equal(all[0].uri, a);
  const uses = await c.sendRequest('textDocument/references',
    { ...at(a, 0, 6), context: { includeDeclaration: false } });
  assert.equal(uses.length, all.length - 1);
  const edit = await c.sendRequest('textDocument/rename', { ...at(a, 0, 6), newName: 'Hue' });
  assert.deepEqual(Object.keys(edit.changes), [a, b]);
  assert.equal(edit.changes[b].length, 2);
  assert.ok(edit.changes[b].every((e) => e.newText === 'Hue'));
});

test('outline and semantic tokens', async () => {
  const uri = open(program);
  const symbols = await c.sendRequest('textDocument/documentSymbol', { textDocument: { uri } });
  const shape = symbols.find((s) => s.name === 'Shape');
  assert.equal(shape.kind, 10);
  assert.deepEqual(shape.children.map((k) => [k.name, k.kind]), [['Circle', 22], ['Square', 22]]);
  assert.equal(symbols.find((s) => s.name === 'double').kind, 12);
  // Symbols sharing a line, after two-byte characters: UTF-16 characters, in order.
  const oneLine = open('data T\u00e9 = A\u00e9 | B\u00e9 Int | C\u00e9\n');
  const [t] = await c.sendRequest('textDocument/documentSymbol', { textDocument: { uri: oneLine } });
  assert.deepEqual(t.selectionRange, { start: { line: 0, character: 5 }, end: { line: 0, character: 7 } });
  assert.deepEqual(t.children.map((k) => [k.name, k.selectionRange.start.character, k.selectionRange.end.character]),
    [['A\u00e9', 10, 12], ['B\u00e9', 15, 17], ['C\u00e9', 24, 26]]);

  const strings = open('s : String\ns = """ab\ncd"""\n\u00e9 : Int\n\u00e9 = 1\n');
  const { data } = await c.sendRequest('textDocument/semanticTokens/full', { textDocument: { uri: strings } });
  const tokens = [];
  let line = 0;
  let ch = 0;
  for (let k = 0; k < data.length; k += 5) {
    ch = data[k] === 0 ? ch + data[k + 1] : data[k + 1];
    line += data[k];
    tokens.push({ line, ch, len: data[k + 2], type: data[k + 3] });
  }
  const str = tokens.filter((t) => t.type === 7);
  assert.deepEqual(str.map((t) => t.line), [1, 2]);  // one token per line of the string
  assert.ok(tokens.some((t) => t.line === 3 && t.ch === 0 && t.len === 1));  // "é" is one unit
});

test('completion: qualified members, prefixes, scope first, a stable order', async () => {
  const qualified = open('x = List.\n');
  const members = await c.sendRequest('textDocument/completion', at(qualified, 0, 9));
  assert.ok(members.length > 3);
  assert.ok(members.every((m) => !m.label.includes('.')));
  assert.ok(members.some((m) => m.label === 'map'));
  const uri = open('mango : Int\nmango = 1\n\nf mango2 = ma\n');
  const first = await c.sendRequest('textDocument/completion', at(uri, 3, 13));
  assert.ok(first.some((m) => m.label === 'List.map'));
  assert.deepEqual(first.filter((m) => m.label === 'mango2'), [{ label: 'mango2', kind: 6 }]);
  assert.equal(first.filter((m) => m.label === 'mango').length, 1);
  const again = await c.sendRequest('textDocument/completion', at(uri, 3, 13));
  assert.deepEqual(again.map((m) => m.label), first.map((m) => m.label));
});

test('signature help labels the call and its parameters', async () => {
  const uri = open('f : Int -> Int\nf x = x\n\nys = map f \n\nz = pi\n');
  const help = await c.sendRequest('textDocument/signatureHelp', at(uri, 3, 11));
  assert.match(help.signatures[0].label, /^map : \(a -> b\) -> /);
  assert.equal(help.signatures[0].parameters.length, 2);
  assert.deepEqual(help.signatures[0].parameters[0].label, [6, 14]);
  assert.equal(help.activeParameter, 1);
  assert.equal(await c.sendRequest('textDocument/signatureHelp', at(uri, 5, 6)), null);
});

test('formatting and the explain action', async () => {
  const messy = open('f   x =    x\n');
  const edits = await c.sendRequest('textDocument/formatting', { textDocument: { uri: messy }, options: {} });
  assert.equal(edits.length, 1);
  assert.deepEqual(edits[0].range, { start: { line: 0, character: 0 }, end: { line: 1, character: 0 } });
  assert.equal(edits[0].newText, 'f x = x\n');
  const tidy = open('f x = x\n');
  assert.deepEqual(await c.sendRequest('textDocument/formatting', { textDocument: { uri: tidy }, options: {} }), []);
  const broken = open('f x = (x\n');
  assert.deepEqual(await c.sendRequest('textDocument/formatting', { textDocument: { uri: broken }, options: {} }), []);
  const range = { start: { line: 0, character: 0 }, end: { line: 0, character: 1 } };
  const diagnostics = [
    { range, message: 'a', code: 'E0020' }, { range, message: 'b', code: 'E0020' },
    { range, message: 'c', code: 'W0005' }, { range, message: 'd', code: 20 },
  ];
  const actions = await c.sendRequest('textDocument/codeAction', { textDocument: { uri: tidy }, range, context: { diagnostics } });
  assert.equal(actions.length, 1);
  assert.equal(actions[0].title, 'Explain E0020');
  assert.equal(actions[0].kind, 'quickfix');
  assert.deepEqual(actions[0].diagnostics, [diagnostics[0]]);
  assert.equal(actions[0].command.command, 'zorv.explain');
  assert.equal(actions[0].command.arguments[0], 'E0020');
  assert.match(actions[0].command.arguments[1], /^E0020\n/);
});
