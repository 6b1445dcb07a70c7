// The stage driver: lexing to optimised Core for one unit, with the failure routing, the
// phase lines and the repair-candidate checks.
#include "pipeline/compile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <iostream>

#include "common/qname.h"
#include "core/core_children.h"
#include "core/guard_cascade.h"
#include "core/iter_specialize.h"
#include "core/lazy_lint.h"
#include "core/lint.h"
#include "core/pure_block.h"
#include "core/unique_binders.h"
#include "desugar/desugar_depth.h"
#include "elaborator/elaborator.h"
#include "errors/render.h"
#include "pipeline/compile_state.h"
#include "pipeline/context.h"
#include "pipeline/ctfe.h"
#include "optimiser/fuse_general.h"
#include "optimiser/host_sort.h"
#include "pipeline/derogations.h"
#include "pipeline/linked.h"
#include "pipeline/middle_end.h"
#include "pipeline/surface_lints.h"
#include "common/io.h"
#include "repair/clause_typos.h"
#include "repair/langs_consult.h"
#include "repair/type_repair.h"
#include "support/allocator.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "support/guard.h"
#include "support/overloaded.h"
#include "support/strf.h"
#include "surface/walk_depth.h"
#include "typechecker/checking/checker.h"

namespace zorv {

namespace Pipeline {

ZORV_SPECIAL_MEMBERS_DEFAULTED(Context_parts)

using namespace Surface;

// Made once and never destroyed (see pipeline_state): nothing reads it at the process's exit.
Compile_state& cstate() {
  static Compile_state* s = new Compile_state();
  return *s;
}

bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::string(v) == value;
}

void Phase_clock::mark(const char* label) const {
  cstate().trace.phases.emplace_back(label);
  if (!cstate().checking) cstate().stage_marks.push_back(Stage_mark{label, warnings_buffered()});
  // A stage's deep recursion is over: its frames need not stay resident under the next one.
  Big_stack::release_unused();
  Allocator::report(label);
  if (!on) return;
  const double ms = 1000.0 * double(std::clock() - start) / CLOCKS_PER_SEC;
  // The resident set now and at its peak, for where a large program's memory goes.
  const Allocator::Resident memory = Allocator::resident();
  std::fputs(strf("[phases] %-24s %8.1f ms  (%s)  rss %ld MiB, peak %ld MiB\n", label, ms, base.c_str(),
                  memory.now_kb / 1024, memory.peak_kb / 1024)
                 .c_str(),
             stderr);
  std::fflush(stderr);
}

namespace {

using Diags = std::vector<Diagnostic>;

// A failed guard's stop shows the values only with a Prelude that has the functions it
// writes them with (a test's small Prelude may not).
bool guard_stops_can_show(const CompileEnv& env) {
  if (!env.value_schemes) return false;
  const auto& schemes = *env.value_schemes;
  return std::all_of(Guard_cascade::stop_helpers().begin(), Guard_cascade::stop_helpers().end(), [&](std::string_view h) {
    const std::string_view bare = h.substr(std::string_view("Prelude.").size());
    return std::any_of(schemes.begin(), schemes.end(), [&](const auto& entry) {
      const std::string_view name = entry.first.view();
      return name == h || name == bare;
    });
  });
}

// The segments of a path made absolute (from the current directory) without "." and "..".
std::vector<std::string> absolute_segments(std::string_view path) {
  std::string whole(path);
  if (whole.empty() || whole[0] != '/') {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) return {};
    whole = std::string(buf) + "/" + whole;
  }
  std::vector<std::string> segs;
  for (auto& part : Io::path_parts(whole)) {
    if (part != "..") segs.push_back(std::move(part));
    else if (!segs.empty()) segs.pop_back();
  }
  return segs;
}

// Whether `file` lies inside `dir`, both read as absolute paths, so a file named relatively
// to the current directory is recognised too.
bool lies_under(const std::string& dir, std::string_view file) {
  const std::vector<std::string> d = absolute_segments(dir), f = absolute_segments(file);
  return !d.empty() && f.size() > d.size() && std::equal(d.begin(), d.end(), f.begin());
}

std::string base_name(const std::string& file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

bool has_error(const Diags& ds) { return std::any_of(ds.begin(), ds.end(), is_error); }

// Where the program (or one of its imports) declares a data or record type.
Linked::Type_span type_span_in(const std::vector<SurfaceDecl>& decls) {
  return [&decls](Sym type) -> std::optional<Span> {
    for (const auto& d : decls) {
      const SurfaceDecl u = unwrap_pub(d);
      std::string name;
      if (auto* x = std::get_if<DData>(&u->desc)) name = x->name.text;
      if (auto* x = std::get_if<DRecord>(&u->desc)) name = x->decl.name.text;
      if (!name.empty() && name == type.view()) return u->span;
    }
    return std::nullopt;
  };
}

// A claim piece as the checker sees it: the piece, why it is checked, the piece it answers to.
ClaimSite claim_site(const Span& span, const OriginKind& kind, const Span& related) {
  ClaimKind k = std::visit(overloaded{[](const Spec_claim_text::PropertyTruth&) -> ClaimKind { return Claim_kind::ClaimBool{}; },
                                      [](const Spec_claim_text::GuardTruth&) -> ClaimKind { return Claim_kind::ClaimGuard{}; },
                                      [](const Spec_claim_text::Comparison& c) -> ClaimKind {
                                        return Claim_kind::ClaimSide{c.connector};
                                      }},
                           kind);
  return ClaimSite{span, std::move(k), related};
}

Compile_settings candidate_settings(const Compile_settings& s) {
  Compile_settings c;
  c.optimize = s.optimize;
  c.expression_in_context = s.expression_in_context;
  c.session_line = s.session_line;
  c.context = s.context;
  return c;
}

// The program inside the Prelude's groups. A program about to be pruned gets only the groups
// and bindings it can reach (pruning keeps the same bindings from them), so that a Prelude
// read from its image decodes no more than that; a Prelude with groups that the program does not reach at
// all still leaves the empty layer that pruning all of them leaves.
CoreTerm with_prelude(const Prelude_groups& prelude, const CoreTerm& core, bool pruned) {
  if (!prelude) return core;
  if (!pruned) return prelude.empty() ? core : Elaborator::wrap_lowered_prelude(*prelude, core);
  std::vector<BindingGroup> reached = prelude.reaching(Middle_end::free_vars(core));
  if (!reached.empty()) return Elaborator::wrap_lowered_prelude(reached, core);
  if (prelude.empty()) return core;
  return Core::mk(Kind::LetTop{std::vector<BindingGroup>{}, core}, core->span);
}

// Whether a program holds a do-block anywhere: the only place the pure-block pass reports.
bool holds_do_block(const CoreTerm& program) {
  std::vector<const TermNode*> stack{program.get()};
  while (!stack.empty()) {
    const TermNode* t = stack.back();
    stack.pop_back();
    if (std::holds_alternative<Kind::Do>(t->kind)) return true;
    Core::each_child(t->kind, [&](const CoreTerm& c) { stack.push_back(c.get()); });
  }
  return false;
}

// For a compilation that reads only the diagnostics: whether the lowering passes after typing
// (binder renaming, guard cascades, pure blocks, array births and dictionaries) would report
// nothing, told without running the first three. Only a do-block can make the pure-block pass
// report, and the judgement of the holes on the program as typed finds the faults it finds on
// the lowered one: the three passes add no hole and change no hole's judgement, a hole failing
// through a method that a local binder shadows aside (the renamed binder no longer names the
// method). So a program with a do-block, or one whose holes this judgement finds at fault (or
// too deep to judge here), goes through the passes as before, and gets their reports.
bool lowering_reports_nothing(const IfaceEnv& ifaces, const std::vector<DictHoleRecord>& holes, const CoreTerm& core,
                              const CoreType& entry_type, bool has_do_block) {
  if (has_do_block) return false;
  Unique_binders::HoleScopes unrenamed;
  try {
    return lower_dictionaries(ifaces, holes, unrenamed, core, {}, nullptr, nullptr, entry_type, true).second.empty();
  } catch (const Core_too_deep&) {
    return false;
  }
}

// The declarations of the front stages, run again on the same text, for the notes of a
// failure found after they were let go; none when they fail this time. Whatever a run leaves
// behind (the compilation's state, the warnings) is the first run's again afterwards.
std::optional<std::vector<SurfaceDecl>> front_decls_again(const CompileEnv& env, const std::string& file,
                                                          const std::string& text, bool idr,
                                                          const Compile_settings& settings) {
  auto& st = cstate();
  const Compile_state kept_state = st;
  const Diags kept_warnings = take_warnings();
  ScopeExit back([&] {
    st = kept_state;
    take_warnings();
    replay_warnings(kept_warnings);
  });
  Phase_clock quiet;
  quiet.on = false;
  auto again = run_front_stages(env, file, text, idr, settings, quiet);
  if (!again.ok()) return std::nullopt;
  return std::move(again).value().decl_list;
}

CompileResult run_stages(const CompileEnv& env, const std::string& file, const std::string& text,
                         const Compile_settings& settings, const Phase_clock& clock) {
  auto& st = cstate();
  const bool idr = file.size() > 4 && file.compare(file.size() - 4, 4, ".idr") == 0;
  const bool optimize = settings.optimize && !env_is("ZORV_NO_OPT", "1");
  const bool core_lint = env_is("ZORV_CORE_LINT", "1");
  const CompiledContext* const ctx = settings.context.get();
  // Failures that get prior-language notes pass through here; the notes join the chain
  // with their pass.
  auto fail_with_notes_at = [&](const ParseOptions& options, const FixityEnv& fixity,
                                const std::vector<SurfaceDecl>& decls, Diags ds) {
    return CompileResult(Err(consult_langs(env, file, text, settings, options, fixity, decls, std::move(ds))));
  };

  auto front = run_front_stages(env, file, text, idr, settings, clock);
  if (!front.ok()) return Err(front.error());  // the front stages added their notes
  Front_result stages = std::move(front).value();
  const SurfaceProgram& program = stages.program;
  const Loaded_imports& imports = stages.imports;
  const std::vector<SurfaceDecl>& decl_list = stages.decl_list;
  // Once the entry printing `main` is taken, a failure is that text's: the caller compiles
  // the program as written again, so it gets no notes.
  bool printed = false;
  // The declarations are let go before elaboration (below); a failure after that which gets
  // notes takes them from the front stages run again.
  bool decls_released = false;
  auto fail_with_notes = [&](Diags ds) {
    if (printed) return CompileResult(Err(std::move(ds)));
    if (decls_released && !st.checking && env.syntax)
      if (std::optional<std::vector<SurfaceDecl>> again = front_decls_again(env, file, text, idr, settings))
        return fail_with_notes_at(stages.parse_options, *stages.fixity, *again, std::move(ds));
    return fail_with_notes_at(stages.parse_options, *stages.fixity, decl_list, std::move(ds));
  };
  // 8. the unit's own copy of the interface environment
  IfaceEnv ifaces = Core::copy_iface_env(*env.iface_env);
  std::vector<std::string> lib_roots;
  for (const auto& [name, dir] : env.dependency_roots) lib_roots.push_back(dir);
  if (!env.stdlib_root.empty()) lib_roots.push_back(env.stdlib_root);
  clock.mark("desugars+fixite");
  // list iteration (stage 16) is off when the program or an import declares its own List
  // (a bare name is a suffix of the name: only "List" and names ending in ".List" can be it,
  // so no name is copied to find out)
  bool defines_list = false;
  auto bare_is_list = [](std::string_view name) {
    return name == "List" || (name.ends_with(".List") && Qname::bare_of(name) == "List");
  };
  for (const auto& d : decl_list) {
    const SurfaceDecl u = unwrap_pub(d);
    const Surface::DeclDesc& desc = u->desc;
    std::string_view name;
    if (auto* x = std::get_if<DData>(&desc)) name = x->name.text;
    if (auto* x = std::get_if<DRecord>(&desc)) name = x->decl.name.text;
    SurfaceDecl value = u;
    for (;;) {
      if (const auto* p = std::get_if<DPub>(&value->desc)) value = p->inner;
      else if (const auto* o = std::get_if<DOnce>(&value->desc)) value = o->inner;
      else break;
    }
    if (auto* x = std::get_if<DSig>(&value->desc)) name = x->name.text;
    if (auto* x = std::get_if<DEquation>(&value->desc)) name = x->name.text;
    if (bare_is_list(name)) defines_list = true;
  }
  // The declarations were taken before the last desugaring passes rewrote the program, so
  // they are a second tree beside it. Nothing reads them but the link with a reference world
  // and the notes of a failure (no failure of elaboration gets notes): they are let go before
  // the elaborator builds the Core beside the program.
  if (!env.reference_world) {
    stages.decl_list = std::vector<SurfaceDecl>();
    decls_released = true;
  }

  // What the checker's messages quote as written is taken before the elaborator lets the
  // declarations go.
  TypecheckArgs targs;
  give_written_forms(targs, program);
  // 9. elaboration
  Elaborator::Program_options eopts;
  eopts.collect = settings.tolerant;
  if (ctx) eopts.previous = ctx->elab_state;
  // The package cache is asked only about a file no other root holds (few are asked).
  eopts.is_library_file = [lib_roots](std::string_view f) {
    if (std::any_of(lib_roots.begin(), lib_roots.end(), [&](const std::string& r) { return f.rfind(r, 0) == 0; }))
      return true;
    const std::string content = package_content_dir();
    return !content.empty() && lies_under(content, f);
  };
  // Nothing after the elaborator reads the declarations.
  eopts.let_go_of = &stages.program.decls;
  auto elaborated = Elaborator::elaborate_program(*env.data_env, ifaces, *env.prims, program, eopts);
  if (!elaborated.ok()) return Err(elaborated.error());
  auto [core, data_env] = std::move(elaborated).value();
  // The entry printing `main`, for the checker to take when `main` is not a computation.
  CoreTerm printed_entry;
  if (settings.print_main) {
    const auto* entry = std::get_if<EVar>(&program.entry->desc);
    if (entry && entry->name == "main")
      if (auto shown = printed_main_entry(env, file, text, idr, stages))
        if (auto e = Elaborator::elaborate_entry(data_env, ifaces, *env.prims, *shown); e.ok())
          printed_entry = std::move(e).value();
  }
  // 10. Prelude implementations the unit replaces
  const std::vector<OverrideNote> overrides = Elaborator::take_instance_overrides();
  PreludeTypeList prelude_types = prelude_types_for(env, overrides);
  clock.mark("elaboration");
  Allocator::stage_done();  // the front end is done

  // 11. type checking
  st.last_typed_file = file;
  targs.prelude_types = prelude_types;
  targs.unit_scoped_names = env.extra_value_names;
  targs.require_effect_annotations = env.require_annotations;
  targs.warn_self_read = env.warn_self_reads;
  targs.keep_node_types = settings.keep_for_queries;
  targs.iface_env = ifaces;
  // Nothing below reads the surface program: it is let go before the checker, whose tables
  // are the largest of a compilation, builds them.
  stages.program = SurfaceProgram();
  auto unit_syms = [](const Unit_names& units) {
    std::vector<std::pair<Sym, std::vector<Sym>>> out;
    for (const auto& [u, names] : units) {
      std::vector<Sym> syms;
      for (const auto& n : names) syms.push_back(Sym(n));
      out.emplace_back(Sym(u), syms);
    }
    return out;
  };
  targs.direct_imports = unit_syms(imports.facts.direct_imports);
  targs.hidden_names = unit_syms(imports.facts.hidden_names);
  targs.exposed_names = unit_syms(imports.facts.visible_names);
  // The unit owning each top-level name: a module's definitions are checked in their module,
  // where its own names (private ones included, and the one being defined) are in scope.
  for (const auto& [name, unit] : imports.facts.owned_values) targs.top_units.emplace_back(Sym(name), Sym(unit));
  // An alias (a re-exported name, a second qualifier, a short qualifier) is owned by its
  // qualifier, which decides who sees it, but its equation names the target in the module
  // that defines it, which the qualifier's unit need not import: the equation is checked in
  // the wiring unit, which sees every unit.
  for (const auto& a : imports.facts.aliases) targs.wiring_names.push_back(Sym(a.name));
  for (const auto& t : imports.facts.opaque_types) targs.opaque_types.push_back(Sym(t));
  if (settings.session_line) targs.repl_line = std::string();
  targs.defer_obligations = settings.constrained_entry;
  targs.probe = settings.probe;
  if (settings.claim_origins)
    for (const auto& [span, kind, related] : *settings.claim_origins) targs.claim_sites.push_back(claim_site(span, kind, related));
  // The data environment is lent to the checker, which only reads it (its context holds it
  // while it checks and gives it back), and taken back for the stages after it: the whole
  // table is never copied.
  targs.data_env = std::move(data_env);
  targs.program = core;
  targs.printed_entry = printed_entry;
  TypingOutcome typed = Typechecker::typecheck(std::move(targs));
  data_env = std::move(targs.data_env);
  // The arguments hold the elaborated program, which the renaming below replaces.
  targs = TypecheckArgs();
  printed = typed.printed_entry;
  st.printed_main = printed;
  // What the diagnostics of a run quote from now on is the text with the printing line.
  if (printed) errors::Render::register_source(file, text + std::string(printed_main_line));
  if (!settings.keep_for_queries) {
    // The node types are printed when first read, from the checker's context they hold.
    if (st.keep_context_to_exit && !st.checking && typed.result.ok())
      st.kept_context = std::make_shared<const Node_type_texts>(std::move(typed.tables.node_types));
    typed.tables.node_types = Node_type_texts();
  }
  const auto tables = std::make_shared<const TypingSideTables>(std::move(typed.tables));
  last().tc_output = tables;
  clock.mark("typage");
  // The checker's end gives back no code pages: the link order places the checker's code
  // beside the middle end's, and its pages cost a run's peak little (word32_hash 0.2 MB)
  // against about 50 faults of every run's start.
  // 12. on type errors: the type repairs and the clause-name-typo proof, each proved by
  // compiling candidate texts (never from inside such a compilation)
  if (!typed.result.ok() && !printed && std::get<2>(comfort_state()) && !settings.no_repair && !st.checking) {
    const Last_compilation kept_last = last();
    const Compile_trace kept_trace = st.trace;
    const std::optional<std::string> kept_typed = st.last_typed_file;
    auto check = [&](const std::string& candidate) { return check_candidate(env, file, settings, candidate); };
    if (proof_allowed()) {
      try {
        typed.result = Err(Repair::refine_types(*env.syntax, stages.parse_options, *stages.fixity, file, text, check,
                                                typed.result.error(), st.checking));
      } catch (const std::exception& e) {
        std::fputs(strf("zorv: erreur interne du réparateur (%s) — le diagnostic est rendu sans suggestion\n",
                        e.what())
                       .c_str(),
                   stderr);
      } catch (const Surface::Walk_too_deep&) {
        // a tree too deep to search: the errors go out as they are
      }
    }
    if (proof_allowed()) {
      Diags warnings = take_warnings();
      replay_warnings(Repair::prove_clause_name_typos(*env.syntax, file, text, check, warnings));
    }
    last() = kept_last;
    st.trace = kept_trace;
    st.last_typed_file = kept_typed;
  }
  if (printed) {
    // the warnings about the printing line itself are not the program's
    Diags own;
    for (const Diagnostic& w : tables->warnings)
      if (!(w.primary.span.file == Sym(file) && w.primary.span.start.offset >= static_cast<int64_t>(text.size())))
        own.push_back(w);
    replay_warnings(own);
  } else {
    replay_warnings(tables->warnings);
  }
  clock.mark("R2 + preuve W0011");
  if (!typed.result.ok()) return fail_with_notes(typed.result.error());
  TypedProgram typed_program = std::move(typed.result).value();

  // 13. lints on the typed program
  if (!st.unused.empty()) {
    Diags unused = Surface_lints::judge_unused(core, st.unused);
    Diags unused_errors, unused_rest;
    for (auto& d : unused) (is_error(d) ? unused_errors : unused_rest).push_back(d);
    if (!unused_errors.empty()) return Err(unused_errors);
    replay_warnings(unused_rest);
  }
  // Only a do-block can hold a discarded line, and only one can make the pure-block pass
  // report (see lowering_reports_nothing): the last walk of typing went through every node of
  // the program and told whether it holds one, for both. With the printing line the typed
  // program is not the one written: it is searched.
  const bool has_do_block = printed ? holds_do_block(core) : typed_program.has_do_block;
  if (core_lint && has_do_block != holds_do_block(core))
    throw InternalError(strf("ZORV_CORE_LINT: the typing's walk and a search disagree on whether %s holds a do-block",
                             file.c_str()));
  if (has_do_block && !settings.expression_in_context)
    replay_warnings(Surface_lints::judge_discarded(st.analysed, core));
  {
    // imports that take Prelude type names over
    std::vector<std::pair<Span, std::vector<std::string>>> by_site;
    for (const auto& c : Name_scope::take_type_captures()) {
      auto it = std::find_if(by_site.begin(), by_site.end(), [&](const auto& e) { return e.first == c.site; });
      if (it == by_site.end()) by_site.push_back({c.site, {c.name}});
      else if (std::find(it->second.begin(), it->second.end(), c.name) == it->second.end()) it->second.push_back(c.name);
    }
    Diags info;
    for (auto& [site, names] : by_site) {
      std::sort(names.begin(), names.end());
      std::string joined;
      for (size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
      std::string module;
      for (const auto& [u, sites] : imports.facts.import_sites)
        for (const auto& s : sites)
          if (s.span == site) module = s.qualifier;
      info.push_back(Diagnostic::make("I0001", "import_captures_prelude", Severity::Info, site,
                                      {{"module", module}, {"names", joined}}));
    }
    std::vector<OverrideNote> user_overrides;
    for (const auto& o : overrides)
      if (st.analysed.count(o.span.file.str())) user_overrides.push_back(o);
    std::stable_sort(user_overrides.begin(), user_overrides.end(),
                     [](const auto& a, const auto& b) { return a.span.start.offset < b.span.start.offset; });
    for (const auto& o : user_overrides)
      info.push_back(Diagnostic::make("I0003", "impl_replaces_prelude", Severity::Info, o.span,
                                      {{"iface", o.iface}, {"head", o.heads}}));
    replay_warnings(info);
  }
  if (!tables->resolutions.empty()) core = rewrite_tdnr(tdnr_table(tables->resolutions), core);
  const Lowering_observer& after = settings.after_lowering;
  // A program nothing will run or show: when the lowering would report nothing, it is not run.
  const bool judged = settings.diagnostics_only && !settings.keep_for_queries && !settings.constrained_entry &&
                      !env.reference_world && !after && !core_lint &&
                      lowering_reports_nothing(ifaces, typed_program.holes, core, typed_program.type,
                                               tables->resolutions.empty() ? has_do_block : holds_do_block(core));
  if (judged) {
    clock.mark("tdnr + pure_block");
    clock.mark("dict_resolve");
  }
  std::vector<Predicate> entry_constraints;
  if (!judged) {
    Unique_binders::HoleScopes hole_scopes = Unique_binders::begin_unit();
    core = Unique_binders::locals(hole_scopes, std::move(core));
    if (core_lint)
      if (auto vs = Lint::binder_collisions(core); !vs.empty())
        throw InternalError(strf("ZORV_CORE_LINT: unique-binders invariant violated (compiler bug) in %s:\n%s",
                                 file.c_str(), Lint::to_string(vs).c_str()));
    {
      Shown_value::Types shown_types{&data_env, {}};
      for (const auto& t : imports.facts.opaque_types) shown_types.hidden.insert(Sym(t));
      core = Guard_cascade::rewrite(core, guard_stops_can_show(env), &shown_types, &ifaces);
    }
    if (after) after("guards", core);
    clock.mark("tdnr + pure_block");
    {
      auto [rewritten, diags] = Pure_block::rewrite(core);
      if (!diags.empty()) return Err(diags);
      core = rewritten;
    }
    if (after) after("pure", core);
    // 14-15. array births and dictionaries
    {
      auto [lowered, diags] =
          lower_dictionaries(ifaces, typed_program.holes, hole_scopes, std::move(core), after, env.reference_world.get(),
                             settings.constrained_entry ? &entry_constraints : nullptr, typed_program.type,
                             settings.diagnostics_only && !settings.keep_for_queries);
      clock.mark("dict_resolve");
      // `abs -5` fails here, as a number used as a function: say how a negative argument is
      // written, proved like the type repairs.
      if (has_error(diags) && !printed && std::get<2>(comfort_state()) && !settings.no_repair && !st.checking &&
          proof_allowed()) {
        const Last_compilation kept_last = last();
        const Compile_trace kept_trace = st.trace;
        const std::optional<std::string> kept_typed = st.last_typed_file;
        auto check = [&](const std::string& candidate) { return check_candidate(env, file, settings, candidate); };
        try {
          diags = Repair::refine_negative_arguments(*env.syntax, stages.parse_options, *stages.fixity, file, text, check,
                                                    diags);
        } catch (const Surface::Walk_too_deep&) {
          // a tree too deep to search: the errors go out as they are
        }
        last() = kept_last;
        st.trace = kept_trace;
        st.last_typed_file = kept_typed;
      }
      if (has_error(diags)) return fail_with_notes(diags);
      core = lowered;
    }
    hole_scopes = Unique_binders::HoleScopes();
  }
  // The holes and the scopes they were renamed in are read by the lowering alone (several
  // per line of a program).
  typed_program.holes = std::vector<DictHoleRecord>();
  if (after) after("dicts", core);
  // 16. list iteration
  Fuse_general::settings().user_defines_list = defines_list;
  if (!defines_list && !settings.diagnostics_only) core = Iter_specialize::rewrite(core);
  if (after) after("iter", core);
  // the reference world's bindings in front of the program, its stubs replaced
  if (env.reference_world) {
    std::vector<Linked::Top_type> top_types;
    for (const auto& t : tables->top_types) top_types.push_back({t.name, t.type, t.closed});
    auto linked = Linked::link(*env.reference_world, data_env, top_types, type_span_in(decl_list), core);
    if (!linked.ok()) return Err(linked.error());
    core = linked.value();
  }
  // No failure from here on gets notes: the declarations are let go.
  stages.decl_list = std::vector<SurfaceDecl>();
  // 17. holes
  last().ann_source_term = settings.keep_for_queries ? std::optional<CoreTerm>(core) : std::nullopt;
  {
    std::vector<TypedHoleEntry> holes = tables->typed_holes;
    std::stable_sort(holes.begin(), holes.end(),
                     [](const auto& a, const auto& b) { return a.span.start.offset < b.span.start.offset; });
    Diags reports;
    for (const auto& h : holes) {
      if (h.locals.empty()) {
        reports.push_back(Diagnostic::make("H0001", "hole_report", Severity::Info, h.span,
                                           {{"name", h.text}, {"type", h.type}}));
        continue;
      }
      std::string ctx;
      for (size_t i = 0; i < h.locals.size(); ++i)
        ctx += (i ? ", " : "") + h.locals[i].first.str() + " : " + h.locals[i].second;
      reports.push_back(Diagnostic::make("H0001", "hole_report_ctx", Severity::Info, h.span,
                                         {{"name", h.text}, {"type", h.type}, {"context", ctx}}));
    }
    replay_warnings(reports);
  }
  clock.mark("iter_specialize + lint");
  // 18. the Prelude's bindings around the program; inside a context, the context's groups
  // then its outer groups, unpruned
  const CoreTerm linked = ctx && !optimize ? core : CoreTerm();
  if (ctx) {
    if (!ctx->groups.empty()) core = Core::mk(Kind::LetTop{ctx->groups, core}, core->span);
    if (!ctx->outer_groups.empty()) core = Core::mk(Kind::LetTop{ctx->outer_groups, core}, core->span);
  } else if (!settings.diagnostics_only) {
    core = with_prelude(env.prelude_groups, core, optimize);
    if (optimize) core = Middle_end::keep_reached(core, settings.entry_only);
  }
  clock.mark("wrap_prelude_bindings");
  // 19. the middle end
  if (optimize) {
    st.trace.optimized = true;
    core = Middle_end::host_sorts(core);
    core = Middle_end::comp_fuse(core);
    core = Middle_end::fuse_general(core);
    core = Middle_end::optimize(std::move(core), *env.opt_level);
    core = Middle_end::spec_recursive(core, *env.opt_level);
    core = Middle_end::specialize_fixed_width(core);
    core = Middle_end::select_array_repr(core);
    core = Middle_end::promote(data_env, core);
    if (core_lint)
      if (auto vs = Lazy_lint::check(std::nullopt, std::nullopt, data_env, core); !vs.empty()) {
        std::string msg = "ZORV_CORE_LINT: lazy invariant violated (compiler bug) after the mid-end: " +
                          Lazy_lint::report(vs);
        if (env_is("ZORV_LAZY_LINT", "warn"))
          std::cerr << msg << "\n";
        else
          throw InternalError(msg);
      }
    core = Derogations::apply(core);
    core = Ctfe::fold(data_env, core);
  }
  // 20. Core check; inside a context, the names its groups bind may stay open. A program
  // compiled for its entry's constrained type keeps the holes of those constraints and is
  // never run: it is not checked.
  if (core_lint && !settings.constrained_entry && !settings.diagnostics_only) {
    std::vector<Sym> open;
    if (ctx)
      for (const auto* gs : {&ctx->outer_groups, &ctx->groups})
        for (const auto& g : *gs)
          for (const auto& b : g.bindings) open.push_back(b.name);
    open.insert(open.end(), Host_sort::names().begin(), Host_sort::names().end());
    if (auto vs = Lint::check(core, open); !vs.empty()) {
      if (ctx) throw Ctx_lint_open(Lint::structural_failure_in_context(file, vs));
      throw InternalError(Lint::structural_failure(file, vs));
    }
  }
  // 21.
  last().iface_env = std::make_shared<const IfaceEnv>(ifaces);
  last().private_names = imports.private_names;
  clock.mark("fin (R2, dict, optim)");
  // No code-page drop here: the interpreter's compilation that follows runs much of the
  // same support code (allocator, symbols, counted pointers), which would fault in again,
  // and a run that allocates drops the compilation's pages before it grows anyway.
  Compiled out{core, typed_program.type, std::move(data_env)};
  out.printed_main = printed;
  out.entry_constraints = std::move(entry_constraints);
  if (ctx && !optimize) out.context = Context_output{linked};
  return out;
}

}  // namespace

void add_unused_definitions(const std::string& file, const std::vector<Analysis::Unused_definition>& defs) {
  auto& st = cstate();
  st.unused.insert(st.unused.end(), defs.begin(), defs.end());
  st.analysed.insert(file);
}
int file_compiles() { return cstate().compiles; }
bool parsed_flag() { return cstate().parsed; }
const std::optional<std::string>& last_typed_file() { return cstate().last_typed_file; }
bool printed_main_of_last() { return cstate().printed_main; }
void keep_checker_context_to_exit(bool on) { cstate().keep_context_to_exit = on; }
const Compile_trace& trace_of_last() { return cstate().trace; }
const std::vector<Stage_mark>& stage_marks_of_last() { return cstate().stage_marks; }
std::shared_ptr<const Context_parts> context_parts_of_last() { return cstate().context_parts; }
void clear_context_parts_of_last() {
  cstate().context_parts = nullptr;
  clear_loader_snapshot_of_last();
}
bool in_candidate_check() { return cstate().checking; }

CompileResult compile_program(const CompileEnv& env, const std::string& file, const std::string& text,
                              const Compile_settings& settings) {
  // The settings are copied only to clear the flag: they may hold the whole text as written.
  if (!settings.session_line) return compile_source(env, file, text, settings);
  Compile_settings own = settings;
  own.session_line = false;
  return compile_source(env, file, text, own);
}

CompileResult compile_source(const CompileEnv& env, const std::string& file, const std::string& given,
                             const Compile_settings& settings) {
  auto& st = cstate();
  // 1. set-up; inside a reuse session the text comes with its reused equations blanked
  const std::optional<std::string> blanked = Decl_reuse::blanked_view(file, given);
  const std::string& text = blanked ? *blanked : given;
  Phase_clock clock;
  clock.base = base_name(file);
  if (!settings.expression_in_context) ++st.compiles;
  take_warnings();
  st.unused.clear();
  st.analysed.clear();
  st.parsed = false;
  st.trace = Compile_trace{};
  if (!st.checking) st.stage_marks.clear();
  st.printed_main = false;
  Elaborator::take_instance_overrides();
  errors::Render::register_source(file, text);
  Binders::reset();
  try {
    return run_stages(env, file, text, settings, clock);
  } catch (const Surface::Walk_too_deep& deep) {  // Desugar_depth::Too_deep too
    return Err(Diags{Desugar_depth::too_deep(deep.span)});
  } catch (const Core_too_deep& deep) {
    return Err(Diags{Core::nesting_too_deep(deep)});
  }
}

std::vector<Diagnostic> check_candidate(const CompileEnv& env, const std::string& file,
                                        const Compile_settings& settings, const std::string& candidate) {
  auto& st = cstate();
  const std::string own = errors::Render::registered_source(file).value_or(std::string());
  const std::vector<Diagnostic> saved = take_warnings();
  const bool was_checking = st.checking;
  st.checking = true;
  ScopeExit back([&] {
    st.checking = was_checking;
    take_warnings();
    replay_warnings(saved);
    errors::Render::register_source(file, own);
  });
  CompileResult r = compile_source(env, file, candidate, candidate_settings(settings));
  return r.ok() ? std::vector<Diagnostic>{} : r.error();
}

std::vector<Diagnostic> consult_langs(const CompileEnv& env, const std::string& file, const std::string& text,
                                      const Compile_settings& settings, const ParseOptions& options,
                                      const FixityEnv& fixity, const std::optional<std::vector<SurfaceDecl>>& unit_decls,
                                      std::vector<Diagnostic> diags) {
  auto& st = cstate();
  if (st.checking || !env.syntax) return diags;
  Langs_consult::AnnotateInput in;
  in.syntax = env.syntax.get();
  in.options = options;
  in.fixity = fixity;
  in.read = [](const std::string& path) -> std::optional<std::string> {
    auto r = Io::read_file(path);
    if (!r.ok()) return std::nullopt;
    return r.value();
  };
  in.data_root = env.stdlib_root;
  in.languages = prior_languages();
  in.repair_enabled = std::get<2>(comfort_state()) && !settings.no_repair;
  in.proof_allowed = [] { return proof_allowed(); };
  in.unit_decls = unit_decls;
  if (env.value_schemes) {
    auto schemes = env.value_schemes;
    in.known_name = [schemes](const std::string& name) {
      return std::any_of(schemes->begin(), schemes->end(),
                         [&](const auto& entry) { return Qname::bare_of(entry.first.str()) == name; });
    };
  }
  in.file = file;
  in.source = text;
  in.check = [&](const std::string& candidate) { return check_candidate(env, file, settings, candidate); };
  // The proofs compile candidates: what the failed compilation leaves for later queries stays.
  const Last_compilation kept_last = last();
  const Compile_trace kept_trace = st.trace;
  const std::optional<std::string> kept_typed = st.last_typed_file;
  int budget = 3;
  std::vector<Diagnostic> out;
  try {
    out = Langs_consult::annotate(in, budget, diags);
  } catch (const std::exception& e) {
    std::fputs(strf("zorv: erreur interne de la consultation du dictionnaire (%s) — le diagnostic est rendu sans ses "
                    "notes\n",
                    e.what())
                   .c_str(),
               stderr);
    out = diags;
  } catch (const Surface::Walk_too_deep&) {
    out = diags;  // a tree too deep to search: the errors go out as they are
  }
  last() = kept_last;
  st.trace = kept_trace;
  st.last_typed_file = kept_typed;
  return out;
}

std::optional<std::vector<Diagnostic>> check_candidate_typed(const CompileEnv& env, const std::string& file,
                                                             const Compile_settings& settings,
                                                             const std::string& candidate) {
  auto& st = cstate();
  const std::string own = errors::Render::registered_source(file).value_or(std::string());
  const std::vector<Diagnostic> saved = take_warnings();
  const bool was_checking = st.checking;
  st.checking = true;
  st.last_typed_file.reset();
  ScopeExit back([&] {
    st.checking = was_checking;
    take_warnings();
    replay_warnings(saved);
    errors::Render::register_source(file, own);
  });
  Compile_settings c = candidate_settings(settings);
  c.optimize = false;
  c.tolerant = true;
  CompileResult r = compile_source(env, file, candidate, c);
  if (st.last_typed_file != file) return std::nullopt;
  return r.ok() ? std::vector<Diagnostic>{} : r.error();
}

}  // namespace Pipeline
}  // namespace zorv
