// The front end for the desugaring tests.
#include "desugar_fixture.h"

#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "syntax_def/syntax_def.h"
#include "test_support/test_support.h"

namespace zorv::desugar_test {

Parsed parse(const std::string& text, const std::string& file) {
  // Loaded by the first call and kept for the rest of the run, so later calls reuse one syntax
  // definition.
  static const auto syntax = Syntax_def::load_default().value();
  LexResult lexed = Lexer::lex_full(*syntax, file, text, false, false);
  auto [program, diags] = Parser::parse_program(Layout::apply(*syntax, *lexed.tokens));
  Parsed out{std::move(program), lexed.diagnostics};
  for (Diagnostic& d : diags) out.diagnostics.push_back(std::move(d));
  return out;
}

SurfaceProgram program(const std::string& text, const std::string& file) {
  Parsed p = parse(text, file);
  // A non-fatal check: on a diagnostic the test is marked failed, yet the caller still receives
  // whatever program the parser produced.
  EXPECT_EQ(keys(p.diagnostics), "") << text;
  return std::move(p.program);
}

std::vector<SurfaceDecl> prelude_decls() {
  const std::string path = testing_support::source_path("tests/desugar/prelude.zorv");
  // The path doubles as the file name, which keeps these declarations apart from test text lexed
  // as "t.zorv".
  return program(testing_support::read_text(path), path).decls;
}

// Each entry ends in a newline, the last included, as in "E0011 no_rhs 1:6\n"; an empty list gives
// "", which program() relies on.
std::string keys(const std::vector<Diagnostic>& ds) {
  std::string out;
  for (const Diagnostic& d : ds)
    out += d.code + " " + d.key + " " + std::to_string(d.primary.span.start.line) + ":" +
           std::to_string(d.primary.span.start.col) + "\n";
  return out;
}

std::string body_of(const SurfaceProgram& p, const std::string& name) {
  // Looks at top-level equations only; one wrapped in another declaration is passed over.
  for (const SurfaceDecl& d : p.decls)
    if (const auto* eq = std::get_if<Surface::DEquation>(&d->desc); eq && eq->name.text == name)
      return Surface_dump::dump(eq->body, Surface_dump::Options{false, 1000});
  return "<no equation " + name + ">";
}

}  // namespace zorv::desugar_test
