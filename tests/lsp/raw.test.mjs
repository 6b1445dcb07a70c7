// The language server's exact bytes, lifecycle and framing, driven by raw frames.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

const zorv = process.env.ZORV_BINARY;
const env = { ...process.env, ZORV_LSP_LOG: '' };

const frame = (o) => {
  const body = Buffer.isBuffer(o) ? o : Buffer.from(typeof o === 'string' ? o : JSON.stringify(o));
  return Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]);
};
const run = (...parts) => spawnSync(zorv, ['lsp'], { input: Buffer.concat(parts.map((p) => (Buffer.isBuffer(p) ? p : frame(p)))), env });
// The bodies of the frames written, parsed.
const bodies = (out) => {
  const text = out.toString('utf8');
  const found = [];
  const re = /Content-Length: (\d+)\r\n\r\n/g;
  let m;
  while ((m = re.exec(text))) {
    const start = m.index + m[0].length;
    const body = Buffer.from(text.slice(start)).subarray(0, Number(m[1])).toString('utf8');
    found.push(JSON.parse(body));
    re.lastIndex = start + body.length;
  }
  return found;
};

test('initialize then end of input: one frame with the capabilities, status 0, nothing on stderr', () => {
  const r = run({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {} });
  assert.equal(r.status, 0);
  assert.equal(r.stderr.length, 0);
  const text = r.stdout.toString('utf8');
  const m = /^Content-Length: (\d+)\r\n\r\n/.exec(text);
  assert.ok(m);
  const body = text.slice(m[0].length);
  assert.equal(Buffer.byteLength(body), Number(m[1]));
  assert.match(body, /^\{"jsonrpc":"2\.0","id":1,"result":\{"capabilities":\{"textDocumentSync":\{"openClose":true,"change":1\},"hoverProvider":true,"definitionProvider":true,"documentFormattingProvider":true,"referencesProvider":true,"renameProvider":\{"prepareProvider":true\},"documentSymbolProvider":true,"semanticTokensProvider":\{"legend":\{"tokenTypes":\["keyword","function","variable","type","typeParameter","enumMember","operator","string","number","comment"\],"tokenModifiers":\[\]\},"full":true\},"completionProvider":\{"triggerCharacters":\["\."\]\},"signatureHelpProvider":\{"triggerCharacters":\[" ","\("\],"retriggerCharacters":\[" "\]\},"codeActionProvider":true\},"serverInfo":\{"name":"zorv-lsp","version":"0\.0\.7 [^"]*"\}\}\}$/);
});

test('lifecycle: shutdown, exit statuses, unknown methods, null ids, arrays and responses', () => {
  const r = run(
    { jsonrpc: '2.0', id: null, method: 'no/such' },
    { jsonrpc: '2.0', id: 2, method: 'exit' },
    [1, 2],
    { jsonrpc: '2.0', id: 3, result: {} },
    { jsonrpc: '2.0', id: 4, method: 'shutdown' },
    { jsonrpc: '2.0', id: 5, method: 'textDocument/hover', params: {} },
    { jsonrpc: '2.0', method: 'exit' },
  );
  assert.equal(r.status, 0);
  assert.deepEqual(bodies(r.stdout), [
    { jsonrpc: '2.0', id: null, error: { code: -32601, message: 'method not found: no/such' } },
    { jsonrpc: '2.0', id: 2, error: { code: -32601, message: 'method not found: exit' } },
    { jsonrpc: '2.0', id: 4, result: null },
    // Served after shutdown as before; params without a position fail the request.
    { jsonrpc: '2.0', id: 5, error: { code: -32603, message: 'internal error' } },
  ]);
  assert.equal(run({ jsonrpc: '2.0', method: 'exit' }).status, 1);
});

test('framing: lower-case headers with LF ends, the last length wins, a bad length ends quietly', () => {
  const init = JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'shutdown' });
  const lower = run(Buffer.from(`content-length:${Buffer.byteLength(init)}\nContent-Type: x\n\n${init}`));
  assert.deepEqual(bodies(lower.stdout), [{ jsonrpc: '2.0', id: 7, result: null }]);
  const twice = run(Buffer.from(`Content-Length: 3\r\nContent-Length: ${Buffer.byteLength(init)}\r\n\r\n${init}`));
  assert.equal(bodies(twice.stdout).length, 1);
  const bad = run(Buffer.from(`Content-Length: ${Buffer.byteLength(init)}\r\nContent-Length: abc\r\n\r\n${init}`));
  assert.equal(bad.status, 0);
  assert.equal(bad.stdout.length, 0);
  // A huge announced length on a short stream simply ends at end of input.
  const huge = run(Buffer.from('Content-Length: 999999999999\r\n\r\n{}'));
  assert.equal(huge.status, 0);
  assert.equal(huge.stdout.length, 0);
});

test('malformed input: lone surrogates and bytes that are not UTF-8 are replaced, a body that is not JSON is answered -32700, and serving goes on', () => {
  // A didOpen frame whose JSON string (quotes included) is written as the given bytes.
  const open = (uri, text) => frame(Buffer.concat([
    Buffer.from(`{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"${uri}","text":`),
    Buffer.from(text), Buffer.from('}}}')]));
  const tokens = (id, uri) => ({ jsonrpc: '2.0', id, method: 'textDocument/semanticTokens/full', params: { textDocument: { uri } } });
  // Raw bytes: FF and FE are two ill-formed subparts, E2 82 (a cut 3-byte sequence) is one.
  const raw = Buffer.concat([Buffer.from('"-- a'), Buffer.from([0xff, 0xfe, 0x62, 0xe2, 0x82]), Buffer.from('c\\n"')]);
  const r = run(
    open('file:///lone.zorv', '"-- a\\ud800b\\n"'),
    tokens(1, 'file:///lone.zorv'),
    open('file:///raw.zorv', raw),
    tokens(2, 'file:///raw.zorv'),
    '{"jsonrpc":"2.0","id":3,',
    'not json at all',
    { jsonrpc: '2.0', id: 4, method: 'shutdown' },
    { jsonrpc: '2.0', method: 'exit' },
  );
  assert.equal(r.status, 0);
  assert.equal(r.stderr.length, 0);
  const out = bodies(r.stdout);
  const published = out.filter((m) => m.method === 'textDocument/publishDiagnostics').map((m) => m.params.uri);
  assert.deepEqual(published, ['file:///lone.zorv', 'file:///raw.zorv']);
  const answers = out.filter((m) => m.method === undefined);
  // One comment token per line: "-- a", U+FFFD and "b" are 6 UTF-16 units; "-- a", three
  // U+FFFD, "b" and "c" are 9.
  assert.deepEqual(answers, [
    { jsonrpc: '2.0', id: 1, result: { data: [0, 0, 6, 9, 0] } },
    { jsonrpc: '2.0', id: 2, result: { data: [0, 0, 9, 9, 0] } },
    { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'parse error' } },
    { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'parse error' } },
    { jsonrpc: '2.0', id: 4, result: null },
  ]);
});

