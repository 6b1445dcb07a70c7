// The server across files: project modules, library modules and flat units, through a real
// protocol client. Definitions answer absolute file URIs from any working directory; hover
// reads only the requesting file's types; an importer shows that its import does not compile;
// references, rename and completion reach the names other files bring in.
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

// With `traced`, the server runs under ZORV_PHASES=1 and its "[reuse]" lines are kept in `reuse`.
function start(cwd, traced = false) {
  const child = spawn(zorv, ['lsp'], {
    cwd, stdio: ['pipe', 'pipe', traced ? 'pipe' : 'inherit'], env: traced ? { ...process.env, ZORV_PHASES: '1' } : process.env,
  });
  const reuse = [];
  if (traced) {
    let pending = '';
    child.stderr.on('data', (chunk) => {
      const lines = (pending + chunk).split('\n');
      pending = lines.pop();
      for (const l of lines) if (l.startsWith('[reuse]')) reuse.push(l);
    });
  }
  const c = createProtocolConnection(new StreamMessageReader(child.stdout), new StreamMessageWriter(child.stdin));
  const published = new Map();
  const waiters = [];
  c.onNotification('textDocument/publishDiagnostics', (p) => {
    if (!published.has(p.uri)) published.set(p.uri, []);
    published.get(p.uri).push(p.diagnostics);
    while (waiters.length) waiters.shift()();
  });
  c.listen();
  // The diagnostics of `uri` once it has been published `count` times.
  const nth = async (uri, count) => {
    while ((published.get(uri) ?? []).length < count) await new Promise((resolve) => waiters.push(resolve));
    return published.get(uri)[count - 1];
  };
  const open = (uri, text) =>
    c.sendNotification('textDocument/didOpen', { textDocument: { uri, languageId: 'zorv', version: 1, text } });
  return { child, c, published, nth, open, reuse };
}

async function stop(s) {
  await s.c.sendRequest('shutdown');
  s.c.sendNotification('exit');
  const status = await new Promise((resolve) => s.child.on('exit', resolve));
  s.c.dispose();
  return status;
}

// Stops the server, which must end cleanly, and removes the scratch folder.
async function finish(s, root) {
  assert.equal(await stop(s), 0);
  fs.rmSync(root, { recursive: true });
}

const at = (uri, line, character) => ({ textDocument: { uri }, position: { line, character } });
const lineAt = (line) => ({ start: { line, character: 0 }, end: { line, character: 0 } });

const lib = [
  'module Lib',                             // 0
  '',                                       // 1
  'pub inc : Int -> Int',                   // 2
  'inc x = x + 1',                          // 3
  '',                                       // 4
  'pub data Shape = Square Int | Rect Int Int', // 5
  '',                                       // 6
  'pub square : Int -> Int',                // 7
  'square x = x * x',                       // 8
  '',
].join('\n');
const util = 'module Geo.Util\n\npub twice : Int -> Int\ntwice x = x + x\n';
const main = [
  'import Lib',                              // 0
  'import Geo.Util',                         // 1
  'import Data.Gen',                         // 2
  '',                                        // 3
  'main : Unit with Stdout',                 // 4
  'main = printLine (show (inc 41))',        // 5
  '',                                        // 6
  'shapes : List Shape',                     // 7
  'shapes = [Square 3, Rect 2 5]',           // 8
  '',                                        // 9
  'other : Int',                             // 10
  'other = Geo.Util.twice (square 2)',       // 11
  '',                                        // 12
  'seeded : Int',                            // 13
  'seeded = nextSeed 7',                     // 14
  '',
].join('\n');

function project() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-lsp-modules-'));
  const dir = path.join(root, 'proj');
  fs.mkdirSync(path.join(dir, 'Geo'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'Lib.zorv'), lib);
  fs.writeFileSync(path.join(dir, 'Geo', 'Util.zorv'), util);
  fs.writeFileSync(path.join(dir, 'Main.zorv'), main);
  return { root, dir };
}

