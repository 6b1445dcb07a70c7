// Expression inference: the synthesis half of the checker, by node kind, and the typing of
// name occurrences with the choice of the diagnostic for a name that denotes nothing.
#include <algorithm>
#include <utility>

#include "common/effect_labels.h"
#include "common/qname.h"
#include "common/suggest.h"
#include "core/con_key.h"
#include "core/con_unknown.h"
#include "errors/false_friends.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "typechecker/checking/checker.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/constructors.h"
#include "typechecker/resolution/resolve.h"

namespace zorv::Typechecker {

namespace tc_infer_detail {

// The stack one level of inference may use before it checks again; below it, the input is
// refused rather than risking the thread's stack.
constexpr size_t infer_stack_margin = 256 * 1024;

Ity bool_ty() { return Itys::con(Sym("Bool")); }
Ity unit_ty() { return Itys::con(Sym("Unit")); }

// The result type of a lambda: one Lazy layer of the body's type removed.
Ity lambda_result(const Ity& body) {
  // The body's type may be a variable already linked to a Lazy, so links are followed before the
  // test. A body of type Lazy Nat gives Nat; Lazy (Lazy Nat) gives Lazy Nat, since one layer goes
  // and no more.
  Ity b = deref(body);
  if (const auto* lazy = std::get_if<It::ILazy>(&b->desc)) return lazy->type;
  return b;
}

// Matches by the constructor's displayed name and an empty argument list, not by type, so it can
// be asked before anything has been inferred for the term.
bool is_unit_con(const CoreTerm& t) {
  const auto* con = std::get_if<Kind::Con>(&t->kind);
  return con && con->args.empty() && Con_key::display(con->key.view()) == "Unit";
}

// (head, condition node, condition, then node, then branch) of App(App(App(ifThenElse, c), t), e).
struct IteSpine {
  // after_cond is the partial application of the head to the condition, and after_then is that
  // node applied to the then branch. They are kept beside the operands because record_ite_spine
  // needs the intermediate nodes too.
  CoreTerm head, after_cond, cond, after_then, then_branch, else_branch;
};
// Peels three applications from the outside in, so the operands come off in reverse: the outer
// argument is the else branch, the middle one the then branch, the inner one the condition. Fewer
// than three applications, or a head other than the known ifThenElse, gives nullopt and the node
// is typed as an ordinary application.
std::optional<IteSpine> ite_spine(const CoreTerm& node) {
  const auto* outer = std::get_if<Kind::App>(&node->kind);
  if (!outer) return std::nullopt;
  const auto* middle = std::get_if<Kind::App>(&outer->fn->kind);
  if (!middle) return std::nullopt;
  const auto* inner = std::get_if<Kind::App>(&middle->fn->kind);
  if (!inner) return std::nullopt;
  const auto* known = std::get_if<Kind::Known>(&inner->fn->kind);
  if (!known || known->name != Known_names::ifThenElse) return std::nullopt;
  return IteSpine{inner->fn, middle->fn, inner->arg, outer->fn, middle->arg, outer->arg};
}

// The condition is checked against Bool, while the branches are inferred and then joined. The
// spine's nodes never pass through infer_app here, so their types must be recorded by hand before
// returning.
TcResult<Ity> infer_conditional(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node,
                                const IteSpine& ite) {
  Ity b = bool_ty();
  TcResult<Unit> cond = with_expect_origin(ctx, ExpectOrigin{ite.cond->span, Reason::IfCond{}, b},
                                           [&] { return check(ctx, level, env, ite.cond, b); });
  if (!cond) return Err(std::move(cond).error());
  // Wrapped in a closure called at once, so that each way of finding the result, the missing else
  // included, comes back to the single recording step below.
  TcResult<Ity> result = [&]() -> TcResult<Ity> {
    TcResult<Ity> then_type = infer(ctx, level, env, ite.then_branch);
    if (!then_type) return then_type;
    // An else branch that was not written appears as the Unit constructor carrying the then
    // branch's own span. A Unit with a span of its own fails this test and takes the ordinary
    // join, with its disagreement message.
    if (is_unit_con(ite.else_branch) && ite.else_branch->span == ite.then_branch->span) {
      // With no else, the then branch has to meet Unit, and the conditional's type is Unit itself
      // rather than the type inferred for the branch.
      if (unify_meet(ctx, ite.then_branch->span, unit_ty(), then_type.value())) return unit_ty();
      Rc<Names> names = msg_names(ctx);
      std::string expected = pp_ity_msg(ctx, *names, then_type.value());
      Type_error_extras extras;
      extras.names = names;
      return type_error<Ity>(node->span, "if_missing_else", {{"expected", expected}}, std::move(extras));
    }
    TcResult<Ity> else_type = infer(ctx, level, env, ite.else_branch);
    if (!else_type) return else_type;
    std::vector<std::pair<Span, Ity>> branches{{ite.then_branch->span, then_type.value()},
                                               {ite.else_branch->span, else_type.value()}};
    // No mode is given, which reconcile_junction reads as JoinMode::Case: disagreements are worded
    // for branches, and a pure branch may be lifted to a computation when another branch is one.
    return reconcile_junction(std::nullopt, level, ctx, node->span, branches);
  }();
  if (!result) return result;
  // Reached on success only, so the spine is never recorded with a type from a failed join.
  record_ite_spine(ctx, ite.head, ite.after_cond, ite.after_then, result.value());
  return result;
}

// param is the type that goes into the arrow and bound is the one the body sees for the binder.
// They are the same for an annotated or quantified binder, but fresh_lam_binder returns them
// separately, so the two must not be swapped.
TcResult<Ity> infer_lambda(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Kind::Lam& lam) {
  const CoreBinder& binder = lam.binder;
  Ity param, bound;
  bool annotated = lam.type.has_value();
  if (annotated) {
    param = bound = core_ty_to_ity(ctx, level, *lam.type);
    record_lam_binder(ctx, node->span, binder.name, bound);
    note_skolem_binder(ctx, binder.name, bound);
  } else if (std::optional<Ity> quantified = eta_rank_n_prim(ctx, level, binder, lam.body)) {
    // Tried only when there is no annotation, and before a fresh binder is made: a plain
    // metavariable would lose the quantified type found for this body.
    param = bound = *quantified;
    record_lam_binder(ctx, node->span, binder.name, bound);
  } else {
    std::tie(param, bound) = fresh_lam_binder(ctx, level, binder);
    // Limited to binders that were written in the source; a binder from any other origin is not
    // marked.
    if (Binder_origin::is_written(binder.origin)) mark_received(ctx, bound);
    record_lam_binder(ctx, node->span, binder.name, bound);
    note_skolem_binder(ctx, binder.name, bound);
  }
  TcEnv inner = env.push({binder.name, binder_scheme(binder, bound)});
  // Kept as a closure so that with_evidence can run the inference inside its own scope. Only an
  // annotated binder takes that path, its type being given before the body is looked at.
  auto body = [&] {
    return push_enclosing(ctx, EnclosingFrame{std::nullopt, false},
                          [&] { return infer(ctx, level, inner, lam.body); });
  };
  TcResult<Ity> body_type = annotated ? with_evidence(ctx, binder, bound, body) : body();
  if (!body_type) return body_type;
  return Itys::arrow(param, lambda_result(body_type.value()));
}

TcResult<Ity> infer_annotation(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node,
                               const Kind::Annot& annot) {
  Ity t = core_ty_to_ity(ctx, level, annot.type);
  // This type serves only the recorded origin of the expectation; the term itself is checked
  // against the whole of t.
  Ity shown = after_params(leading_lams(annot.term), t);
  TcResult<Unit> checked = with_expect_origin(ctx, ExpectOrigin{node->span, Reason::Annotation{}, shown},
                                              [&] { return check(ctx, level, env, annot.term, t); });
  if (!checked) return Err(std::move(checked).error());
  // Checking uses the annotation as written, but the surrounding expression receives it
  // instantiated at the current level.
  return inst_rho(ctx, level, t);
}

Ity infer_typed_hole(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Kind::Hole& hole) {
  Ity v = fresh_var(ctx, level);
  const auto* user = std::get_if<Holes::User>(&hole.what);
  // Holes of other kinds still get a fresh type, but are neither counted nor recorded.
  if (!user) return v;
  // Counted before the span test, so the count can exceed the recorded entries: a hole with a
  // synthetic span has no source position to be stored under.
  ++ctx->typed_hole_count;
  if (Span::is_synthetic(node->span)) return v;
  // The locals the hole can see: the entries above the scope floor, innermost first, each
  // name once, leaving out compiler-made names.
  int n = std::max(0, static_cast<int>(env.size()) - ctx->scope_floor_length);
  std::vector<std::pair<Sym, Ity>> locals;
  OrderedSet<Sym> seen;
  for (const auto& [name, scheme] : env) {
    // n counts entries visited, not locals kept, so duplicates and skipped names use it up as
    // well. With 7 entries and a floor of 5, n starts at 2 and just the two innermost entries are
    // looked at.
    if (n-- <= 0) break;
    if (seen.contains(name)) continue;
    // Marked before the filter below and at the first, innermost occurrence, so an outer entry
    // that is shadowed is not listed with the wrong type.
    seen.set(name, Unit{});
    if (name.view().empty() || name.view().find('$') != std::string_view::npos) continue;
    locals.emplace_back(name, scheme.body);
  }
  ctx->typed_holes.set(node->span, TypedHole{Core::user_hole_text(user->name), v, std::move(locals)});
  return v;
}

// `once` of one action: its effects must all be system effects.
TcResult<Ity> infer_once(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const CoreTerm& arg) {
  TcResult<Ity> t = infer(ctx, level, env, arg);
  if (!t) return t;
  // Zonking gives a core type whose solved variables are filled in, so the row's labels can be
  // read directly. A type that is not a computation has no labels to test and passes unchanged.
  CoreType ct = zonk_with({}, ctx, t.value());
  if (const auto* comp = std::get_if<Ty::Comp>(&ct->desc)) {
    for (const CoreType& label : comp->row.labels) {
      // Only named or applied labels have a head to look up. Labels of another form are passed
      // over, and the first head that is not an atomic effect ends the loop with the error.
      bool named = std::holds_alternative<Ty::Named>(label->desc) || std::holds_alternative<Ty::TApp>(label->desc);
      std::optional<Sym> head = named ? Core::ty_label_head(label) : std::nullopt;
      if (head && !Effect_labels::is_effect_atomic(head->view()))
        return type_error<Ity>(node->span, "once_non_world_effect", {{"effect", head->str()}});
    }
  }
  return t;
}

bool is_once(const CorePrim& p) {
  const auto* basic = std::get_if<Prim::Basic>(&p);
  return basic && basic->op == Prim::Op::once;
}

// Compares the enumerator's position, so the answer depends on the declaration order of
// CaseOrigin: inserting or reordering enumerators changes which cases report redundant rows.
bool reports_redundancy(CaseOrigin origin) { return static_cast<int>(origin) < 2; }

}  // namespace tc_infer_detail

// Dispatches on the node's kind, calling back into infer or check for subterms. The order of tests
// matters for applications, and a kind that no branch claims ends in infer_site.
TcResult<Ity> infer_node(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node) {
  using namespace tc_infer_detail;
  // Tested at every node, because each level of nesting adds frames to the same stack.
  if (!Big_stack::has_room(infer_stack_margin))
    throw InternalError("expression nested too deeply for the type checker's stack");
  // Application notation is only rewritten when the program declares some.
  if (!ctx->application_notations.empty()) rewrite_application_notation(ctx, env, node);

  // Read after the rewriting step, so the dispatch sees the node as that step left it.
  const CoreKind& kind = node->kind;
  // These are positions in the CoreKind variant: the four literal forms must stay its first
  // alternatives, in this order, or literals silently get the wrong type.
  switch (kind.index()) {
    case 0: {
      static const Sym nat("Nat");  // interned once: every literal's type is a node of its own
      return Itys::con(nat);
    }
    case 1: return Itys::double_ty();
    case 2: return Itys::char_ty();
    case 3: return Itys::string_ty();
    default: break;
  }
  if (std::holds_alternative<Kind::Var>(kind) || std::holds_alternative<Kind::Known>(kind))
    return infer_name(ctx, level, env, node);
  if (std::holds_alternative<Kind::Con>(kind)) return infer_con(ctx, level, env, node);
  // A delayed term has the type of the term inside; no Lazy layer is added here.
  if (const auto* d = std::get_if<Kind::Delay>(&kind)) return infer(ctx, level, env, d->term);
  if (const auto* f = std::get_if<Kind::Force>(&kind)) {
    TcResult<Ity> t = infer(ctx, level, env, f->term);
    if (!t) return t;
    return deref_strip(t.value());
  }
  if (std::holds_alternative<Kind::App>(kind)) {
    // A conditional is never an adapter's application: test it first.
    if (std::optional<IteSpine> ite = ite_spine(node)) return infer_conditional(ctx, level, env, node, *ite);
    // An adapter's application is one of those recorded: with none recorded, none is.
    if (!ctx->list_adapters.empty())
      if (std::optional<TcResult<Ity>> adapted = infer_adapter_app(ctx, level, env, node)) return std::move(*adapted);
    return infer_app(ctx, level, env, node);
  }
  if (const auto* lam = std::get_if<Kind::Lam>(&kind)) return infer_lambda(ctx, level, env, node, *lam);
  if (std::holds_alternative<Kind::Let>(kind) || std::holds_alternative<Kind::LetRec>(kind)) {
    // The body is inferred in the environment the peeling returns, where the bindings are in
    // scope, and definition links wait until the body's type is known.
    auto peeled = peel_let_spine(ctx, level, env, node);
    if (!peeled) return Err(std::move(peeled).error());
    auto [inner, body] = std::move(peeled).value();
    TcResult<Ity> t = infer(ctx, level, inner, body);
    if (!t) return t;
    record_definition_links(ctx, node, body, t.value());
    return t;
  }
  if (std::holds_alternative<Kind::LetTop>(kind)) return infer_let_top(ctx, level, env, node);
  if (const auto* prim = std::get_if<Kind::Prim>(&kind)) {
    // Only the one-argument form gets the effect test; any other argument count goes through the
    // general primitive rule.
    if (is_once(prim->prim) && prim->args.size() == 1) return infer_once(ctx, level, env, node, prim->args[0]);
    auto [params, result] = prim_rule(ctx, level, prim->prim);
    TcResult<Unit> args = check_prim_args(ctx, level, node->span, env, prim->prim, prim->args, params);
    if (!args) return Err(std::move(args).error());
    return result;
  }
  if (const auto* c = std::get_if<Kind::Case>(&kind)) {
    TcResult<Ity> st = infer(ctx, level, env, c->scrutinee);
    if (!st) return st;
    std::vector<CaseRow> rows;
    // A case on one scrutinee becomes a matrix with one column, so it shares infer_case with the
    // several-scrutinee form.
    for (const CaseArm& arm : c->arms) rows.push_back(CaseRow{{arm.pattern}, arm.body});
    std::vector<Scrutinee> scrutinee{{st.value(), scrut_pattern_origin(ctx, c->scrutinee, st.value())}};
    return infer_case(reports_redundancy(c->origin), ctx, level, env, node->span, scrutinee, rows);
  }
  if (const auto* c = std::get_if<Kind::CaseMulti>(&kind)) {
    std::vector<Scrutinee> scrutinees;
    for (const CoreTerm& s : c->scrutinees) {
      TcResult<Ity> st = infer(ctx, level, env, s);
      if (!st) return st;
      scrutinees.emplace_back(st.value(), scrut_pattern_origin(ctx, s, st.value()));
    }
    return infer_case(reports_redundancy(c->origin), ctx, level, env, node->span, scrutinees, c->rows);
  }
  if (const auto* h = std::get_if<Kind::Handle>(&kind)) {
    Ity result = fresh_var(ctx, level);
    Irow rest = fresh_row_rest(ctx, level);
    Ity body_result = fresh_var(ctx, level);
    Irow body_row = fresh_row_var(ctx, level);
    // The body is checked first so that body_row and body_result are already solved as far as it
    // allows when the handler is inferred against them.
    TcResult<Unit> body = check(ctx, level, env, h->body, Itys::comp(body_row, body_result));
    if (!body) return Err(std::move(body).error());
    return infer_handler(ctx, level, env, node, result, rest, body_result, body_row);
  }
  if (const auto* a = std::get_if<Kind::Annot>(&kind)) return infer_annotation(ctx, level, env, node, *a);
  if (const auto* d = std::get_if<Kind::DictHole>(&kind)) return register_dict_hole(ctx, level, d->hole, node->span);
  if (const auto* h = std::get_if<Kind::Hole>(&kind)) return infer_typed_hole(ctx, level, env, node, *h);
  if (std::holds_alternative<Kind::Do>(kind)) return infer_do(ctx, level, env, node);
  return infer_site(ctx, level, env, node);
}

// ---- name occurrences ------------------------------------------------------------------------

namespace tc_infer_detail {

// Res::Unbound has no candidate to offer and throws, so a caller must deal with it beforehand, as
// infer_name does for variables.
OccurrenceResolution occurrence_of(const Resolution& r) {
  if (const auto* b = std::get_if<Res::Bound>(&r)) return b->cand;
  if (const auto* t = std::get_if<Res::ByType>(&r)) return t->cands;
  throw InternalError("value occurrence without a resolution");
}

std::string backquoted(std::string_view s) { return "`" + std::string(s) + "`"; }

// The module whose import would make a homonym visible, or its namespace.
std::string module_of(const Tcx& ctx, Sym qname) {
  if (std::optional<std::string> m = import_for(ctx, qname.view())) return *m;
  return Qname::namespace_of(qname.view());
}

Diagnostics homonym_error(const Tcx& ctx, const Span& span, Sym x, const NamedSchemes& invisible) {
  std::string candidates, modules;
  OrderedSet<std::string> listed;
  bool all_same = true;
  for (const auto& [q, scheme] : invisible) {
    // Stays true only if every candidate is spelled exactly as the name used. Listing candidates
    // would then repeat what was written, so that message names the modules alone.
    if (q != x) all_same = false;
    if (!candidates.empty()) candidates += ", ";
    candidates += backquoted(q.view());
    std::string m = module_of(ctx, q);
    // Several candidates can come from one module: each candidate is listed, the module once.
    if (listed.contains(m)) continue;
    listed.set(m, Unit{});
    if (!modules.empty()) modules += ", ";
    modules += backquoted(m);
  }
  if (all_same) return type_error_list(span, "qualified_not_imported_here", {{"name", x.str()}, {"modules", modules}});
  return type_error_list(span, "unbound_not_visible_here",
                         {{"name", x.str()}, {"candidates", candidates}, {"modules", modules}});
}

}  // namespace tc_infer_detail

// Tries explanations from the most specific to the most general and returns the first that fits,
// so the order decides the message. The plain unbound report, with a possible suggestion, is what
// remains.
Diagnostics unbound_name_error(const Tcx& ctx, const TcEnv& env, const CoreTerm& node, Sym x) {
  using namespace tc_infer_detail;
  const Span& s = node->span;
  Slots name_slot{{"name", x.str()}};
  if (const Sym* replaced = ctx->data_env.redeclared_constructors.find(x))
    return Con_unknown::shadowed_ctor_error(ctx->data_env, s, x.view(), *replaced);
  if (std::optional<Diagnostics> evicted = evicted_value_error(ctx, ctx->data_env, s, x)) return std::move(*evicted);
  // Both name and span must match the first entry, so a later use of the same name elsewhere does
  // not get this message.
  if (!ctx->entry_names.empty() && ctx->entry_names.front().first == x && ctx->entry_names.front().second == s)
    return type_error_list(s, "forgot_equals", name_slot);
  if (hidden_from(ctx, ctx.current_scope, x))
    return type_error_list(s, "hidden_by_import", {{"name", x.str()}, {"module", "Prelude"}});
  NamedSchemes scope(env.begin(), env.end());
  NamedSchemes invisible = invisible_homonyms(ctx, scope, x);
  if (!invisible.empty()) return homonym_error(ctx, s, x, invisible);
  NamedSchemes privates = private_homonyms(ctx, scope, x);
  if (!privates.empty()) {
    // Only the first private match is reported, even when there are several.
    Sym q = privates.front().first;
    Type_error_extras extras;
    const std::string key[] = {"E0030", "private_name"};  // not the default code
    extras.code = key[0];
    return type_error_list(s, key[1],
                           {{"name", q.str()}, {"module", private_owner_module(ctx, q.view()).value_or("")}},
                           std::move(extras));
  }
  if (std::optional<std::string> variant = False_friends::name_variant_of(x.view()))
    return type_error_list(s, *variant, name_slot);
  // Skipped for a name applied to arguments, where the expected type need not describe the name
  // itself. The expectation is compared in printed form, after links are followed.
  if (const CallNotes* notes = ctx->calls.find(node); !notes || notes->arity == 0)
    if (std::optional<ExpectOrigin> origin = current_expect_origin(ctx))
      if (pp_ity(ctx, deref(origin->expected)) == "String")
        return type_error_list(s, "unbound_expected_string", name_slot);
  std::vector<std::string> names;
  for (const auto& [top, unit] : ctx->top_level_names) names.push_back(top.str());
  for (const auto& [type_name, keys] : ctx->data_env.type_constructors) names.push_back(type_name.str());
  for (std::string& n : suggestion_names(ctx, env)) names.push_back(std::move(n));
  Type_error_extras extras;
  std::optional<std::string> near = Suggest::closest(x.view(), names);
  // `List.concatMap` where only `concatMap` exists: the same name in another namespace, the
  // bare name first.
  if (std::optional<size_t> dot = Qname::namespace_dot(x.view()); !near && dot && *dot + 1 < x.view().size()) {
    // For List.concatMap the base is concatMap. A name ending in its dot never gets here, so the
    // base is not empty.
    const std::string_view base = x.view().substr(*dot + 1);
    for (const std::string& n : names)
      if (n == base) near = n;
    for (const std::string& n : names) {
      std::optional<size_t> d = Qname::namespace_dot(n);
      // Runs for every name, but the test on near keeps the first match and lets a bare name found
      // above win. The name as written is excluded, or the suggestion could repeat the mistake.
      if (!near && d && n != x.view() && std::string_view(n).substr(*d + 1) == base) near = n;
    }
  }
  if (near) extras.suggestions.push_back(Suggestion{s, *near});
  return type_error_list(s, "unbound_variable", name_slot, std::move(extras));
}

TcResult<Ity> infer_name(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node) {
  using namespace tc_infer_detail;
  const CallNotes* notes = ctx->calls.find(node);
  const bool placed = notes && notes->holes_placed;
  // The head of a call resolves as the call's own inference just resolved it.
  const HeadResolution* kept = std::exchange(ctx->head_resolution, nullptr);
  // The exchange has already cleared the stored resolution, so it serves one occurrence at most,
  // and only if it was made for this very node. Any other is dropped and the name resolved afresh.
  const bool again = kept && kept->head == node.get();
  if (const auto* known = std::get_if<Kind::Known>(&node->kind)) {
    Resolution r = again ? *kept->resolution : known_resolution(ctx, env, known->name);
    // A known name is expected to resolve to a single binding; the get throws on any other
    // resolution instead of producing a diagnostic.
    const Sym name = std::get<Res::Bound>(r).cand.qname;
    return value_occurrence(ctx, level, env, node, node, placed, name, occurrence_of(r));
  }
  Sym x = std::get<Kind::Var>(node->kind).name;
  const Span& s = node->span;
  Resolution r = again ? resolve_name_again(x, s, *kept->resolution) : resolve_name(ctx, env, s, x, true);
  const auto* bound = std::get_if<Res::Bound>(&r);
  // An occurrence bound to a candidate of kind Defining skips the deprecation warning and the
  // scope probe. An unbound name does not, so both run before its error is built.
  if (!bound || bound->cand.kind != CandKind::Defining) {
    warn_if_deprecated(ctx, env, x, s);
    if (ctx->probe) probe_scope(ctx, env, x);
  }
  if (!std::holds_alternative<Res::Unbound>(r)) return value_occurrence(ctx, level, env, node, node, placed, x,
                                                                        occurrence_of(r));
  return Err(unbound_name_error(ctx, env, node, x));
}

}  // namespace zorv::Typechecker
