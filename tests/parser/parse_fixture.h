// Shared by the parser tests: source text lexed and laid out with the built-in syntax
// definition, a parser state over it, and compact views of trees and diagnostics.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "parser/grammar.h"
#include "syntax_def/syntax_def.h"
#include "surface/surface_dump.h"

namespace zorv::parse_test {

// The built-in syntax definition.
const Syntax_def& syntax();

// The lexer's tokens of a text (lexed under "t.zorv"), after the layout pass.
std::vector<Token> tokens(std::string_view text);

ParserState state(std::string_view text, ParseOptions options = {}, bool margin_rule = true);
// The lexer's tokens alone, without the layout pass (no virtual braces).
ParserState raw_state(std::string_view text);

// One diagnostic per line, oldest first: "E0020 key @l:c-l:c name=value ..." with " [eof]"
// when it carries the end-of-input mark.
std::string diags(const ParserState& st);
std::string diag_line(const Diagnostic& d);
// The diagnostics oldest first.
std::vector<Diagnostic> diag_list(const ParserState& st);

// "@l:c-l:c" of a span.
std::string at(const Span& s);

template <typename T>
std::string dump(const T& node, bool spans = false) {
  Surface_dump::Options o;
  o.spans = spans;
  o.width = 1000;  // one line
  return Surface_dump::dump(node, o);
}

// The expression rule, the one most tables run.
inline SurfaceExpr expr(ParserState& st) { return Parser::parse_expr(st); }

// One row of a table of cases: the source, the tree read from it, the diagnostics.
struct Case {
  const char* src;
  const char* tree;
  const char* diags;
};

// What a rule read from a text: its tree, the diagnostics, and where it stopped.
struct Parsed {
  std::string tree;
  std::string diags;
  bool at_end = false;  // only Newlines are left before the Eof
};

template <typename Rule>
Parsed run(std::string_view text, Rule rule, ParseOptions options = {}, bool spans = false) {
  ParserState st = state(text, options);
  auto node = rule(st);
  Parsed p;
  p.tree = dump(node, spans);
  p.diags = diags(st);
  Parser::skip_newlines(st);
  p.at_end = Parser::is_eof(Parser::peek(st));
  return p;
}

}  // namespace zorv::parse_test
