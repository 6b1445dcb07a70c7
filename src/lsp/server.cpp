#include "lsp/server.h"

#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>

#include "lsp/lsp_position.h"
#include "lsp/rpc.h"
#include "support/failure.h"
#include "support/ordered_map.h"

namespace zorv::Server {

namespace {

using Json = nlohmann::ordered_json;

struct OpenDocument {
  PositionTable table;
};

struct State {
  std::FILE* in;
  std::FILE* out;
  std::string version;
  const LspHandlers& handlers;
  OrderedMap<std::string, OpenDocument> docs;  // by URI, in opening order
  bool shutdown_requested = false;
  bool logging = false;

  void log(const std::string& message) const {
    if (!logging) return;
    std::fprintf(stderr, "[zorv-lsp] %s\n", message.c_str());
    std::fflush(stderr);
  }

  // Compact JSON; bytes that are not UTF-8 are replaced rather than refused.
  void write(const Json& message) const {
    Rpc::write_body(out, message.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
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
  void notify(const std::string& method, Json params) const {
    Json m;
    m["jsonrpc"] = "2.0";
    m["method"] = method;
    m["params"] = std::move(params);
    write(m);
  }
};

Json position(int64_t line, int64_t character) { return Json{{"line", line}, {"character", character}}; }

Json byte_range(const PositionTable& t, int64_t b1, int64_t b2) {
  const auto [l1, c1] = Lsp_position::lsp_of_byte(t, b1);
  const auto [l2, c2] = Lsp_position::lsp_of_byte(t, b2);
  return Json{{"start", position(l1, c1)}, {"end", position(l2, c2)}};
}

Json initialize_result(const std::string& version) {
  Json caps;
  caps["textDocumentSync"] = Json{{"openClose", true}, {"change", 1}};
  caps["hoverProvider"] = true;
  caps["definitionProvider"] = true;
  caps["documentFormattingProvider"] = true;
  caps["referencesProvider"] = true;
  caps["renameProvider"] = Json{{"prepareProvider", true}};
  caps["documentSymbolProvider"] = true;
  Json legend;
  legend["tokenTypes"] = Json::array({"keyword", "function", "variable", "type", "typeParameter", "enumMember",
                                      "operator", "string", "number", "comment"});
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
  s.docs.set(uri, OpenDocument{Lsp_position::make(std::move(text))});
}

void handle_request(State& s, const Json& id, const std::string& method, const Json&) {
  if (method == "initialize") {
    s.respond(id, initialize_result(s.version));
  } else if (method == "shutdown") {
    s.shutdown_requested = true;
    s.respond(id, nullptr);
  } else {
    s.respond_error(id, -32601, "method not found: " + method);
  }
}

void handle_notification(State& s, const std::string& method, const Json& params) {
  if (method == "exit") {
    std::fflush(s.out);
    throw ExitRequest{s.shutdown_requested ? 0 : 1};
  }
  if (method == "textDocument/didOpen") {
    const Json& td = params.at("textDocument");
    const std::string uri = td.at("uri").get<std::string>();
    store(s, uri, td.at("text").get<std::string>());
    publish(s, uri);
  } else if (method == "textDocument/didChange") {
    const Json& changes = params.at("contentChanges");
    if (!changes.is_array()) throw std::runtime_error("contentChanges is not a list");
    if (changes.empty()) return;
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    store(s, uri, changes.back().at("text").get<std::string>());
    publish(s, uri);
  } else if (method == "textDocument/didClose") {
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    s.docs.erase(uri);
    publish(s, uri);
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void run(std::FILE* in, std::FILE* out, const std::optional<std::string>& version, const LspHandlers& handlers) {
  const char* log_var = std::getenv("ZORV_LSP_LOG");
  State s{in, out, version.value_or("0.1"), handlers, {}, false, log_var && *log_var};
  while (true) {
    const std::optional<std::string> body = Rpc::read_body(in);
    if (!body) return;
    Json message = Json::parse(*body, nullptr, false);
    if (message.is_discarded()) return;
    if (!message.is_object()) continue;
    const auto m = message.find("method");
    const std::string method = m != message.end() && m->is_string() ? m->get<std::string>() : std::string();
    if (method.empty()) continue;
    const auto p = message.find("params");
    const Json params = p != message.end() ? *p : Json(nullptr);
    const auto id = message.find("id");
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

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

std::string percent_encode(std::string_view s) {
  static const char* const digits = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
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
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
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
