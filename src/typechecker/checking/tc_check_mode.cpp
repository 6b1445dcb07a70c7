// Checking mode: a node checked against the type its context expects. The expected type is
// pushed inward where the node's kind allows it (lambdas, let spines, cases, constructors,
// conditionals, container sites); every other node is inferred, then confronted.
#include "support/failure.h"
#include "support/guard.h"
#include "typechecker/checking/checking.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/constructors.h"
#include "typechecker/resolution/resolve.h"

namespace zorv::Typechecker {

namespace tc_check_mode_detail {

using Parts = std::optional<std::vector<CoreTerm>>;

Checked no_parts() { return Parts{std::vector<CoreTerm>{}}; }

std::optional<Irow> comp_row(const Ity& t) {
  Ity d = deref(t);
  if (const auto* c = std::get_if<It::IComp>(&d->desc)) return c->row;
  return std::nullopt;
}

// The expected type with n function layers removed, stopping early at a non-function.
Ity result_after(int n, const Ity& t) {
  Ity cur = t;
  for (int i = 0; i < n; ++i) {
    Ity d = deref(cur);
    const auto* a = std::get_if<It::IArrow>(&d->desc);
    if (!a) return d;
    cur = a->result;
  }
  return cur;
}

bool single_owner(const Tcx& ctx, const CoreTerm& c) {
  const auto* con = std::get_if<Kind::Con>(&c->kind);
  return con && con_records(c->span, false, ctx, con->key).size() == 1;
}

const Scheme* env_lookup(const TcEnv& env, Sym name) {
  for (const auto& [n, s] : env)
    if (n == name) return &s;
  return nullptr;
}

// The fixed-width range of an integer literal checked against a fixed-width type; the
// literal inside an accepted negative literal is not checked again on its own.
TcResult<Unit> fixed_width_range(const Tcx& ctx, const TcEnv& env, const CoreTerm& node, const Ity& expected) {
  const auto* named = std::get_if<It::ICon>(&expected->desc);
  if (!named) return Unit{};
  std::optional<std::pair<bool, int>> fixed = Core::fix_type_of_name(named->name.view());
  if (!fixed) return Unit{};
  const auto [is_signed, width] = *fixed;
  if (is_signed) {
    auto is_negate = [&](const CoreTerm& t) { return designates_known(ctx, env, t, Known_names::negate); };
    if (auto neg = as_negated_lit(is_negate, node)) {
      ctx->checked_nodes.set(neg->first, Unit{});
      return fixed_lit_range_check(neg->first, named->name.view(), is_signed, width, neg->second.negated());
    }
  }
  if (auto lit = as_fromnat_lit(node); lit && !ctx->checked_nodes.contains(lit->first))
    return fixed_lit_range_check(lit->first, named->name.view(), is_signed, width, lit->second);
  return Unit{};
}

// Binds a lambda's parameter and checks its body against the result type.
Checked lam_body(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Kind::Lam& lam,
                 const Ity& binder_type, const Ity& result, std::optional<Irow> row) {
  record_lam_binder(ctx, node->span, lam.binder.name, binder_type);
  note_skolem_binder(ctx, lam.binder.name, binder_type);
  TcEnv inner = env.push({lam.binder.name, binder_scheme(lam.binder, binder_type)});
  ZORV_CHECK(with_evidence(ctx, lam.binder, binder_type, [&] {
    return push_enclosing(ctx, EnclosingFrame{std::move(row), false},
                          [&] { return check(ctx, level, inner, lam.body, result); });
  }));
  return no_parts();
}

// A lambda chain that elaboration made for a constructor used as a function: the
// parameter types are gathered in a frame pushed by the outermost lambda, and the
// constructor-function confrontation decides once the chain is checked.
Checked check_con_fn_lambda(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Kind::Lam& lam,
                            const It::IArrow& expected_fn, const Ity& expected, const CoreTerm& con) {
  const CoreBinder& b = lam.binder;
  bool outermost = b.origin.kind == Binder_origin::Kind::Field_param && b.origin.field_index == 0;
  // The outermost lambda pushes the frame and takes it off again on every exit.
  std::optional<Restore<PList<SequenceFrame>>> frame_guard;
  if (outermost) {
    std::optional<ExpectOrigin> origin = current_expect_origin(ctx);
    if (origin)
      if (const auto* arg = std::get_if<Reason::ArgHere>(&origin->reason))
        ctx->con_fn_notes.set(node->span, std::make_shared<const ConFnNote>(ConFnNote{arg->callee.str(), env}));
    frame_guard.emplace(ctx->sequence_state);
    ctx->sequence_state = ctx->sequence_state.push(SequenceFrame{});
  }
  auto update_top = [&](const std::function<void(SequenceFrame&)>& f) {
    if (ctx->sequence_state.empty()) return;
    SequenceFrame top = ctx->sequence_state.head();
    f(top);
    ctx->sequence_state = ctx->sequence_state.tail().push(std::move(top));
  };
  Ity t = lam.type ? core_ty_to_ity(ctx, level, *lam.type) : fresh_binder_var(ctx, level, b);
  update_top([&](SequenceFrame& f) { f.params = f.params.push(t); });
  if (!Binder_origin::is_written(b.origin)) mark_received(ctx, t);
  record_lam_binder(ctx, node->span, b.name, t);
  note_skolem_binder(ctx, b.name, t);
  TcEnv inner = env.push({b.name, binder_scheme(b, t)});
  TcResult<Unit> body = with_evidence(ctx, b, t, [&] {
    return push_enclosing(ctx, EnclosingFrame{comp_row(expected_fn.result), false},
                          [&] { return check(ctx, level, inner, lam.body, expected_fn.result); });
  });
  if (!body.ok()) {
    // An unambiguous constructor is inferred instead, so that the final confrontation,
    // not the inner mismatch, reports the error.
    if (lam.body.get() != con.get() || !single_owner(ctx, con)) return Err(body.error());
    TcResult<Ity> inferred = infer(ctx, level, inner, con);
    if (!inferred.ok()) return Err(body.error());
    Ity d = deref(inferred.value());
    const auto* lazy = std::get_if<It::ILazy>(&d->desc);
    Ity result = lazy ? lazy->type : inferred.value();
    update_top([&](SequenceFrame& f) { f.result = result; });
  }
  if (!outermost) return no_parts();
  SequenceFrame frame = ctx->sequence_state.empty() ? SequenceFrame{} : ctx->sequence_state.head();
  frame_guard.reset();
  std::vector<Ity> params = frame.params.to_vector_reversed();
  Ity result = frame.result ? *frame.result : result_after(static_cast<int>(params.size()), expected);
  std::optional<CoreTerm> again = con_fn_level(env, node);
  if (!again) throw InternalError("constructor function: the lambda chain lost its constructor");
  ZORV_CHECK(confront_con_fn(ctx, level, env, node->span, *again, expected, mk_arrows(params, result)));
  return no_parts();
}

Checked check_lambda(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Kind::Lam& lam,
                     const Ity& expected) {
  const CoreBinder& b = lam.binder;
  const auto* fn = std::get_if<It::IArrow>(&expected->desc);
  // 1. Operator-section parameter: its type comes from its use, the section is confronted.
  if (fn && b.origin.kind == Binder_origin::Kind::Section_param && !lam.type) {
    Ity t = fresh_binder_var(ctx, level, b);
    if (!Binder_origin::is_written(b.origin)) mark_received(ctx, t);
    ZORV_CHECK(lam_body(ctx, level, env, node, lam, t, fn->result, comp_row(fn->result)));
    ZORV_CHECK(confront_section(ctx, level, env, node->span, expected, Itys::arrow(t, fn->result)));
    return no_parts();
  }
  // 2. Undetermined expected type: it becomes a function type, linked without unification.
  if (const auto* v = std::get_if<It::IVar>(&expected->desc)) {
    if (!std::holds_alternative<Unbound>(v->cell->state)) return check_by_inference(ctx, level, env, node, expected);
    Ity p, t;
    if (lam.type) {
      p = t = core_ty_to_ity(ctx, level, *lam.type);
    } else {
      std::tie(p, t) = fresh_lam_binder(ctx, level, b);
    }
    Ity res = fresh_var(ctx, level);
    v->cell->set(Link{Itys::arrow(p, res)});
    return lam_body(ctx, level, env, node, lam, t, res, std::nullopt);
  }
  if (fn) {
    // 3. Constructor used as a function.
    if (Binder_origin::is_forward(b.origin))
      if (std::optional<CoreTerm> con = con_fn_level(env, node))
        return check_con_fn_lambda(ctx, level, env, node, lam, *fn, expected, *con);
    // 4. General function: the binder takes the expected parameter type.
    if (lam.type) {
      Ity u = core_ty_to_ity(ctx, level, *lam.type);
      std::optional<ExpectOrigin> cur = current_expect_origin(ctx);
      Span where = node->span;
      std::optional<std::string> callee;
      if (cur)
        if (const auto* arg = std::get_if<Reason::ArgHere>(&cur->reason)) {
          where = cur->span;
          callee = arg->callee.str();
        }
      ExpectOrigin origin{where, Reason::LamParam{b.name.str(), callee}, fn->arg};
      ZORV_CHECK(with_expect_origin(ctx, origin, [&] { return unify(ctx, node->span, fn->arg, u); }));
    }
    if (!Binder_origin::is_written(b.origin)) mark_received(ctx, fn->arg);
    return lam_body(ctx, level, env, node, lam, fn->arg, fn->result, comp_row(fn->result));
  }
  // 5. A lazy expected type: the lambda is checked against its inner type.
  if (const auto* lazy = std::get_if<It::ILazy>(&expected->desc))
    return judged(check(ctx, level, env, node, lazy->type));
  return check_by_inference(ctx, level, env, node, expected);
}

// Whether t is, through its links, the result type of a handler whose clauses are being
// checked: a `resume` ending a clause's block gives that value, it is not an action to run.
bool handler_answer(const Tcx& ctx, const Ity& t) {
  for (Ity cur = t;;) {
    const auto* v = std::get_if<It::IVar>(&cur->desc);
    if (!v) return false;
    for (const TypeCell& c : ctx->handler_answers)
      if (c.get() == v->cell.get()) return true;
    const auto* link = std::get_if<Link>(&v->cell->state);
    if (!link) return false;
    cur = link->type;
  }
}

bool absorbed_here(const Tcx& ctx, const CoreTerm& node) {
  for (const CoreTerm& t : ctx->absorbed_positions)
    if (t.get() == node.get()) return true;
  return false;
}

// A node checked against a computation type, once its own type is inferred.
TcResult<Unit> check_computation(const Tcx& ctx, int level, const CoreTerm& node, const It::IComp& want,
                                 const Ity& inferred) {
  Ity i = deref(inferred);
  if (const auto* lazy = std::get_if<It::ILazy>(&i->desc)) i = deref(lazy->type);
  const Span& span = node->span;
  if (const auto* got = std::get_if<It::IComp>(&i->desc)) {
    birth_region(ctx, got->row);
    TcResult<Unit> results = lazy_fresh(ctx, false, 0, [&] {
      return lazy_rigid(ctx, [&] { return unify(ctx, span, want.result, got->result); });
    });
    ZORV_CHECK(region_escape_with_term(ctx, node, got->result, std::move(results)));
    return region_escape_with_term(ctx, node, i, row_fits(std::nullopt, ctx, span, level, got->row, want.row));
  }
  if (const auto* v = std::get_if<It::IVar>(&i->desc); v && !handler_answer(ctx, inferred)) {
    bool referred = false;
    for (const TypeCell& c : pending_result_refs(ctx)) referred = referred || c.get() == v->cell.get();
    bool same_as_result = false;
    if (const auto* r = std::get_if<It::IVar>(&deref(want.result)->desc)) same_as_result = r->cell.get() == v->cell.get();
    // A variable awaiting an implementation (the type of a literal such as `3`) is a value:
    // no implementation is ever given for a computation, so making it one could only fail.
    bool open = (!referred || (!is_received(ctx, v->cell) && !absorbed_here(ctx, node) && !same_as_result)) &&
                !under_obligation(ctx, v->cell);
    if (open) {
      // An undetermined node becomes a computation whose row fits in the expected one.
      Irow rho = fresh_row_var(ctx, level);
      ZORV_CHECK(unify(ctx, span, i, Itys::comp(rho, want.result)));
      ZORV_CHECK(row_fits(std::nullopt, ctx, span, level, rho, want.row));
      if (!referred)
        ctx->pending_row_subsumptions = ctx->pending_row_subsumptions.push(RowSubsumption{i, want.row, span});
      return Unit{};
    }
  }
  // A value stands as the result of a pure computation.
  return region_escape_with_term(ctx, node, i, unify_meet(ctx, span, want.result, i));
}

std::optional<std::string_view> subject_of(const CoreTerm& head) {
  if (const auto* v = std::get_if<Kind::Var>(&head->kind)) return v->name.view();
  if (const auto* k = std::get_if<Kind::Known>(&head->kind)) return Known_names::name(k->name);
  return std::nullopt;
}

Checked check_let_spine(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected) {
  ZORV_TRY(peeled, peel_let_spine(ctx, level, env, node));
  const auto& [inner, body] = peeled;
  ZORV_CHECK(check(ctx, level, inner, body, expected));
  record_definition_links(ctx, node, body, expected);
  return Parts{std::vector<CoreTerm>{body}};
}

Checked check_case_node(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Kind::Case& c,
                        const Ity& expected) {
  ZORV_TRY(ts, infer(ctx, level, env, c.scrutinee));
  std::vector<CaseRow> rows;
  std::vector<CoreTerm> parts;
  rows.reserve(c.arms.size());
  parts.reserve(c.arms.size() + 1);
  parts.push_back(c.scrutinee);
  for (const CaseArm& arm : c.arms) {
    rows.push_back(CaseRow{{arm.pattern}, arm.body});
    parts.push_back(arm.body);
  }
  std::vector<Scrutinee> scrutinees{{ts, scrut_pattern_origin(ctx, c.scrutinee, ts)}};
  ZORV_CHECK(check_case(report_redundancy_of(c.origin), ctx, level, env, node->span, scrutinees, rows, expected));
  return Parts{std::move(parts)};
}

Checked check_case_multi(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node,
                         const Kind::CaseMulti& c, const Ity& expected) {
  std::vector<Scrutinee> scrutinees;
  std::vector<CoreTerm> parts;
  for (const CoreTerm& s : c.scrutinees) {
    ZORV_TRY(ts, infer(ctx, level, env, s));
    scrutinees.emplace_back(ts, scrut_pattern_origin(ctx, s, ts));
    parts.push_back(s);
  }
  for (const CaseRow& r : c.rows) parts.push_back(r.body);
  ZORV_CHECK(check_case(report_redundancy_of(c.origin), ctx, level, env, node->span, scrutinees, c.rows, expected));
  return Parts{std::move(parts)};
}

// The rules by node kind for an expected type that is not pushed through a lambda.
Checked by_node_kind(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected) {
  if (std::holds_alternative<Kind::Con>(node->kind)) return check_con_app(ctx, level, env, node, expected);
  if (std::holds_alternative<Kind::App>(node->kind)) return check_app_node(ctx, level, env, node, expected);
  if (std::holds_alternative<Kind::Let>(node->kind) || std::holds_alternative<Kind::LetRec>(node->kind))
    return check_let_spine(ctx, level, env, node, expected);
  if (const auto* c = std::get_if<Kind::Case>(&node->kind)) {
    Kind::Case copy = *c;  // the node's kind may be rewritten while its parts are checked
    return check_case_node(ctx, level, env, node, copy, expected);
  }
  if (const auto* c = std::get_if<Kind::CaseMulti>(&node->kind)) {
    Kind::CaseMulti copy = *c;
    return check_case_multi(ctx, level, env, node, copy, expected);
  }
  if (std::holds_alternative<Kind::Site>(node->kind)) return check_site(ctx, level, env, node, expected);
  return check_by_inference(ctx, level, env, node, expected);
}

}  // namespace tc_check_mode_detail


Checked check_by_inference(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node,
                           const Ity& expected) {
  using namespace tc_check_mode_detail;
  if (const auto* comp = std::get_if<It::IComp>(&expected->desc)) {
    It::IComp want = *comp;
    mark_executed_literal(ctx, node);
    ZORV_TRY(i, infer(ctx, level, env, node));
    return judged(check_computation(ctx, level, node, want, i));
  }
  // A copy: the spine's holes may be put in front of the head while the node is inferred.
  const CoreTerm head = Core::app_head(node);
  std::optional<Ity> inferred;
  int mark = 0;
  {
    // While a first-order call is inferred, its head knows what its result must be.
    bool expect_call = std::holds_alternative<Kind::App>(node->kind) && first_order_ity(expected, &ctx) &&
                       (std::holds_alternative<Kind::Var>(head->kind) || std::holds_alternative<Kind::Known>(head->kind));
    if (expect_call) {
      int n = 0;
      for (const TermNode* p = node.get(); const auto* a = std::get_if<Kind::App>(&p->kind); p = a->fn.get())
        if (!std::holds_alternative<Kind::DictHole>(a->arg->kind)) ++n;
      ctx->calls[head].open = {n, expected};
    }
    ScopeExit drop([&] {
      if (!expect_call) return;
      if (CallNotes* notes = ctx->calls.find(head)) notes->open.reset();
    });
    mark = ctx->next_id;
    ZORV_TRY(t, infer(ctx, level, env, node));
    inferred = t;
  }
  Fixer fixer{subject_of(head), node->span, mark};
  return judged(confront_inferred(ctx, level, env, node, expected, *inferred, fixer));
}

Checked check_node_parts(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected_in) {
  using namespace tc_check_mode_detail;
  Ity expected = deref(refine_rigid(ctx, deref(expected_in)));
  if (!ctx->application_notations.empty()) rewrite_application_notation(ctx, env, node);
  // Only a named type can be a fixed-width one.
  if (std::holds_alternative<It::ICon>(expected->desc)) ZORV_CHECK(fixed_width_range(ctx, env, node, expected));

  if (std::holds_alternative<It::IForall>(expected->desc)) return judged(check_sigma(ctx, level, env, node, expected));
  const auto* lazy = std::get_if<It::ILazy>(&expected->desc);
  if (lazy && std::holds_alternative<It::IForall>(deref(lazy->type)->desc))
    return judged(check(ctx, level, env, node, lazy->type));
  bool pushed = lazy || std::holds_alternative<It::IVar>(expected->desc) ||
                std::holds_alternative<It::IArrow>(expected->desc);
  if (!pushed) return by_node_kind(ctx, level, env, node, expected);

  if (const auto* var = std::get_if<Kind::Var>(&node->kind)) {
    if (!lazy) return check_by_inference(ctx, level, env, node, expected);
    // A forward-reference placeholder takes the whole lazy type.
    if (const Scheme* s = env_lookup(env, var->name)) {
      Ity body = deref(s->body);
      if (std::holds_alternative<It::IVar>(body->desc) && forward_unbound(ctx, body)) {
        ZORV_TRY(t, infer(ctx, level, env, node));
        return judged(unify(ctx, node->span, expected, t));
      }
    }
    return judged(check(ctx, level, env, node, lazy->type));
  }
  if (const auto* lam = std::get_if<Kind::Lam>(&node->kind)) {
    Kind::Lam copy = *lam;
    return check_lambda(ctx, level, env, node, copy, expected);
  }
  if (lazy) return judged(check(ctx, level, env, node, lazy->type));
  return by_node_kind(ctx, level, env, node, expected);
}

TcResult<Unit> check_node(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected) {
  using namespace tc_check_mode_detail;
  Checked r = check_node_parts(ctx, level, env, node, expected);
  if (!r.ok()) return Err(r.error());
  return Unit{};
}

}  // namespace zorv::Typechecker
