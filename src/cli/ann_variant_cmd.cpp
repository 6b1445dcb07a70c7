// The driver's side of `ann-variant`: the parse check of probes and the command's road.
#include "cli/ann_variant_cmd.h"

#include <cstdio>

#include "loader/prelude_files.h"
#include "cli/run_road.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "metamorph/ann_variant.h"
#include "parser/grammar.h"
#include "pipeline/pipeline.h"

namespace zorv::Cli {

// The depth counts all three bracket kinds together. "(x = 1)" is refused, while "x = 1" at depth
// 0 and the inner "=" of "(f {a = 1})" at depth 2 pass this test.
bool validate(const Syntax_def& syntax, std::string_view text) {
  LexResult lexed = Lexer::lex(syntax, "<ann-variant>", text);
  if (!lexed.diagnostics.empty()) return false;
  int depth = 0;
  for (const Token& t : *lexed.tokens) {
    if (const auto* d = std::get_if<TokenKind::Delim>(&t.kind.v)) {
      std::string_view s = d->text.view();
      if (s == "(" || s == "[" || s == "{") ++depth;
      if (s == ")" || s == "]" || s == "}") --depth;
    } else if (const auto* op = std::get_if<TokenKind::Op>(&t.kind.v)) {
      if (depth == 1 && op->text.view() == "=") return false;
    }
  }
  // Layout runs on the raw tokens first, as the parser reads its output; a diagnostic from the
  // parser refuses the probe.
  auto parsed = Parser::parse_decls(Layout::apply(syntax, *lexed.tokens));
  return parsed.second.empty();
}

int ann_variant_target(const errors::Catalog& catalog, const std::string& target) {
  Typed_program typed = typecheck_target(false, true, catalog, target, true, /*keep_for_queries=*/true);
  // Read after the typecheck above, and preferred to the typed program when there is one.
  const std::optional<CoreTerm>& recorded = Pipeline::ann_source_term_of_last();
  CoreTerm term = recorded ? *recorded : typed.program;
  std::string text = read_source_or_exit(target);
  std::shared_ptr<const Syntax_def> syntax = load_syntax();
  auto [out, count] = Ann_variant::variant(target, text, [&](std::string_view probe) { return validate(*syntax, probe); },
                                           term);
  // Decided before anything is written, so status 3 leaves standard output empty.
  if (count == 0) return 3;
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace zorv::Cli
