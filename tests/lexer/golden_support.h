// Shared by the layout, bracket-check and segment tests: a readable printer of token streams,
// diagnostics and segments, and the golden-file runner (ZORV_REGEN=1 rewrites the
// expected files instead of comparing; review the diff).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/diagnostic.h"
#include "lexer/segments.h"
#include "lexer/token.h"
#include "syntax_def/syntax_def.h"

namespace zorv::golden {

// The built-in syntax definition, loaded once for the test program.
std::shared_ptr<const Syntax_def> default_syntax_ptr();

// One token per word: names, keywords, symbols, operators, delimiters and numbers as written;
// strings quoted; spec words as "spec:<section>" and "ctx:<word>"; a virtual delimiter as
// "v{" / "v;" / "v}" followed by "@line:col" of its span; Newline as "↵" and a line break;
// Eof as "<eof>". `source` tells written delimiters from virtual ones.
std::string print_stream(std::string_view source, const std::vector<Token>& tokens);
// One line per diagnostic: code, key, "@line:col-col" (or "-line:col"), then name=value slots.
std::string print_diagnostics(const std::vector<Diagnostic>& diagnostics);
// One line per segment: "first..last:" then its tokens on one line.
std::string print_segments(std::string_view source, const std::vector<Token>& tokens,
                           const std::vector<Segment>& segments);

// The lexer's tokens (with Eof) and comment spans of a text, lexed under "t.zorv".
struct Lexed {
  std::vector<Token> tokens;
  std::vector<Span> comments;
};
Lexed lex(std::string_view text);

// The *.zorv files of tests/lexer/golden/<folder>, by base name, sorted.
std::vector<std::string> cases(const std::string& folder);
std::string read_case(const std::string& folder, const std::string& name);
// Compares `actual` with <name>.out (or writes it under ZORV_REGEN=1).
void expect_golden(const std::string& folder, const std::string& name, const std::string& actual);

}  // namespace zorv::golden