test('a burst of changes is compiled and published once, for its last text, before the next request is answered', () => {
  const uri = 'file:///burst.zorv';
  const text = (k) => `main : Unit with Stdout\nmain = printLine ${k}\n`;
  const change = (k) => ({ jsonrpc: '2.0', method: 'textDocument/didChange',
    params: { textDocument: { uri, version: k }, contentChanges: [{ text: text(k) }] } });
  // Written in one piece under the pipe's atomic size, so the whole burst waits when the
  // server finishes the first change.
  const r = run(
    { jsonrpc: '2.0', method: 'textDocument/didOpen', params: { textDocument: { uri, languageId: 'zorv', version: 1, text: text(1) } } },
    ...[2, 3, 4, 5, 6, 7, 8, 9, 10].map(change),
    { jsonrpc: '2.0', method: 'textDocument/didChange',
      params: { textDocument: { uri, version: 11 }, contentChanges: [{ text: text('"ok"') }] } },
    { jsonrpc: '2.0', id: 1, method: 'textDocument/hover', params: { textDocument: { uri }, position: { line: 1, character: 8 } } },
    { jsonrpc: '2.0', id: 2, method: 'shutdown' },
    { jsonrpc: '2.0', method: 'exit' },
  );
  assert.equal(r.status, 0);
  const out = bodies(r.stdout);
  assert.deepEqual(out.map((m) => m.method ?? m.id), ['textDocument/publishDiagnostics', 1, 2]);
  assert.deepEqual(out[0].params, { uri, diagnostics: [] });
  assert.match(out[1].result.contents.value, /String -> Unit/);
});
