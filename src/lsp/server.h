// The language server proper: one editor, JSON-RPC over two streams, one message at a time.
// It knows only JSON, open documents and positions; all language work is asked of the
// callbacks in `LspHandlers`, which the driver builds (src/cli/lsp_road.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv {

// One diagnostic to publish: its code, protocol severity (1 error, 2 warning, 3
// information), rendered message, byte offsets of its primary span in the document, and the
// address of its manual page when there is one.
struct LspDiagnostic {
  std::string code;
  int severity = 1;
  std::string message;
  int64_t start = 0, stop = 0;
  std::optional<std::string> href;
};

// What hover shows; never all three absent (the callback answers nothing instead).
struct HoverInfo {
  std::optional<std::string> signature, type_text, doc;
};

// A definition's file (absent: the requesting document) and 0-based line.
struct DefinitionSite {
  std::optional<std::string> file;
  int64_t line = 0;
};

// Whole-text UTF-16 offsets, stop exclusive.
struct Occurrence {
  int64_t start = 0, stop = 0;
  bool is_declaration = false;
};

struct BindingInfo {
  std::string name, kind;
  std::vector<Occurrence> occurrences;
};

// Byte offsets of the whole definition and of its name.
struct DocumentSymbol {
  std::string name;
  std::optional<std::string> detail;
  std::string kind;
  int64_t start = 0, stop = 0, selection_start = 0, selection_stop = 0;
  std::vector<DocumentSymbol> children;
};

// A byte offset, a byte length (never over a line feed) and a legend name.
struct SemanticToken {
  int64_t start = 0, length = 0;
  std::string type;
};

// kind: 3 function, 4 constructor, 6 variable.
struct CompletionCandidate {
  std::string label;
  int kind = 3;
  std::optional<std::string> detail, documentation;
};

// parameters: byte ranges inside the label.
struct SignatureInfo {
  std::string label;
  std::optional<std::string> documentation;
  std::vector<std::pair<int64_t, int64_t>> parameters;
  int64_t active_parameter = 0;
};

// The language work the server asks for. Offsets are whole-text UTF-16 offsets; paths come
// from the document URIs. Any callback may throw: the server contains it.
struct LspHandlers {
  std::function<std::vector<LspDiagnostic>(const std::string& path, const std::string& text)> diagnostics;
  std::function<std::optional<HoverInfo>(const std::string& path, const std::string& text, int64_t offset)> hover;
  std::function<std::vector<DefinitionSite>(const std::string& path, const std::string& text, int64_t offset)>
      definition;
  // The formatted text; the text itself when nothing is to change.
  std::function<std::string(const std::string& path, const std::string& text)> format;
  std::function<std::optional<BindingInfo>(const std::string& path, const std::string& text, int64_t offset)>
      binding_at;
  std::function<std::vector<Occurrence>(const std::string& text, const std::string& name, const std::string& kind)>
      occurrences_of;
  std::function<std::vector<DocumentSymbol>(const std::string& text)> document_symbols;
  std::function<std::vector<SemanticToken>(const std::string& text)> semantic_tokens;
  std::function<std::vector<CompletionCandidate>(const std::string& path, const std::string& text, int64_t offset)>
      completion;
  std::function<std::optional<SignatureInfo>(const std::string& path, const std::string& text, int64_t offset)>
      signature_help;
  std::function<std::optional<std::string>(const std::string& code)> explain;
  // Told of each open document's text as it is stored, and of its closing (no text), so that
  // a module being edited is compiled as the editor holds it.
  std::function<void(const std::string& path, const std::optional<std::string>& text)> document_text;
  // The files of the modules a document imports: when one of them changes, the document is
  // published again.
  std::function<std::vector<std::string>(const std::string& path, const std::string& text)> imported_files;
};

// The semantic token types, in legend order.
inline constexpr const char* kTokenTypes[] = {"keyword", "function", "variable", "type",   "typeParameter",
                                              "enumMember", "operator", "string", "number", "comment"};

namespace Server {

// Serves until the input ends or a frame is unusable (then returns); a frame whose body is
// not JSON is answered -32700 and the loop goes on. The `exit` notification flushes the
// output and throws ExitRequest: 0 after `shutdown`, else 1. Logging to stderr happens only
// when ZORV_LSP_LOG was non-empty at start.
void run(std::FILE* in, std::FILE* out, const std::optional<std::string>& version, const LspHandlers& handlers);

// Markdown of a hover: fenced signature, fenced inferred type unless it repeats the
// signature, then the doc; trimmed.
std::string hover_markdown(const HoverInfo& info);
// The protocol's number for an outline kind ("function" 12, ... any other 13).
int symbol_kind(std::string_view kind);
int sem_type_index(std::string_view type);
// Whether references and rename look for the name in the other open documents.
bool cross_file_kind(std::string_view kind);

bool is_unreserved(unsigned char c);
std::string percent_encode(std::string_view s);
std::string percent_decode(std::string_view s);
std::string path_to_uri(std::string_view path);
std::string uri_to_path(std::string_view uri);

}  // namespace Server
}  // namespace zorv
