// The session's declarations: one growing text compiled as "<repl>", a function entered one
// equation per input held back until it is exhaustive, the imports checked before anything
// compiles, and the three ways every command compiles against the session.
#include <filesystem>

#include "errors/render.h"
#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "pipeline/pipeline.h"
#include "repair/parse_repair.h"
#include "repl/repl.h"

namespace zorv::Repl {

namespace repl_decls_detail {

bool all_non_exhaustive(const std::vector<Diagnostic>& errors) {
  for (const Diagnostic& d : errors)
    if (d.key != "non_exhaustive_case") return false;
  return !errors.empty();
}

// The function that every new declaration is an equation of, if they all are.
std::optional<std::string> single_function(const std::vector<SurfaceDecl>& decls, int64_t from) {
  std::optional<std::string> name;
  bool any = false;
  for (const SurfaceDecl& d : decls) {
    if (d->span.start.offset < from) continue;
    any = true;
    const SurfaceDecl u = Pipeline::unwrap_pub(d);
    const auto* eq = std::get_if<Surface::DEquation>(&u->desc);
    if (!eq) return std::nullopt;
    if (name && *name != eq->name.text) return std::nullopt;
    name = eq->name.text;
  }
  return any ? name : std::nullopt;
}

}  // namespace repl_decls_detail

using namespace repl_decls_detail;

CompileEnv repl_env(const Session& session) {
  CompileEnv env = session.prelude;
  env.require_annotations = false;
  env.warn_self_reads = true;
  env.profile = std::make_shared<const Profile>(Profile::intermediate);
  env.dialect_preamble.clear();
  env.dependency_roots.clear();
  env.source_resolver = nullptr;
  env.opt_level = std::make_shared<const Opt_level>(Opt_level::balanced);
  env.prior_languages = Pipeline::prior_languages();
  env.reference_world = nullptr;
  return env;
}

Compiled_line run_compile(Session& session, const std::function<Pipeline::CompileResult(const CompileEnv&)>& compile,
                          bool quiet) {
  Pipeline::CompileResult result = compile(repl_env(session));
  std::vector<Diagnostic> warnings = Pipeline::take_warnings();
  if (!quiet) render_new_warnings(session, warnings);
  if (!result.ok()) {
    if (!quiet) render_diags(session, result.error());
    return Err(result.error());
  }
  return std::move(result.value());
}

Compiled_line run_line(Session& session, const std::string& line, bool quiet, const std::optional<std::string>& source) {
  const std::string& base = source ? *source : session.session_source;
  return run_compile(
      session,
      [&](const CompileEnv& env) {
        return Pipeline::compile_evaluated_line(env, std::string(file_name), base, line, false);
      },
      quiet);
}

Compiled_line run_program(Session& session, const std::string& text, bool quiet) {
  return run_compile(
      session,
      [&](const CompileEnv& env) {
        Pipeline::Compile_settings settings;
        settings.optimize = false;
        return Pipeline::compile_program(env, std::string(file_name), text, settings);
      },
      quiet);
}

bool check_imports(Session& session, const std::vector<SurfaceDecl>& declarations) {
  bool all_found = true;
  for (const SurfaceDecl& d : declarations) {
    const SurfaceDecl u = Pipeline::unwrap_pub(d);
    const auto* imp = std::get_if<Surface::DImport>(&u->desc);
    if (!imp) continue;
    const std::vector<std::string> candidates =
        Pipeline::module_search_candidates(".", {}, session.prelude.stdlib_root, imp->decl.path);
    bool found = false;
    for (const std::string& c : candidates) {
      std::error_code ec;
      if (std::filesystem::exists(c, ec)) {
        found = true;
        break;
      }
    }
    if (found) continue;
    all_found = false;
    std::string module, paths;
    for (const std::string& seg : imp->decl.path) module += (module.empty() ? "" : ".") + seg;
    for (const std::string& c : candidates) paths += (paths.empty() ? "" : ", ") + Span::display_file(c);
    render_diag(session, Diagnostic::make("E0030", "module_not_found", Severity::Error, d->span,
                                          {{"module", module}, {"path", paths}}));
  }
  return all_found;
}

bool add_declaration(Session& session, const std::string& input) {
  const Syntax_def& syntax = *session.prelude.syntax;
  const std::string base = session.session_source + session.pending_source;
  const std::string text = base + input + "\n";
  errors::Render::register_source(std::string(file_name), text);

  LexResult lexed = Lexer::lex(syntax, file_name, text);
  if (!lexed.diagnostics.empty()) {
    render_diags(session, lexed.diagnostics);
    return false;
  }
  std::vector<Diagnostic> brackets = Bracket_check::check(*lexed.tokens);
  if (!brackets.empty()) {
    render_diags(session, brackets);
    return false;
  }
  std::vector<Token> laid = Layout::apply(syntax, *lexed.tokens, true);
  auto [program, parse_errors] = Parser::parse_program(laid, ParseOptions{}, true, true);
  if (!parse_errors.empty()) {
    render_diags(session, Repair::refine(syntax, ParseOptions{}, text, laid, parse_errors));
    return false;
  }
  if (!check_imports(session, program.decls)) return false;
  const std::optional<std::string> candidate = single_function(program.decls, int64_t(base.size()));

  Pipeline::Compile_settings settings;
  settings.optimize = false;
  Pipeline::CompileResult result = Pipeline::compile_program(repl_env(session), std::string(file_name), text, settings);
  std::vector<Diagnostic> warnings = Pipeline::take_warnings();
  if (!result.ok()) {
    if (candidate && (!session.pending_name || *session.pending_name == *candidate) &&
        all_non_exhaustive(result.error())) {
      session.pending_source += input + "\n";
      session.pending_name = candidate;
      return true;
    }
    render_new_warnings(session, warnings);
    render_diags(session, result.error());
    return false;
  }
  render_new_warnings(session, warnings);
  session.session_source += session.pending_source + input + "\n";
  session.pending_source.clear();
  session.pending_name.reset();
  return true;
}

void flush_pending(Session& session) {
  if (session.pending_source.empty()) return;
  const std::string pending = std::move(session.pending_source);
  session.pending_source.clear();
  session.pending_name.reset();
  if (run_program(session, session.session_source + pending).ok()) session.session_source += pending;
}

}  // namespace zorv::Repl
