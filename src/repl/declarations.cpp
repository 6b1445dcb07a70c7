// The session's declarations: one growing text compiled as "<repl>", a function entered one
// equation per input held back until it is exhaustive, the imports checked before anything
// compiles, and the three ways every command compiles against the session.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "errors/render.h"
#include "eval/rt.h"
#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "pipeline/context.h"
#include "pipeline/decl_reuse.h"
#include "pipeline/pipeline.h"
#include "pipeline/surface_lints.h"
#include "repair/parse_repair.h"
#include "repl/repl.h"
#include "spec_tests/spec_context.h"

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

// Why an input is compiled with the whole session text rather than against the declarations
// compiled once: a source that does not begin with the session's text; reuse
// switched off (ZORV_NO_DECL_REUSE=1); a carriage return (blanking keeps line feeds only); a
// `do` block (its discarded lines are judged only in a whole compilation).
bool whole_text_needed(const Session& session, const std::string& source, const std::string& added_text) {
  const std::string& declared = session.session_source;
  if (source.compare(0, declared.size(), declared) != 0) return true;
  if (const char* off = std::getenv("ZORV_NO_DECL_REUSE"); off && std::string_view(off) == "1") return true;
  if (declared.find('\r') != std::string::npos || added_text.find('\r') != std::string::npos) return true;
  return Spec_runner::mentions_word(added_text, "do");
}

}  // namespace repl_decls_detail

// The session's text and the Prelude it was compiled with; a null context: the text does not
// compile into one (its inputs then take the whole-text path).
struct Declared_context {
  std::string source;
  const void* prelude = nullptr;
  Pipeline::Context context;
  // The Prelude's groups then the context's around nothing: one node for both levels (the
  // session's groups come after the Prelude's, so each name resolves as under the two nested
  // nodes of a line's program), whose items the interpreter compiles once. Built by the first
  // line evaluated in this context (declaring inputs in a row build none).
  mutable CoreTerm groups_node;
  const CoreTerm& groups() const {
    if (!groups_node) {
      std::vector<BindingGroup> all = context->outer_groups;
      all.insert(all.end(), context->groups.begin(), context->groups.end());
      groups_node = Core::mk(Kind::LetTop{std::move(all), Core::mk(Kind::StringLit{""})});
    }
    return groups_node;
  }
  // The session text's declarations as parsed (empty when the context was built from the text
  // alone): a declaring input then parses only itself and joins them.
  std::vector<SurfaceDecl> parsed;
  // The names the context's declarations give, gathered when first asked and handed on to
  // the context a declaring input leaves (with the input's own), so that no input walks the
  // session's declarations for them.
  mutable std::shared_ptr<std::unordered_set<std::string>> names;
};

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

namespace {
// A compilation's result with the warnings it drew.
Held_line held_result(Pipeline::CompileResult result) {
  Held_line held{Err(std::vector<Diagnostic>{}), Pipeline::take_warnings()};
  if (result.ok()) held.compiled = std::move(result.value());
  else held.compiled = Err(result.error());
  return held;
}
}  // namespace

Compiled_line run_compile(Session& session, const std::function<Pipeline::CompileResult(const CompileEnv&)>& compile,
                          bool quiet) {
  Held_line held = held_result(compile(repl_env(session)));
  if (!quiet) show_held(session, held);
  return std::move(held.compiled);
}

