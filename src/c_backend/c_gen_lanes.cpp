// Lanes: when a let-bound value, a do-block binding, a Mut cell or a worker parameter may be
// held unboxed (a C double, or a canonical uint64_t of a fixed-width kind), the services the
// native-loop emitters share (site plans, counter expressions, hull endpoints, long locals),
// and bail mode, which compiles a piece of code with the native-loop state set aside.
#include <algorithm>

#include "c_backend/c_gen.h"
#include "support/overloaded.h"

namespace zorv::C_backend {

namespace {

bool is_basic(const CorePrim& p, Prim::Op op) { return C_loop::is_basic(p, op); }

// True when pattern p binds x, so that code after it sees the new x and not the outer one.
bool binds(const CorePattern& p, Sym x) {
  const std::vector<Sym> vs = Core::pat_vars(p);
  return std::find(vs.begin(), vs.end(), x) != vs.end();
}

// The false marks the lane as not a double; the pair from fix_prim_kind supplies the rest. An
// operation without a fixed-width kind has no lane.
std::optional<Lane> fix_lane_of(const CorePrim& p) {
  auto k = fix_prim_kind(p);
  if (!k) return std::nullopt;
  return Lane{false, k->first, k->second};
}

}  // namespace

// ---- Double lanes -------------------------------------------------------------------------------

C_loop::Double_lanes Generator::dbl_tests() const {
  // The test object is built anew on each call, so it sees the present loop context and switch,
  // while lane_memo is passed by pointer so that answers outlive the temporary.
  return C_loop::Double_lanes{loop_ctx, !sw.lane_borrow_arg_on, &lane_memo};
}

CoreTerm Generator::strip_ann_term(const CoreTerm& t) { return C_loop::strip_ann_term(t); }

bool Generator::is_dbl_node_ty(const CoreTerm& t) { return C_loop::is_dbl_node_ty(t); }

bool Generator::dbl_let_rhs(const CoreTerm& t) const { return dbl_tests().dbl_let_rhs(t); }

// Extends dbl_let_rhs with the two Mut reads a do-block can bind, a cell read and an array read;
// every other term gets the let rule.
bool Generator::dbl_bind_rhs(const CoreTerm& t0) const {
  const CoreTerm t = strip_ann_term(t0);
  if (const auto* p = C_loop::as_prim(t)) {
    // A read of a named cell is a double exactly when that cell is itself held as one, so
    // dbl_cells settles it and the let rule is not asked. A cell given by any other expression
    // goes on to the let rule.
    if (C_loop::is_mut_op(p->prim, "readRef") && p->args.size() == 1) {
      const auto* c = C_loop::as_var(p->args[0]);
      if (c) return dbl_cells.count(c->name) != 0;
    }
    // The element type may be recorded on the node under the annotations or on the annotated node,
    // so both are tried before the array operand itself is looked at.
    if (C_loop::is_mut_op(p->prim, "getArr") && p->args.size() == 2)
      return is_dbl_node_ty(t) || is_dbl_node_ty(t0) || C_loop::arrd_operand(p->args[0]);
  }
  return dbl_let_rhs(t0);
}

bool Generator::setarr_lane_value(const CoreTerm& v) const { return dbl_tests().setarr_lane_value(v); }

// A bare variable qualifies only if it is already held as a double local; other initial values
// follow the let rule.
bool Generator::dbl_cell_init(const CoreTerm& v) const {
  if (const auto* x = C_loop::as_var(strip_ann_term(v))) return dbl_locals.count(x->name) != 0;
  return dbl_let_rhs(v);
}

bool Generator::dbl_val_ok(bool arg_rule, bool letrec_rule, Sym x, const CoreTerm& t) const {
  return dbl_tests().dbl_val_ok(x, t, arg_rule, letrec_rule);
}

// Whether x may stay an unboxed double while t is run as a computation. It walks the control forms
// whose bodies run in place (delays, annotations, do-blocks, runMut, loops) and hands each part
// used as a value to dbl_val_ok. One refused use makes the whole answer false.
bool Generator::dbl_run_ok(bool arg_rule, Sym x, const CoreTerm& t) const {
  Core::check_depth(t->span);
  auto v = [&](const CoreTerm& e) { return dbl_val_ok(arg_rule, false, x, e); };
  auto r = [&](const CoreTerm& e) { return dbl_run_ok(arg_rule, x, e); };
  // A lambda's body run as a computation: its parameter shadows x.
  auto lam_ok = [&](const Kind::Lam& l) { return l.binder.name == x || r(l.body); };
  if (const auto* d = std::get_if<Kind::Delay>(&t->kind)) return r(d->term);
  if (const auto* a = std::get_if<Kind::Annot>(&t->kind)) return r(a->term);
  if (const auto* d = std::get_if<Kind::Do>(&t->kind)) return dbl_stmts_ok(arg_rule, x, d->stmts);
  const auto* p = C_loop::as_prim(t);
  if (!p) return v(t);
  const auto& args = p->args;
  // Only without effects is runMut's lambda treated as code run in place. With effects on, the
  // call falls to the last line, where the lambda is judged as an ordinary value.
  if (is_basic(p->prim, Prim::Op::runMut) && args.size() == 1 && !uses_effects) {
    const CoreTerm a = strip_ann_term(args[0]);
    if (const auto* l = std::get_if<Kind::Lam>(&a->kind)) return lam_ok(*l);
    return v(args[0]);
  }
  if (is_basic(p->prim, Prim::Op::loopWhile) && args.size() == 2) {
    // Both the condition and the body must be thunks for their lambdas to be entered. This test
    // must come first, because the std::get calls below need each stripped argument to be a
    // lambda. If either is not a thunk, both are judged as values.
    if (C_loop::thunk_body(args[0]) && C_loop::thunk_body(args[1])) {
      const CoreTerm a = strip_ann_term(args[0]), b = strip_ann_term(args[1]);
      return lam_ok(std::get<Kind::Lam>(a->kind)) && lam_ok(std::get<Kind::Lam>(b->kind));
    }
    return v(args[0]) && v(args[1]);
  }
  // The list is a value in either case; only a literal lambda is entered as the loop's body.
  if (is_basic(p->prim, Prim::Op::forList) && args.size() == 2) {
    const CoreTerm f = strip_ann_term(args[1]);
    if (const auto* l = std::get_if<Kind::Lam>(&f->kind)) return v(args[0]) && lam_ok(*l);
    return v(args[0]) && v(args[1]);
  }
  // Any other primitive uses its arguments as values, so each must pass; one with no arguments
  // passes trivially.
  return std::all_of(args.begin(), args.end(), v);
}

// Checks the statements in order and stops with true at the first one that rebinds x, since later
// mentions mean the new binding. An empty span passes.
bool Generator::dbl_stmts_ok(bool arg_rule, Sym x, std::span<const CoreStmt> stmts) const {
  for (const CoreStmt& s : stmts) {
    if (const auto* l = std::get_if<Stmt::LetStmt>(&s)) {
      bool ok;
      // A let whose term is an effectful local gets a stricter rule than a plain let: a world
      // primitive may use x in arguments that pass the value test, and any other such term must
      // not mention x at all.
      if (is_effectful_local(l->term)) {
        const auto* p = C_loop::as_prim(strip_ann_term(l->term));
        if (p && world_prim(p->prim))
          ok = std::all_of(p->args.begin(), p->args.end(),
                           [&](const CoreTerm& a) { return dbl_val_ok(arg_rule, false, x, a); });
        else
          ok = !C_ownership::free(l->term).count(x);
      } else {
        ok = dbl_val_ok(arg_rule, false, x, l->term);
      }
      if (!ok) return false;
      // Tested after the term, because the right-hand side is still checked against the outer x.
      // In `let x = x + 1` the use on the right counts, and what follows does not.
      if (l->name == x) return true;
    } else if (const auto* b = std::get_if<Stmt::Bind>(&s)) {
      if (!dbl_run_ok(arg_rule, x, b->term)) return false;
      // As with a let, the bound term has been checked before the pattern's shadowing ends the
      // scan.
      if (binds(b->pattern, x)) return true;
    } else if (!dbl_run_ok(arg_rule, x, std::get<Stmt::Line>(s).term)) {
      return false;
    }
  }
  return true;
}

bool Generator::dbl_lane_chain(const CoreTerm& t) const { return dbl_tests().dbl_lane_chain(t); }

bool Generator::dbl_lane_chain_env(const NameSet& s, const CoreTerm& t) const {
  return dbl_tests().dbl_lane_chain_env(s, t);
}

// ---- fixed-width lanes --------------------------------------------------------------------------

std::optional<Generator::Let_parts> Generator::single_let(const CoreTerm& t) {
  // Gives a let and a letrec of one binding the same shape. The parts point into t's node, so they
  // are usable only while that node lives. A letrec of several bindings gives nullopt.
  if (const auto* l = std::get_if<Kind::Let>(&t->kind)) return Let_parts{l->name, &l->rhs, &l->body};
  if (const auto* r = std::get_if<Kind::LetRec>(&t->kind); r && r->bindings.size() == 1)
    return Let_parts{r->bindings[0].name, &r->bindings[0].rhs, &r->body};
  return std::nullopt;
}

// The lane a right-hand side yields directly, without looking through lets or cases: a fixed-width
// primitive, or a full call of a top-level function whose worker returns such a lane.
std::optional<Lane> Generator::fix_kind_of_rhs(const CoreTerm& t0) const {
  const CoreTerm t = strip_ann_term(t0);
  if (const auto* p = C_loop::as_prim(t)) return fix_lane_of(p->prim);
  if (!std::holds_alternative<Kind::App>(t->kind)) return std::nullopt;
  auto [head, args] = Core::app_spine_onto({}, t);
  const auto* f = C_loop::as_var(head);
  if (!f) return std::nullopt;
  auto ar = top_arity.find(f->name);
  // The argument count must equal the arity. For a function of arity 2, one argument leaves a
  // partial application and three apply the result further, so in neither case is the worker's
  // result the value of t.
  if (ar == top_arity.end() || ar->second < 1 || static_cast<size_t>(ar->second) != args.size()) return std::nullopt;
  auto r = worker_result.find(f->name);
  // A worker may also return a double; that lane is refused here, so callers get fixed-width lanes
  // only.
  if (r == worker_result.end() || !r->second || r->second->dbl) return std::nullopt;
  return r->second;
}

namespace {

// The first entry met wins, so when a name was pushed twice the map's iteration order decides
// which lane is seen.
std::optional<Lane> lookup(const Generator::Fix_map& m, Sym y) {
  for (const auto& [x, k] : m)
    if (x == y) return k;
  return std::nullopt;
}

}  // namespace

// Guesses the lane of a chain of lets and cases by following it to one final value; m holds the
// lanes guessed for the lets passed on the way. It is only a proposal: fix_chain_ok must confirm
// it before the chain is held unboxed.
std::optional<Lane> Generator::fix_kind_propose(const Fix_map& m, const CoreTerm& t0) {
  Core::check_depth(t0->span);
  const CoreTerm t = strip_ann_term(t0);
  if (const auto* y = C_loop::as_var(t)) {
    if (auto k = lookup(m, y->name)) return k;
    auto f = fix_locals.find(y->name);
    if (f != fix_locals.end()) return f->second;
    return std::nullopt;
  }
  if (std::holds_alternative<Kind::App>(t->kind)) return fix_kind_of_rhs(t);
  if (const auto* p = C_loop::as_prim(t)) return fix_lane_of(p->prim);
  // Asked with no proposal yet, a chain's answer is kept: the expression compiler asks again
  // at every let of a boxed chain.
  const bool memo = m.empty();
  // Keyed by node address. The entry also stores the term, which keeps the node alive so that its
  // address cannot come to mean another term.
  if (memo)
    if (auto it = fix_propose_memo.find(t.get()); it != fix_propose_memo.end()) return it->second.second;
  std::optional<Lane> out;
  if (auto lp = single_let(t)) {
    // A binding with a lane is recorded for the body, so in `let a = w; a` with w a wrap, the
    // final `a` gets w's lane. A binding without one is passed over, as the body may still end in
    // a lane.
    if (auto k = fix_kind_propose(m, *lp->rhs)) out = fix_kind_propose(m.push({lp->name, *k}), *lp->body);
    else out = fix_kind_propose(m, *lp->body);
  } else if (const auto* c = std::get_if<Kind::Case>(&t->kind); c && !c->arms.empty()) {
    // The first arm alone makes the proposal; fix_chain_ok then holds every arm to it.
    out = fix_kind_propose(m, c->arms[0].body);
  }
  if (memo) fix_propose_memo.emplace(t.get(), std::pair{t, out});
  return out;
}

// Proves that t yields lane k on every path and that each let on the way can be evaluated under
// the lane rules. Unlike fix_kind_propose it visits all case arms, and it fails at the first part
// that does not fit.
bool Generator::fix_chain_ok(const Fix_map& m, const Lane& k, const CoreTerm& t0) {
  Core::check_depth(t0->span);
  const CoreTerm t = strip_ann_term(t0);
  if (const auto* y = C_loop::as_var(t)) {
    if (lookup(m, y->name) == k) return true;
    auto f = fix_locals.find(y->name);
    return f != fix_locals.end() && f->second == k;
  }
  // Comparing an optional with k is false when it is empty, so a call with no known lane fails
  // here.
  if (std::holds_alternative<Kind::App>(t->kind)) return fix_kind_of_rhs(t) == k;
  if (const auto* p = C_loop::as_prim(t)) {
    // A wrap of the kind holds whatever its argument is.
    return fix_lane_of(p->prim) == k;
  }
  const bool memo = m.empty();
  // One node may be asked about several lanes, so its entry lists a verdict for each lane tried.
  // With proposals in m the answer depends on them as well, so those calls neither read nor fill
  // the memo.
  if (memo)
    if (auto it = fix_chain_memo.find(t.get()); it != fix_chain_memo.end())
      for (const auto& [lane, ok] : it->second.second)
        if (lane == k) return ok;
  bool ok = false;
  if (auto lp = single_let(t)) {
    const auto* rec = std::get_if<Kind::LetRec>(&t->kind);
    const C_loop::Double_lanes tests = dbl_tests();
    // A letrec that really refers to itself is refused; one whose right-hand side does not mention
    // its name is treated as a plain let.
    if (rec && C_ownership::free(*lp->rhs).count(lp->name)) ok = false;
    else if (C_ownership::arity_of(*lp->rhs) != 0) ok = false;
    else if (!tests.eager_safe(lp->name, *lp->rhs, *lp->body)) ok = false;
    else if (!tests.dbl_val_ok(lp->name, *lp->body, true, true)) ok = false;
    else {
      // The binding's own lane k2 may differ from k, since only the final value must be k. If k2
      // is proposed and confirmed, the body is checked knowing it; otherwise the body is checked
      // without a lane for the name, and passes if its result does not need one.
      std::optional<Lane> k2 = fix_kind_propose(m, *lp->rhs);
      if (k2 && fix_chain_ok(m, *k2, *lp->rhs)) ok = fix_chain_ok(m.push({lp->name, *k2}), k, *lp->body);
      else ok = fix_chain_ok(m, k, *lp->body);
    }
  } else if (const auto* c = std::get_if<Kind::Case>(&t->kind); c && !c->arms.empty()) {
    // An arm whose pattern binds variables is refused, whatever its body yields.
    ok = std::all_of(c->arms.begin(), c->arms.end(), [&](const CaseArm& a) {
      return Core::pat_vars(a.pattern).empty() && fix_chain_ok(m, k, a.body);
    });
  }
  if (memo) {
    auto& entry = fix_chain_memo[t.get()];
    entry.first = t;
    entry.second.emplace_back(k, ok);
  }
  return ok;
}

// Accepts only a term that is itself a let, a letrec of one binding or a case. Plain primitives
// and calls answer false here even when their lane is k; fix_rhs_electable tries those separately.
bool Generator::fix_lane_chain(const Lane& k, const CoreTerm& t0) {
  if (!sw.fix_lane_on) return false;
  const CoreTerm t = strip_ann_term(t0);
  const auto* rec = std::get_if<Kind::LetRec>(&t->kind);
  if (!std::holds_alternative<Kind::Let>(t->kind) && !(rec && rec->bindings.size() == 1) &&
      !std::holds_alternative<Kind::Case>(t->kind))
    return false;
  return fix_chain_ok({}, k, t);
}

// Proposes a lane, then verifies it. With arms of two different lanes, the first arm's lane is
// proposed and the second arm refutes it, giving nullopt.
std::optional<Lane> Generator::fix_chain_kind(const CoreTerm& t) {
  if (!sw.fix_lane_on) return std::nullopt;
  std::optional<Lane> k = fix_kind_propose({}, t);
  if (k && fix_lane_chain(*k, t)) return k;
  return std::nullopt;
}

// The direct test comes first because fix_lane_chain turns down a bare primitive or call.
std::optional<Lane> Generator::fix_rhs_electable(const CoreTerm& t) {
  if (!sw.fix_lane_on) return std::nullopt;
  if (auto k = fix_kind_of_rhs(t)) return k;
  return fix_chain_kind(t);
}

// ---- lane sites and counter expressions ------------------------------------------------------------

std::optional<C_loop::SitePlan> Generator::site_plan(const CoreTerm& t) const {
  // Plans are matched by the identity of the stripped node, not by structure, so an equal term
  // elsewhere, or a rebuilt copy of this one, has no plan.
  const TermNode* key = strip_ann_term(t).get();
  for (const auto& [site, plan] : site_plans)
    if (site.get() == key) return plan;
  return std::nullopt;
}

// Whether every name in e can be written in C at this point: its counters must be opened and its
// long locals declared. It should hold before lx_c is called, which fails on an unopened counter.
bool Generator::lx_ok(const C_loop::LoopExpr& e) const {
  using namespace C_loop;
  return std::visit(overloaded{
                        [&](const Lx::Counter& c) { return opened_counters.count(c.cell) != 0; },
                        [&](const Lx::Local& l) { return long_locals.count(l.name) != 0; },
                        [](const Lx::Leaf&) { return true; },
                        [](const Lx::Const&) { return true; },
                        [&](const Lx::Add& a) { return lx_ok(a.a) && lx_ok(a.b); },
                        [&](const Lx::Sub& a) { return lx_ok(a.a) && lx_ok(a.b); },
                        [&](const Lx::Mul& a) { return lx_ok(a.a) && lx_ok(a.b); },
                        [&](const Lx::Neg& a) { return lx_ok(a.a); },
                        [&](const Lx::DivConst& a) { return lx_ok(a.a); },
                    },
                    e->desc);
}

// Writes e as a C expression. Each compound node brings its own parentheses, so the tree's
// grouping survives C's precedence: the product of i + 1 and 2, with i a leaf, becomes ((i + 1L) *
// 2L).
std::string Generator::lx_c(const C_loop::LoopExpr& e) const {
  using namespace C_loop;
  return std::visit(overloaded{
                        [&](const Lx::Counter& c) {
                          auto it = opened_counters.find(c.cell);
                          // No C name exists for an unopened counter, so generation stops here
                          // instead of emitting a wrong one. lane_site avoids this by asking lx_ok
                          // first.
                          if (it == opened_counters.end())
                            spike_fail("raw name of an unopened counter " + std::string(c.cell.view()));
                          return it->second;
                        },
                        [&](const Lx::Local& l) { return long_local_name(l.name); },
                        [](const Lx::Leaf& l) { return l.local; },
                        [](const Lx::Const& c) { return c.digits + "L"; },
                        [&](const Lx::Add& a) { return fill("(%s + %s)", {lx_c(a.a), lx_c(a.b)}); },
                        [&](const Lx::Sub& a) { return fill("(%s - %s)", {lx_c(a.a), lx_c(a.b)}); },
                        [&](const Lx::Mul& a) { return fill("(%s * %s)", {lx_c(a.a), lx_c(a.b)}); },
                        [&](const Lx::Neg& a) { return fill("(- %s)", {lx_c(a.a)}); },
                        [&](const Lx::DivConst& a) { return fill("(%s / %sL)", {lx_c(a.a), a.divisor}); },
                    },
                    e->desc);
}

// The C text of a planned site, or nullopt when there is no plan, the plan is neither a Lane nor a
// Value, or one of its names is not available here. The last case matters because a plan can
// outlast the place where its counters are open.
std::optional<std::string> Generator::lane_site(const CoreTerm& t) const {
  std::optional<C_loop::SitePlan> plan = site_plan(t);
  if (!plan) return std::nullopt;
  const C_loop::LoopExpr* e = nullptr;
  if (const auto* l = std::get_if<C_loop::Sp::Lane>(&*plan)) e = &l->e;
  else if (const auto* v = std::get_if<C_loop::Sp::Value>(&*plan)) e = &v->e;
  if (!e || !lx_ok(*e)) return std::nullopt;
  return lx_c(*e);
}

// Writes base plus offset k. With a local n, k = 0 gives n, k = 3 gives (n+3L) and k = -3 gives
// (n-3L); a zero base gives k alone. An infinite endpoint has no C form, so it must be dealt with
// before this call.
std::string Generator::hend_c(const C_loop::EndBase& h, const Big_int& k) {
  using namespace C_loop;
  return std::visit(overloaded{
                        [&](const End_base::Zero&) { return k.decimal() + "L"; },
                        [&](const End_base::Local& l) {
                          if (k.is_zero()) return l.c_name;
                          if (!k.is_negative()) return fill("(%s+%sL)", {l.c_name, k.decimal()});
                          return fill("(%s-%sL)", {l.c_name, k.negated().decimal()});
                        },
                        [](const End_base::Minus_inf&) -> std::string {
                          spike_fail("nest: infinite hull endpoint reached emission");
                        },
                        [](const End_base::Plus_inf&) -> std::string {
                          spike_fail("nest: infinite hull endpoint reached emission");
                        },
                    },
                    h);
}

// Decides from the block's last statement whether its result is known to be unit. False means only
// that this was not established, as for a final call whose result is not examined.
bool Generator::effseq_trailing_unit(const std::vector<CoreStmt>& stmts) {
  for (size_t i = 0; i < stmts.size(); ++i) {
    const bool last = i + 1 == stmts.size();
    const CoreStmt& s = stmts[i];
    if (std::holds_alternative<Stmt::LetStmt>(s)) {
      if (last) return true;
      continue;
    }
    if (const auto* b = std::get_if<Stmt::Bind>(&s)) {
      // y <- e; y: the block yields what e yields.
      const auto* pv = std::get_if<Pat::Var>(&b->pattern->desc);
      // The pair must be the block's last two statements and the line must name the same variable.
      // Then the answer is that of e, and only a nested do-block is looked into; any other e gives
      // false.
      if (pv && i + 2 == stmts.size()) {
        const auto* line = std::get_if<Stmt::Line>(&stmts[i + 1]);
        const auto* y = line ? C_loop::as_var(strip_ann_term(line->term)) : nullptr;
        if (y && y->name == pv->binder.name) {
          const CoreTerm e = strip_ann_term(b->term);
          const auto* d = std::get_if<Kind::Do>(&e->kind);
          return d && effseq_trailing_unit(d->stmts);
        }
      }
      if (last) return true;
      continue;
    }
    // Earlier lines do not decide the block's result, so only the last one is examined.
    if (!last) continue;
    const CoreTerm e = strip_ann_term(std::get<Stmt::Line>(s).term);
    if (const auto* d = std::get_if<Kind::Do>(&e->kind)) return effseq_trailing_unit(d->stmts);
    const auto* p = C_loop::as_prim(e);
    // Of the primitives, just these three Mut writes are recognised as ending in unit.
    return p && (C_loop::is_mut_op(p->prim, "setArr") || C_loop::is_mut_op(p->prim, "swapArr") ||
                 C_loop::is_mut_op(p->prim, "writeRef"));
  }
  // Reached only for an empty block, since a last statement of any kind returns inside the loop.
  return true;
}

// ---- bail mode -------------------------------------------------------------------------------------

Generator::Bail_scope::Bail_scope(Generator& g)
    : g_(g),
      counters_(std::move(g.opened_counters)),
      longs_(std::move(g.long_locals)),
      sites_(std::move(g.site_plans)),
      arrays_(std::move(g.hoisted_arrays)),
      depth_(g.loop_depth),
      names_(std::move(g.hoisted_names)),
      checks_(std::move(g.published_checks)),
      suppressed_(g.native_loops_suppressed),
      bool_cond_(g.bool_cond_on) {
  // A moved-from container is left in an unspecified state, so each is cleared explicitly. Without
  // this, code compiled in the scope could still find counters, plans or hoisted names of the
  // enclosing loop.
  g.opened_counters.clear();
  g.long_locals.clear();
  g.site_plans.clear();
  g.hoisted_arrays.clear();
  g.hoisted_names.clear();
  g.published_checks.clear();
  // The scalars were copied, not moved, and now take the values of code outside any native loop,
  // with native loops themselves turned off.
  g.loop_depth = 0;
  g.native_loops_suppressed = true;
  g.bool_cond_on = false;
}

// Puts back the state held at construction on every way out, exceptions included. Whatever the
// scope added to these members is discarded, and nested scopes unwind correctly because each
// restores what it found.
Generator::Bail_scope::~Bail_scope() {
  g_.opened_counters = std::move(counters_);
  g_.long_locals = std::move(longs_);
  g_.site_plans = std::move(sites_);
  g_.hoisted_arrays = std::move(arrays_);
  g_.loop_depth = depth_;
  g_.hoisted_names = std::move(names_);
  g_.published_checks = std::move(checks_);
  g_.native_loops_suppressed = suppressed_;
  g_.bool_cond_on = bool_cond_;
}

}  // namespace zorv::C_backend
