/*
 * Plans how a while loop, given as a condition term and a body term, can run on raw integer
 * counters and array locals, and judges which let-bound values may be held as plain doubles. The
 * planner flattens the body into a spine of statements, elects cells stepped once per pass as
 * counters, matches the condition against them to get a bound, then walks the body again to attach
 * a plan to the terms it can rewrite. The later phases read tables filled by the earlier ones, so
 * their order matters. A refusal at any depth is thrown and comes out of the entry point as an
 * empty optional. The double checks keep no loop state and feed the planner when it picks an
 * array's flavour. A last test on a finished plan asks whether its array accesses in different
 * passes are independent.
 */
#include "c_backend/c_loop_counted.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "c_backend/c_ownership.h"
#include "support/ordered_map.h"
#include "support/overloaded.h"

namespace zorv::C_loop {

// ---- Double lanes ------------------------------------------------------------------------------

bool Double_lanes::dbl_let_rhs(const CoreTerm& t0) const {
  // The answer rests on shape alone: a literal, a primitive with a double result, or a full call
  // to a function whose recorded worker result is a double. A bare variable gets false here, so
  // callers that know the lane variables test for them first.
  CoreTerm t = strip_ann_term(t0);
  if (std::holds_alternative<Kind::DoubleLit>(t->kind)) return true;
  if (auto* p = as_prim(t)) {
    auto* b = std::get_if<Prim::Basic>(&p->prim);
    if (!b) return false;
    using Prim::Op;
    switch (b->op) {
      case Op::dblAdd: case Op::dblSub: case Op::dblMul: case Op::dblDiv: case Op::dblNeg: case Op::dblPow:
      case Op::dblSqrt: case Op::dblExp: case Op::dblLn: case Op::dblSin: case Op::dblCos: case Op::dblTan:
      case Op::toDouble:
        return true;
      default:
        return false;
    }
  }
  if (std::holds_alternative<Kind::App>(t->kind)) {
    auto [head, args] = Core::app_spine_onto({}, t);
    auto* f = as_var(head);
    if (!f) return false;
    auto ar = ctx.top_arity.find(f->name);
    // The argument count must equal a recorded arity of at least one. A partial application yields
    // a function rather than a double, so f x with arity 2 is turned down even if f's result is a
    // double.
    if (ar == ctx.top_arity.end() || ar->second < 1 || size_t(ar->second) != args.size()) return false;
    auto r = ctx.worker_results.find(f->name);
    return r != ctx.worker_results.end() && r->second && r->second->dbl;
  }
  return false;
}

bool Double_lanes::setarr_lane_value(const CoreTerm& v) const {
  // Wider than dbl_let_rhs: a stored value also qualifies when it is a variable already in a lane
  // or when its node is typed as double.
  if (auto* x = as_var(strip_ann_term(v)); x && ctx.dbl_lanes.count(x->name)) return true;
  return dbl_let_rhs(v) || is_dbl_node_ty(v);
}

bool Double_lanes::dbl_lane_chain(const CoreTerm& t0) const {
  CoreTerm t = strip_ann_term(t0);
  // A term that does not start with a let is no chain, even if it is a double literal. The setArr
  // case in walk therefore asks setarr_lane_value as well.
  if (!std::holds_alternative<Kind::Let>(t->kind) && !std::holds_alternative<Kind::LetRec>(t->kind)) return false;
  return dbl_lane_chain_env({}, t);
}

bool Double_lanes::dbl_lane_chain_env(const NameSet& s, const CoreTerm& t) const {
  // One copy is taken here so that chain_env can add and remove names in place while the caller's
  // set stays untouched.
  NameSet laned = s;
  return chain_env(laned, t);
}

// S grows by one name per let on the way down and is put back on the way up, so a chain of n
// lets does not copy it n times.
bool Double_lanes::chain_env(NameSet& s, const CoreTerm& t0) const {
  Core::check_depth(t0->span);
  CoreTerm t = strip_ann_term(t0);
  // Variables are answered before the memo is looked at, because their answer depends on the names
  // in scope at this point.
  if (auto* x = as_var(t)) return s.count(x->name) || ctx.dbl_lanes.count(x->name);
  // A let met again (the expression compiler asks at every let of a chain): the answer of
  // its first test stands, so a chain of n lets is tested once, not n times.
  if (memo)
    if (auto it = memo->chains.find(t.get()); it != memo->chains.end()) return it->second.second;
  // A let passes when its right side is a chain, its name does not escape in the body, and the
  // body is a chain with that name added. For let a = 1.5 in let b = a * 2.0 in b, the literal
  // passes, s becomes {a}, the product passes, s becomes {a, b}, and the final b is found in s.
  auto accept = [&](Sym y, const CoreTerm& rhs, const CoreTerm& body) {
    bool ok = chain_env(s, rhs) && dbl_val_ok(y, body);
    if (ok) {
      // An inner let may reuse a name that is already in s. Then insert reports false and the name
      // stays on the way up, since erasing it would take the outer binding's entry away from the
      // terms still to be tested.
      const bool added = s.insert(y).second;
      ok = chain_env(s, body);
      if (added) s.erase(y);
    }
    // The key is just the node's address, so the entry stores the term beside the answer.
    if (memo) memo->chains.emplace(t.get(), std::pair{t, ok});
    return ok;
  };
  if (auto* l = std::get_if<Kind::Let>(&t->kind)) return accept(l->name, l->rhs, l->body);
  if (auto* r = std::get_if<Kind::LetRec>(&t->kind)) {
    // A group of several bindings ends in refusal, as dbl_let_rhs has no case that accepts a
    // letrec.
    if (r->bindings.size() != 1) return dbl_let_rhs(t);
    const CoreBinding& b = r->bindings[0];
    // A single letrec binding is treated like a let only if it may be computed at once; otherwise
    // its value could not sit in a plain double before the body runs.
    if (!eager_binding(b, r->body, memo)) return false;
    return accept(b.name, b.rhs, r->body);
  }
  return dbl_let_rhs(t);
}

bool Double_lanes::eager_binding(const CoreBinding& b, const CoreTerm& body, Lane_memo* m) const {
  // A right side that is a lambda, or that mentions its own name, cannot be computed ahead as a
  // plain value.
  if (C_ownership::arity_of(b.rhs) != 0 || C_ownership::free(b.rhs).count(b.name)) return false;
  // When the caller passes a memo, the check runs on a temporary object that carries it. This way
  // escapes, working with a local memo, still shares the demand results between its queries.
  return m ? Double_lanes{ctx, no_borrow_arg, m}.eager_safe(b.name, b.rhs, body) : eager_safe(b.name, b.rhs, body);
}

bool Double_lanes::eager_safe(Sym name, const CoreTerm& rhs, const CoreTerm& body) const {
  // With no by_need data every binding is reported as not eager. chain_env then refuses the
  // letrec, and escapes counts the free names of its right side as escaping.
  if (!ctx.by_need) return false;
  NameSet demand = memo ? Binding_audit::demanded(ctx.by_need->arities, body, memo->demand)
                        : Binding_audit::demanded(ctx.by_need->arities, body);
  return Binding_audit::value_eager_safe(*ctx.by_need, demand, name, rhs);
}

bool Double_lanes::arg_borrowed(Sym f, size_t i) const {
  // The default answer is false: a function without an ownership record, or an index past its end,
  // is not reported as borrowed, so the argument rule in escapes does not fire for it.
  if (!ctx.borrow_args) return false;
  const std::vector<bool>* owned = ctx.param_owned.find(f);
  if (!owned || i >= owned->size()) return false;
  return !(*owned)[i];
}

// A lane variable passed to the borrowed parameter i of f: refused unless the call is
// saturated and f's worker takes that parameter in a lane.
bool Double_lanes::borrow_refused(Sym f, size_t i, size_t n_args) const {
  // This switch refuses a lane variable in any borrowed position, whatever the worker takes.
  // counted_plan sets it from the environment.
  if (no_borrow_arg) return true;
  auto ar = ctx.top_arity.find(f);
  if (ar == ctx.top_arity.end() || size_t(ar->second) != n_args) return true;
  const auto* w = ctx.worker_params.find(f);
  return !w || i >= w->size() || !(*w)[i];
}

bool Double_lanes::dbl_val_ok(Sym n, const CoreTerm& t, bool arg_rule, bool letrec_rule) const {
  // The set of escaping names is worked out for the whole term and then searched for n, so with a
  // memo many names can be tested against one term for the price of one walk. Without a memo the
  // table lives for this single question.
  if (memo) return !escapes(t, arg_rule, letrec_rule, *memo).count(n);
  Lane_memo local;
  return !escapes(t, arg_rule, letrec_rule, local).count(n);
}

const NameSet& Double_lanes::escapes(const CoreTerm& t, bool arg_rule, bool letrec_rule, Lane_memo& m) const {
  // The two flags change the result, so each combination has its own table: arg_rule alone uses
  // index 2, both flags use 3, letrec_rule alone uses 1. Sharing one table would return answers
  // computed under other rules.
  auto& table = m.escapes[(arg_rule ? 2 : 0) + (letrec_rule ? 1 : 0)];
  if (auto it = table.find(t.get()); it != table.end()) return it->second.second;
  Core::check_depth(t->span);
  // The result holds the free names used where a raw double will not do. A bare variable adds
  // nothing by itself; the construct around it decides, for instance by matching on it or
  // suspending it.
  NameSet out;
  auto add = [&](const CoreTerm& e) { Name_set::add_all(out, escapes(e, arg_rule, letrec_rule, m)); };
  // A sub-term under binders: its escapes, less the names bound there (they shadow).
  auto add_under = [&](const CoreTerm& e, const std::vector<Sym>& bound) {
    // If the body's escapes are {x, y} and x is bound here, just y is passed up, because that x is
    // a different variable from an outer one with the same name.
    for (Sym x : escapes(e, arg_rule, letrec_rule, m))
      if (std::find(bound.begin(), bound.end(), x) == bound.end()) out.insert(x);
  };
  // Every free variable escapes (a suspended, lambda or effectful body keeps boxed values).
  auto all_free = [&] { Name_set::add_all(out, C_ownership::free(t)); };
  auto scrutinee = [&](const CoreTerm& sc) {
    // A variable matched on directly escapes, while a larger scrutinee adds no more than what
    // escapes inside it.
    if (auto* v = as_var(strip_ann_term(sc))) out.insert(v->name);
    add(sc);
  };
  std::visit(
      overloaded{
          [](const Kind::IntLit&) {},
          [](const Kind::DoubleLit&) {},
          [](const Kind::CharLit&) {},
          [](const Kind::StringLit&) {},
          [](const Kind::Var&) {},
          [](const Kind::Known& k) { Core::ref_after_typing(k.name); },
          [&](const Kind::Con& k) {
            for (const CoreTerm& a : k.args) add(a);
          },
          [&](const Kind::Delay&) { all_free(); },
          [&](const Kind::Force& k) { add(k.term); },
          [&](const Kind::App&) {
            auto [head, args] = Core::app_spine_onto({}, t);
            auto* g = as_var(head);
            if (!g) add(head);
            for (size_t i = 0; i < args.size(); ++i) {
              add(args[i]);
              auto* a = as_var(strip_ann_term(args[i]));
              // An argument that is a bare variable escapes when the callee borrows it and its
              // worker has no lane for that position. Larger arguments have already been covered
              // by the add above.
              if (arg_rule && g && a && arg_borrowed(g->name, i) && borrow_refused(g->name, i, args.size()))
                out.insert(a->name);
            }
          },
          [&](const Kind::Lam&) { all_free(); },
          [&](const Kind::Let& k) {
            add(k.rhs);
            add_under(k.body, {k.name});
          },
          [&](const Kind::LetRec& k) {
            if (letrec_rule && k.bindings.size() == 1) {
              const CoreBinding& b = k.bindings[0];
              // An eager single binding follows the same path as a let: its right side is examined
              // for real escapes instead of giving up all its free names.
              if (eager_binding(b, k.body, &m)) {
                add(b.rhs);
                add_under(k.body, {b.name});
                return;
              }
            }
            std::vector<Sym> names;
            for (const auto& b : k.bindings) {
              // The right sides may run later, so their free names all escape. The group's own
              // names are not taken out of these sets, which can only make the answer stricter.
              Name_set::add_all(out, C_ownership::free(b.rhs));
              names.push_back(b.name);
            }
            add_under(k.body, names);
          },
          [&](const Kind::LetTop&) { all_free(); },
          [&](const Kind::Prim& k) {
            // The arguments of these primitives are bodies run by the primitive itself, so they
            // are treated like a lambda: whatever is free in them needs its boxed form.
            if (is_basic(k.prim, Prim::Op::once) || is_basic(k.prim, Prim::Op::loopWhile) ||
                is_basic(k.prim, Prim::Op::forList))
              return all_free();
            for (const CoreTerm& a : k.args) add(a);
          },
          [&](const Kind::Case& k) {
            scrutinee(k.scrutinee);
            for (const auto& arm : k.arms) add_under(arm.body, Core::pat_vars(arm.pattern));
          },
          [&](const Kind::CaseMulti& k) {
            for (const auto& sc : k.scrutinees) scrutinee(sc);
            for (const auto& row : k.rows) {
              std::vector<Sym> bound;
              for (const auto& p : row.patterns)
                for (Sym x : Core::pat_vars(p)) bound.push_back(x);
              add_under(row.body, bound);
            }
          },
          [&](const Kind::Handle&) { all_free(); },
          [&](const Kind::Annot& k) { add(k.term); },
          [](const Kind::DictHole&) {},
          [](const Kind::Hole&) {},
          [&](const Kind::Do&) { all_free(); },
          [&](const Kind::Site& k) { add(k.term); },
      },
      t->kind);
  return table.emplace(t.get(), std::pair{t, std::move(out)}).first->second.second;
}

// ---- the counted planner -----------------------------------------------------------------------

namespace {

// Thrown by the planner to give up from any depth and caught in counted_plan, so the helpers in
// between need no error result.
struct Refused {};

// A variable's expression as the body writes it and with its aliases resolved.
struct Pair {
  // After x <- readRef i, the index x + 1 is written as local x plus 1 and resolved as counter i
  // plus 1. Sites are emitted from the written form; guards, accesses and the bound use the
  // resolved one, which stays meaningful outside the statement where x is bound.
  LoopExpr written;
  LoopExpr resolved;
};
using Amap = std::unordered_map<Sym, Pair>;

struct SpineStmt {
  std::optional<Sym> binder;
  CoreTerm term;  // without annotations
};

// A direct write to an opened cell on the spine. The statement index lets tail_write ask whether
// the cell is mentioned again later.
struct Write {
  Sym cell;
  CoreTerm value;
  size_t stmt;
};

struct StepOf {
  Sym cell;
  int step;
  size_t stmt;
};

enum class Test_cmp { Eq, Ne, Lt, Le };
// Four comparisons are enough because a > b is stored as b < a and a >= b as b <= a. The operand
// order therefore carries meaning.
struct NormTest {
  Test_cmp cmp;
  CoreTerm a, b;
};

std::optional<Sym> binder_of(const CoreStmt& st) {
  // Just a bind to a plain variable yields a name. Binds with other patterns look like unnamed
  // statements to the rest of the planner, so nothing is recorded for the names in them.
  if (auto* b = std::get_if<Stmt::Bind>(&st))
    if (auto* v = std::get_if<Pat::Var>(&b->pattern->desc)) return v->binder.name;
  return std::nullopt;
}

LoopExpr lx_const(std::string digits) { return lx(Lx::Const{std::move(digits)}); }

// (y, step) for `S y`, `y + 1`, `1 + y`, `natAdd` likewise, and `y - 1`.
std::optional<std::pair<Sym, int>> step_of(const Kind::Prim& p) {
  std::vector<CoreTerm> a;
  for (const auto& x : p.args) a.push_back(strip_co(x));
  auto var = [](const CoreTerm& t) -> std::optional<Sym> {
    if (auto* v = as_var(t)) return v->name;
    return std::nullopt;
  };
  auto one = [](const CoreTerm& t) {
    auto* l = std::get_if<Kind::IntLit>(&t->kind);
    return l && l->value.decimal() == "1";
  };
  using Prim::Op;
  if (is_basic(p.prim, Op::S) && a.size() == 1)
    if (auto y = var(a[0])) return std::pair{*y, 1};
  if ((is_basic(p.prim, Op::add) || is_basic(p.prim, Op::natAdd)) && a.size() == 2) {
    if (auto y = var(a[0]); y && one(a[1])) return std::pair{*y, 1};
    if (auto y = var(a[1]); y && one(a[0])) return std::pair{*y, 1};
  }
  // Subtraction has one accepted order: y - 1 is a step of -1, but 1 - y is no step at all.
  if (is_basic(p.prim, Op::sub) && a.size() == 2)
    if (auto y = var(a[0]); y && one(a[1])) return std::pair{*y, -1};
  return std::nullopt;
}

std::optional<long> tree_stride(const LoopExpr& e, Sym c) {
  using R = std::optional<long>;
  // The stride is how much the expression changes when counter c grows by one, and an empty result
  // means that no constant was established. For i + (n - 1) it is 1 + (0 - 0) = 1, and for n - i
  // it is 0 - 1 = -1.
  auto both = [&](const LoopExpr& a, const LoopExpr& b, int sign) -> R {
    R x = tree_stride(a, c), y = tree_stride(b, c);
    if (!x || !y) return std::nullopt;
    return *x + sign * *y;
  };
  return std::visit(overloaded{
                        [&](const Lx::Counter& x) -> R { return x.cell == c ? 1 : 0; },
                        [](const Lx::Local&) -> R { return 0; },
                        [](const Lx::Leaf&) -> R { return 0; },
                        [](const Lx::Const&) -> R { return 0; },
                        [&](const Lx::Add& x) { return both(x.a, x.b, 1); },
                        [&](const Lx::Sub& x) { return both(x.a, x.b, -1); },
                        [&](const Lx::Mul& x) -> R {
                          R a = tree_stride(x.a, c), b = tree_stride(x.b, c);
                          // A product has a known stride only if neither factor moves with c. Even
                          // 2 * i comes out empty, since the factor's value is not looked at.
                          if (a && b && *a == 0 && *b == 0) return 0;
                          return std::nullopt;
                        },
                        [&](const Lx::Neg& x) -> R {
                          R a = tree_stride(x.a, c);
                          if (!a) return std::nullopt;
                          return -*a;
                        },
                        [&](const Lx::DivConst& x) -> R {
                          R a = tree_stride(x.a, c);
                          // Rounding makes a quotient move unevenly: i / 2 stays put on one pass
                          // and changes on the next. So a division is accepted only when its
                          // operand does not move.
                          if (a && *a == 0) return 0;
                          return std::nullopt;
                        },
                    },
                    e->desc);
}

// One planner serves one loop. Its tables fill up as the phases run and are not reset, so an
// instance must not be used for a second plan.
struct Counted_planner {
  Counted_planner(const LoopPlanContext& c, const Fresh& f, bool no_borrow_arg)
      : ctx(c), fresh(f), lanes{c, no_borrow_arg} {}

