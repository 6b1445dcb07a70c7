// In-process parsing of harness texts.
#include "metamorph/compile.h"

#include <algorithm>

#include "desugar/fixity.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "spec_block/spec_block.h"

namespace zorv::Metamorph {

namespace {
bool any_error(const std::vector<Diagnostic>& diags) {
  return std::any_of(diags.begin(), diags.end(), [](const Diagnostic& d) { return d.severity == Severity::Error; });
}
}  // namespace

std::string blanched(std::string_view text) { return Spec_block::extract(text)->code; }

Result<Surface::SurfaceProgram, std::vector<Diagnostic>> parse_resolved(const CompileEnv& env, std::string_view file,
                                                                        std::string_view text) {
  std::string blank = blanched(text);
  LexResult lexed = Lexer::lex(*env.syntax, file, blank);
  if (any_error(lexed.diagnostics)) return Err(std::move(lexed.diagnostics));
  auto parsed = Parser::parse_program(Layout::apply(*env.syntax, *lexed.tokens), ParseOptions{}, false);
  if (any_error(parsed.second)) return Err(std::move(parsed.second));
  return Fixity::resolve_program({}, *env.fixity, parsed.first);
}

}  // namespace zorv::Metamorph
