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

struct LspHandlers {
  // (path, whole document text) -> the document's diagnostics.
  std::function<std::vector<LspDiagnostic>(const std::string&, const std::string&)> diagnostics;
};

namespace Server {

// Serves until the input ends or a frame is unusable (then returns). The `exit`
// notification flushes the output and throws ExitRequest: 0 after `shutdown`, else 1.
// Logging to stderr happens only when ZORV_LSP_LOG was non-empty at start.
void run(std::FILE* in, std::FILE* out, const std::optional<std::string>& version, const LspHandlers& handlers);

bool is_unreserved(unsigned char c);
std::string percent_encode(std::string_view s);
std::string percent_decode(std::string_view s);
std::string path_to_uri(std::string_view path);
std::string uri_to_path(std::string_view uri);

}  // namespace Server
}  // namespace zorv
