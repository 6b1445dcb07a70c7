// The stages of a compilation from lexing to the last desugaring pass (steps 2 to 7; the
// rest is in compile.cpp). Apart from it so that neither file is heavy to compile.
#include <algorithm>
#include <string>
#include <vector>

#include "desugar/deriving.h"
#include "desugar/held_constructs.h"
#include "desugar/imperative.h"
#include "desugar/monadic.h"
#include "desugar/notation_expand.h"
#include "desugar/records.h"
#include "desugar/variants.h"
#include "elaborator/name_scope.h"
#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "pipeline/clause_sites.h"
#include "pipeline/compile_state.h"
#include "pipeline/context.h"
#include "pipeline/surface_lints.h"
#include "repair/parse_repair.h"

namespace zorv::Pipeline {

using namespace Surface;

namespace {

using Diags = std::vector<Diagnostic>;

// Takes a pass's result into `program`; false with `errors` set when it failed.
template <typename R>
bool take_pass(R r, SurfaceProgram& program, Diags& errors) {
  if (!r.ok()) {
    errors = r.error();
    return false;
  }
  program = std::move(r).value();
  return true;
}

// The unit's imports and hidings per namespace, from the import facts.
Type_scope::Imports per_namespace(const Unit_names& units) {
  Type_scope::Imports out;
  for (const auto& [u, names] : units) out.emplace_back(u, names);
  return out;
}

}  // namespace

Result<Front_result, Diags> run_front_stages(const CompileEnv& env, const std::string& file, const std::string& text,
                                             bool idr, const Compile_settings& settings, const Phase_clock& clock) {
  auto& st = cstate();
  const CompiledContext* const ctx = settings.context.get();
  // Failures that get prior-language notes pass through here; the notes join the chain
  // with their pass.
  auto fail_with_notes = [&](const ParseOptions& options, const FixityEnv& fixity,
                             const std::optional<std::vector<SurfaceDecl>>& decls, Diags ds) {
    return Result<Front_result, Diags>(Err(consult_langs(env, file, text, settings, options, fixity, decls, std::move(ds))));
  };

  // 2. lexing
  LexResult lexed = Lexer::lex(*env.syntax, file, text, idr);
  Diags lex_errors, lex_rest;
  for (const auto& d : lexed.diagnostics) (is_error(d) ? lex_errors : lex_rest).push_back(d);
  replay_warnings(lex_rest);
  if (!lex_errors.empty()) return Err(lex_errors);
  // 3. brackets
  if (Diags b = Bracket_check::check(*lexed.tokens); !b.empty()) return Err(b);
  // 4. layout and parsing; the syntax errors of a declaration that one token edit repairs
  // become one E0022 carrying the edit
  const ParseOptions parse_options = idr ? Parser::idris_options() : ParseOptions{};
  std::vector<Token> laid = Layout::apply(*env.syntax, *lexed.tokens);
  // Nothing below reads the lexer's tokens, nor the laid-out ones once the parse and its
  // repair are done (a large text's are not kept by the lexer's memo): each vector is let go
  // when its last reader ends, so that neither stays beside the syntax tree.
  lexed.tokens.reset();
  auto [program, parse_diags] = parse_verified(parse_options, laid);
  if (std::get<2>(comfort_state()) && !settings.no_repair && !st.checking)
    parse_diags = Repair::refine(*env.syntax, parse_options, text, laid, parse_diags);
  laid = std::vector<Token>();
  Diags gated;
  const bool full = env.profile && *env.profile == Profile::full;
  for (const auto& d : parse_diags)
    if (!(full && (d.key == "imperative_full_only" || d.key == "opaque_full_only" || d.key == "foreign_full_only")))
      gated.push_back(d);
  for (auto& d : inert_visibility_warnings(env, file, program)) gated.push_back(std::move(d));
  if (auto g = gate_diags(gated); !g.ok()) return fail_with_notes(parse_options, *env.fixity, std::nullopt, g.error());
  // 5. surface lints
  if (settings.lints) {
    Diags lints = Surface_lints::scan(idr, file, settings.source_as_written, program, nullptr,
                                      Surface_lints::may_hold_braces(text));
    note_clause_typos(lints);
    replay_warnings(lints);
    if (!idr) add_unused_definitions(file, Surface_lints::unused_definitions(false, program, lints));
  }
  st.parsed = true;
  if (idr && !env.dialect_preamble.empty()) {
    std::vector<SurfaceDecl> decls = env.dialect_preamble;
    decls.insert(decls.end(), program.decls.begin(), program.decls.end());
    program.decls = std::move(decls);
  }
  clock.mark("lex+parse+reparateur");

  // 6. imports
  Import_options iopts;
  iopts.dialect = idr;
  iopts.dependency_roots = env.dependency_roots;
  iopts.stdlib_root = env.stdlib_root;
  iopts.lint_user_modules = settings.lints;
  iopts.keep_snapshot = settings.keep_context;
  if (ctx) iopts.resume = ctx->loader;
  auto loaded = load_imported_modules(env, iopts, source_root_of_decls(file, program.decls), program.decls);
  if (!loaded.ok()) return Err(loaded.error());
  Loaded_imports imports = std::move(loaded).value();
  if (ctx) {
    // An expression sees the context's files as its own; a context without loading state
    // hands over the facts of its own import stage.
    if (settings.expression_in_context && ctx->type_scope)
      Type_scope::loader_restore(ctx->type_scope->loader, {ctx->file, file});
    if (!ctx->loader) imports.facts = ctx->imports;
  }
  st.trace.imports = imports.facts;
  clock.mark("imports charges");
  {
    std::vector<SurfaceDecl> decls = imports.decls;
    for (const auto& d : program.decls) {
      const SurfaceDecl u = unwrap_pub(d);
      if (std::holds_alternative<DModule>(u->desc) || std::holds_alternative<DImport>(u->desc)) continue;
      decls.push_back(u);
    }
    program.decls = std::move(decls);
  }

  // 7. desugaring
  Diags errors;
  if (!take_pass(Variants_desugar::desugar_program(program), program, errors)) return Err(errors);
  // The comprehension, record and imperative passes give back a program without their
  // constructs as it is, reporting nothing: one read of the tree spares their three walks.
  const Held_constructs::Held held = Held_constructs::of(program);
  // Only the clause analysis reads the clause sites: a compilation read for its diagnostics alone
  // records none.
  if (settings.diagnostics_only && !settings.keep_for_queries) Clause_sites::forget();
  else Clause_sites::record(program);
  if (held.comprehensions) program = Monadic::desugar_program(program);
  // The context's declarations come first: the type scope and the kept list see the chain.
  std::vector<SurfaceDecl> decl_list = ctx ? ctx->decls : std::vector<SurfaceDecl>{};
  decl_list.insert(decl_list.end(), program.decls.begin(), program.decls.end());
  Type_scope::Record_fields records;
  for (const auto& d : decl_list)
    if (auto* r = std::get_if<DRecord>(&unwrap_pub(d)->desc)) {
      std::vector<std::string> fields;
      for (const auto& f : r->decl.fields) fields.push_back(f.first);
      records.emplace_back(d->span.file.str(), r->decl.name.text, fields);
    }
  const Type_scope::Imports ns_imports = per_namespace(imports.facts.direct_imports);
  const Type_scope::Imports ns_hidings = per_namespace(imports.facts.hidden_names);
  auto reaches = [ns_imports](std::string_view use, std::string_view decl) {
    return use == decl || Type_scope::file_reaches(ns_imports, std::string(use), std::string(decl));
  };
  if (held.records && !take_pass(Record_desugar::desugar_program(program, reaches), program, errors))
    return Err(errors);
  // The types every file sees bare. Inside a context they are those of the chain's root: the
  // types the context's own programs declared come with its declarations (decl_list), and
  // counting them twice would make each of them look disputed.
  Type_scope::Base_types base;
  const std::shared_ptr<DataEnv>& base_env = ctx && ctx->base_data_env ? ctx->base_data_env : env.data_env;
  if (base_env)
    for (const auto& [t, cons] : base_env->type_constructors) {
      std::vector<std::string> names;
      for (const auto& c : cons) names.push_back(c.str());
      base.emplace_back(t.str(), names);
    }
  std::vector<std::string> preamble_files;
  for (const auto& d : env.dialect_preamble) preamble_files.push_back(d->span.file.str());
  std::sort(preamble_files.begin(), preamble_files.end());
  preamble_files.erase(std::unique(preamble_files.begin(), preamble_files.end()), preamble_files.end());
  Type_scope::TypeScopeFacts facts =
      ctx && settings.expression_in_context && ctx->type_scope
          ? Type_scope::seen_from(ctx->type_scope->facts, ctx->file, file)
          : Type_scope::compute(base, ns_imports, ns_hidings, file, preamble_files, records, decl_list);
  st.trace.type_scope = facts;
  {
    std::vector<Name_scope::Type_capture> captures;
    for (const auto& c : facts.captures) {
      Span site = Span::none;
      for (const auto& [u, sites] : imports.facts.import_sites)
        for (const auto& s : sites)
          if (s.span.file.str() == c.file && s.qualifier == Qname::namespace_of(c.identity)) site = s.span;
      captures.push_back({c.file, c.name, site, c.identity});
    }
    const bool beginner = env.profile && *env.profile == Profile::beginner;
    Type_scope::install(facts, beginner ? Names{} : imports.private_names, captures);
  }
  if (!take_pass(Deriving::desugar_program(program, {}, [](const Diagnostic& d) { replay_warnings({d}); }), program,
                 errors))
    return Err(errors);
  const Fixity_keep keep = [ns_imports](Sym use, Sym decl) {
    return use == decl || Type_scope::file_reaches(ns_imports, use.str(), decl.str());
  };
  const FixityEnv fixity = Fixity::extend_for_file(keep, *env.fixity, program.decls, Sym(file));
  if (!take_pass(Fixity::resolve_program(keep, fixity, program), program, errors))
    return fail_with_notes(parse_options, fixity, program.decls, errors);
  {
    auto [notations, expanded] = Notation::expand_program_env(*env.notations, program);
    program = std::move(expanded);
    if (settings.keep_context) {
      Context_parts parts;
      parts.imports = imports.facts;
      parts.decls = decl_list;
      parts.loader = Type_scope::loader_snapshot();
      parts.type_scope = facts;
      parts.fixity = std::make_shared<const FixityEnv>(fixity);
      parts.notations = std::make_shared<const NotationEnv>(std::move(notations));
      st.context_parts = std::make_shared<const Context_parts>(std::move(parts));
    }
  }
  // Only the notations' bodies can have brought a loop, a `var` or an assignment in since the
  // read above.
  if ((held.imperative || Held_constructs::bodies_may_hold_imperative(*env.notations)) &&
      !take_pass(Imperative_desugar::desugar_program(program), program, errors))
    return Err(errors);
  return Front_result{std::move(program), std::move(imports), std::move(decl_list),
                      std::make_shared<const FixityEnv>(fixity), parse_options};
}

std::optional<SurfaceExpr> printed_main_entry(const CompileEnv& env, const std::string& file,
                                              const std::string& text, bool idr, const Front_result& stages) {
  // Only the appended line is lexed, from where it starts in the whole text, so that its
  // spans are those a parse of the whole text gives.
  const std::string shown = text + std::string(printed_main_line);
  int32_t line = 1;
  for (size_t i = 0; i < text.size(); ++i)
    if (Lexer::ends_line(text, i)) ++line;
  Lexer::RegionResult region = Lexer::lex_region(*env.syntax, file, shown, static_cast<int64_t>(text.size()),
                                                 line, Lexer::Halt(), idr);
  if (!region.diagnostics.empty()) return std::nullopt;
  const std::vector<Token> laid = Layout::apply(*env.syntax, region.tokens);
  auto [parsed, diags] = parse_verified_raw(stages.parse_options, laid);
  if (!diags.empty() || !parsed.decls.empty()) return std::nullopt;
  auto fixed = Fixity::resolve(*stages.fixity, parsed.entry);
  if (!fixed.ok()) return std::nullopt;
  parsed.entry = std::move(fixed).value();
  return Notation::expand_program(*env.notations, parsed).entry;
}

}  // namespace zorv::Pipeline
