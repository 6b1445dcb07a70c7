// The last phases of a check: array literals refused where no array can be built, list
// literals rewritten into the constructors of their container (or a conversion of a List
// literal), then the final checks that stamp the typed program and build the result.
#include "typechecker/finishing/tc_final.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/qname.h"
#include "core/con_key.h"
#include "core/lazy_lint.h"
#include "core/self_read.h"
#include "support/guard.h"
#include "support/overloaded.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/constructors.h"

namespace zorv::Typechecker {

namespace tc_final_detail {

// The constructor record of `name` at the site whose owner is the requested type. A
// literal the compiler made may stand where List's constructors are hidden: then the
// record is taken by key from the data environment.
ConstructorInfo list_con_info(const Tcx& ctx, const Span& span, Sym name, Sym type_name) {
  for (const ConstructorInfo* c : con_records(span, true, ctx, name))
    if (c->type_name == type_name) return *c;
  if (const auto* by_key = ctx->data_env.constructors_by_key.find(name))
    if (by_key->type_name == type_name) return *by_key;
  throw InternalError("lower_list_literals: no constructor " + name.str() + " of " + type_name.str() + " at " +
                      Span::pp(span));
}

void type_node(const Tcx& ctx, const CoreTerm& node, const Ity& t) {
  ctx->inferred_nodes.push_back({node, t});
}

// Rewrites a "::"/"Nil" chain in place into the native constructors of `type_name`.
void lower_spine(const Tcx& ctx, const Span& span, CoreTerm term, Sym type_name, const Ity& type) {
  for (;;) {
    const auto* con = std::get_if<Kind::Con>(&term->kind);
    if (!con) return;
    if (con->key == Sym("Nil") && con->args.empty()) {
      Native_repr::lower_con(term, con->key, {}, list_con_info(ctx, span, Sym("Nil"), type_name));
      type_node(ctx, term, type);
      return;
    }
    if (con->key != Sym("::") || con->args.size() != 2) return;
    std::vector<CoreTerm> args = con->args;
    Native_repr::lower_con(term, Sym("::"), args, list_con_info(ctx, span, Sym("::"), type_name));
    type_node(ctx, term, type);
    term = args[1];
  }
}

// The laziness invariants on the typed program; a violation is a compiler bug, printed and
// passed over when ZORV_LAZY_LINT is "warn".
void lazy_lint_after_typing(const Tcx& ctx, const CoreTerm& program) {
  SpanTable<Sym> resolutions = ctx->resolutions;
  Lazy_lint::ByNeed suspended = [](const std::optional<CoreType>& type, const CoreTerm& rhs) {
    return !Core::term_is_lam(rhs) && !Core::ty_is_arrow(type);
  };
  Lazy_lint::Renaming renamed = [resolutions](const Span& s) -> std::optional<Sym> {
    if (const Sym* n = resolutions.find(s)) return *n;
    return std::nullopt;
  };
  auto violations = Lazy_lint::check(suspended, renamed, ctx->data_env, program);
  if (violations.empty()) return;
  std::string message = Lazy_lint::after_typing_failure(violations);
  if (Lazy_lint::warn_only()) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return;
  }
  throw InternalError(message);
}

Diagnostic self_read_warning(const Self_read::Finding& f) {
  std::string key;
  Slots slots{{"name", f.name}};
  if (!f.cycle.empty()) {
    key = "self_read_cycle";
    slots.emplace_back("via", f.cycle.front());
  } else if (f.in_block) {
    key = "self_read_block";
  } else if (const auto* field = std::get_if<Self_read::Position::Field>(&f.position)) {
    key = "self_read_field";
    slots.emplace_back("con", field->con);
    slots.emplace_back("n", std::to_string(field->n));
  } else if (const auto* arg = std::get_if<Self_read::Position::Argument>(&f.position)) {
    key = "self_read_argument";
    slots.emplace_back("callee", Qname::bare_of(arg->callee));
    slots.emplace_back("n", std::to_string(arg->n));
  } else {
    key = "self_read";
  }
  return Diagnostic::make("W0017", key, Severity::Warning, f.span, std::move(slots));
}

// The self-read findings of the groups the coercion met, in its order (the typed program's
// pre-order): what Self_read::find gives on the typed program. A group wrapped since in a
// Delay or a Force stands below the wrapper, no longer as a statement's term.
std::vector<Self_read::Finding> self_reads(const Met_groups& groups) {
  std::vector<Self_read::Finding> out;
  for (const auto& [node, statement] : groups) {
    CoreTerm group = node;
    bool wrapped = false;
    for (;;) {
      if (const auto* f = std::get_if<Kind::Force>(&group->kind)) group = f->term;
      else if (const auto* d = std::get_if<Kind::Delay>(&group->kind)) group = d->term;
      else break;
      wrapped = true;
    }
    Self_read::find_at(group, statement && !wrapped, out);
  }
  return out;
}

}  // namespace tc_final_detail

using namespace tc_final_detail;

