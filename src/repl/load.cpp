// `:load`: a source file's declarations join the session as if typed one after the other,
// once they compile with it, and its final bare expression, when it ends with one, is
// evaluated.
#include <algorithm>
#include <cstdio>

#include "common/io.h"
#include "errors/render.h"
#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "pipeline/pipeline.h"
#include "repair/parse_repair.h"
#include "repl/repl.h"
#include "spec_block/spec_block.h"

namespace zorv::Repl {

namespace repl_load_detail {

// A place in the session text followed by the file's declarations, moved to the file: the
// part after `base` is the file from its first byte.
Span in_file(const Span& span, const std::string& base, int32_t base_lines, Sym path) {
  if (span.file != Sym(file_name) || span.start.offset < int32_t(base.size())) return span;
  Span out = span;
  out.file = path;
  for (Position* p : {&out.start, &out.stop}) {
    p->offset -= int32_t(base.size());
    p->line -= base_lines;
  }
  return out;
}

Diagnostic in_file(const Diagnostic& d, const std::string& base, Sym path) {
  const int32_t base_lines = int32_t(std::count(base.begin(), base.end(), '\n'));
  Diagnostic out = d;
  out.primary.span = in_file(d.primary.span, base, base_lines, path);
  for (DiagnosticLabel& l : out.secondary) l.span = in_file(l.span, base, base_lines, path);
  for (DiagnosticNote& n : out.notes)
    if (n.span) n.span = in_file(*n.span, base, base_lines, path);
  for (Suggestion& s : out.suggestions) s.span = in_file(s.span, base, base_lines, path);
  return out;
}

// The file's declarations compiled with the session's: true when they are sound. Their
// diagnostics are shown at the file's own lines; the warnings count as shown for the
// session's later compilations, which place them in the session text.
bool declarations_compile(Session& session, const std::string& path, const std::string& declarations) {
  const std::string& base = session.session_source;
  const std::string unit = base + declarations + "\n";
  errors::Render::register_source(std::string(file_name), unit);
  Pipeline::Compile_settings settings;
  settings.optimize = false;
  Pipeline::CompileResult result = Pipeline::compile_program(repl_env(session), std::string(file_name), unit, settings);
  const std::vector<Diagnostic> warnings = Pipeline::take_warnings();
  std::vector<Diagnostic> shown;
  for (const Diagnostic& w : warnings) shown.push_back(in_file(w, base, Sym(path)));
  render_new_warnings(session, shown);
  if (!result.ok()) {
    for (const Diagnostic& e : result.error()) render_diag(session, in_file(e, base, Sym(path)));
    return false;
  }
  for (const Diagnostic& w : warnings) session.shown_warnings.insert(warning_key(w));
  return true;
}

}  // namespace repl_load_detail

using namespace repl_load_detail;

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
  // A file whose declarations do not compile is not loaded: the session stays as it was,
  // rather than carrying errors that every later input would report again.
  if (!declarations_compile(session, path, declarations)) return;
  session.session_source += declarations + "\n";
  session.loaded_text += text + "\n";
  std::printf("Loaded %s\n", path.c_str());
  if (!has_tail) return;
  const std::string tail = code.substr(size_t(split));
  eval_compiled(session, tail, run_program(session, session.session_source + tail + "\n"));
}

}  // namespace zorv::Repl
