// Lexing, laying out and parsing a text for the analysis tests.
#pragma once

#include <string>
#include <vector>

#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "syntax_def/syntax_def.h"

namespace zorv::testing_analysis {

// Chains the stages the analysis tests share: the syntax definition is loaded once and kept for
// the process, a text is lexed under the fixed name t.zorv and laid out, and the parser's pair is
// cut down to its program.
inline const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_default().value();
  return *s;
}

inline std::vector<Token> laid_out(const std::string& text) {
  LexResult lexed = Lexer::lex_full(syntax(), "t.zorv", text);
  return Layout::apply(syntax(), *lexed.tokens, true, *lexed.comments);
}

inline SurfaceProgram parsed(const std::string& text) { return Parser::parse_program(laid_out(text)).first; }

}  // namespace zorv::testing_analysis