TypingResult check_array_literals(CheckerRun& run) {
  const Tcx& ctx = run.ctx;
  for (const auto& site : ctx->list_sites.to_vector_reversed()) {
    Ity h = ity_head(site->ty);
    const auto* named = std::get_if<It::ICon>(&h->desc);
    if (named && named->name == Sym("Array")) {
      if (run.args && run.args->repl_line) return type_error<TypedProgram>(site->span, "array_literal_in_repl_line", {});
      if (!site->site_row)
        return type_error<TypedProgram>(
            site->span, site->site_in_definition ? "array_literal_in_definition" : "array_literal_needs_mut", {});
      if (!ctx->executed_literals.contains(site->span))
        return type_error<TypedProgram>(site->span, "array_literal_as_value", {});
      auto [head, args] = peel_iapp(deref(site->ty));
      Ity label = args.empty() ? Itys::con(Sym("Mut")) : Itys::app(Itys::con(Sym("Mut")), args.front());
      auto unified = unify_row(std::nullopt, ctx, site->span, *site->site_row,
                               Itys::extend(label, fresh_row_var(ctx, 0)));
      if (!unified.ok()) return type_error<TypedProgram>(site->span, "array_literal_needs_mut", {});
      continue;
    }
    const auto* v = std::get_if<It::IVar>(&h->desc);
    if (v && std::holds_alternative<Unbound>(v->cell->state) && site->bare)
      return type_error<TypedProgram>(site->span, "empty_literal_binding_needs_annotation", {});
  }
  return lower_list_literals(run);
}

TypingResult lower_list_literals(CheckerRun& run) {
  const Tcx& ctx = run.ctx;
  for (const auto& site : ctx->list_sites.to_vector_reversed()) {
    if (!site->payload) continue;
    CoreTerm x = site->payload->first;
    const PList<LocalEvidence> evidence = site->payload->second;
    site->payload.reset();
    CoreTerm literal = x;
    if (const auto* s = std::get_if<Kind::Site>(&x->kind); s && std::holds_alternative<Sites::ListLiteral>(s->site))
      literal = s->term;
    Ity container = deref(site->ty);
    Ity elem = fresh_var(ctx, 0);
    if (const auto* a = std::get_if<It::IApp>(&container->desc)) elem = a->arg;
    Ity h = ity_head(container);
    if (const auto* v = std::get_if<It::IVar>(&h->desc); v && std::holds_alternative<Unbound>(v->cell->state)) continue;
    const auto* named = std::get_if<It::ICon>(&h->desc);
    if (named && owns_list_cons(ctx, named->name, site->span)) {
      lower_spine(ctx, site->span, literal, named->name, site->ty);
      if (x.get() != literal.get()) {
        x->kind = literal->kind;
        note_node_copy(ctx, x, literal);
        propagate_node_copies(ctx, x);
      }
      continue;
    }
    // A container of another kind: a Prelude conversion applied to a List literal.
    x->kind = list_literal_adapter(ctx, site->span, literal);
    CoreTerm adapter_head = x;
    if (const auto* app = std::get_if<Kind::App>(&x->kind)) adapter_head = app->fn;
    TcResult<Ity> head_type = [&] {
      Restore<PList<LocalEvidence>> saved(ctx->local_evidence);
      ctx->local_evidence = evidence;
      return infer(ctx, 0, ctx->prelude_segments, adapter_head);
    }();
    if (!head_type.ok()) return Err(head_type.error());
    Ity t = deref(inst_rho(ctx, 0, head_type.value()));
    TcResult<Unit> unified = Unit{};
    if (const auto* arrow = std::get_if<It::IArrow>(&t->desc)) {
      unified = unify(ctx, site->span, arrow->arg, Itys::list_of(elem));
      if (unified.ok()) unified = unify(ctx, site->span, arrow->result, site->ty);
    } else {
      unified = unify(ctx, site->span, t, Itys::arrow(Itys::list_of(elem), site->ty));
    }
    if (!unified.ok()) return Err(unified.error());
    lower_spine(ctx, site->span, literal, Sym("List"), Itys::list_of(elem));
    propagate_node_copies(ctx, x);
  }
  return replay_deferred_rows(run);
}

TypingResult final_checks(CheckerRun& run) {
  const Tcx& ctx = run.ctx;
  run.timer.mark("verifications finales");
  // The hole records are zonked before the nodes, as the order of fresh names asks; whether
  // a hole is passed to the Prelude is known once the program has been walked.
  std::vector<DictHoleRecord> records = stamp_types(ctx);
  const char* lint_env = std::getenv("ZORV_CORE_LINT");
  bool lint = lint_env && std::strcmp(lint_env, "1") == 0;
  std::unordered_set<int64_t> escaping;
  // The coercion's walk meets the recursive groups the self-read warnings look at.
  Met_groups groups;
  // Its first walk goes through every node: the pipeline is told from it whether the program
  // holds a do-block, instead of searching the program again.
  bool has_do_block = true;
  coerce_laziness(ctx, run.program, lint, &escaping, ctx->warn_self_read ? &groups : nullptr, &has_do_block);
  for (DictHoleRecord& r : records) r.prelude_argument = escaping.count(r.hole) != 0;
  if (lint) lazy_lint_after_typing(ctx, run.program);
  for (const Self_read::Finding& f : self_reads(groups)) emit_warning(ctx, self_read_warning(f));
  run.timer.mark("definitions sans valeur");
  for (const auto& [pattern, type] : ctx->overloaded_patterns.to_vector_reversed()) {
    if (!std::holds_alternative<Pat::IntLit>(pattern->desc)) continue;
    PatDesc normalised = normalize_overloaded_pat(type, pattern->desc);
    if (std::holds_alternative<Pat::DecimalLit>(normalised)) pattern->desc = std::move(normalised);
  }
  Ity program_type = run.program_type ? *run.program_type : fresh_var(ctx, 0);
  return TypedProgram{zonk_with({}, ctx, program_type), std::move(records), has_do_block};
}

Diagnostic refine_error(const Tcx& ctx, const Diagnostic& d) { return section_subject(ctx, d); }

}  // namespace zorv::Typechecker