  const LoopPlanContext& ctx;
  const Fresh& fresh;
  Double_lanes lanes;

  // spine walk
  std::vector<SpineStmt> spine;
  std::vector<Write> writes;
  // Cells with a write somewhere below the spine, such as in a branch or a nested closure. Such a
  // write may run any number of times per pass, so these cells can be neither counters nor fixed
  // leaves.
  std::unordered_set<Sym> dirty;
  OrderedMap<Sym, Sym> aliases;  // variable -> cell
  OrderedMap<Sym, StepOf> steps;
  OrderedMap<Sym, size_t> array_reads;
  OrderedMap<Sym, Sym> renames;
  OrderedMap<Sym, Sym> imm_steps;  // counter -> root variable
  // For the election, made once per loop body (a body of n writes is asked about n times):
  // the last spine statement each name is free in, and how many variable nodes name each.
  std::optional<std::unordered_map<Sym, size_t>> last_free;
  std::optional<std::unordered_map<Sym, int>> var_counts;

  // counters: elected, then kept
  std::vector<LoopCounter> elected;
  std::vector<LoopCounter> counters;

  // leaves and sites
  NameSet loop_free;
  // Keys start with c: for a cell and v: for a variable, so the two kinds cannot collide. Each
  // leaf is named once and later uses get the same local.
  OrderedMap<std::string, LoopLeaf> leaf_memo;
  std::vector<std::pair<CoreTerm, SitePlan>> sites;
  // A guard with an array concerns an index into it; a guard without one concerns a value on its
  // own.
  std::vector<LoopGuard> guards;
  std::vector<LoopAccess> accesses;
  std::vector<std::pair<Sym, ArrayLocals>> arrays;  // front first
  Amap amap;
  OrderedMap<Sym, Sym> imm_reads;  // variable -> array
  std::unordered_set<Sym> lost_imm;
  // Each pair is (array stored into, array the value was read from). The first can stay Af_imm
  // only while the second does.
  std::vector<std::pair<Sym, Sym>> deps;
  std::vector<std::pair<Sym, LoopExpr>> imm_stores;
  std::unordered_set<const TermNode*> set_sites;

