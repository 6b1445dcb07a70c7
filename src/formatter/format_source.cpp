// The formatter's front end: lexing with comments, layout, parsing and comment trivia.
#include "formatter/format_source.h"

#include <algorithm>

#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"

namespace zorv::Format_source {

namespace {

// Runs a text through lexer, layout and parser, and ties the result to the formatting round trip.
// read does the work for both other entry points: format_text uses it for the first read, and
// reparser wraps it so that each re-read goes through the same syntax, file name and dialect.
bool any_error(const std::vector<Diagnostic>& ds) {
  return std::any_of(ds.begin(), ds.end(), [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

}  // namespace

Read read(const Syntax_def& syntax, std::string_view file, std::string_view text, bool dialect) {
  LexResult lexed = Lexer::lex_full(syntax, file, text, dialect, false);
  // Extents come from the tokens as lexed, before Layout::apply, so they describe what the text
  // itself holds.
  std::vector<TokenExtent> extents = Trivia::extents_of(*lexed.tokens);
  auto [program, diags] = Parser::parse_program(Layout::apply(syntax, *lexed.tokens),
                                                dialect ? Parser::idris_options() : Parser::default_options());
  Read r;
  r.comments = *lexed.comments;
  r.parsed.trivia = Trivia::attach(text, extents, r.comments);
  r.parsed.program = std::move(program);
  // Must be worked out before the next line moves the lexer's diagnostics away.
  r.clean = !any_error(lexed.diagnostics) && !any_error(diags);
  r.diagnostics = std::move(lexed.diagnostics);
  r.diagnostics.insert(r.diagnostics.end(), diags.begin(), diags.end());
  return r;
}

Pretty::Reparse reparser(const Syntax_def& syntax, std::string file, bool dialect) {
  // The syntax is captured by reference and must outlive the callback, while the file name is
  // owned by it.
  return [&syntax, file = std::move(file), dialect](std::string_view text) -> std::optional<Pretty::Reparsed> {
    Read r = read(syntax, file, text, dialect);
    if (!r.clean) return std::nullopt;
    return std::move(r.parsed);
  };
}

std::string format_text(const Syntax_def& syntax, std::string_view file, std::string_view text, bool dialect) {
  Read r = read(syntax, file, text, dialect);
  if (!r.clean || !r.parsed.program.specs.empty()) return std::string(text);
  return Pretty::format_program_with_comments(text, reparser(syntax, std::string(file), dialect), r.parsed.program,
                                              r.parsed.trivia);
}

}  // namespace zorv::Format_source
