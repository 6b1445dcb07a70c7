/*
 * Answers language-server requests and notifications over a pair of stdio streams, one message at
 * a time. The loop in `run` reads a framed body, parses it and hands it to the request table or to
 * the notification handler. Both work on one `State`, which holds the open texts and the list of
 * diagnostics still owed. Notifications change the texts and add to that list; requests look up a
 * text, turn the protocol position into the offset a handler wants, call the handler and turn its
 * offsets back into ranges. Owed diagnostics go out before any message that does not itself change
 * documents, so an answer follows the diagnostics of earlier edits. The last functions are plain
 * conversions for markdown, kind numbers and file URIs.
 */
#include "lsp/server.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <exception>
#include <nlohmann/json.hpp>

#include "lsp/lsp_position.h"
#include "lsp/rpc.h"
#include "support/failure.h"
#include "support/ordered_map.h"
#include "support/text.h"

namespace zorv::Server {

namespace {

using Json = nlohmann::ordered_json;

// The text is kept inside its position table, so the text given to a handler and the table that
// converts the handler's offsets belong to the same revision.
struct OpenDocument {
  PositionTable table;
};

// Lives for one call of `run`, which fills it by position: a field added or moved here must be
// added or moved in that initializer too. The streams and the handlers are borrowed, so they must
// outlast the call.
struct State {
  std::FILE* in;
  std::FILE* out;
  std::string version;
  const LspHandlers& handlers;
  OrderedMap<std::string, OpenDocument> docs;  // by URI, in opening order
  // Read by the exit notification to choose the process status.
  bool shutdown_requested = false;
  bool logging = false;
  // Documents whose diagnostics are owed, in the order they changed, and whether the
  // documents importing each are owed theirs too: a burst of changes is published once.
  std::vector<std::pair<std::string, bool>> owed;

  // Goes to stderr because `out` carries framed messages, and a stray line between two frames
  // would break the client's reading.
  void log(const std::string& message) const {
    if (!logging) return;
    std::fprintf(stderr, "[zorv-lsp] %s\n", message.c_str());
    std::fflush(stderr);
  }

