// `:load`: a source file's declarations join the session as if typed one after the other,
// and its final bare expression, when it ends with one, is evaluated.
#include <cstdio>

#include "common/io.h"
#include "errors/render.h"
#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "repair/parse_repair.h"
#include "repl/repl.h"
#include "spec_block/spec_block.h"

namespace zorv::Repl {

void load_file(Session& session, const std::string& path) {
  Result<std::string, std::string> read = Io::read_file(path);
  if (!read.ok()) {
    std::fprintf(stderr, "error: %s\n", read.error().c_str());
    return;
  }
  const std::string& text = read.value();
  errors::Render::register_source(path, text);
  // Spec blocks are blanked out: their own mistakes do not stop the code from loading, and
  // offsets in the code still match the file.
  Spec_block::set_syntax(session.prelude.syntax);
  const std::string code = Spec_block::extract(text)->code;

  const Syntax_def& syntax = *session.prelude.syntax;
  LexResult lexed = Lexer::lex(syntax, path, code);
  if (!lexed.diagnostics.empty()) return render_diags(session, lexed.diagnostics);
  std::vector<Diagnostic> brackets = Bracket_check::check(*lexed.tokens);
  if (!brackets.empty()) return render_diags(session, brackets);
  std::vector<Token> laid = Layout::apply(syntax, *lexed.tokens, true);
  auto [program, parse_errors] = Parser::parse_program(laid, ParseOptions{}, true, true);
  if (!parse_errors.empty())
    return render_diags(session, Repair::refine(syntax, ParseOptions{}, text, laid, parse_errors));
  if (!check_imports(session, program.decls)) return;

  const int64_t split = program.entry->span.start.offset;
  const bool has_tail = split >= 0 && split < int64_t(code.size());
  const std::string declarations = has_tail ? code.substr(0, size_t(split)) : code;
  session.session_source += declarations + "\n";
  session.loaded_text += text + "\n";
  std::printf("Loaded %s\n", path.c_str());
  if (!has_tail) return;
  const std::string tail = code.substr(size_t(split));
  eval_compiled(session, tail, run_program(session, session.session_source + tail + "\n"));
}

}  // namespace zorv::Repl
