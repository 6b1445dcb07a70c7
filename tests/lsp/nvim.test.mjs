// A second, independent client: headless neovim's own protocol client (tests/lsp/nvim/)
// opens a fixture, waits for its diagnostics, asks hover, definition and formatting, and its
// answers must match the golden.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

test('neovim: diagnostics, hover, definition and formatting', () => {
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-nvim-')), 'answers.txt');
  const r = spawnSync('nvim', ['--headless', '-u', 'NONE', '-c', `luafile ${path.join(here, 'nvim', 'client.lua')}`], {
    env: { ...process.env, ZORV_NVIM_FIXTURE: path.join(here, 'nvim', 'fixture.zorv'), ZORV_NVIM_OUT: out },
    timeout: 120000,
  });
  assert.equal(r.status, 0, r.stderr.toString());
  assert.equal(fs.readFileSync(out, 'utf8'), fs.readFileSync(path.join(here, 'nvim', 'expected.txt'), 'utf8'));
  fs.rmSync(path.dirname(out), { recursive: true });
});