for (const where of ['the workspace root', 'the project folder']) {
  test(`definition reaches project and library modules from ${where}`, async () => {
    const { root, dir } = project();
    const s = start(where === 'the project folder' ? dir : root);
    const uri = `file://${dir}/Main.zorv`;
    s.open(uri, main);
    assert.deepEqual(await s.nth(uri, 1), []);
    const libUri = `file://${dir}/Lib.zorv`;
    const cases = [
      ['a function', 5, 24, libUri, 2],
      ['a type', 7, 15, libUri, 5],
      ['a constructor', 8, 11, libUri, 5],
      ['a constructor after another', 8, 21, libUri, 5],
      ['a qualified name', 11, 18, `file://${dir}/Geo/Util.zorv`, 2],
      ['a name of the same module', 11, 25, libUri, 7],
    ];
    for (const [what, line, ch, target, targetLine] of cases)
      assert.deepEqual(await s.c.sendRequest('textDocument/definition', at(uri, line, ch)),
        { uri: target, range: lineAt(targetLine) }, what);
    const fromLib = await s.c.sendRequest('textDocument/definition', at(uri, 14, 10));
    assert.match(fromLib.uri, /^file:\/\/\/.*\/Data\/Gen\.zorv$/);
    const libText = fs.readFileSync(new URL(fromLib.uri).pathname, 'utf8').split('\n');
    assert.match(libText[fromLib.range.start.line], /^pub nextSeed :/);
    const prelude = await s.c.sendRequest('textDocument/definition', at(uri, 5, 9));
    assert.match(prelude.uri, /^file:\/\/\/.*\/Prelude\.zorv$/);
    await finish(s, root);
  });
}

test("hover reads the requesting file's types, and a constructor's own type in a list", async () => {
  const { root, dir } = project();
  const s = start(dir);
  // `printLine` stands at the byte offset of the `+` in Lib, which is typed in the same
  // compilation the first time it is imported.
  const small = `file://${dir}/Small.zorv`;
  s.open(small, 'import Lib\n\nmain : Unit with Stdout\nmain = printLine (show (inc 41))\n');
  await s.nth(small, 1);
  const onPrint = (await s.c.sendRequest('textDocument/hover', at(small, 3, 9))).contents.value;
  assert.match(onPrint, /printLine : String -> Unit/);
  assert.match(onPrint, /```zorv\nString -> \S+ with Stdout\n```/);
  const uri = `file://${dir}/Main.zorv`;
  s.open(uri, main);
  await s.nth(uri, 1);
  // A constructor shows its own type, also inside a list literal.
  for (const [ch, type] of [[11, 'Int -> Shape'], [21, 'Int -> Int -> Shape']]) {
    const onCtor = (await s.c.sendRequest('textDocument/hover', at(uri, 8, ch))).contents.value;
    assert.ok(onCtor.includes(`\`\`\`zorv\n${type}\n\`\`\``), onCtor);
    assert.doesNotMatch(onCtor, /List Shape/);
  }
  const onInc = (await s.c.sendRequest('textDocument/hover', at(uri, 5, 24))).contents.value;
  assert.match(onInc, /pub inc : Int -> Int|inc : Int -> Int/);
  await finish(s, root);
});