  [[noreturn]] void refuse(const char* why) {
    dbg(ctx, "%s", why);
    throw Refused{};
  }

  // ---- spine ----

  void off_spine(const CoreTerm& t) {
    Core::check_depth(t->span);
    // The write is recorded and the walk still goes on into the subterms, so writes nested in the
    // value or in closures are found too.
    if (auto* p = as_prim(t); p && is_mut_op(p->prim, "writeRef") && !p->args.empty())
      if (auto* c = as_var(strip_ann_term(p->args[0]))) dirty.insert(c->name);
    Core::iter_subterms([&](const CoreTerm& c) { off_spine(c); }, t);
  }

  size_t push_spine(const std::optional<Sym>& binder, const CoreTerm& e) {
    spine.push_back({binder, e});
    return spine.size() - 1;
  }

  bool is_alias_target(Sym c) const {
    return (ctx.opened_cells.count(c) || ctx.raw_cell_locals.count(c)) && !ctx.lane_cells.count(c);
  }

  void spine_stmt(const CoreStmt& st) {
    std::optional<Sym> x = binder_of(st);
    CoreTerm e = strip_ann_term(stmt_term(st));
    if (auto* d = std::get_if<Kind::Do>(&e->kind)) {
      // A nested do is flattened into the same spine. If its result is bound to a name, that name
      // gets no record of its own.
      for (const auto& s : d->stmts) spine_stmt(s);
      return;
    }
    const Kind::Prim* p = as_prim(e);
    if (x && p && is_mut_op(p->prim, "readRef") && p->args.size() == 1) {
      if (auto* c = as_var(strip_ann_term(p->args[0])); c && is_alias_target(c->name)) {
        aliases.set(*x, c->name);
        push_spine(x, e);
        return;
      }
    }
    if (x && p && is_mut_op(p->prim, "getArr") && p->args.size() == 2 && ctx.int_array_lanes) {
      array_reads.set(*x, push_spine(x, e));
      off_spine(e);
      return;
    }
    if (p && is_mut_op(p->prim, "writeRef") && p->args.size() == 2) {
      // A write to a cell that is not opened falls through to the end of this method, where
      // off_spine marks the cell dirty.
      if (auto* c = as_var(strip_ann_term(p->args[0])); c && ctx.opened_cells.count(c->name)) {
        writes.push_back({c->name, p->args[1], push_spine(x, e)});
        // Walking the value alone keeps this write from marking its own cell dirty, which would
        // rule the cell out of the election.
        off_spine(p->args[1]);
        return;
      }
    }
    using Prim::Op;
    if (x && p &&
        (is_basic(p->prim, Op::add) || is_basic(p->prim, Op::sub) || is_basic(p->prim, Op::S) ||
         is_basic(p->prim, Op::natAdd))) {
      size_t at = push_spine(x, e);
      if (auto s = step_of(*p))
        if (const Sym* c = aliases.find(s->first)) {
          steps.set(*x, {*c, s->second, at});
          return;
        }
      for (const auto& a : p->args) off_spine(a);
      return;
    }
    if (x && as_var(e) && ctx.int_array_lanes) {
      renames.set(*x, as_var(e)->name);
      push_spine(x, e);
      return;
    }
    if (ctx.int_array_lanes && ctx.debug && x)
      dbg(ctx, "spine bind %s := %s", std::string(x->view()).c_str(), excerpt(e, 120).c_str());
    push_spine(x, e);
    off_spine(e);
  }

