// The parser tests' shared fixture: lexing and layout with the built-in syntax definition,
// and printers of diagnostics.
#include "parse_fixture.h"

#include <memory>
#include <stdexcept>

#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "syntax_def/syntax_toml_embedded.h"

namespace zorv::parse_test {

// Turns source text into tokens, parser states and one-line diagnostic strings that tests can
// compare directly. The syntax definition is loaded on the first call and shared by later ones in
// the same process. Text goes through the lexer, then the layout pass unless raw_state() is used,
// and into a parser state. After a rule has run, diags() prints what that state collected, one
// diag_line() per diagnostic.
const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = [] {
    auto r = Syntax_def::load_from_string(Syntax_toml_embedded::text);
    // A throw here leaves the static uninitialised, so the next call tries the load again.
    if (!r.ok()) throw std::runtime_error(r.error());
    return r.value();
  }();
  return *s;
}

std::vector<Token> tokens(std::string_view text) {
  LexResult r = Lexer::lex_full(syntax(), "t.zorv", text, false, false);
  return Layout::apply(syntax(), *r.tokens);
}

ParserState state(std::string_view text, ParseOptions options, bool margin_rule) {
  return Parser::make_state(tokens(text), options, margin_rule);
}

ParserState raw_state(std::string_view text) {
  LexResult r = Lexer::lex_full(syntax(), "t.zorv", text, false, false);
  return Parser::make_state(*r.tokens);
}

std::string at(const Span& s) {
  return "@" + std::to_string(s.start.line) + ":" + std::to_string(s.start.col) + "-" +
         std::to_string(s.stop.line) + ":" + std::to_string(s.stop.col);
}

std::string diag_line(const Diagnostic& d) {
  std::string out = d.code + " " + d.key + " " + at(d.primary.span);
  for (const auto& [name, value] : d.slots) out += " " + name + "=" + value;
  // A secondary label prints its chrome key if it has one, otherwise its text, with its span
  // directly after.
  for (const auto& l : d.secondary) out += " +" + l.chrome_key.value_or(l.text) + at(l.span);
  if (d.at_eof) out += " [eof]";
  return out;
}

std::vector<Diagnostic> diag_list(const ParserState& st) { return st.diags.to_vector_reversed(); }

std::string diags(const ParserState& st) {
  std::string out;
  for (const Diagnostic& d : diag_list(st)) {
    if (!out.empty()) out += "\n";
    out += diag_line(d);
  }
  return out;
}

}  // namespace zorv::parse_test