// Where hover and definition are asked: the start of every word of a text, and a place inside it.
function wordPlaces(text) {
  const out = [];
  text.split('\n').forEach((l, line) => {
    for (const m of l.matchAll(/[A-Za-z_][A-Za-z0-9_'.]*/g)) {
      out.push([line, m.index]);
      if (m[0].length > 2) out.push([line, m.index + 2]);
    }
  });
  return out;
}

// Hover and definition at every word; each server's own copy of the Prelude named alike.
async function views(s, uri, text) {
  const out = [];
  for (const [line, ch] of wordPlaces(text))
    out.push([line, ch, await s.c.sendRequest('textDocument/hover', at(uri, line, ch)),
      await s.c.sendRequest('textDocument/definition', at(uri, line, ch))]);
  return JSON.parse(JSON.stringify(out).replace(/\/zorv-lsp-[^/"]+\//g, '/PRELUDE/'));
}

// Sends each step ([what, the document, Lib as open in the editor, whether only the edited
// definition is checked again]) to one server as an edit, and compares what it then shows
// of both files (diagnostics, hovers, definitions) with a fresh server given the same texts. A step marked
// partial must have been checked again for that one definition alone; one given a list of
// names, for the signed definitions of that list alone, in the document's order.
async function replay(base, steps) {
  const { root, dir } = project();
  const s = start(dir, true);
  const uri = `file://${dir}/Edits.zorv`;
  const libUri = `file://${dir}/Lib.zorv`;
  s.open(libUri, lib);
  s.open(uri, base);
  await s.nth(uri, 1);
  let version = 1;
  let libVersion = 1;
  let libText = lib;
  for (const [what, text, libNow, partial] of steps) {
    const count = s.published.get(uri).length;
    const traced = s.reuse.length;
    if (libNow !== libText) {
      libText = libNow;
      s.c.sendNotification('textDocument/didChange',
        { textDocument: { uri: libUri, version: ++libVersion }, contentChanges: [{ text: libNow }] });
    }
    s.c.sendNotification('textDocument/didChange', { textDocument: { uri, version: ++version }, contentChanges: [{ text }] });
    await s.nth(uri, count + 1);
    // The server has answered every change sent: its last publication is this text's.
    await s.c.sendRequest('textDocument/documentSymbol', { textDocument: { uri } });
    const got = s.published.get(uri).at(-1);
    const seen = await views(s, uri, text);
    // The module the document imports, open beside it, as the editor sees it too.
    const module = [s.published.get(libUri).at(-1), await views(s, libUri, libNow)];
    const fresh = start(dir);
    fresh.open(libUri, libNow);
    fresh.open(uri, text);
    const expected = await fresh.nth(uri, 1);
    const expectedSeen = await views(fresh, uri, text);
    const expectedModule = [await fresh.nth(libUri, 1), await views(fresh, libUri, libNow)];
    assert.equal(await stop(fresh), 0);
    assert.deepEqual(got, expected, what);
    assert.deepEqual(seen, expectedSeen, what);
    assert.deepEqual(module, expectedModule, `${what}: the module`);
    // Its trace was written before the publication, many answers ago.
    const trace = s.reuse.slice(traced).filter((l) => l.startsWith('[reuse] Edits.zorv :'));
    if (partial === true) assert.match(trace[0] ?? '', /gardée\(s\), 1 vérifiée\(s\) à nouveau$/, what);
    if (Array.isArray(partial))
      assert.equal(trace.find((l) => l.includes(' : à nouveau :')), `[reuse] Edits.zorv : à nouveau : ${partial.join(', ')}`, what);
  }
  await finish(s, root);
}

// Steps for `replay`, each replacing a text of the document as the steps before left it.
function stepsFrom(base) {
  const steps = [];
  let text = base;
  const step = (what, from, to, partial, libNow = lib) => {
    assert.ok(text.includes(from), what);
    text = text.replace(from, to);
    steps.push([what, text, libNow, partial]);
  };
  return { steps, step };
}

test('after each edit the diagnostics are those of a fresh server on the same texts', async () => {
  const base = [
    'import Lib',
    '',
    'quiet : Int -> Int',
    'quiet x = let unused = 3 in x',
    '',
    'twice : Int -> Int',
    'twice n = inc (inc n)',
    '',
    'main : Unit with Stdout',
    'main = printLine (show (twice 1))',
    '',
  ].join('\n');
  const steps = [
    ['an edit inside a function', base.replace('inc (inc n)', 'inc (inc (n + 1))'), lib, true],
    ['an error inside a function', base.replace('inc (inc n)', 'inc (inc "n")'), lib],
    ['a signature change that breaks the callers', base.replace('twice : Int -> Int', 'twice : Int -> String'), lib],
    ['back to the first text', base, lib],
    ['a declaration added', `${base}\nextra : Int\nextra = let spare = 1 in square 3\n`, lib],
    ['a declaration removed', base.replace('quiet : Int -> Int\nquiet x = let unused = 3 in x\n\n', ''), lib],
    ['an import removed', base.replace('import Lib\n', ''), lib],
    ['an import added', `import Geo.Util\n${base}`, lib],
    ['the imported module changes a signature', base, lib.replace('pub inc : Int -> Int\ninc x = x + 1', 'pub inc : Int -> String\ninc x = show x')],
    // Where keeping the untouched declarations' results could go wrong: a warning of an
    // untouched declaration moved down by an edit above it, an import only an untouched
    // declaration uses, a definition whose type changes under an untouched caller.
    ['a declaration added above a warned one', base.replace('quiet : Int -> Int', 'one : Int\none = 1\n\nquiet : Int -> Int'), lib],
    ['an edit away from the only use of an import', base.replace('let unused = 3 in x', 'let unused = 4 in x + 1'), lib],
    ['an unsigned helper and its caller added', `${base}\nhelper = 1\n\nuser : Int\nuser = helper + 1\n`, lib],
    ['the helper\'s type changes under its untouched caller', `${base}\nhelper = "one"\n\nuser : Int\nuser = helper + 1\n`, lib],
  ];
  await replay(base, steps);
});

test('an edit of the interface checks again what it touches and shows what a fresh server shows', async () => {
  const base = [
    'import Lib',
    '',
    'data Shape = Circle Int | Square Int',
    '',
    'area : Shape -> Int',
    'area s = case s of',
    '  Circle r -> 3 * r * r',
    '  Square a -> a * a',
    '',
    'double : Int -> Int',
    'double n = n * 2',
    '',
    'quad : Int -> Int',
    'quad n = double (double n)',
    '',
    'spare : Int',
    'spare = 0',
    '',
    'main : Unit with Stdout',
    'main = printLine (show (area (Circle (inc 2))))',
    '',
  ].join('\n');
  const { steps, step } = stepsFrom(base);
  const area = 'area : Shape -> Int\narea s = case s of\n  Circle r -> 3 * r * r\n  Square a -> a * a\n';
  step('a constructor added with the branch that matches it', `Square Int\n\n${area}`,
    `Square Int | Rect Int Int\n\n${area}  Rect w h -> w * h\n`, ['area', 'main']);
  step('a signature changed with its body, nothing calls it', 'quad : Int -> Int\nquad n = double (double n)',
    'quad : Int -> Int -> Int\nquad n m = double n + m', ['quad']);
  step('a type alias added and a signature written with it, its caller still fitting', 'double : Int -> Int',
    'type Count = Int\n\ndouble : Count -> Count', ['double', 'quad']);
  step('a declaration added that a body names', 'spare = 0', 'spare = extra\n\nextra : Int\nextra = 3', ['spare', 'extra']);
  step('a signature changed under a caller', 'double : Count -> Count\ndouble n = n * 2',
    'double : Count -> String\ndouble n = show n');
  step('the signature back', 'double : Count -> String\ndouble n = show n', 'double : Count -> Count\ndouble n = n * 2');
  step('the alias changed under the signatures written with it', 'type Count = Int', 'type Count = Double');
  await replay(base, steps);
});

test('a body that names a definition without signature is checked again: the uses settle its type', async () => {
  // `helper` is a Double because `user` adds it to one: once `spare` uses it too, a whole
  // compilation reports `spare`, which only `user`'s body shows.
  const base = [
    'helper = 1',
    '',
    'user : Double',
    'user = helper + 1.5',
    '',
    'spare : Int',
    'spare = 0',
    '',
    'main : Unit with Stdout',
    'main = printLine (show user)',
    '',
  ].join('\n');
  await replay(base, [
    ['an edit inside one body', base.replace('spare = 0', 'spare = 1'), lib, ['user', 'spare']],
    ['another body now names the helper', base.replace('spare = 0', 'spare = helper'), lib],
  ]);
});

test('edits inside bodies check those bodies again and show what a fresh server shows', async () => {
  // Warnings of two stages (redundant parentheses when parsed, an unused local once typed)
  // in two declarations, an import used by one body only, an unsigned helper (whose caller
  // `user` is checked again with every edit: its use may settle the helper's type).
  const base = [
    'import Lib',                                  // 0
    'import Geo.Util',                             // 1
    '',
    'first : Int',                                 // 3
    'first = 1',                                   // 4
    '',
    'quiet : Int -> Int',                          // 6
    'quiet x = let unused = 3 in x',               // 7
    '',
    'twice : Int -> Int',                          // 9
    'twice n = inc (inc (n))',                     // 10
    '',
    'other : Int',                                 // 12
    'other = Geo.Util.twice (square 2)',           // 13
    '',
    'helper = 10',                                 // 15
    '',
    'user : Int',                                  // 17
    'user = helper + twice 2',                     // 18
    '',
    'main : Unit with Stdout',                     // 20
    'main = printLine (show (twice 1))',           // 21
    '',
  ].join('\n');
  const { steps, step } = stepsFrom(base);
  step('an edit inside a body', 'inc (inc (n))', 'inc (inc (n * 2))', ['twice', 'user']);
  step('an edit inside another body, below the warned ones', 'show (twice 1)', 'show (twice 2)', ['user', 'main']);
  step('a warning of an earlier stage added above a warned body', 'in x\n', 'in (x)\n', ['quiet', 'user']);
  step('a body above the warned ones grows by a line', 'first = 1', 'first =\n  1 + 2', ['first', 'user']);
  step('a digit typed at the end of a body', 'show (twice 2))', 'show (twice 23))', ['user', 'main']);
  step('a line of a body that begins a declaration', 'first =\n  1 + 2', 'first =\n  1 + 2\nsecond = 2', false);
  step('that line indented back into the body', '\nsecond = 2', '\n  + 2', false);
  step('a line added inside a body', '\n  + 2', '\n  + 2\n  + 3', ['first', 'user']);
  step('a comment opened inside a body', 'inc (inc (n * 2))', 'inc ({- inc (n * 2))', false);
  step('and closed', 'inc ({- inc (n * 2))', 'inc ({- -} inc (n * 2))', false);
  step('a type error introduced', 'inc ({- -} inc (n * 2))', 'inc (inc "n")', false);
  step('the type error removed', 'inc (inc "n")', 'inc (inc (n * 3))', false);
  step('an edit away from the only use of an import', 'Geo.Util.twice (square 2)', 'square 2', ['other', 'user']);
  step('a signature change under an untouched caller', 'twice : Int -> Int\ntwice n = inc (inc (n * 3))',
    'twice : Int -> String\ntwice n = show n', false);
  step('the signature back', 'twice : Int -> String\ntwice n = show n', 'twice : Int -> Int\ntwice n = n', false);
  step('an unsigned helper changes under its caller', 'helper = 10', 'helper = "ten"', false);
  step('the helper back', 'helper = "ten"', 'helper = 11', false);
  step('a declaration added above a warned one', 'quiet : Int -> Int', 'one : Int\none = 1\n\nquiet : Int -> Int', false);
  step('then an edit inside the added one', 'one = 1', 'one = (1)', ['one', 'user']);
  step('the imported module, open in the editor, changes a body', 'show (twice 23)', 'show (twice 3)', false,
    lib.replace('inc x = x + 1', 'inc x = 1 + x'));
  step('and another of its bodies', 'show (twice 3)', 'show (twice 3)', false,
    lib.replace('inc x = x + 1', 'inc x = 1 + x').replace('square x = x * x', 'square x = x * (x)'));
  step('the imported module changes a signature', 'show (twice 3)', 'show (twice 4)', false,
    lib.replace('pub inc : Int -> Int\ninc x = x + 1', 'pub inc : Int -> String\ninc x = show x'));
  await replay(base, steps);
});

test("hover answers from the document version's own compilation, never from another's tables", async () => {
  const { root, dir } = project();
  const s = start(dir);
  const type = async (uri, line, ch) =>
    (await s.c.sendRequest('textDocument/hover', at(uri, line, ch)))?.contents.value.match(/```zorv\n(.*)\n```/)?.[1];
  const a = `file://${dir}/A.zorv`;
  const b = `file://${dir}/B.zorv`;
  const ints = 'f : Int -> Int\nf x = x * 2\n\ns : String\ns = "abcdef"\n';
  s.open(a, ints);
  await s.nth(a, 1);
  assert.equal(await type(a, 1, 6), 'Int');
  assert.equal(await type(a, 4, 6), 'String');
  // The same places in a version that does not parse, then in another open file that does
  // not either: nothing is typed there, so no type is shown.
  const swapped = 's : String\ns = "abcdef"\n\nf : Int -> Int\nf x = (x * 2\n';
  s.c.sendNotification('textDocument/didChange', { textDocument: { uri: a, version: 2 }, contentChanges: [{ text: swapped }] });
  assert.equal((await s.nth(a, 2)).length, 1);
  assert.deepEqual([await type(a, 1, 6), await type(a, 4, 7)], [undefined, undefined]);
  s.open(b, swapped);
  await s.nth(b, 1);
  assert.deepEqual([await type(b, 1, 6), await type(b, 4, 7)], [undefined, undefined]);
  // Each file typed again answers with its own types.
  s.c.sendNotification('textDocument/didChange', { textDocument: { uri: a, version: 3 }, contentChanges: [{ text: ints }] });
  await s.nth(a, 3);
  assert.equal(await type(a, 1, 6), 'Int');
  s.c.sendNotification('textDocument/didChange', { textDocument: { uri: b, version: 2 }, contentChanges: [{ text: swapped.replace('(x', 'x') }] });
  await s.nth(b, 2);
  assert.deepEqual([await type(b, 1, 6), await type(b, 4, 6), await type(a, 1, 6)], ['String', 'Int', 'Int']);
  await finish(s, root);
});

test('a broken import is shown on the importer, which is published again when the module changes', async () => {
  const { root, dir } = project();
  const broken = 'module Lib\n\npub inc : Int -> Int\ninc x = x + "one"\n';
  fs.writeFileSync(path.join(dir, 'Lib.zorv'), broken);
  const s = start(dir);
  const uri = `file://${dir}/Main.zorv`;
  const own = 'import Lib\n\nmain : Unit with Stdout\nmain = printLine (inc 41)\n';
  s.open(uri, own);
  const first = await s.nth(uri, 1);
  assert.equal(first.length, 2, JSON.stringify(first));
  const onImport = first.find((d) => d.range.start.line === 0);
  assert.ok(onImport, JSON.stringify(first));
  assert.equal(onImport.severity, 1);
  assert.match(onImport.message, /Lib/);
  assert.match(onImport.message, /Lib\.zorv:4:/);
  assert.ok(first.some((d) => d.range.start.line === 3), JSON.stringify(first));
  // Mending the module in the editor, then saving it, re-publishes the importer each time.
  const libUri = `file://${dir}/Lib.zorv`;
  s.open(libUri, broken);
  await s.nth(libUri, 1);
  const mended = 'module Lib\n\npub inc : Int -> String\ninc x = show (x + 1)\n';
  s.c.sendNotification('textDocument/didChange', { textDocument: { uri: libUri, version: 2 }, contentChanges: [{ text: mended }] });
  assert.deepEqual(await s.nth(uri, 2), []);
  fs.writeFileSync(path.join(dir, 'Lib.zorv'), mended);
  s.c.sendNotification('textDocument/didSave', { textDocument: { uri: libUri } });
  assert.deepEqual(await s.nth(uri, 3), []);
  await finish(s, root);
});

test('errors inside spec blocks are published', async () => {
  const { root, dir } = project();
  const s = start(dir);
  const uri = `file://${dir}/Spec.zorv`;
  const text = 'double : Int -> Int\ndouble x = x * 2\n  examples\n    double 2 \u2261 "four"\n\ntest "block"\n  x <- claimInput (arbitrary : Gen Int)\n  double x === "two"\n';
  fs.writeFileSync(path.join(dir, 'Spec.zorv'), text);
  s.open(uri, text);
  const published = await s.nth(uri, 1);
  assert.deepEqual(published.map((d) => [d.range.start.line, d.range.start.character, d.severity]),
    [[3, 15, 1], [7, 15, 1]], JSON.stringify(published));
  // The same file as one of a flat unit's files.
  fs.writeFileSync(path.join(dir, 'zorv.toml'), '[package]\nname = "unit"\n');
  fs.writeFileSync(path.join(dir, 'other.zorv'), 'triple : Int -> Int\ntriple x = x * 3\n');
  for (const f of ['Lib.zorv', 'Main.zorv']) fs.rmSync(path.join(dir, f));
  fs.rmSync(path.join(dir, 'Geo'), { recursive: true });
  const unitUri = `file://${dir}/Spec2.zorv`;
  const inUnit = text.replace('double 2 \u2261', 'double (triple 2) \u2261');
  fs.writeFileSync(path.join(dir, 'Spec2.zorv'), inUnit);
  fs.rmSync(path.join(dir, 'Spec.zorv'));
  s.open(unitUri, inUnit);
  const ofUnit = await s.nth(unitUri, 1);
  assert.deepEqual(ofUnit.map((d) => [d.range.start.line, d.range.start.character]), [[3, 24], [7, 15]], JSON.stringify(ofUnit));
  await finish(s, root);
});

test('a flat unit: hover, definition and references on a sibling file\'s names', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-lsp-flat-'));
  fs.writeFileSync(path.join(dir, 'zorv.toml'), '[package]\nname = "unit"\n');
  const helpers = '-- | Twice the number.\ndouble : Int -> Int\ndouble x = x + x\n\ndata Colour = Red | Green\n';
  const mainText = 'main : Unit with Stdout\nmain = printLine (show (double 2))\n\nfavourite : Colour\nfavourite = Green\n';
  fs.writeFileSync(path.join(dir, 'helpers.zorv'), helpers);
  fs.writeFileSync(path.join(dir, 'main.zorv'), mainText);
  const s = start(dir);
  const uri = `file://${dir}/main.zorv`;
  const helpersUri = `file://${dir}/helpers.zorv`;
  s.open(uri, mainText);
  assert.deepEqual(await s.nth(uri, 1), []);
  const hover = (await s.c.sendRequest('textDocument/hover', at(uri, 1, 25))).contents.value;
  assert.match(hover, /double : Int -> Int/);
  assert.match(hover, /Twice the number/);
  assert.deepEqual(await s.c.sendRequest('textDocument/definition', at(uri, 1, 25)), { uri: helpersUri, range: lineAt(1) });
  assert.deepEqual(await s.c.sendRequest('textDocument/definition', at(uri, 4, 13)), { uri: helpersUri, range: lineAt(4) });
  assert.match((await s.c.sendRequest('textDocument/hover', at(uri, 4, 13))).contents.value, /Colour/);
  const refs = await s.c.sendRequest('textDocument/references', { ...at(uri, 1, 25), context: { includeDeclaration: true } });
  assert.deepEqual(refs.map((r) => [r.uri, r.range.start.line]), [[uri, 1]]);
  await finish(s, dir);
});

test('references and rename answer from a use in another open file', async () => {
  const { root, dir } = project();
  const s = start(dir);
  const uri = `file://${dir}/Main.zorv`;
  const libUri = `file://${dir}/Lib.zorv`;
  s.open(libUri, lib);
  s.open(uri, main);
  await s.nth(uri, 1);
  const refs = await s.c.sendRequest('textDocument/references', { ...at(uri, 5, 24), context: { includeDeclaration: true } });
  const places = refs.map((r) => `${r.uri === uri ? 'Main' : 'Lib'}:${r.range.start.line}:${r.range.start.character}`).sort();
  assert.deepEqual(places, ['Lib:2:4', 'Lib:3:0', 'Main:5:24']);
  const noDecl = await s.c.sendRequest('textDocument/references', { ...at(uri, 5, 24), context: { includeDeclaration: false } });
  assert.deepEqual(noDecl.map((r) => r.uri), [uri]);
  assert.deepEqual((await s.c.sendRequest('textDocument/prepareRename', at(uri, 5, 24))).placeholder, 'inc');
  const edits = (await s.c.sendRequest('textDocument/rename', { ...at(uri, 5, 24), newName: 'bump' })).changes;
  assert.deepEqual(Object.keys(edits), [uri, libUri]);
  assert.equal(edits[uri].length, 1);
  assert.equal(edits[libUri].length, 2);
  // A local name stays in its file.
  assert.equal(await s.c.sendRequest('textDocument/references', { ...at(uri, 11, 8), context: { includeDeclaration: true } }).then((r) => r.every((x) => x.uri === uri)), true);
  await finish(s, root);
});

test("completion offers the imported modules' names, qualified as imported", async () => {
  const { root, dir } = project();
  const s = start(dir);
  const uri = `file://${dir}/Main.zorv`;
  const text = `${main}\nmore = sq\nqual = Geo.Util.\naliased = U.tw\n`;
  s.open(uri, text.replace('import Geo.Util\n', 'import Geo.Util\nimport Geo.Util as U\n'));
  await s.nth(uri, 1);
  const labels = async (line, ch) => (await s.c.sendRequest('textDocument/completion', at(uri, line, ch))).map((x) => x.label);
  const plain = await labels(17, 9);
  assert.ok(plain.includes('square'), plain.join(' '));
  const square = (await s.c.sendRequest('textDocument/completion', at(uri, 17, 9))).find((x) => x.label === 'square');
  assert.equal(square.detail, 'square : Int -> Int');
  assert.deepEqual(await labels(18, 16), ['twice']);
  assert.deepEqual(await labels(19, 14), ['twice']);
  await finish(s, root);
});