  // ---- election ----

  // No spine statement after the w-th has c free.
  bool tail_write(Sym c, size_t w) {
    // Built on first use, so the spine must be complete by then. Statements are visited in rising
    // order and each overwrites the entry, which leaves the last index for every name.
    if (!last_free) {
      last_free.emplace();
      for (size_t i = 0; i < spine.size(); ++i)
        for (Sym v : C_ownership::free(spine[i].term)) (*last_free)[v] = i;
    }
    auto it = last_free->find(c);
    // The write itself mentions c, hence the test is <= w. A read after the write would see the
    // stepped value, yet amap would still describe it as the counter before the step, so a later
    // mention rules the cell out.
    return it == last_free->end() || it->second <= w;
  }

  int body_count(Sym y, const CoreTerm& body) {
    // The counts belong to the first body passed in and are reused whatever body comes later, so
    // callers must keep passing the same one.
    if (!var_counts) {
      var_counts.emplace();
      each_var(body, [&](Sym v) { ++(*var_counts)[v]; });
    }
    auto it = var_counts->find(y);
    return it == var_counts->end() ? 0 : it->second;
  }

  std::optional<Sym> eb_root(Sym y, int n, const CoreTerm& body) {
    // The budget n bounds the chase through renames. Starting at 4, it looks at y and at most
    // three names behind it, and each of those must be used exactly once in the body.
    if (n == 0) return std::nullopt;
    if (array_reads.contains(y)) return y;
    if (const Sym* z = renames.find(y); z && body_count(*z, body) == 1) return eb_root(*z, n - 1, body);
    return std::nullopt;
  }

  void elect(const CoreTerm& body) {
    std::unordered_map<Sym, int> writes_of;
    for (const Write& w : writes) ++writes_of[w.cell];
    for (size_t k = writes.size(); k-- > 0;) {
      const Write& w = writes[k];
      Sym c = w.cell;
      if (dirty.count(c)) continue;
      // A second write on the spine would make the change per pass more than the one recorded
      // step.
      if (writes_of[c] != 1) continue;
      if (!ctx.opened_cells.count(c) || ctx.lane_cells.count(c)) continue;
      auto* y = as_var(strip_ann_term(w.value));
      if (!y) continue;
      if (const StepOf* s = steps.find(y->name); s && s->cell == c) {
        // The stepped name must have the write as its sole use, and the cell must not be mentioned
        // after that. Step and write can then be replaced together.
        if (body_count(y->name, body) == 1 && tail_write(c, w.stmt)) elected.push_back({c, s->step, ""});
        continue;
      }
      if (ctx.int_array_lanes)
        if (auto r = eb_root(y->name, 4, body); r && body_count(y->name, body) == 1 && tail_write(c, w.stmt)) {
          imm_steps.set(c, *r);
          // Step 0 marks a counter whose next value is read from an array, as in x <- getArr b j,
          // writeRef i x. The real source is kept in imm_steps, and plan later demands that the
          // array is still Af_imm.
          elected.push_back({c, 0, ""});
        }
    }
    dbg(ctx, "plan: writes=%d dirty=%d aliases=%d steps=%d counters=%d immsteps=%d", int(writes.size()),
        int(dirty.size()), int(aliases.size()), int(steps.size()), int(elected.size()), int(imm_steps.size()));
  }

  const LoopCounter* elected_counter(Sym c) const {
    for (const auto& e : elected)
      if (e.cell == c) return &e;
    return nullptr;
  }
  const LoopCounter* counter(Sym c) const {
    for (const auto& e : counters)
      if (e.cell == c) return &e;
    return nullptr;
  }

  // ---- condition and test ----

