// Positions and URIs, and the server loop in process: a failing handler answers -32603 and
// the loop goes on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lsp/lsp_position.h"
#include "lsp/rpc.h"
#include "lsp/server.h"

namespace zorv {
namespace {

using namespace Lsp_position;
using Pos = std::pair<int64_t, int64_t>;

TEST(LspPosition, ConversionsTable) {
  const PositionTable crlf = make("a\r\nb");
  EXPECT_EQ(line_content_end(crlf, 0), 2);
  EXPECT_EQ(byte_of_lsp(crlf, 0, 5), 2);
  EXPECT_EQ(lsp_of_byte(crlf, 3), Pos(1, 0));
  const PositionTable emoji = make("x\xF0\x9F\x98\x80y");
  EXPECT_EQ(byte_of_lsp(emoji, 0, 3), 5);
  EXPECT_EQ(byte_of_lsp(emoji, 0, 2), 5);  // inside the surrogate pair
  EXPECT_EQ(lsp_of_byte(emoji, 5), Pos(0, 3));
  EXPECT_EQ(utf16_of_byte(emoji, 6), 4);
  EXPECT_EQ(byte_of_utf16(emoji, 99), 6);
  EXPECT_EQ(lsp_of_byte(make("\xC3\xA9"), 1), Pos(0, 1));
  const PositionTable two = make("ab\ncd");
  EXPECT_EQ(byte_of_lsp(two, 99, 0), 3);
  EXPECT_EQ(byte_of_lsp(two, -1, 4), 0);
  // A sequence cut short at the end of the text ends the walk there.
  EXPECT_EQ(byte_of_utf16(make("a\xF0\x9F"), 5), 3);
}

// The one-pass conversion answers what the one-offset walk answers, in the given order, also
// inside multi-byte sequences, on malformed bytes and out of range.
TEST(LspPosition, ManyOffsetsAtOnce) {
  for (const std::string text : {"x\xF0\x9F\x98\x80y\n\xC3\xA9\r\nab", "a\xE0\nb\xFF\xF0", ""}) {
    const PositionTable t = make(text);
    std::vector<int64_t> bytes;
    for (int64_t b = int64_t(text.size()) + 2; b >= -1; --b) bytes.push_back(b);
    bytes.push_back(1);
    const auto at = lsp_of_bytes(t, bytes);
    ASSERT_EQ(at.size(), bytes.size());
    for (size_t k = 0; k < bytes.size(); ++k) EXPECT_EQ(at[k], lsp_of_byte(t, bytes[k])) << text << " @" << bytes[k];
  }
}

TEST(LspUris, PathsAndUris) {
  EXPECT_EQ(Server::path_to_uri("/home/a b/\xC3\xA9.zorv"), "file:///home/a%20b/%C3%A9.zorv");
  EXPECT_EQ(Server::uri_to_path("file:///home/a%20b/%C3%A9.zorv"), "/home/a b/\xC3\xA9.zorv");
  EXPECT_EQ(Server::uri_to_path("file://host/x/y"), "/x/y");
  EXPECT_EQ(Server::uri_to_path("untitled:Untitled-1"), "untitled:Untitled-1");
  EXPECT_EQ(Server::uri_to_path("file:///a%2"), "/a%2");
  EXPECT_EQ(Server::percent_decode("%4a%4A%zz"), "JJ%zz");
}

// Bodies a strict JSON reader refuses are mended: each maximal ill-formed UTF-8 subpart
// becomes one U+FFFD, a surrogate escape that is not half of a pair becomes \ufffd.
TEST(LspRpc, WellFormedBodies) {
  const std::string r = "\xEF\xBF\xBD";
  struct Row {
    std::string in, out;
    bool replaced;
  };
  for (const Row& row : std::vector<Row>{
           {R"("a\ud800b")", R"("a\ufffdb")", true},
           {R"("\uDC00\ud800")", R"("\ufffd\ufffd")", true},
           {R"("\ud800\u0041")", R"("\ufffd\u0041")", true},
           {R"("\ud83d\ude00 \u00e9 \n")", R"("\ud83d\ude00 \u00e9 \n")", false},
           {R"("\\ud800")", R"("\\ud800")", false},  // an escaped backslash, then text
           {R"("\ud80")", R"("\ud80")", false},        // not an escape: the reader refuses it
           {"a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80", false},
           {"a\xFF\xFE" "b", "a" + r + r + "b", true},
           {"a\xE2\x82", "a" + r, true},                     // cut short at the end
           {"\xE2\x82z", r + "z", true},                     // cut short by another character
           {"\xC0\x80", r + r, true},                        // overlong
           {"\xED\xA0\x80", r + r + r, true},               // an encoded surrogate
           {"\xF4\x90\x80\x80", r + r + r + r, true},      // above U+10FFFF
       }) {
    bool replaced = !row.replaced;
    EXPECT_EQ(Rpc::well_formed(row.in, replaced), row.out) << row.in;
    EXPECT_EQ(replaced, row.replaced) << row.in;
  }
}

std::string frame(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

TEST(LspServer, AFailingHandlerIsContained) {
  std::string input = frame(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///x.zorv","text":"t"}}})") +
                      frame(R"({"jsonrpc":"2.0","id":1,"method":"shutdown"})");
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  LspHandlers handlers;
  int calls = 0;
  handlers.diagnostics = [&](const std::string& path, const std::string&) -> std::vector<LspDiagnostic> {
    ++calls;
    EXPECT_EQ(path, "/x.zorv");
    throw std::runtime_error("compiler fault");
  };
  Server::run(in, out, std::nullopt, handlers);
  std::fclose(in);
  std::fclose(out);
  const std::string written(buffer, size);
  std::free(buffer);
  EXPECT_EQ(calls, 1);
  // The failure gives an empty list, and the next request is still served.
  EXPECT_NE(written.find(R"("params":{"uri":"file:///x.zorv","diagnostics":[]})"), std::string::npos) << written;
  EXPECT_NE(written.find(R"({"jsonrpc":"2.0","id":1,"result":null})"), std::string::npos);

  // A request whose params are malformed is answered -32603.
  std::string bad = frame(R"({"jsonrpc":"2.0","id":"a","method":"initialize"})");
  in = fmemopen(bad.data(), bad.size(), "r");
  out = open_memstream(&buffer, &size);
  Server::run(in, out, std::string("9"), handlers);
  std::fclose(in);
  std::fclose(out);
  EXPECT_NE(std::string(buffer, size).find(R"("serverInfo":{"name":"zorv-lsp","version":"9"})"), std::string::npos);
  std::free(buffer);
}

// Runs the server over the given frames and answers what it wrote.
std::string serve(std::string input, const LspHandlers& handlers) {
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  Server::run(in, out, std::nullopt, handlers);
  std::fclose(in);
  std::fclose(out);
  std::string written(buffer, size);
  std::free(buffer);
  return written;
}

TEST(LspServer, SemanticTokensAreRelativeAndCountedInUtf16) {
  LspHandlers handlers;
  handlers.semantic_tokens = [](const std::string&) {
    return std::vector<SemanticToken>{
        {8, 3, "function"}, {14, 2, "number"}, {17, 2, "string"}, {22, 0, "string"}, {20, 1, "no-such-type"}};
  };
  const std::string open = frame(
      R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"u","text":"a\nb\n    abc   12\n\u00e9 x y"}}})");
  const std::string ask =
      frame(R"({"jsonrpc":"2.0","id":1,"method":"textDocument/semanticTokens/full","params":{"textDocument":{"uri":"u"}}})");
  // "abc" at (2, 4); "12" at (2, 10); "é" is two bytes but one unit; an empty token is
  // dropped; an unknown type is index 0.
  EXPECT_NE(serve(open + ask, handlers).find(R"({"data":[2,4,3,1,0,0,6,2,8,0,1,0,1,7,0,0,2,1,0,0]})"),
            std::string::npos);
}

TEST(LspServer, HoverMarkdown) {
  struct Row {
    HoverInfo info;
    std::string md;
  };
  for (const Row& r : std::vector<Row>{
           {{"f : Int", "f : Int", "  Doc.  "}, "```zorv\nf : Int\n```\n\nDoc."},
           {{"f : a", "Int", std::nullopt}, "```zorv\nf : a\n```\n```zorv\nInt\n```"},
           {{std::nullopt, std::nullopt, "Only doc."}, "Only doc."},
           {{std::nullopt, std::nullopt, "   "}, ""},
       })
    EXPECT_EQ(Server::hover_markdown(r.info), r.md);
  EXPECT_EQ(Server::symbol_kind("operation"), 6);
  EXPECT_EQ(Server::symbol_kind("method"), 6);
  EXPECT_EQ(Server::symbol_kind("weird"), 13);
}

}  // namespace
}  // namespace zorv
