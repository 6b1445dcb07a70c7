-- A second, independent client: the editor's own protocol client drives `zorv lsp` on the
-- fixture and writes what it answers, one fact a line, to $ZORV_NVIM_OUT.
local zorv = os.getenv('ZORV_BINARY')
local fixture = os.getenv('ZORV_NVIM_FIXTURE')
local out = {}
local function say(line) table.insert(out, line) end

vim.cmd('edit ' .. fixture)
local buf = vim.api.nvim_get_current_buf()
local client_id = vim.lsp.start_client({ name = 'zorv', cmd = { zorv, 'lsp' }, root_dir = vim.fn.fnamemodify(fixture, ':h') })
vim.lsp.buf_attach_client(buf, client_id)
local client = vim.lsp.get_client_by_id(client_id)
vim.wait(20000, function() return #vim.diagnostic.get(buf) > 0 end, 50)
for _, d in ipairs(vim.diagnostic.get(buf)) do
  say(string.format('diagnostic %d:%d %s %s', d.lnum, d.col, d.severity, d.code or '?'))
end

local function request(method, params)
  local answer = client.request_sync(method, params, 20000, buf)
  return answer and answer.result
end
local doc = { uri = vim.uri_from_bufnr(buf) }

local hover = request('textDocument/hover', { textDocument = doc, position = { line = 5, character = 19 } })
say('hover ' .. (hover and hover.contents.value:gsub('\n', '|') or 'null'))

local def = request('textDocument/definition', { textDocument = doc, position = { line = 5, character = 19 } })
say(string.format('definition %s %d:%d', def.uri == doc.uri and 'same' or def.uri, def.range.start.line, def.range.start.character))

local edits = request('textDocument/formatting', { textDocument = doc, options = { tabSize = 2, insertSpaces = true } })
say(string.format('formatting %d %s', #edits, edits[1] and edits[1].newText:gsub('\n', '|') or ''))

client.stop()
vim.fn.writefile(out, os.getenv('ZORV_NVIM_OUT'))
vim.cmd('qa!')