  std::optional<NormTest> norm_test(int depth, const CoreTerm& t0) {
    CoreTerm t = strip_ann_term(t0);
    if (std::holds_alternative<Kind::App>(t->kind)) {
      auto [head, args] = Core::app_spine_onto({}, t);
      auto* f = as_var(strip_ann_term(head));
      // Depth grows only when a call is unfolded, so at most three definitions are opened in a
      // row. This also stops a recursive test function from being unfolded forever.
      if (depth >= 3 || !f) return std::nullopt;
      auto def = ctx.top_defs.find(f->name);
      if (def == ctx.top_defs.end()) {
        dbg(ctx, "norm_test unfold: %s not in tbl", std::string(f->name.view()).c_str());
        return std::nullopt;
      }
      int arity = C_ownership::arity_of(def->second);
      // The argument count must match the definition's arity, so that each parameter has something
      // to be replaced with.
      if (size_t(arity) != args.size()) {
        dbg(ctx, "norm_test unfold refused: %s tbl-arity=%d args=%d", std::string(f->name.view()).c_str(), arity,
            int(args.size()));
        return std::nullopt;
      }
      auto [params, lam_body] = C_ownership::strip_lams(arity, def->second);
      if (params.size() != args.size()) return std::nullopt;
      std::vector<std::pair<Sym, CoreTerm>> map;
      for (size_t i = 0; i < params.size(); ++i) map.emplace_back(params[i], args[i]);
      return norm_test(depth + 1, subst_naive(map, lam_body));
    }
    if (auto* l = std::get_if<Kind::Let>(&t->kind)) {
      CoreTerm b = strip_ann_term(l->body);
      auto* c = std::get_if<Kind::Case>(&b->kind);
      auto* s = c ? as_var(strip_ann_term(c->scrutinee)) : nullptr;
      // A let that is matched on at once is read as a case on its right side. The bound name can
      // be dropped because norm_case accepts just the constants True and False as arm bodies.
      if (s && s->name == l->name) return norm_case(depth, l->rhs, c->arms);
      return std::nullopt;
    }
    if (auto* c = std::get_if<Kind::Case>(&t->kind)) return norm_case(depth, c->scrutinee, c->arms);
    if (auto* p = as_prim(t); p && p->args.size() == 2) {
      auto* b = std::get_if<Prim::Basic>(&p->prim);
      if (!b) return std::nullopt;
      const CoreTerm& x = p->args[0];
      const CoreTerm& y = p->args[1];
      using Prim::Op;
      switch (b->op) {
        case Op::eq: case Op::natEq: return NormTest{Test_cmp::Eq, x, y};
        case Op::ne: return NormTest{Test_cmp::Ne, x, y};
        case Op::lt: case Op::natLt: return NormTest{Test_cmp::Lt, x, y};
        case Op::gt: return NormTest{Test_cmp::Lt, y, x};
        case Op::le: case Op::natLe: return NormTest{Test_cmp::Le, x, y};
        case Op::ge: return NormTest{Test_cmp::Le, y, x};
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  static std::optional<bool> bool_pat(const CorePattern& p) {
    auto* c = std::get_if<Pat::Con>(&p->desc);
    if (!c || !c->args.empty()) return std::nullopt;
    if (c->key.view() == "True") return true;
    if (c->key.view() == "False") return false;
    return std::nullopt;
  }

  std::optional<NormTest> norm_case(int depth, const CoreTerm& s, const std::vector<CaseArm>& arms) {
    if (arms.size() != 2) return std::nullopt;
    auto p0 = bool_pat(arms[0].pattern), p1 = bool_pat(arms[1].pattern);
    // One arm must be True and the other False. A wildcard arm gives no value from bool_pat and so
    // refuses the test.
    if (!p0 || !p1 || *p0 == *p1) return std::nullopt;
    const CoreTerm& on_true = *p0 ? arms[0].body : arms[1].body;
    const CoreTerm& on_false = *p0 ? arms[1].body : arms[0].body;
    CoreTerm t = strip_ann_term(on_true), f = strip_ann_term(on_false);
    // Arms that swap True and False negate the test. The order of the operands flips for < and <=:
    // not (i < n) becomes n <= i, and not (i <= n) becomes n < i.
    if (is_con(t, "False") && is_con(f, "True")) {
      auto n = norm_test(depth, s);
      if (!n) return std::nullopt;
      switch (n->cmp) {
        case Test_cmp::Lt: return NormTest{Test_cmp::Le, n->b, n->a};
        case Test_cmp::Le: return NormTest{Test_cmp::Lt, n->b, n->a};
        case Test_cmp::Ne: return NormTest{Test_cmp::Eq, n->a, n->b};
        case Test_cmp::Eq: return NormTest{Test_cmp::Ne, n->a, n->b};
      }
    }
    if (is_con(t, "True") && is_con(f, "False")) return norm_test(depth, s);
    return std::nullopt;
  }

  // ---- leaves and resolution ----

  std::optional<std::string> leaf_of_cell(Sym c) {
    // A leaf must hold one value for the whole loop. An elected counter changes, and so does a
    // cell with any recorded write, whether on the spine or below it.
    if (elected_counter(c)) return std::nullopt;
    std::string key = "c:" + std::string(c.view());
    if (const LoopLeaf* l = leaf_memo.find(key)) return l->value;
    bool written = std::any_of(writes.begin(), writes.end(), [&](const Write& w) { return w.cell == c; });
    if (auto r = ctx.raw_cell_locals.find(c); r != ctx.raw_cell_locals.end()) {
      if (dirty.count(c) || written) return std::nullopt;
      // A raw cell already lives in a C local, so its existing name is reused and the leaf is
      // marked ready. Other cells get a fresh local and name the cell as their source.
      leaf_memo.set(key, {"", r->second, Leaf_source::Ready{}});
      return r->second;
    }
    if (ctx.lane_cells.count(c) || dirty.count(c) || written || !ctx.opened_cells.count(c)) return std::nullopt;
    std::string v = fresh() + "_lv";
    leaf_memo.set(key, {"", v, Leaf_source::Cell{c}});
    return v;
  }

  std::optional<std::string> leaf_of_var(Sym x) {
    // A name that is not free in the loop is bound inside it and may differ on each pass, so it
    // cannot be a leaf. loop_free must be filled before anything is resolved.
    if (!loop_free.count(x)) return std::nullopt;
    std::string key = "v:" + std::string(x.view());
    if (const LoopLeaf* l = leaf_memo.find(key)) return l->value;
    if (ctx.long_locals.count(x)) {
      std::string v = long_local_name(ctx, x);
      leaf_memo.set(key, {"", v, Leaf_source::Ready{}});
      return v;
    }
    // Names with another representation, and top-level functions, are not plain integer variables
    // and get no leaf.
    if (ctx.dbl_lanes.count(x) || ctx.lane_cells.count(x) || ctx.top_arity.count(x)) return std::nullopt;
    std::string v = fresh() + "_lv";
    std::string f = fresh() + "_lf";
    leaf_memo.set(key, {f, v, Leaf_source::Var{x}});
    return v;
  }

  // Reads (variable, cell) as an alias map: counters and leaf cells; the counters are the
  // elected ones until the test has chosen, the kept ones after.
  Amap amap_of(const std::vector<std::pair<Sym, Sym>>& reads, const std::vector<LoopCounter>& ctrs) {
    Amap m;
    for (const auto& [x, c] : reads) {
      bool is_ctr = std::any_of(ctrs.begin(), ctrs.end(), [&cell = c](const LoopCounter& k) { return k.cell == cell; });
      if (is_ctr) {
        m[x] = {lx(Lx::Local{x}), lx(Lx::Counter{c})};
      } else if (auto l = leaf_of_cell(c)) {
        m[x] = {lx(Lx::Local{x}), lx(Lx::Leaf{*l})};
      }
    }
    return m;
  }

  using Scope = std::vector<std::pair<Sym, Pair>>;

  // Turns integer arithmetic into a pair of trees, or gives up on the first unsupported part. With
  // x mapped to (local x, counter i), let t = x + 1 in t * 2 yields (x + 1) * 2 and (i + 1) * 2,
  // with the let itself gone.
  std::optional<Pair> lres(const Amap& m, const CoreTerm& t0, Scope& scope) {
    Core::check_depth(t0->span);
    CoreTerm t = strip_co(t0);
    if (auto d = small_int_lit(t)) return Pair{lx_const(*d), lx_const(*d)};
    if (auto* v = as_var(t)) {
      // The scope is searched from its newest entry, so an inner let shadows an outer one, and
      // both shadow the alias map and the leaves.
      for (size_t i = scope.size(); i-- > 0;)
        if (scope[i].first == v->name) return scope[i].second;
      if (auto it = m.find(v->name); it != m.end()) return it->second;
      if (auto l = leaf_of_var(v->name)) {
        LoopExpr e = lx(Lx::Leaf{*l});
        return Pair{e, e};
      }
      return std::nullopt;
    }
    auto bind_in = [&](Sym x, const CoreTerm& rhs, const CoreTerm& body) -> std::optional<Pair> {
      auto r = lres(m, rhs, scope);
      if (!r) return std::nullopt;
      scope.emplace_back(x, *r);
      auto b = lres(m, body, scope);
      // The entry is removed even when the body failed to resolve, so the scope is balanced for
      // whoever goes on using it.
      scope.pop_back();
      return b;
    };
    if (auto* l = std::get_if<Kind::Let>(&t->kind)) return bind_in(l->name, l->rhs, l->body);
    if (auto* r = std::get_if<Kind::LetRec>(&t->kind)) {
      // A right side that mentions its own name has no finite tree to substitute.
      if (r->bindings.size() != 1 || C_ownership::free(r->bindings[0].rhs).count(r->bindings[0].name))
        return std::nullopt;
      return bind_in(r->bindings[0].name, r->bindings[0].rhs, r->body);
    }
    auto* p = as_prim(t);
    auto* b = p ? std::get_if<Prim::Basic>(&p->prim) : nullptr;
    if (!b) return std::nullopt;
    const auto& args = p->args;
    auto binary = [&](auto make) -> std::optional<Pair> {
      auto x = lres(m, args[0], scope);
      if (!x) return std::nullopt;
      auto y = lres(m, args[1], scope);
      if (!y) return std::nullopt;
      return Pair{make(x->written, y->written), make(x->resolved, y->resolved)};
    };
    using Prim::Op;
    switch (b->op) {
      case Op::add: case Op::natAdd:
        if (args.size() != 2) return std::nullopt;
        return binary([](LoopExpr a, LoopExpr c) { return lx(Lx::Add{a, c}); });
      case Op::sub:
        if (args.size() != 2) return std::nullopt;
        return binary([](LoopExpr a, LoopExpr c) { return lx(Lx::Sub{a, c}); });
      case Op::mul: case Op::natMul:
        if (args.size() != 2) return std::nullopt;
        return binary([](LoopExpr a, LoopExpr c) { return lx(Lx::Mul{a, c}); });
      case Op::negate: {
        if (args.size() != 1) return std::nullopt;
        auto x = lres(m, args[0], scope);
        if (!x) return std::nullopt;
        return Pair{lx(Lx::Neg{x->written}), lx(Lx::Neg{x->resolved})};
      }
      case Op::S: {
        if (args.size() != 1) return std::nullopt;
        auto x = lres(m, args[0], scope);
        if (!x) return std::nullopt;
        return Pair{lx(Lx::Add{x->written, lx_const("1")}), lx(Lx::Add{x->resolved, lx_const("1")})};
      }
      case Op::Z:
        if (!args.empty()) return std::nullopt;
        return Pair{lx_const("0"), lx_const("0")};
      case Op::div: case Op::natDiv: {
        if (args.size() != 2) return std::nullopt;
        auto d = small_int_lit(strip_co(args[1]));
        // The divisor must be a literal above zero: x / 2 resolves, while x / 0, x / -2 and x / n
        // do not. No zero divisor can therefore get into a tree.
        if (!d || (*d)[0] == '-' || *d == "0") return std::nullopt;
        auto x = lres(m, args[0], scope);
        if (!x) return std::nullopt;
        return Pair{lx(Lx::DivConst{x->written, *d}), lx(Lx::DivConst{x->resolved, *d})};
      }
      default:
        return std::nullopt;
    }
  }

  std::optional<Pair> lres(const Amap& m, const CoreTerm& t) {
    Scope scope;
    return lres(m, t, scope);
  }

  std::optional<Pair> lres_ix(const CoreTerm& t) {
    auto r = lres(amap, t);
    // A resolved tree that still names a local depends on a value obtained during the pass, such
    // as an array element, so it cannot be described in terms of counters and leaves.
    if (!r || lx_mentions_local(r->resolved)) return std::nullopt;
    return r;
  }

  // ---- sites ----

  void site(const CoreTerm& t, SitePlan p) { sites.emplace_back(strip_ann_term(t), std::move(p)); }

  ArrayLocals* array_of(Sym v) {
    // The pointer leads into a vector. It goes stale as soon as arr_key adds or moves an entry, so
    // it must be used before the next such call.
    for (auto& [a, l] : arrays)
      if (a == v) return &l;
    return nullptr;
  }

  std::optional<Sym> arr_key(const CoreTerm& a, ArrayFlavour flav) {
    auto* v = as_var(strip_co(a));
    if (!v) return std::nullopt;
    Sym x = v->name;
    // The array must be a plain variable that comes from outside the loop and has no other
    // representation recorded for it.
    if (!loop_free.count(x) || ctx.top_arity.count(x) || ctx.dbl_lanes.count(x) || ctx.long_locals.count(x) ||
        ctx.lane_cells.count(x) || ctx.raw_cell_locals.count(x) || ctx.opened_cells.count(x))
      return std::nullopt;
    for (size_t i = 0; i < arrays.size(); ++i) {
      if (arrays[i].first != x) continue;
      // Uses of one array are merged to the highest flavour, in the order plain, imm, dbl. An
      // array first met as Af_plain and then as Af_imm becomes Af_imm and moves to the front with
      // its local names unchanged.
      ArrayFlavour joined = std::max(arrays[i].second.flavour, flav, [](ArrayFlavour p, ArrayFlavour q) {
        auto rank = [](ArrayFlavour f) { return f == ArrayFlavour::Af_plain ? 0 : f == ArrayFlavour::Af_imm ? 1 : 2; };
        return rank(p) < rank(q);
      });
      if (joined != arrays[i].second.flavour) {
        auto entry = arrays[i];
        entry.second.flavour = joined;
        arrays.erase(arrays.begin() + long(i));
        arrays.insert(arrays.begin(), entry);
      }
      return x;
    }
    if (ctx.depth > 0 && ctx.hoisted_names.count(x))
      for (const auto& [h, locals] : ctx.hoisted_arrays)
        if (h == x) {
          // A hoisted array keeps the locals already recorded for it, including their flavour,
          // rather than getting four new names.
          arrays.insert(arrays.begin(), {x, locals});
          return x;
        }
    std::string p = fresh() + "_ap";
    std::string l = fresh() + "_al";
    std::string c = fresh() + "_ac";
    std::string h = fresh() + "_ah";
    arrays.insert(arrays.begin(), {x, ArrayLocals{h, c, l, flav, p}});
    return x;
  }

  void try_lane(const CoreTerm& e) {
    // Failure here is mild: the term simply gets no site and the plan goes on, in contrast to
    // refuse, which ends it.
    if (auto r = lres_ix(e)) {
      site(e, Sp::Lane{r->written});
      guards.push_back({r->resolved, std::nullopt});
    } else if (ctx.debug) {
      dbg(ctx, "site refusé par lres: %s", excerpt(e, 200).c_str());
    }
  }

  std::optional<LoopExpr> classify_store(Sym a, const CoreTerm& v) {
    auto r = lres(amap, v);
    if (r) {
      // The stored value may be an element just read from an array held as Af_imm. After t <-
      // getArr b i, setArr a i t records (a, b), and whether a keeps its flavour is settled later.
      if (auto* z = std::get_if<Lx::Local>(&r->resolved->desc))
        if (const Sym* k = imm_reads.find(z->name)) {
          deps.emplace_back(a, *k);
          return r->resolved;
        }
      if (!lx_mentions_local(r->resolved)) {
        // A value made of counters and leaves is noted now, but it becomes a guard only if the
        // array is still Af_imm at the end.
        imm_stores.emplace_back(a, r->resolved);
        return r->resolved;
      }
    }
    dbg(ctx, "store value unprovable — Af_imm refused for %s", std::string(a.view()).c_str());
    lost_imm.insert(a);
    return std::nullopt;
  }

  void walk(const CoreTerm& t0) {
    Core::check_depth(t0->span);
    CoreTerm t = strip_ann_term(t0);
    if (auto* p = as_prim(t)) {
      const auto& args = p->args;
      if (is_basic(p->prim, Prim::Op::toDouble) && args.size() == 1) return try_lane(args[0]);
      if (is_mut_op(p->prim, "swapArr") && args.size() == 3) {
        ArrayFlavour flav = arrd_operand(args[0]) ? ArrayFlavour::Af_dbl : ArrayFlavour::Af_plain;
        // The array and both indexes must resolve before anything is recorded for the swap, so it
        // is never half planned. If one fails, the two indexes are still tried as separate lanes.
        if (auto a = arr_key(args[0], flav))
          if (auto i = lres_ix(args[1]))
            if (auto j = lres_ix(args[2])) {
              site(t, Sp::Swap{*a, i->written, j->written});
              guards.push_back({i->resolved, *a});
              guards.push_back({j->resolved, *a});
              accesses.push_back({*a, i->resolved, true});
              accesses.push_back({*a, j->resolved, true});
              return;
            }
        try_lane(args[1]);
        try_lane(args[2]);
        return;
      }
      if (is_mut_op(p->prim, "getArr") && args.size() == 2) {
        // Both forms of the node are asked, because stripping the annotations can remove the one
        // that carried the type.
        bool dbl_s = is_dbl_node_ty(t0), dbl_t = is_dbl_node_ty(t);
        bool arrd = arrd_operand(args[0]), arri = arri_operand(ctx, args[0]);
        dbg(ctx, "getArr site: dbl_s=%d dbl_t=%d arrd=%d arri=%d", dbl_s, dbl_t, arrd, arri);
        ArrayFlavour flav = dbl_s || dbl_t || arrd ? ArrayFlavour::Af_dbl
                            : arri                 ? ArrayFlavour::Af_imm
                                                   : ArrayFlavour::Af_plain;
        // arr_key enters the array before the index is tried. If the index then fails, the array
        // stays in the list without an access from this read.
        if (auto a = arr_key(args[0], flav))
          if (auto i = lres_ix(args[1])) {
            site(t, Sp::Get{*a, i->written});
            guards.push_back({i->resolved, *a});
            accesses.push_back({*a, i->resolved, false});
            return;
          }
        walk(args[0]);
        try_lane(args[1]);
        return;
      }
      if (is_mut_op(p->prim, "setArr") && args.size() == 3) {
        bool lane_value = lanes.setarr_lane_value(args[2]);
        bool chain = lanes.dbl_lane_chain(args[2]);
        bool arrd = arrd_operand(args[0]), arri = arri_operand(ctx, args[0]);
        dbg(ctx, "setArr site: lane_value=%d chain=%d arrd=%d arri=%d", lane_value, chain, arrd, arri);
        ArrayFlavour flav = lane_value || chain || arrd ? ArrayFlavour::Af_dbl
                            : arri                      ? ArrayFlavour::Af_imm
                                                        : ArrayFlavour::Af_plain;
        if (auto a = arr_key(args[0], flav))
          if (auto i = lres_ix(args[1])) {
            std::optional<LoopExpr> cls;
            if (flav == ArrayFlavour::Af_imm) cls = classify_store(*a, args[2]);
            site(t, Sp::Set{*a, i->written, cls});
            // Remembers that this store was planned, which deep_writer_ok later needs in order to
            // accept it.
            set_sites.insert(t.get());
            guards.push_back({i->resolved, *a});
            accesses.push_back({*a, i->resolved, true});
            // The stored value may hold array reads or conversions of its own, which need their
            // own sites.
            walk(args[2]);
            return;
          }
        walk(args[0]);
        try_lane(args[1]);
        walk(args[2]);
        return;
      }
      // The walk stops at an inner loop, so the terms inside it get no sites from this plan.
      if (is_basic(p->prim, Prim::Op::loopWhile) || is_basic(p->prim, Prim::Op::forList)) return;
    }
    Core::iter_subterms([&](const CoreTerm& c) { walk(c); }, t);
  }

  const SitePlan* site_for(const CoreTerm& t) const {
    for (const auto& [k, p] : sites)
      if (k == t) return &p;
    return nullptr;
  }

  // Second pass over the same statements, in the same order. amap grows as binds are met, so a
  // later index can resolve through names bound earlier, and the kept counters must be settled
  // before it starts.
  void site_stmt(const CoreStmt& st) {
    std::optional<Sym> x = binder_of(st);
    CoreTerm e = strip_ann_term(stmt_term(st));
    if (auto* d = std::get_if<Kind::Do>(&e->kind)) {
      for (const auto& s : d->stmts) site_stmt(s);
      return;
    }
    const Kind::Prim* p = as_prim(e);
    if (x && p && is_mut_op(p->prim, "readRef") && p->args.size() == 1)
      if (auto* c = as_var(strip_ann_term(p->args[0]))) {
        if (counter(c->name)) {
          site(e, Sp::Value{lx(Lx::Counter{c->name})});
          amap[*x] = {lx(Lx::Local{*x}), lx(Lx::Counter{c->name})};
        } else if (auto l = leaf_of_cell(c->name)) {
          site(e, Sp::Value{lx(Lx::Leaf{*l})});
          amap[*x] = {lx(Lx::Local{*x}), lx(Lx::Leaf{*l})};
        }
        return;
      }
    if (x && p && is_mut_op(p->prim, "getArr") && p->args.size() == 2 && ctx.int_array_lanes) {
      walk(e);
      if (const SitePlan* s = site_for(e))
        if (auto* g = std::get_if<Sp::Get>(s))
          if (const ArrayLocals* l = array_of(g->array); l && l->flavour == ArrayFlavour::Af_imm) {
            imm_reads.set(*x, g->array);
            // The element stands for itself in both forms. It can then be stored into another
            // array through classify_store, while lres_ix still refuses it as an index.
            amap[*x] = {lx(Lx::Local{*x}), lx(Lx::Local{*x})};
          }
      return;
    }
    if (p && is_mut_op(p->prim, "writeRef") && p->args.size() == 2)
      if (auto* c = as_var(strip_ann_term(p->args[0])))
        if (const LoopCounter* k = counter(c->name)) {
          if (const Sym* root = imm_steps.find(c->name))
            site(e, Sp::Imm_step{c->name, *root});
          else
            site(e, Sp::Ctr_step{c->name, k->step});
          return;
        }
    if (x && p)
      if (const StepOf* s = steps.find(*x)) {
        auto so = step_of(*p);
        // The step is rewritten on raw locals only if its cell was kept as a counter. Otherwise
        // the statement is walked like any other.
        if (so && counter(s->cell)) {
          LoopExpr y = lx(Lx::Local{so->first});
          site(e, Sp::Step{s->step > 0 ? lx(Lx::Add{y, lx_const("1")}) : lx(Lx::Sub{y, lx_const("1")})});
        } else {
          walk(e);
        }
        return;
      }
    if (x && ctx.int_array_lanes)
      if (auto* y = as_var(e))
        if (auto it = amap.find(y->name); it != amap.end()) {
          Pair py = it->second;
          if (std::holds_alternative<Lx::Local>(py.written->desc)) {
            site(e, Sp::Value{py.written});
            amap[*x] = {lx(Lx::Local{*x}), py.resolved};
            // The copy inherits the array its source was read from, so storing the renamed value
            // still records the right dependency.
            if (const Sym* k = imm_reads.find(y->name)) imm_reads.set(*x, *k);
          } else {
            walk(e);
          }
          return;
        }
    if (x && ctx.int_array_lanes) {
      auto r = lres(amap, e);
      // Nothing is folded here: a literal 5 qualifies, but 1 + 1 resolves to an addition and goes
      // on to the ordinary walk.
      if (r && std::holds_alternative<Lx::Const>(r->resolved->desc)) {
        site(e, Sp::Value{r->resolved});
        amap[*x] = {lx(Lx::Local{*x}), r->resolved};
        return;
      }
    }
    walk(e);
  }

  // ---- Af_imm ----

  bool deep_writer_ok(const CoreTerm& t) {
    Core::check_depth(t->span);
    // Af_imm needs every store in the body to be accounted for. A call or a handler could run code
    // that stores something else, so either one fails the check.
    if (std::holds_alternative<Kind::App>(t->kind) || std::holds_alternative<Kind::Handle>(t->kind)) return false;
    if (auto* p = as_prim(t)) {
      using Prim::Op;
      if (auto* f = std::get_if<Prim::Perform>(&p->prim)) {
        if (f->effect.view() != "Mut") return false;
        static const char* const allowed[] = {"readRef", "writeRef", "newRef", "newArr", "getArr",
                                              "setArr",  "swapArr",  "lenArr", "freeze", "thaw"};
        if (std::none_of(std::begin(allowed), std::end(allowed), [&](const char* o) { return f->op.view() == o; }))
          return false;
        if (f->op.view() == "setArr") {
          if (p->args.size() != 3) return false;
          // A store passes if the walk gave it a site or if it writes a small integer literal. The
          // second case matters for stores inside inner loops, which walk does not enter.
          if (!set_sites.count(t.get()) && !small_int_lit(strip_co(p->args[2]))) return false;
        }
      } else if (is_basic(p->prim, Op::catch_) || is_basic(p->prim, Op::runAtBind) || is_basic(p->prim, Op::runMut) ||
                 is_basic(p->prim, Op::runConcur) || is_basic(p->prim, Op::bracket) || is_basic(p->prim, Op::once) ||
                 world_prim(ctx, p->prim)) {
        return false;
      }
    }
    bool ok = true;
    Core::iter_subterms(
        [&](const CoreTerm& c) {
          // The iteration offers no early exit, so once one subterm has failed the rest are
          // skipped by this test.
          if (ok) ok = deep_writer_ok(c);
        },
        t);
    return ok;
  }

  bool ends_imm(Sym a) {
    const ArrayLocals* l = array_of(a);
    return l && l->flavour == ArrayFlavour::Af_imm && !lost_imm.count(a);
  }

  // ---- the plan ----

  CountedLoopPlan plan(const CoreTerm& cond, const CoreTerm& body) {
    CoreTerm b = strip_ann_term(body);
    if (auto* d = std::get_if<Kind::Do>(&b->kind)) {
      for (const auto& s : d->stmts) spine_stmt(s);
    } else {
      push_spine(std::nullopt, b);
      // A body that is a single expression is one statement whose writes all count as off the
      // spine, so they are marked dirty.
      off_spine(b);
    }
    elect(body);

    // the condition: cell reads, then one test
    std::vector<std::pair<Sym, Sym>> reads;
    CoreTerm test;
    CoreTerm c = strip_ann_term(cond);
    if (auto* d = std::get_if<Kind::Do>(&c->kind)) {
      if (d->stmts.empty()) refuse("plan: cond shape refused");
      // The last statement is held back as the test. Those before it must each bind a variable to
      // a read of a known cell, as in x <- readRef i followed by x < n.
      for (size_t i = 0; i + 1 < d->stmts.size(); ++i) {
        std::optional<Sym> x = binder_of(d->stmts[i]);
        const Kind::Prim* p = x ? as_prim(strip_ann_term(stmt_term(d->stmts[i]))) : nullptr;
        const Kind::Var* cell =
            p && is_mut_op(p->prim, "readRef") && p->args.size() == 1 ? as_var(strip_ann_term(p->args[0])) : nullptr;
        if (!cell || !(ctx.opened_cells.count(cell->name) || ctx.raw_cell_locals.count(cell->name)))
          refuse("plan: cond shape refused");
        reads.emplace_back(*x, cell->name);
      }
      auto* last = std::get_if<Stmt::Line>(&d->stmts.back());
      if (!last) refuse("plan: cond shape refused");
      test = last->term;
    } else {
      test = c;
    }

    // Must come before any resolving, since leaf_of_var and arr_key both use this set to tell
    // outer names from names bound in the loop.
    loop_free = C_ownership::free(body);
    Name_set::add_all(loop_free, C_ownership::free(cond));

    // the bound
    std::optional<LoopBound> bound;
    if (auto n = norm_test(0, test)) {
      auto side = [&](const CoreTerm& o) -> const LoopCounter* {
        auto* v = as_var(strip_co(o));
        if (!v) return nullptr;
        for (const auto& [x, cell] : reads)
          if (x == v->name) return elected_counter(cell);
        return nullptr;
      };
      std::optional<Amap> cond_map;
      auto resolve_e = [&](const CoreTerm& e) -> std::optional<LoopExpr> {
        // Built just when a bound has to be resolved, because making the map can create leaves and
        // use up fresh names.
        if (!cond_map) cond_map = amap_of(reads, elected);
        auto r = lres(*cond_map, e);
        // The side opposite the counter must not move during the loop, so a counter or a local in
        // it refuses the bound.
        if (!r || lx_mentions_counter(r->resolved) || lx_mentions_local(r->resolved)) return std::nullopt;
        return r->resolved;
      };
      const LoopCounter* l = side(n->a);
      const LoopCounter* r = side(n->b);
      if (n->cmp == Test_cmp::Lt || n->cmp == Test_cmp::Le) {
        Cmp_kind k = n->cmp == Test_cmp::Lt ? Cmp_kind::Lt : Cmp_kind::Le;
        // The direction has to lead towards the bound: i < n needs a step of +1, while j > 0, held
        // as 0 < j, needs -1. Two counters are accepted when the left one rises and the right one
        // falls, as in lo < hi.
        if (l && !r && l->step == 1) {
          if (auto e = resolve_e(n->b)) bound = Bound::Counter_bound{l->cell, k, true, *e};
        } else if (!l && r && r->step == -1) {
          if (auto e = resolve_e(n->a)) bound = Bound::Counter_bound{r->cell, k, false, *e};
        } else if (l && r && l->step == 1 && r->step == -1) {
          bound = Bound::Counter_pair{l->cell, r->cell, n->cmp == Test_cmp::Lt};
        }
      } else if (n->cmp == Test_cmp::Ne && (l != nullptr) != (r != nullptr)) {
        const LoopCounter* k = l ? l : r;
        if (k->step != 0 || imm_steps.contains(k->cell))
          if (auto e = resolve_e(l ? n->b : n->a)) bound = Bound::Counter_bound{k->cell, Cmp_kind::Ne, k->step == 1, *e};
      }
    }
    if (elected.empty()) refuse("plan: no counter elected");
    if (!bound) {
      dbg(ctx, "plan: test shape refused: %s", ctx.debug ? excerpt(test, 200).c_str() : "");
      throw Refused{};
    }

    // the counters the test names
    std::vector<Sym> named = std::visit(overloaded{
                                            [](const Bound::Counter_bound& b) { return std::vector<Sym>{b.counter}; },
                                            [](const Bound::Counter_pair& b) {
                                              return std::vector<Sym>{b.rising, b.falling};
                                            },
                                        },
                                        *bound);
    auto is_named = [&](Sym s) { return std::find(named.begin(), named.end(), s) != named.end(); };
    for (const auto& e : elected)
      if (!ctx.int_array_lanes || is_named(e.cell)) counters.push_back(e);
    for (const auto& k : counters)
      if (!is_named(k.cell)) refuse("plan: counters/test bound mismatch");
    for (Sym s : named)
      if (!counter(s)) refuse("plan: counters/test bound mismatch");

    // sites
    std::vector<std::pair<Sym, Sym>> alias_list(aliases.begin(), aliases.end());
    // Seeded from the reads on the spine and from the kept counters, not the elected ones, so a
    // dropped counter is not treated as a raw local.
    amap = amap_of(alias_list, counters);
    if (auto* d = std::get_if<Kind::Do>(&b->kind)) {
      for (const auto& s : d->stmts) site_stmt(s);
    } else {
      walk(b);
    }

    // Af_imm
    bool any_imm = std::any_of(arrays.begin(), arrays.end(),
                               [](const auto& a) { return a.second.flavour == ArrayFlavour::Af_imm; });
    if (any_imm) {
      // This check has to follow the site pass, which fills set_sites. One store or call that
      // cannot be accounted for takes the flavour away from all Af_imm arrays, as it might touch
      // any of them.
      if (!deep_writer_ok(body)) {
        dbg(ctx, "deep writer closure refused — all Af_imm off");
        for (const auto& [a, l] : arrays)
          if (l.flavour == ArrayFlavour::Af_imm) lost_imm.insert(a);
      }
      // Losses spread until nothing changes. If a takes values from b and b from c, losing c
      // removes b and then a, which may need a second round depending on the order of the pairs.
      // The set only grows, so the loop ends.
      for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [a, k] : deps)
          if (lost_imm.count(k) && !lost_imm.count(a)) changed = lost_imm.insert(a).second;
      }
    }
    for (auto& [a, l] : arrays)
      if (l.flavour == ArrayFlavour::Af_imm && lost_imm.count(a)) l.flavour = ArrayFlavour::Af_plain;
    // Value guards are added after the flavours are final, so an array that fell back to Af_plain
    // brings none with it.
    for (const auto& [a, v] : imm_stores)
      if (const ArrayLocals* l = array_of(a); l && l->flavour == ArrayFlavour::Af_imm)
        guards.push_back({v, std::nullopt});

    for (const auto& k : counters) {
      if (k.step != 0) continue;
      const Sym* root = imm_steps.find(k.cell);
      const Sym* arr = root ? imm_reads.find(*root) : nullptr;
      const ArrayLocals* l = arr ? array_of(*arr) : nullptr;
      // A step-0 counter takes its next value straight from an array element, so that array must
      // have kept its Af_imm flavour through the checks above.
      if (!l || l->flavour != ArrayFlavour::Af_imm) refuse("plan: imm-step source not Af_imm — refuse");
    }
    // The values of a step-0 counter do not follow from a start and a step, so a guard that
    // mentions it could not be settled from the loop's bound.
    for (const auto& g : guards)
      for (const auto& k : counters)
        if (k.step == 0 && lx_mentions_counter(g.e, k.cell))
          refuse("plan: imm-step counter inside a guard tree — refuse");

    CountedLoopPlan out;
    for (const auto& k : counters) {
      std::string local = fresh() + "_rc";
      out.counters.push_back({k.cell, k.step, local});
    }
    out.test = *bound;
    // Leaves, sites, guards and accesses are handed over newest first. The arrays list is copied
    // as it is because arr_key already inserts at the front.
    for (size_t i = leaf_memo.size(); i-- > 0;) out.leaves.push_back(leaf_memo.at_index(i).second);
    out.sites.assign(sites.rbegin(), sites.rend());
    out.guards.assign(guards.rbegin(), guards.rend());
    out.arrays = arrays;
    out.accesses.assign(accesses.rbegin(), accesses.rend());
    return out;
  }
};

}  // namespace

std::optional<CountedLoopPlan> counted_plan(const LoopPlanContext& ctx, const Fresh& fresh, const CoreTerm& cond,
                                            const CoreTerm& body) {
  // The variable counts as soon as it is set, whatever its value, and it is looked up again for
  // each loop.
  const bool no_borrow_arg = std::getenv("ZORV_C_NO_LANE_BORROW_ARG") != nullptr;
  Counted_planner p(ctx, fresh, no_borrow_arg);
  try {
    return p.plan(cond, body);
  } catch (const Refused&) {
    return std::nullopt;
  }
}

bool plan_ivdep(const CountedLoopPlan& plan) {
  // A plan without arrays answers false, as there is no access for the answer to be about.
  if (plan.arrays.empty()) return false;
  for (const auto& [a, l] : plan.arrays) {
    if (l.flavour == ArrayFlavour::Af_plain) return false;
    bool written = std::any_of(plan.accesses.begin(), plan.accesses.end(),
                               [&array = a](const LoopAccess& x) { return x.array == array && x.write; });
    // An array that is only read cannot cause a conflict between passes through its own accesses,
    // so its indexes are not compared.
    if (!written) continue;
    if (plan.counters.size() != 1) return false;
    Sym c = plan.counters[0].cell;
    const LoopExpr* index = nullptr;
    for (const auto& x : plan.accesses) {
      if (x.array != a) continue;
      if (!index) {
        index = &x.index;
        // A written array must be reached through one index that moves with the single counter, so
        // that each pass touches its own element. Reading and writing a[i] passes with stride 1,
        // a[5] fails with stride 0, and a[i] together with a[i - 1] fails because the trees
        // differ.
        auto s = tree_stride(x.index, c);
        if (!s || *s == 0) return false;
      } else if (!lx_equal(*index, x.index)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace zorv::C_loop