void show_held(Session& session, const Held_line& held) {
  render_new_warnings(session, held.warnings);
  if (!held.compiled.ok()) render_diags(session, held.compiled.error());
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

namespace repl_decls_detail {

// A compilation of an input inside the session's declarations: unoptimised, linted, never
// repaired.
Pipeline::Compile_settings inside(const Pipeline::Context& context) {
  Pipeline::Compile_settings s;
  s.context = context;
  s.optimize = false;
  s.lints = true;
  s.no_repair = true;
  return s;
}

void hold_context(Declared_context& held, const Pipeline::Context& context) {
  held.context = context;
  held.groups_node = nullptr;
}

Pipeline::Context declarations_context(Session& session, const CompileEnv& env) {
  const std::shared_ptr<Declared_context>& held = session.declared;
  if (held && held->source == session.session_source && held->prelude == env.prelude_groups.get())
    return held->context;
  auto fresh = std::make_shared<Declared_context>();
  fresh->source = session.session_source;
  fresh->prelude = env.prelude_groups.get();
  Pipeline::Context_result built =
      Pipeline::elaborate_context(nullptr, std::nullopt, env, std::string(file_name), session.session_source);
  // Its warnings were shown when the declarations were accepted.
  Pipeline::take_warnings();
  if (built.ok()) hold_context(*fresh, built.value());
  session.declared = fresh;
  return fresh->context;
}

}  // namespace repl_decls_detail

std::optional<Pipeline::CompileResult> compile_against_declarations(Session& session, const std::string& source,
                                                                    const std::string& line, Warnings_heeded heeded,
                                                                    Pipeline::Version_probe* probe) {
  const std::string added = source.size() >= session.session_source.size()
                                ? source.substr(session.session_source.size()) + line
                                : std::string();
  if (whole_text_needed(session, source, added)) return std::nullopt;
  Pipeline::Context context = declarations_context(session, repl_env(session));
  if (!context) return std::nullopt;
  // A value whose type the whole text would settle from its uses.
  for (const Sym& open : context->open_names)
    if (Spec_runner::mentions_word(added, open.str())) return std::nullopt;
  Pipeline::Compile_settings s = inside(context);
  s.expression_in_context = true;
  s.session_line = true;
  // The declarations blanked keep every line and column: the line's places are those of the
  // whole text.
  const std::string& declared = session.session_source;
  const std::string blanked = Decl_reuse::blank_range(declared, 0, int64_t(declared.size()));
  std::optional<Pipeline::CompileResult> result;
  try {
    result = Pipeline::compile_line_text(context->env, std::string(file_name),
                                         Pipeline::session_text(blanked + source.substr(declared.size()), line), s,
                                         nullptr, probe);
  } catch (const Pipeline::Ctx_lint_open&) {
    result.reset();
  }
  bool warned = false;
  for (const Diagnostic& w : Pipeline::take_warnings())
    warned = warned || heeded == Warnings_heeded::all ||
             (heeded == Warnings_heeded::before_line && w.primary.span.start.offset < int64_t(source.size()));
  if (!result || !result->ok() || warned) return std::nullopt;
  // What a run's diagnostics quote is the whole text, as the whole-text path registers it.
  errors::Render::register_source(std::string(file_name), Pipeline::session_text(source, line));
  return result;
}

Held_line hold_expression_line(Session& session, const std::string& line, bool quiet,
                               const std::optional<std::string>& source) {
  const std::string& base = source ? *source : session.session_source;
  const Warnings_heeded heeded = quiet ? Warnings_heeded::none : Warnings_heeded::all;
  if (auto against = compile_against_declarations(session, base, line, heeded)) return {std::move(against->value()), {}};
  return held_result(Pipeline::compile_evaluated_line(repl_env(session), std::string(file_name), base, line, false));
}

Compiled_line run_expression_line(Session& session, const std::string& line, bool quiet,
                                  const std::optional<std::string>& source) {
  Held_line held = hold_expression_line(session, line, quiet, source);
  if (!quiet) show_held(session, held);
  return std::move(held.compiled);
}

namespace repl_decls_detail {

// Whether PROGRAM is a line compiled against CONTEXT: the context's groups around its term.
bool compiled_against(const CoreTerm& program, const Pipeline::CompiledContext& context) {
  const auto* outer = std::get_if<Kind::LetTop>(&program->kind);
  if (!outer || outer->groups.size() != context.outer_groups.size()) return false;
  if (context.groups.empty()) return true;
  const auto* own = std::get_if<Kind::LetTop>(&outer->body->kind);
  return own && own->groups.size() == context.groups.size() && !own->groups.front().bindings.empty() &&
         !context.groups.front().bindings.empty() &&
         own->groups.front().bindings.front().rhs.get() == context.groups.front().bindings.front().rhs.get();
}

}  // namespace repl_decls_detail

Eval::Eval_result eval_line(const Session& session, const Pipeline::Compiled& compiled, const RunLimits& limits,
                            bool deep) {
  const Declared_context* declared = session.declared.get();
  if (!compiled.context || !declared || !declared->context ||
      !compiled_against(compiled.program, *declared->context))
    return Eval::eval(compiled.program, limits, nullptr, deep);
  const Code* code = nullptr;
  try {
    code = Rt::compile_with_body(declared->groups(), compiled.context->linked);
  } catch (const Core_too_deep& e) {
    return Err(Core::nesting_too_deep(e));
  }
  return Eval::eval_code(code, limits, nullptr, deep);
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

namespace repl_decls_detail {

// The names a declaration gives, each passed to ON until it answers true (then true): values
// (equations and signatures), data types and their constructors.
template <typename F>
bool any_declared_name(const SurfaceDecl& d, const F& on) {
  const SurfaceDecl u = Pipeline::unwrap_pub(d);
  if (const auto* eq = std::get_if<Surface::DEquation>(&u->desc)) return on(eq->name.text);
  if (const auto* sig = std::get_if<Surface::DSig>(&u->desc)) return on(sig->name.text);
  if (const auto* data = std::get_if<Surface::DData>(&u->desc)) {
    if (on(data->name.text)) return true;
    for (const Surface::ConDef& c : data->cons)
      if (on(c.name.text)) return true;
  }
  return false;
}

// The names the declarations of HELD's context give.
std::unordered_set<std::string>& declared_names(const Declared_context& held) {
  if (!held.names) {
    held.names = std::make_shared<std::unordered_set<std::string>>();
    for (const SurfaceDecl& d : held.context->decls)
      any_declared_name(d, [&](const std::string& name) { return held.names->insert(name), false; });
  }
  return *held.names;
}

// Whether the input's declarations (those from byte FROM on) can be checked on their own on top
// of the session's: new functions with their signatures and new data types only, naming
// nothing the session declares (a second version or a further equation is the whole text's
// to decide) and no value whose type the whole text would settle from its uses.
bool checkable_alone(const Declared_context& held, const std::vector<SurfaceDecl>& decls, int64_t from,
                     const std::string& input) {
  std::set<std::string> own;
  for (const SurfaceDecl& d : decls) {
    if (d->span.start.offset < from) continue;
    bool named = false;
    any_declared_name(d, [&](const std::string& name) { return own.insert(name), named = true, false; });
    if (!named || std::get_if<Surface::DPub>(&d->desc)) return false;
  }
  if (own.empty()) return false;
  const std::unordered_set<std::string>& declared = declared_names(held);
  for (const std::string& name : own)
    if (declared.count(name)) return false;
  for (const Sym& open : held.context->open_names)
    if (Spec_runner::mentions_word(input, open.str())) return false;
  return true;
}

}  // namespace repl_decls_detail

// A declaring input checked alone on top of the session's declarations compiled once (they
// are blanked, keeping every line and column, so its places are those of the whole text).
// Accepted only when it compiles without error or warning; the context it leaves becomes the
// session's. Otherwise nothing is kept and the caller compiles the whole text, which prints
// what it has to say.
bool add_against_declarations(Session& session, const std::string& input, const std::string& text,
                              const SurfaceProgram& program, const std::string& alone) {
  if (!session.pending_source.empty() || whole_text_needed(session, text, input)) return false;
  const CompileEnv env = repl_env(session);
  Pipeline::Context context = declarations_context(session, env);
  if (!context) return false;
  const std::string& declared = session.session_source;
  if (!checkable_alone(*session.declared, program.decls, int64_t(declared.size()), input)) return false;
  // The checks of the parsed program: those of one declaration walk the input's, those that
  // relate declarations to each other (a near miss of a signature's name) see the whole text;
  // a warning they would add sends the input there. An earlier declaration's own warnings
  // were shown when it was accepted, and only a braced text naming a name the input adds
  // could gain one.
  const auto first = std::partition_point(program.decls.begin(), program.decls.end(), [&](const SurfaceDecl& d) {
    return d->span.start.offset < int64_t(declared.size());
  });
  for (auto it = first; it != program.decls.end(); ++it)
    if (const auto* eq = std::get_if<Surface::DEquation>(&Pipeline::unwrap_pub(*it)->desc))
      if (declared.find("{" + eq->name.text + "}") != std::string::npos) return false;
  for (const Diagnostic& w :
       Surface_lints::scan_from(false, program, size_t(first - program.decls.begin())))
    if (!session.shown_warnings.count(warning_key(w))) return false;
  CompileEnv e = context->env;
  e.reference_world = env.reference_world;
  Pipeline::Compile_settings s = inside(context);
  s.keep_context = true;
  Pipeline::clear_context_parts_of_last();
  std::optional<Pipeline::CompileResult> result;
  try {
    result = Pipeline::compile_program(e, std::string(file_name), alone, s);
  } catch (const Pipeline::Ctx_lint_open&) {
    result.reset();
  }
  const bool warned = !Pipeline::take_warnings().empty();
  Pipeline::Context child;
  if (result && result->ok() && !warned)
    child = Pipeline::context_of_last(context, std::nullopt, e, std::string(file_name), result->value().data_env);
  // What later diagnostics quote is the whole text.
  errors::Render::register_source(std::string(file_name), text);
  if (!child) return false;
  auto fresh = std::make_shared<Declared_context>();
  fresh->source = text;
  fresh->prelude = env.prelude_groups.get();
  fresh->parsed = program.decls;
  // The session's context is replaced: its names go on with those of the declarations the
  // input's compilation added to the chain.
  if (session.declared->names && child->decls.size() >= context->decls.size()) {
    fresh->names = std::move(session.declared->names);
    for (auto d = child->decls.begin() + long(context->decls.size()); d != child->decls.end(); ++d)
      any_declared_name(*d, [&](const std::string& name) { return fresh->names->insert(name), false; });
  }
  hold_context(*fresh, child);
  session.declared = std::move(fresh);
  session.session_source = text;
  return true;
}

namespace repl_decls_detail {

// The whole text's program when only the input needs parsing: the session's declarations as
// parsed when they were accepted, then the input's, parsed after the session's text blanked
// (every place as in the whole text). Nullopt when the session holds no parsed declarations
// for its text or the input draws any diagnostic: the whole text is then parsed, which says
// what it has to.
std::optional<SurfaceProgram> program_with_input(const Session& session, const std::string& text,
                                                 const std::string& input, const std::string& alone) {
  const Declared_context* held = session.declared.get();
  if (!held || !held->context || held->parsed.empty() || !session.pending_source.empty() ||
      held->source != session.session_source || held->prelude != session.prelude.prelude_groups.get() ||
      whole_text_needed(session, text, input))
    return std::nullopt;
  const Syntax_def& syntax = *session.prelude.syntax;
  LexResult lexed = Lexer::lex(syntax, file_name, alone);
  if (!lexed.diagnostics.empty() || !Bracket_check::check(*lexed.tokens).empty()) return std::nullopt;
  std::vector<Token> laid = Layout::apply(syntax, *lexed.tokens, true);
  auto [own, parse_errors] = Parser::parse_program(laid, ParseOptions{}, true, true);
  if (!parse_errors.empty()) return std::nullopt;
  std::vector<SurfaceDecl> decls = held->parsed;
  decls.insert(decls.end(), own.decls.begin(), own.decls.end());
  own.decls = std::move(decls);
  return std::move(own);
}

}  // namespace repl_decls_detail

bool add_declaration(Session& session, const std::string& input) {
  const Syntax_def& syntax = *session.prelude.syntax;
  const std::string base = session.session_source + session.pending_source;
  const std::string text = base + input + "\n";
  errors::Render::register_source(std::string(file_name), text);
  // Checked against the declarations without parsing them again; when that is refused, the
  // whole text is parsed and compiled as below (without a second try on top of them).
  // The input after the session's declarations blanked, every place as in the whole text.
  const std::string alone =
      Decl_reuse::blank_range(session.session_source, 0, int64_t(session.session_source.size())) + input + "\n";
  const std::optional<SurfaceProgram> joined = program_with_input(session, text, input, alone);
  if (joined) {
    if (!check_imports(session, joined->decls)) return false;
    if (add_against_declarations(session, input, text, *joined, alone)) return true;
  }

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
  if (!joined && add_against_declarations(session, input, text, program, alone)) return true;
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