  // Compact JSON; bytes that are not UTF-8 are replaced rather than refused.
  void write(const Json& message) const {
    Rpc::write_body(out, message.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // A null `result` is still written as a member, since a reply needs either a result or an error.
  // Handlers below rely on this to answer "nothing here" with null.
  void respond(const Json& id, Json result) const {
    Json m;
    m["jsonrpc"] = "2.0";
    m["id"] = id;
    m["result"] = std::move(result);
    write(m);
  }
  void respond_error(const Json& id, int code, const std::string& message) const {
    Json m;
    m["jsonrpc"] = "2.0";
    m["id"] = id;
    m["error"] = Json{{"code", code}, {"message", message}};
    write(m);
  }
  // Has no `id`, which is what tells the client that no reply is expected.
  void notify(const std::string& method, Json params) const {
    Json m;
    m["jsonrpc"] = "2.0";
    m["method"] = method;
    m["params"] = std::move(params);
    write(m);
  }
};

Json position(int64_t line, int64_t character) { return Json{{"line", line}, {"character", character}}; }

// Takes UTF-8 byte offsets, as diagnostics carry them; `u16_range` takes UTF-16 offsets, as
// occurrences carry them. The two agree on ASCII text only: in "é=1" the equals sign is at byte 2
// but at UTF-16 offset 1, so swapping the functions shifts ranges after the first wider character.
Json byte_range(const PositionTable& t, int64_t b1, int64_t b2) {
  const auto [l1, c1] = Lsp_position::lsp_of_byte(t, b1);
  const auto [l2, c2] = Lsp_position::lsp_of_byte(t, b2);
  return Json{{"start", position(l1, c1)}, {"end", position(l2, c2)}};
}

Json u16_range(const PositionTable& t, int64_t u1, int64_t u2) {
  const auto [l1, c1] = Lsp_position::lsp_of_utf16(t, u1);
  const auto [l2, c2] = Lsp_position::lsp_of_utf16(t, u2);
  return Json{{"start", position(l1, c1)}, {"end", position(l2, c2)}};
}

// (uri, line, character) of a request; a missing or mistyped member fails the request.
struct DocPos {
  std::string uri;
  int64_t line, character;
};
// `at` and `get` throw on a missing or mistyped member; the exception passes through the request
// function up to `run`, which logs it and answers -32603.
DocPos doc_pos(const Json& params) {
  return DocPos{params.at("textDocument").at("uri").get<std::string>(), params.at("position").at("line").get<int64_t>(),
                params.at("position").at("character").get<int64_t>()};
}

std::string uri_of(const Json& params) { return params.at("textDocument").at("uri").get<std::string>(); }

Json initialize_result(const std::string& version) {
  Json caps;
  // Change kind 1 asks the client for the full text on every change. The didChange branch depends
  // on it, since it stores the text of a change entry as the whole document.
  caps["textDocumentSync"] = Json{{"openClose", true}, {"change", 1}};
  caps["hoverProvider"] = true;
  caps["definitionProvider"] = true;
  caps["documentFormattingProvider"] = true;
  caps["referencesProvider"] = true;
  caps["renameProvider"] = Json{{"prepareProvider", true}};
  caps["documentSymbolProvider"] = true;
  // The order of this list is the meaning of the numbers in `semantic_tokens`: `sem_type_index`
  // returns a position in the same `kTokenTypes`. No modifiers are announced, so the modifier
  // field of each token is 0.
  Json legend;
  legend["tokenTypes"] = Json::array();
  for (const char* t : kTokenTypes) legend["tokenTypes"].push_back(t);
  legend["tokenModifiers"] = Json::array();
  caps["semanticTokensProvider"] = Json{{"legend", legend}, {"full", true}};
  caps["completionProvider"] = Json{{"triggerCharacters", Json::array({"."})}};
  caps["signatureHelpProvider"] =
      Json{{"triggerCharacters", Json::array({" ", "("})}, {"retriggerCharacters", Json::array({" "})}};
  caps["codeActionProvider"] = true;
  Json r;
  r["capabilities"] = std::move(caps);
  r["serverInfo"] = Json{{"name", "zorv-lsp"}, {"version", version}};
  return r;
}

// Calls `f`; a failure is logged as "<what>: <description>" (when `what` is given) and gives
// `fallback`.
template <typename F, typename R>
R guarded(const State& s, const char* what, F&& f, R fallback) {
  // `ExitRequest` is caught first and passed on; otherwise the catch-all below would swallow it
  // and a request to end the server would turn into a fallback value.
  try {
    return f();
  } catch (const ExitRequest&) {
    throw;
  } catch (const std::exception& e) {
    if (what) s.log(std::string(what) + ": " + e.what());
  } catch (...) {
    if (what) s.log(std::string(what) + ": unknown failure");
  }
  // Reached only after a failure that was caught; the caller then goes on as if the handler had
  // returned this value.
  return fallback;
}

// Sends the full current list for one URI, replacing what the client showed before. A URI that is
// not open, as after a close, or a handler that fails yields an empty list, which clears the old
// marks.
void publish(State& s, const std::string& uri) {
  Json diagnostics = Json::array();
  if (const OpenDocument* doc = s.docs.find(uri)) {
    std::vector<LspDiagnostic> found;
    try {
      if (s.handlers.diagnostics) found = s.handlers.diagnostics(uri_to_path(uri), doc->table.text);
    } catch (const ExitRequest&) {
      throw;
    } catch (const std::exception& e) {
      s.log(std::string("diagnostics: ") + e.what());
      found.clear();
    } catch (...) {
      s.log("diagnostics: unknown failure");
      found.clear();
    }
    for (const LspDiagnostic& d : found) {
      Json o;
      // The two ends are put in order first, so a span given backwards, such as start 9 and stop
      // 4, is sent as 4 to 9.
      o["range"] = byte_range(doc->table, std::min(d.start, d.stop), std::max(d.start, d.stop));
      o["severity"] = d.severity;
      o["code"] = d.code;
      if (d.href) o["codeDescription"] = Json{{"href", *d.href}};
      o["source"] = "zorv";
      o["message"] = d.message;
      diagnostics.push_back(std::move(o));
    }
  }
  s.notify("textDocument/publishDiagnostics", Json{{"uri", uri}, {"diagnostics", std::move(diagnostics)}});
}

void store(State& s, const std::string& uri, std::string text) {
  // The handler is told before the table is built, because the next line moves `text` away.
  if (s.handlers.document_text) s.handlers.document_text(uri_to_path(uri), text);
  s.docs.set(uri, OpenDocument{Lsp_position::make(std::move(text))});
}

// Publishes again every other open document that imports the file of `uri`, which has just
// changed, been saved or been closed.
void publish_importers(State& s, const std::string& uri) {
  if (!s.handlers.imported_files) return;
  // Importers are matched by path rather than by URI, since `imported_files` reports paths;
  // decoding also makes two differently escaped spellings of one file compare equal.
  const std::string changed = uri_to_path(uri);
  std::vector<std::string> importers;
  for (const auto& entry : s.docs) {
    // Named through the entry: clang 14 cannot capture a structured binding in a lambda.
    const std::string& other = entry.first;
    // The document itself is skipped: its own diagnostics are `pay`'s business, just before this
    // call.
    if (other == uri) continue;
    // A document whose imports cannot be determined counts as importing nothing, so one failure
    // does not keep the others from being published.
    const auto files = guarded(
        s, "imports", [&] { return s.handlers.imported_files(uri_to_path(other), entry.second.table.text); },
        std::vector<std::string>());
    if (std::find(files.begin(), files.end(), changed) != files.end()) importers.push_back(other);
  }
  for (const std::string& other : importers) publish(s, other);
}

// Gives null at each point where there is nothing to show: document not open, no handler, no
// information, or markdown that is empty after trimming.
Json hover(State& s, const Json& params) {
  const DocPos p = doc_pos(params);
  const OpenDocument* doc = s.docs.find(p.uri);
  if (!doc || !s.handlers.hover) return nullptr;
  const int64_t offset = Lsp_position::utf16_of_lsp(doc->table, p.line, p.character);
  const auto info = guarded(s, "hover", [&] { return s.handlers.hover(uri_to_path(p.uri), doc->table.text, offset); },
                            std::optional<HoverInfo>());
  if (!info) return nullptr;
  const std::string md = hover_markdown(*info);
  if (md.empty()) return nullptr;
  return Json{{"contents", Json{{"kind", "markdown"}, {"value", md}}}};
}

Json definition(State& s, const Json& params) {
  const DocPos p = doc_pos(params);
  const OpenDocument* doc = s.docs.find(p.uri);
  if (!doc || !s.handlers.definition) return nullptr;
  const int64_t offset = Lsp_position::utf16_of_lsp(doc->table, p.line, p.character);
  const auto sites = guarded(
      s, "definition", [&] { return s.handlers.definition(uri_to_path(p.uri), doc->table.text, offset); },
      std::vector<DefinitionSite>());
  // A site has a line but no column, so the range is empty and sits at the start of that line. A
  // site without a file lies in the requesting document.
  auto location = [&](const DefinitionSite& d) {
    const Json at = position(d.line, 0);
    return Json{{"uri", d.file ? path_to_uri(*d.file) : p.uri}, {"range", Json{{"start", at}, {"end", at}}}};
  };
  // The shape of the answer depends on the count: null for none, a single object for one, an array
  // for several.
  if (sites.empty()) return nullptr;
  if (sites.size() == 1) return location(sites.front());
  Json out = Json::array();
  for (const auto& d : sites) out.push_back(location(d));
  return out;
}

// Shared by references and both rename requests. A null `what` keeps a failure out of the log;
// either way a failure looks the same to the caller as finding no name at the offset.
std::optional<BindingInfo> binding(State& s, const char* what, const std::string& uri, const OpenDocument& doc,
                                   int64_t offset) {
  if (!s.handlers.binding_at) return std::nullopt;
  return guarded(
      s, what, [&] { return s.handlers.binding_at(uri_to_path(uri), doc.table.text, offset); },
      std::optional<BindingInfo>());
}

// The other open documents that may hold a global name, in opening order.
template <typename F>
void each_other_document(State& s, const std::string& uri, F&& f) {
  for (const auto& [other, doc] : s.docs)
    if (other != uri) f(other, doc);
}

Json references(State& s, const Json& params) {
  const DocPos p = doc_pos(params);
  const OpenDocument* doc = s.docs.find(p.uri);
  if (!doc) return Json::array();
  const Json& context = params.at("context");
  const auto inc = context.find("includeDeclaration");
  // Declarations are left out only on an explicit false; a missing or non-boolean member counts as
  // true. A missing `context`, in contrast, has already made `at` throw.
  const bool include_declaration = inc == context.end() || !inc->is_boolean() || inc->get<bool>();
  const int64_t offset = Lsp_position::utf16_of_lsp(doc->table, p.line, p.character);
  const auto b = binding(s, "references", p.uri, *doc, offset);
  Json out = Json::array();
  if (!b) return out;
  auto add = [&](const std::string& uri, const PositionTable& t, const std::vector<Occurrence>& occ) {
    for (const Occurrence& o : occ)
      if (!o.is_declaration || include_declaration)
        out.push_back(Json{{"uri", uri}, {"range", u16_range(t, o.start, o.stop)}});
  };
  // The document's own occurrences come from the binding itself. Other open documents are searched
  // by name and kind, and only for kinds that `cross_file_kind` lets through, so a local name
  // never matches its namesakes elsewhere.
  add(p.uri, doc->table, b->occurrences);
  if (cross_file_kind(b->kind) && s.handlers.occurrences_of)
    each_other_document(s, p.uri, [&](const std::string& other, const OpenDocument& d) {
      add(other, d.table,
          guarded(s, "references(x-file)", [&] { return s.handlers.occurrences_of(d.table.text, b->name, b->kind); },
                  std::vector<Occurrence>()));
    });
  return out;
}

Json prepare_rename(State& s, const Json& params) {
  const DocPos p = doc_pos(params);
  const OpenDocument* doc = s.docs.find(p.uri);
  if (!doc) return nullptr;
  const int64_t offset = Lsp_position::utf16_of_lsp(doc->table, p.line, p.character);
  const auto b = binding(s, nullptr, p.uri, *doc, offset);
  if (!b) return nullptr;
  // Finds the occurrence under the cursor, with the end excluded: one spanning 4 to 7 matches
  // offsets 4, 5 and 6 but not 7. If none covers the offset the answer is null, even though a
  // binding was found.
  for (const Occurrence& o : b->occurrences)
    if (o.start <= offset && offset < o.stop)
      return Json{{"range", u16_range(doc->table, o.start, o.stop)}, {"placeholder", b->name}};
  return nullptr;
}

Json rename(State& s, const Json& params) {
  const auto nn = params.find("newName");
  const std::string new_name = nn != params.end() && nn->is_string() ? nn->get<std::string>() : std::string();
  const DocPos p = doc_pos(params);
  const OpenDocument* doc = s.docs.find(p.uri);
  if (!doc) return nullptr;
  const int64_t offset = Lsp_position::utf16_of_lsp(doc->table, p.line, p.character);
  const auto b = binding(s, nullptr, p.uri, *doc, offset);
  if (!b) return nullptr;
  // Every occurrence is replaced, declarations included. The table must be the one of the document
  // the occurrences came from, since their offsets mean nothing in another text.
  auto edits = [&](const PositionTable& t, const std::vector<Occurrence>& occ) {
    Json list = Json::array();
    for (const Occurrence& o : occ) list.push_back(Json{{"range", u16_range(t, o.start, o.stop)}, {"newText", new_name}});
    return list;
  };
  Json changes = Json::object();
  changes[p.uri] = edits(doc->table, b->occurrences);
  if (cross_file_kind(b->kind) && s.handlers.occurrences_of)
    each_other_document(s, p.uri, [&](const std::string& other, const OpenDocument& d) {
      const auto occ = guarded(
          s, nullptr, [&] { return s.handlers.occurrences_of(d.table.text, b->name, b->kind); }, std::vector<Occurrence>());
      // Documents without an occurrence are left out of the edit instead of being listed with no
      // changes.
      if (!occ.empty()) changes[other] = edits(d.table, occ);
    });
  return Json{{"changes", changes}};
}

// The four offsets of every symbol, children after their parent, in the order
// `symbol_json` takes their positions back.
void symbol_offsets(const DocumentSymbol& d, std::vector<int64_t>& out) {
  // Adds four offsets per symbol, so a parent with one child fills slots 0 to 3 with its own and 4
  // to 7 with the child's. `symbol_json` reads by the same layout; a change of order here needs
  // the same change there.
  out.insert(out.end(), {d.start, d.stop, d.selection_start, d.selection_stop});
  for (const auto& c : d.children) symbol_offsets(c, out);
}

// `next` is shared by the whole recursion and is the first unread slot of `at`. Each symbol uses
// two pairs for its range and two for its selection before its children are visited, so the two
// `range()` calls must stay in this order and ahead of the children loop.
Json symbol_json(const DocumentSymbol& d, const std::vector<std::pair<int64_t, int64_t>>& at, size_t& next) {
  auto range = [&] {
    const auto [l1, c1] = at[next];
    const auto [l2, c2] = at[next + 1];
    next += 2;
    return Json{{"start", position(l1, c1)}, {"end", position(l2, c2)}};
  };
  Json o;
  o["name"] = d.name;
  o["kind"] = symbol_kind(d.kind);
  o["range"] = range();
  o["selectionRange"] = range();
  Json children = Json::array();
  for (const auto& c : d.children) children.push_back(symbol_json(c, at, next));
  o["children"] = std::move(children);
  if (d.detail) o["detail"] = *d.detail;
  return o;
}

// All positions are converted in one pass: a document whose symbols share long lines would
// otherwise walk each line once per symbol on it.
Json document_symbols(State& s, const Json& params) {
  const OpenDocument* doc = s.docs.find(uri_of(params));
  Json out = Json::array();
  if (!doc || !s.handlers.document_symbols) return out;
  const auto symbols = guarded(
      s, "documentSymbol", [&] { return s.handlers.document_symbols(doc->table.text); }, std::vector<DocumentSymbol>());
  std::vector<int64_t> offsets;
  for (const auto& d : symbols) symbol_offsets(d, offsets);
  const auto at = Lsp_position::lsp_of_bytes(doc->table, offsets);
  // One counter runs across all top-level symbols, because `at` holds the positions of the whole
  // forest in a single list.
  size_t next = 0;
  for (const auto& d : symbols) out.push_back(symbol_json(d, at, next));
  return out;
}

Json semantic_tokens(State& s, const Json& params) {
  const OpenDocument* doc = s.docs.find(uri_of(params));
  if (!doc) return nullptr;
  const auto tokens = s.handlers.semantic_tokens
                          ? guarded(
                                s, "semanticTokens", [&] { return s.handlers.semantic_tokens(doc->table.text); },
                                std::vector<SemanticToken>())
                          : std::vector<SemanticToken>();
  Json data = Json::array();
  // Each token is sent as five numbers relative to the token sent before it. Tokens at (2,4),
  // (2,10) and (4,3) start with the pairs 2,4 then 0,6 then 2,3: the character is a difference
  // only while the line stays the same.
  int64_t prev_line = 0, prev_char = 0;
  for (const SemanticToken& t : tokens) {
    const auto [line, character] = Lsp_position::lsp_of_byte(doc->table, t.start);
    // The length must be in UTF-16 units, while tokens come with byte lengths, so both ends are
    // converted and subtracted. "é" is 2 bytes long but counts as 1.
    const int64_t len =
        Lsp_position::utf16_of_byte(doc->table, t.start + t.length) - Lsp_position::utf16_of_byte(doc->table, t.start);
    // Skipped before `prev_line` and `prev_char` are updated, so the next token is still measured
    // from the last one really sent.
    if (len <= 0) continue;
    data.push_back(line - prev_line);
    data.push_back(line == prev_line ? character - prev_char : character);
    data.push_back(len);
    data.push_back(sem_type_index(t.type));
    data.push_back(0);
    prev_line = line;
    prev_char = character;
  }
  return Json{{"data", data}};
}

Json completion(State& s, const Json& params) {
  const DocPos p = doc_pos(params);
  const OpenDocument* doc = s.docs.find(p.uri);
  Json out = Json::array();
  if (!doc || !s.handlers.completion) return out;
  const int64_t offset = Lsp_position::utf16_of_lsp(doc->table, p.line, p.character);
  for (const CompletionCandidate& c : guarded(
           s, "completion", [&] { return s.handlers.completion(uri_to_path(p.uri), doc->table.text, offset); },
           std::vector<CompletionCandidate>())) {
    Json o;
    o["label"] = c.label;
    o["kind"] = c.kind;
    if (c.detail) o["detail"] = *c.detail;
    // Documentation made only of white space is left out, so the client has no empty panel to
    // show.
    if (c.documentation && c.documentation->find_first_not_of(" \t\r\n\f") != std::string::npos)
      o["documentation"] = Json{{"kind", "markdown"}, {"value", *c.documentation}};
    out.push_back(std::move(o));
  }
  return out;
}

Json signature_help(State& s, const Json& params) {
  const DocPos p = doc_pos(params);
  const OpenDocument* doc = s.docs.find(p.uri);
  if (!doc || !s.handlers.signature_help) return nullptr;
  const int64_t offset = Lsp_position::utf16_of_lsp(doc->table, p.line, p.character);
  const auto info = guarded(
      s, "signatureHelp", [&] { return s.handlers.signature_help(uri_to_path(p.uri), doc->table.text, offset); },
      std::optional<SignatureInfo>());
  if (!info) return nullptr;
  // Parameters arrive as byte offsets into the label, while the protocol wants UTF-16 offsets, so
  // the label gets a table of its own. In "é x" the parameter at bytes 3 to 4 is sent as 2 to 3.
  const PositionTable label = Lsp_position::make(info->label);
  Json parameters = Json::array();
  for (const auto& [a, b] : info->parameters)
    parameters.push_back(
        Json{{"label", Json::array({Lsp_position::utf16_of_byte(label, a), Lsp_position::utf16_of_byte(label, b)})}});
  Json sig;
  sig["label"] = info->label;
  sig["parameters"] = std::move(parameters);
  sig["activeParameter"] = info->active_parameter;
  if (info->documentation && info->documentation->find_first_not_of(" \t\r\n\f") != std::string::npos)
    sig["documentation"] = Json{{"kind", "markdown"}, {"value", *info->documentation}};
  Json out;
  out["signatures"] = Json::array({sig});
  out["activeSignature"] = 0;
  out["activeParameter"] = info->active_parameter;
  return out;
}

Json formatting(State& s, const Json& params) {
  const std::string uri = uri_of(params);
  const OpenDocument* doc = s.docs.find(uri);
  if (!doc) return nullptr;
  const std::string& text = doc->table.text;
  // The fallback is the text itself, so a formatter that fails, or is not set, compares equal
  // below and yields no edits.
  const std::string formatted =
      s.handlers.format ? guarded(s, "format", [&] { return s.handlers.format(uri_to_path(uri), text); }, text) : text;
  if (formatted == text) return Json::array();
  // The single edit replaces everything from (0,0) to the position of the last byte offset, so it
  // covers a final line without a newline too.
  const auto [line, character] = Lsp_position::lsp_of_byte(doc->table, Lsp_position::len(doc->table));
  return Json::array({Json{{"range", Json{{"start", position(0, 0)}, {"end", position(line, character)}}},
                           {"newText", formatted}}});
}

Json code_action(State& s, const Json& params) {
  Json out = Json::array();
  if (!params.is_object()) throw std::runtime_error("params is not an object");
  const auto context = params.find("context");
  if (context == params.end() || !context->is_object()) return out;
  const auto diags = context->find("diagnostics");
  if (diags == context->end() || !diags->is_array()) return out;
  std::vector<std::string> offered;
  for (const Json& d : *diags) {
    const auto c = d.is_object() ? d.find("code") : d.end();
    const std::string code = d.is_object() && c != d.end() && c->is_string() ? c->get<std::string>() : std::string();
    // Only string codes starting with E are considered; other diagnostics get no action.
    if (code.empty() || code[0] != 'E') continue;
    // Several diagnostics with the same code share one action, attached to the first of them. A
    // code is recorded only after a usable explanation was found.
    if (std::find(offered.begin(), offered.end(), code) != offered.end()) continue;
    const auto text = s.handlers.explain
                          ? guarded(s, nullptr, [&] { return s.handlers.explain(code); }, std::optional<std::string>())
                          : std::nullopt;
    if (!text || text->find_first_not_of(" \t\r\n\f") == std::string::npos) continue;
    offered.push_back(code);
    const std::string title = "Explain " + code;
    Json action;
    action["title"] = title;
    action["kind"] = "quickfix";
    action["diagnostics"] = Json::array({d});
    // The explanation travels inside the command's arguments, so the client can show it without
    // asking the server again.
    action["command"] = Json{{"title", title}, {"command", "zorv.explain"}, {"arguments", Json::array({code, *text})}};
    out.push_back(std::move(action));
  }
  return out;
}

// The requests answered from the open documents, by method.
using Request = Json (*)(State&, const Json&);
// A method listed here should also be announced in `initialize_result`, and the reverse: the
// capabilities are written by hand and do not follow from this table.
const std::pair<std::string_view, Request> kRequests[] = {
    {"textDocument/hover", hover},
    {"textDocument/definition", definition},
    {"textDocument/references", references},
    {"textDocument/prepareRename", prepare_rename},
    {"textDocument/rename", rename},
    {"textDocument/documentSymbol", document_symbols},
    {"textDocument/semanticTokens/full", semantic_tokens},
    {"textDocument/completion", completion},
    {"textDocument/signatureHelp", signature_help},
    {"textDocument/formatting", formatting},
    {"textDocument/codeAction", code_action},
};

// Replies exactly once when it returns normally. A request function that throws has sent nothing
// yet, since the reply is written after it returns, so `run` can still answer with an error.
void handle_request(State& s, const Json& id, const std::string& method, const Json& params) {
  if (method == "initialize") {
    s.respond(id, initialize_result(s.version));
  } else if (method == "shutdown") {
    s.shutdown_requested = true;
    s.respond(id, nullptr);
  } else if (const auto it = std::find_if(std::begin(kRequests), std::end(kRequests),
                                          [&](const auto& r) { return r.first == method; });
             it != std::end(kRequests)) {
    s.respond(id, it->second(s, params));
  } else {
    s.respond_error(id, -32601, "method not found: " + method);
  }
}

// Keeps one entry per URI, at the place of its first change. The flag can only go from false to
// true: opening a document and then editing it leaves a single entry that also covers its
// importers.
void owe(State& s, const std::string& uri, bool importers) {
  for (auto& [owed_uri, owed_importers] : s.owed)
    if (owed_uri == uri) {
      owed_importers = owed_importers || importers;
      return;
    }
  s.owed.emplace_back(uri, importers);
}

// Publishes what is owed: before anything but another change of the documents is handled,
// and when no message waits.
void pay(State& s) {
  // The list is taken out and emptied before anything is published, so an entry whose publishing
  // throws is not tried again at the next call.
  std::vector<std::pair<std::string, bool>> owed = std::move(s.owed);
  s.owed.clear();
  for (const auto& [uri, importers] : owed) {
    publish(s, uri);
    if (importers) publish_importers(s, uri);
  }
}

// How long the server waits for the next change before it compiles what it owes.
constexpr int burst_gap_ms = 15;

// Runs ahead of requests, so an ordinary exception is logged and stops here; the request waiting
// behind it is still answered.
void settle(State& s) {
  try {
    pay(s);
  } catch (const ExitRequest&) {
    throw;
  } catch (const std::exception& e) {
    s.log(std::string("publish: ") + e.what());
  }
}

// Must name each notification that calls `owe`: `run` skips settling for these methods, which is
// what lets a burst of them add up to one publication.
bool changes_documents(const std::string& method) {
  return method == "textDocument/didOpen" || method == "textDocument/didChange" || method == "textDocument/didSave" ||
         method == "textDocument/didClose";
}

void handle_notification(State& s, const std::string& method, const Json& params) {
  if (method == "exit") {
    // The status is 0 only when a shutdown request came earlier. The exception passes through
    // `run` to its caller, so leaving this way does not look like end of input.
    std::fflush(s.out);
    throw ExitRequest{s.shutdown_requested ? 0 : 1};
  }
  if (method == "textDocument/didOpen") {
    const Json& td = params.at("textDocument");
    const std::string uri = td.at("uri").get<std::string>();
    store(s, uri, td.at("text").get<std::string>());
    // Opening owes nothing to importers by itself; a later change, save or close of the same
    // document raises the flag.
    owe(s, uri, false);
  } else if (method == "textDocument/didChange") {
    const Json& changes = params.at("contentChanges");
    if (!changes.is_array()) throw std::runtime_error("contentChanges is not a list");
    if (changes.empty()) return;
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    // With full-text changes each entry supersedes those before it, so the last one alone gives
    // the final text.
    store(s, uri, changes.back().at("text").get<std::string>());
    owe(s, uri, true);
  } else if (method == "textDocument/didSave") {
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    // A saved file that is not open has no diagnostics of its own to send, but open documents
    // importing it may be affected, so only those are published, and at once.
    if (s.docs.find(uri)) owe(s, uri, true);
    else publish_importers(s, uri);
  } else if (method == "textDocument/didClose") {
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    // Erased before the debt is recorded: when it is paid, `publish` no longer finds the document
    // and sends the empty list that clears its marks. The handler gets no text, in place of the
    // text that `store` passes.
    s.docs.erase(uri);
    if (s.handlers.document_text) s.handlers.document_text(uri_to_path(uri), std::nullopt);
    owe(s, uri, true);
  }
}

}  // namespace

// Returns when `read_body` gives nothing, which covers end of input and a header block without a
// usable length; an exit notification leaves by an `ExitRequest` exception instead. Without a
// version, "0.1" is reported.
void run(std::FILE* in, std::FILE* out, const std::optional<std::string>& version, const LspHandlers& handlers) {
  // Any non-empty value turns logging on, "0" included.
  const char* log_var = std::getenv("ZORV_LSP_LOG");
  State s{in, out, version.value_or("0.1"), handlers, {}, false, log_var && *log_var, {}};
  while (true) {
    // An editor sends a burst of keystrokes as one write per change, a few milliseconds
    // apart: waiting that long for the next message before compiling answers the burst once,
    // for its last text.
    if (!s.owed.empty() && !Rpc::input_waiting(in, burst_gap_ms)) settle(s);
    const std::optional<std::string> body = Rpc::read_body(in);
    if (!body) {
      // Changes received just before the input ended still get their diagnostics.
      settle(s);
      return;
    }
    // A lone surrogate escape or bytes that are not UTF-8 would make the whole message
    // unreadable: they are replaced, so the text an editor sent is served all the same.
    bool replaced = false;
    const std::string text = Rpc::well_formed(*body, replaced);
    if (replaced) s.log("replaced text that is not UTF-8 with U+FFFD");
    Json message;
    try {
      message = Json::parse(text);
    } catch (const Json::exception& e) {  // a syntax error, or a number out of range
      // Framed but not JSON: the frame is consumed, so the next message can still be read.
      s.log(std::string("parse error: ") + e.what());
      // The id is null because the message that would have held it could not be parsed.
      s.respond_error(nullptr, -32700, "parse error");
      continue;
    }
    if (!message.is_object()) continue;
    const auto m = message.find("method");
    const std::string method = m != message.end() && m->is_string() ? m->get<std::string>() : std::string();
    // A message without a method, such as a client's reply, is dropped unanswered.
    if (method.empty()) continue;
    const auto p = message.find("params");
    // Absent parameters become null, on which `at` throws inside the try blocks below, so the
    // message fails alone and the loop goes on.
    const Json params = p != message.end() ? *p : Json(nullptr);
    if (!changes_documents(method)) settle(s);
    const auto id = message.find("id");
    // The presence of `id` separates a request from a notification, whatever its value; a
    // notification that fails is logged and gets no answer.
    if (id != message.end()) {
      try {
        handle_request(s, *id, method, params);
      } catch (const ExitRequest&) {
        throw;
      } catch (const std::exception& e) {
        s.log(method + ": " + e.what());
        try {
          s.respond_error(*id, -32603, "internal error");
        } catch (...) {
        }
      }
    } else {
      try {
        handle_notification(s, method, params);
      } catch (const ExitRequest&) {
        throw;
      } catch (const std::exception& e) {
        s.log(method + ": " + e.what());
      }
    }
  }
}

// Puts the signature and then the type in code blocks, leaving out a type that repeats the
// signature word for word, with the trimmed documentation after a blank line. The final trim
// removes that blank line when documentation stands alone, and gives an empty string when there is
// nothing, which `hover` tests for.
std::string hover_markdown(const HoverInfo& info) {
  std::string out;
  auto fence = [&](const std::string& code) { out += "```zorv\n" + code + "\n```\n"; };
  if (info.signature) fence(*info.signature);
  if (info.type_text && !(info.signature && *info.signature == *info.type_text)) fence(*info.type_text);
  if (info.doc) {
    const std::string_view doc = Text::trim(*info.doc, Text::spaces_but_vt);
    if (!doc.empty()) out += "\n" + std::string(doc) + "\n";
  }
  return Text::trimmed(out, Text::spaces_but_vt);
}

// The numbers are the protocol's symbol kinds; a kind not in the table falls back to 13, Variable.
int symbol_kind(std::string_view kind) {
  static const std::pair<std::string_view, int> table[] = {
      {"function", 12}, {"constant", 14}, {"type", 10},   {"alias", 5},        {"record", 23},   {"implementation", 19},
      {"interface", 11}, {"effect", 24},  {"constructor", 22}, {"field", 8}, {"operation", 6}, {"method", 6}};
  for (const auto& [name, number] : table)
    if (name == kind) return number;
  return 13;
}

// An unknown type gets 0 and so appears as the first entry of the legend.
int sem_type_index(std::string_view type) {
  for (size_t k = 0; k < std::size(kTokenTypes); ++k)
    if (type == kTokenTypes[k]) return int(k);
  return 0;
}

// Kinds whose names can be used from other documents. It decides for references and rename alike,
// so both reach the same set of documents.
bool cross_file_kind(std::string_view kind) {
  return kind == "global" || kind == "effect" || kind == "class" || kind == "type" || kind == "constructor";
}

// The slash is let through as well, so that a path keeps its separators when it is encoded.
bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

std::string percent_encode(std::string_view s) {
  static const char* const digits = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // Works on unsigned bytes: a negative `char` shifted right would index before the digit table.
    // A character beyond ASCII becomes one escape per byte, so "é" gives %C3%A9.
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hexadecimal digits after the sign; anything else is copied as it stands,
    // so "100%" and "%zz" survive unchanged. "%41" gives 4 * 16 + 1 = 65, the letter A.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = Rpc::hex_digit(s[i + 1]), lo = Rpc::hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string path_to_uri(std::string_view path) { return "file://" + percent_encode(path); }

std::string uri_to_path(std::string_view uri) {
  if (uri.substr(0, 7) != "file://") return std::string(uri);
  std::string_view rest = uri.substr(7);
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos && slash > 0) rest = rest.substr(slash);
  return percent_decode(rest);
}

}  // namespace zorv::Server
