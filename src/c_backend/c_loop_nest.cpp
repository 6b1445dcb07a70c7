// The loop-nest interval analysis of Bool-condition plans: the ranges, proved once at entry of
// the outer native loop, of the counters of the counted loops nested in its body, so that
// those inner loops run bare (prehoisted), with no guard and no per-iteration check.
//
// An abstract interpretation of the classified body over integer hulls whose ends are a
// literal, an infinity or a loop-invariant local (a raw leaf's value, an array's length) plus
// an offset. Each outer cell first gets an invariant: a hull, built from the constants the
// body compares it with or stores into it, that the body provably keeps (the cell in it at the
// start of an iteration, it is in it at the end, whatever the other cells hold). One pass over
// the body from those invariants then gives the hull of every inner counter during its loop.
// The generated code checks at entry that every outer cell lies in its invariant and that the
// prehoisted loops' guards hold over their counters' hulls.
#include <gmp.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "c_backend/c_loop_boolcond.h"
#include "support/overloaded.h"

namespace zorv::C_loop {

namespace {

// ---- ends and hulls ----------------------------------------------------------------------

Big_int big_add(const Big_int& a, const Big_int& b) {
  if (b.is_zero()) return a;
  if (a.is_zero()) return b;
  mpz_t x, y;
  mpz_init_set_str(x, a.decimal().c_str(), 10);
  mpz_init_set_str(y, b.decimal().c_str(), 10);
  mpz_add(x, x, y);
  std::string out(mpz_sizeinbase(x, 10) + 2, '\0');
  mpz_get_str(out.data(), 10, x);
  out.resize(out.find('\0'));
  mpz_clear(x);
  mpz_clear(y);
  return *Big_int::parse(out);
}

bool is_minus(const HullEnd& e) { return std::holds_alternative<End_base::Minus_inf>(e.base); }
bool is_plus(const HullEnd& e) { return std::holds_alternative<End_base::Plus_inf>(e.base); }
bool infinite(const HullEnd& e) { return is_minus(e) || is_plus(e); }
bool is_lit(const HullEnd& e) { return std::holds_alternative<End_base::Zero>(e.base); }
const std::string* sym_of(const HullEnd& e) {
  const auto* l = std::get_if<End_base::Local>(&e.base);
  return l ? &l->c_name : nullptr;
}

bool same_base(const HullEnd& a, const HullEnd& b) {
  if (a.base.index() != b.base.index()) return false;
  const std::string* x = sym_of(a);
  return !x || *x == *sym_of(b);
}
bool end_eq(const HullEnd& a, const HullEnd& b) { return same_base(a, b) && a.offset == b.offset; }

// The partial order on ends: false for incomparable ends.
bool end_le(const HullEnd& a, const HullEnd& b) {
  if (is_plus(b)) return true;
  if (is_minus(a)) return true;
  if (is_plus(a) || is_minus(b)) return false;
  if (same_base(a, b)) return a.offset <= b.offset;
  return false;
}

HullEnd lit(const Big_int& k) { return {End_base::Zero{}, k}; }
HullEnd minus_inf() { return {End_base::Minus_inf{}, Big_int(0)}; }
HullEnd plus_inf() { return {End_base::Plus_inf{}, Big_int(0)}; }
HullEnd shift(const HullEnd& e, const Big_int& d) { return {e.base, big_add(e.offset, d)}; }

Hull top() { return {minus_inf(), plus_inf()}; }
Hull point(const HullEnd& e) { return {e, e}; }

HullEnd end_min(const HullEnd& a, const HullEnd& b) {
  if (end_le(a, b)) return a;
  if (end_le(b, a)) return b;
  return minus_inf();
}
HullEnd end_max(const HullEnd& a, const HullEnd& b) {
  if (end_le(a, b)) return b;
  if (end_le(b, a)) return a;
  return plus_inf();
}

Hull join(const Hull& a, const Hull& b) { return {end_min(a.low, b.low), end_max(a.high, b.high)}; }
bool subset(const Hull& inner, const Hull& outer) {
  return end_le(outer.low, inner.low) && end_le(inner.high, outer.high);
}
Hull shift(const Hull& h, const Big_int& d) { return {shift(h.low, d), shift(h.high, d)}; }
bool finite(const Hull& h) { return !infinite(h.low) && !infinite(h.high); }
std::optional<HullEnd> point_of(const Hull& h) {
  if (finite(h) && end_eq(h.low, h.high)) return h.low;
  return std::nullopt;
}
std::optional<Big_int> lit_point(const Hull& h) {
  auto p = point_of(h);
  if (p && is_lit(*p)) return p->offset;
  return std::nullopt;
}

Hull sum(const Hull& a, const Hull& b) {
  if (auto z = lit_point(b)) return shift(a, *z);
  if (auto z = lit_point(a)) return shift(b, *z);
  return top();
}

std::optional<HullEnd> negate(const HullEnd& e) {
  if (is_lit(e)) return lit(e.offset.negated());
  if (is_minus(e)) return HullEnd{End_base::Plus_inf{}, e.offset.negated()};
  if (is_plus(e)) return HullEnd{End_base::Minus_inf{}, e.offset.negated()};
  return std::nullopt;
}
Hull negate(const Hull& h) {
  auto lo = negate(h.high), hi = negate(h.low);
  if (!lo || !hi) return top();
  return {*lo, *hi};
}

Big_int digits_value(const std::string& d) {
  if (auto v = Big_int::parse(d)) return *v;
  return Big_int(0);
}

std::string end_text(const HullEnd& e) {
  std::string s = is_lit(e) ? "0" : is_minus(e) ? "-inf" : is_plus(e) ? "+inf" : *sym_of(e);
  if (e.offset.is_zero()) return s;
  return s + (e.offset.is_negative() ? "" : "+") + e.offset.decimal();
}
std::string hull_text(const Hull& h) { return "[" + end_text(h.low) + ", " + end_text(h.high) + "]"; }

// ---- comparisons -------------------------------------------------------------------------

std::string negated_op(const std::string& op) {
  if (op == "!=") return "==";
  if (op == "<=") return ">";
  if (op == "==") return "!=";
  if (op == ">=") return "<";
  if (op == "<") return ">=";
  return "<=";
}
std::string mirrored_op(const std::string& op) {
  if (op == "<=") return ">=";
  if (op == ">=") return "<=";
  if (op == "<") return ">";
  if (op == ">") return "<";
  return op;
}

// The hull of a local known to compare with e as op says, starting from h.
Hull refine(Hull h, const std::string& op, const HullEnd& e) {
  const Big_int one(1), minus_one(-1);
  if (op == "!=") {
    if (end_eq(h.high, e)) h.high = shift(e, minus_one);
    if (end_eq(h.low, e)) h.low = shift(e, one);
  } else if (op == "<=") {
    if (end_le(e, h.high)) h.high = e;
  } else if (op == "==") {
    if (end_le(e, h.high)) h.high = e;
    if (end_le(h.low, e)) h.low = e;
  } else if (op == ">=") {
    if (end_le(h.low, e)) h.low = e;
  } else if (op == "<") {
    HullEnd m = shift(e, minus_one);
    if (end_le(m, h.high)) h.high = m;
  } else if (op == ">") {
    HullEnd p = shift(e, one);
    if (end_le(h.low, p)) h.low = p;
  }
  return h;
}

// The range a counter sweeps in its loop, from its hull at entry and the bound's hull.
std::optional<Hull> during(const Hull& h, const Hull& b, Cmp_kind cmp, bool up) {
  const Big_int one(1), minus_one(-1);
  switch (cmp) {
    case Cmp_kind::Lt:
      if (up) return Hull{h.low, shift(b.high, minus_one)};
      return Hull{shift(b.low, one), h.high};
    case Cmp_kind::Le:
      if (up) return Hull{h.low, b.high};
      return Hull{b.low, h.high};
    case Cmp_kind::Ne:
      return std::nullopt;
  }
  return std::nullopt;
}

// The counter's hull after its loop.
Hull exit_hull(const Hull& h, const Hull& b, Cmp_kind cmp, bool up, int step) {
  Hull d = during(h, b, cmp, up).value_or(top());
  Hull reached = top();
  if (step == 1 || step == -1) {
    if (cmp == Cmp_kind::Lt) reached = b;
    else if (cmp == Cmp_kind::Le) reached = shift(b, Big_int(up ? 1 : -1));
  }
  if (up) return {h.low, end_max(h.high, end_max(d.high, reached.high))};
  return {end_min(h.low, end_min(d.low, reached.low)), h.high};
}

// ---- the analysis ------------------------------------------------------------------------

using Env = std::map<std::string, Hull>;
using Aliases = std::map<std::string, std::string>;  // raw local -> the cell local it copies

enum class Mode { Entry, Verify };

struct Nest {
  const LoopPlanContext& ctx;
  const BoolCondPlan& plan;
  std::set<std::string> leaves;                 // loop-invariant locals: the symbolic bases
  std::map<std::string, Sym> cell_of_local;     // every cell with a raw local of the plan
  std::map<Sym, std::string> local_of_cell;
  std::set<std::string> outer;                  // the raw locals of the plan's raw cells
  std::map<std::string, std::vector<HullEnd>> candidates;  // newest first
  std::vector<PrehoistedLoop> prehoisted;

  Nest(const LoopPlanContext& c, const BoolCondPlan& p) : ctx(c), plan(p) {
    for (const RawLeaf& l : plan.raw_leaves) leaves.insert(l.value);
    for (const auto& [a, l] : plan.arrays) leaves.insert(l.length);
    for (const auto& [c, l] : plan.raw_cells) {
      cell_of_local.emplace(l, c);
      local_of_cell.emplace(c, l);
      outer.insert(l);
    }
    each_item(plan.body, [&](const BcItem& item) {
      if (const auto* b = std::get_if<Bi::IntBirth>(&item)) {
        cell_of_local.emplace(b->local, b->cell);
        local_of_cell.emplace(b->cell, b->local);
      }
    });
  }

  Hull hull_of_local(const Env& env, const std::string& n) const {
    if (auto it = env.find(n); it != env.end()) return it->second;
    if (leaves.count(n)) return point({End_base::Local{n}, Big_int(0)});
    return top();
  }

  Hull hull(const Env& env, const BcExpr& e) const {
    return std::visit(overloaded{
                          [&](const Bx::Leaf& x) { return hull_of_local(env, x.c_name); },
                          [&](const Bx::Lit& x) { return point(lit(digits_value(x.digits))); },
                          [&](const Bx::Add& x) { return sum(hull(env, x.a), hull(env, x.b)); },
                          [&](const Bx::Sub& x) { return sum(hull(env, x.a), negate(hull(env, x.b))); },
                          [&](const Bx::Neg& x) { return negate(hull(env, x.a)); },
                          [&](const Bx::Mul&) { return top(); },
                          [&](const Bx::Div&) { return top(); },
                          [&](const Bx::Mod&) { return top(); },
                      },
                      e->desc);
  }

  Hull hull(const Env& env, const LoopExpr& e) const {
    return std::visit(overloaded{
                          [&](const Lx::Counter& x) {
                            auto l = local_of_cell.find(x.cell);
                            if (l == local_of_cell.end()) return top();
                            auto it = env.find(l->second);
                            return it == env.end() ? top() : it->second;
                          },
                          [&](const Lx::Local&) { return top(); },
                          [&](const Lx::Leaf& x) { return hull_of_local(env, x.local); },
                          [&](const Lx::Const& x) { return point(lit(digits_value(x.digits))); },
                          [&](const Lx::Add& x) { return sum(hull(env, x.a), hull(env, x.b)); },
                          [&](const Lx::Sub& x) { return sum(hull(env, x.a), negate(hull(env, x.b))); },
                          [&](const Lx::Mul&) { return top(); },
                          [&](const Lx::Neg& x) { return negate(hull(env, x.a)); },
                          [&](const Lx::DivConst&) { return top(); },
                      },
                      e->desc);
  }

  // The cell local an expression stands for.
  std::optional<std::string> cell_of(const Aliases& aliases, const BcExpr& e) const {
    const auto* l = std::get_if<Bx::Leaf>(&e->desc);
    if (!l) return std::nullopt;
    if (cell_of_local.count(l->c_name)) return l->c_name;
    if (auto it = aliases.find(l->c_name); it != aliases.end()) return it->second;
    return std::nullopt;
  }

  void refine_local(Env& env, const Aliases& aliases, const std::string& local, const std::string& op,
                    const HullEnd& e) const {
    auto it = env.find(local);
    Hull h = refine(it == env.end() ? top() : it->second, op, e);
    env[local] = h;
    for (const auto& [a, target] : aliases)
      if (target == local) env[a] = h;
  }

  void refine_env(Env& env, const Aliases& aliases, const BcCond& c, bool sense) const {
    std::visit(overloaded{
                   [](const Bc::BoolCell&) {},
                   [](const Bc::Const&) {},
                   [&](const Bc::Not& x) { refine_env(env, aliases, x.c, !sense); },
                   [&](const Bc::If& x) {
                     const auto* k_else = std::get_if<Bc::Const>(&x.else_c->desc);
                     const auto* k_then = std::get_if<Bc::Const>(&x.then_c->desc);
                     if (k_else && !k_else->value) {  // and
                       if (sense) {
                         refine_env(env, aliases, x.c, true);
                         refine_env(env, aliases, x.then_c, true);
                       }
                     } else if (k_then && k_then->value) {  // or
                       if (!sense) {
                         refine_env(env, aliases, x.c, false);
                         refine_env(env, aliases, x.else_c, false);
                       }
                     }
                   },
                   [&](const Bc::Cmp& x) {
                     const std::string op = sense ? x.op : negated_op(x.op);
                     if (auto l = cell_of(aliases, x.l))
                       if (auto e = point_of(hull(env, x.r))) return refine_local(env, aliases, *l, op, *e);
                     if (auto r = cell_of(aliases, x.r))
                       if (auto e = point_of(hull(env, x.l))) refine_local(env, aliases, *r, mirrored_op(op), *e);
                   },
               },
               c->desc);
  }

  void set_local(Env& env, Aliases& aliases, const std::string& local, const Hull& h) const {
    for (auto it = aliases.begin(); it != aliases.end();)
      it = it->second == local ? aliases.erase(it) : std::next(it);
    env[local] = h;
    if (ctx.debug && outer.count(local)) dbg(ctx, "nest: setc %s -> %s", local.c_str(), hull_text(h).c_str());
  }

  // The alias the let of `local` makes, when its source is a bare cell read.
  void let_alias(Aliases& aliases, const std::string& local, const BcRawSource& src) const {
    aliases.erase(local);
    const auto* x = std::get_if<Raw_source::Expr>(&src);
    const auto* l = x ? std::get_if<Bx::Leaf>(&x->e->desc) : nullptr;
    if (!l) return;
    if (cell_of_local.count(l->c_name)) aliases[local] = l->c_name;
    else if (auto it = aliases.find(l->c_name); it != aliases.end()) aliases[local] = it->second;
  }

  // Joins a branch's or a loop step's hulls into env; the aliases that both sides keep stay.
  static void join_into(Env& env, const Env& side) {
    for (const auto& [l, h] : side) {
      auto it = env.find(l);
      env[l] = it == env.end() ? top() : join(it->second, h);
    }
  }
  static Aliases common(const Aliases& a, const Aliases& b) {
    Aliases out;
    for (const auto& [l, t] : a)
      if (auto it = b.find(l); it != b.end() && it->second == t) out.emplace(l, t);
    return out;
  }

  void loop_step(Mode mode, Env& env, Aliases& aliases, const Bi::Loop& x) {
    Env copy = env;
    Aliases a = aliases;
    refine_env(copy, a, x.c, true);
    transfer(mode, x.body, copy, a);
    join_into(env, copy);
    aliases = common(aliases, a);
  }

  void transfer(Mode mode, const BcBlock& block, Env& env, Aliases& aliases) {
    for (const BcEntry& entry : block.entries) {
      std::visit(
          overloaded{
              [&](const Bi::RawLet& x) {
                let_alias(aliases, x.local, x.source);
                const auto* e = std::get_if<Raw_source::Expr>(&x.source);
                env[x.local] = e ? hull(env, e->e) : top();
              },
              [&](const Bi::IntBirth& x) { set_local(env, aliases, x.local, hull(env, x.e)); },
              [&](const Bi::RawStore& x) { set_local(env, aliases, x.local, hull(env, x.e)); },
              [&](const Bi::Branch& x) {
                Env e1 = env, e2 = env;
                Aliases a1 = aliases, a2 = aliases;
                refine_env(e1, a1, x.c, true);
                refine_env(e2, a2, x.c, false);
                transfer(mode, x.then_block, e1, a1);
                transfer(mode, x.else_block, e2, a2);
                for (const auto& [l, h] : e1) {
                  auto it = e2.find(l);
                  env[l] = it == e2.end() ? top() : join(h, it->second);
                }
                for (const auto& [l, h] : e2)
                  if (!e1.count(l)) {
                    auto it = env.find(l);
                    env[l] = it == env.end() ? top() : join(h, it->second);
                  }
                aliases = common(a1, a2);
              },
              [&](const Bi::Loop& x) {
                for (int i = 0; i < (mode == Mode::Entry ? 1 : 2); ++i) loop_step(Mode::Verify, env, aliases, x);
                // A fixed number of steps proves nothing about the later turns: until one more
                // step leaves every hull as it is, a hull that still grows is given up (top).
                // Only then are the counted loops inside met in entry mode, from hulls that
                // hold at every turn.
                for (bool grew = true; grew;) {
                  Env next = env;
                  Aliases a = aliases;
                  loop_step(Mode::Verify, next, a, x);
                  grew = false;
                  for (const auto& [l, h] : next) {
                    auto it = env.find(l);
                    if (it != env.end() && subset(h, it->second)) continue;
                    env[l] = top();
                    grew = true;
                  }
                  aliases = a;
                }
                if (mode == Mode::Entry) {
                  Env at_fixpoint = env;
                  Aliases a = aliases;
                  loop_step(Mode::Entry, at_fixpoint, a, x);
                }
              },
              [&](const Bi::Counted& x) {
                if (mode == Mode::Entry) {
                  auto ranges = counter_ranges(env, *x.plan);
                  if (ranges && !ranges->empty() && prehoistable(*x.plan, *ranges)) {
                    if (ctx.debug) {
                      std::string t;
                      for (const auto& [c, h] : *ranges)
                        t += (t.empty() ? "" : ",") + std::string(c.view()) + "=" + hull_text(h);
                      dbg(ctx, "nest: PREHOIST (ctrs %s) trees=%d", t.c_str(), int(x.plan->guards.size()));
                    }
                    prehoisted.push_back({x.plan, std::move(*ranges)});
                  } else {
                    dbg(ctx, "nest: plan not prehoistable");
                  }
                }
                if (const auto* b = std::get_if<Bound::Counter_bound>(&x.plan->test)) {
                  const Hull bound = hull(env, b->bound);
                  for (const LoopCounter& k : x.plan->counters)
                    if (auto l = local_of_cell.find(k.cell); l != local_of_cell.end()) {
                      auto it = env.find(l->second);
                      const Hull h = it == env.end() ? top() : it->second;
                      set_local(env, aliases, l->second, exit_hull(h, bound, b->cmp, b->upward, k.step));
                    }
                } else {
                  for (const LoopCounter& k : x.plan->counters)
                    if (auto l = local_of_cell.find(k.cell); l != local_of_cell.end())
                      set_local(env, aliases, l->second, top());
                }
                // Any other cell with a raw local that the inner loop writes is unknown after it.
                each_written_cell(x.body, [&](Sym c) {
                  bool counter = false;
                  for (const LoopCounter& k : x.plan->counters) counter = counter || k.cell == c;
                  if (auto l = local_of_cell.find(c); !counter && l != local_of_cell.end())
                    set_local(env, aliases, l->second, top());
                });
              },
              [&](const Bi::Block& x) { transfer(mode, x.block, env, aliases); },
              [](const auto&) {},
          },
          entry.item);
    }
  }

  static void each_written_cell(const CoreTerm& t, const std::function<void(Sym)>& f) {
    Binding_audit::iter_subterms(
        [&](const CoreTerm& n) {
          if (const auto* p = as_prim(n); p && is_mut_op(p->prim, "writeRef") && !p->args.empty())
            if (const auto* v = as_var(strip_ann_term(p->args[0]))) f(v->name);
        },
        t);
  }

  // The outer cell locals that the prehoisted ranges rely on: the counters' own and those
  // the bounds name.
  std::set<std::string> used;

  void use_bound_cells(const LoopExpr& e) {
    lx_any(e, [&](const LoopExprDesc& d) {
      if (const auto* x = std::get_if<Lx::Counter>(&d))
        if (auto l = local_of_cell.find(x->cell); l != local_of_cell.end() && outer.count(l->second))
          used.insert(l->second);
      if (const auto* x = std::get_if<Lx::Leaf>(&d); x && outer.count(x->local)) used.insert(x->local);
      return false;
    });
  }

  // The finite range of every counter of a counted plan during its loop, or nothing.
  std::optional<std::vector<std::pair<Sym, Hull>>> counter_ranges(const Env& env, const CountedLoopPlan& p) {
    const auto* b = std::get_if<Bound::Counter_bound>(&p.test);
    if (!b) return std::nullopt;
    const Hull bound = hull(env, b->bound);
    std::vector<std::pair<Sym, Hull>> out;
    for (const LoopCounter& k : p.counters) {
      auto l = local_of_cell.find(k.cell);
      if (k.step == 0 || l == local_of_cell.end()) return std::nullopt;
      auto it = env.find(l->second);
      auto d = during(it == env.end() ? top() : it->second, bound, b->cmp, b->upward);
      if (!d || !finite(*d)) return std::nullopt;
      if (outer.count(l->second)) used.insert(l->second);
      out.emplace_back(k.cell, *d);
    }
    use_bound_cells(b->bound);
    return out;
  }

  // What the bare loop takes for granted: its guards can be evaluated once at entry of the
  // outer loop (over counters that have a range and loop-invariant locals only), its values
  // need no loading and its arrays are the outer loop's own.
  bool prehoistable(const CountedLoopPlan& p, const std::vector<std::pair<Sym, Hull>>& ranges) const {
    // A counter with a range, a loop-invariant local or a constant at every leaf.
    auto entry_evaluable = [&](const LoopExpr& e) {
      return !lx_any(e, [&](const LoopExprDesc& d) {
        if (const auto* x = std::get_if<Lx::Counter>(&d))
          return std::none_of(ranges.begin(), ranges.end(), [&](const auto& r) { return r.first == x->cell; });
        if (const auto* x = std::get_if<Lx::Leaf>(&d)) return !leaves.count(x->local);
        return std::holds_alternative<Lx::Local>(d);
      });
    };
    for (const LoopGuard& g : p.guards) {
      if (!entry_evaluable(g.e)) return false;
      if (g.array && !find_array(plan.arrays, *g.array)) return false;
    }
    for (const LoopLeaf& l : p.leaves)
      if (!std::holds_alternative<Leaf_source::Ready>(l.source)) return false;
    for (const auto& [a, l] : p.arrays) {
      const ArrayLocals* mine = find_array(plan.arrays, a);
      if (!mine || !(*mine == l)) return false;
    }
    return true;
  }

  // ---- candidate ends and invariants ----

  void add_candidate(const std::string& local, const HullEnd& e) {
    auto it = candidates.find(local);
    if (it == candidates.end()) return;
    for (const HullEnd& c : it->second)
      if (end_eq(c, e)) return;
    it->second.insert(it->second.begin(), e);
  }

  void collect_aliases(const BcBlock& b, Aliases& aliases) const {
    each_item(b, [&](const BcItem& item) {
      if (const auto* x = std::get_if<Bi::RawLet>(&item)) let_alias(aliases, x->local, x->source);
    });
  }

  void scan_cond(const Env& env, const Aliases& aliases, const BcCond& c) {
    std::visit(overloaded{
                   [&](const Bc::Not& x) { scan_cond(env, aliases, x.c); },
                   [&](const Bc::If& x) {
                     scan_cond(env, aliases, x.c);
                     scan_cond(env, aliases, x.then_c);
                     scan_cond(env, aliases, x.else_c);
                   },
                   [&](const Bc::Cmp& x) {
                     if (auto l = cell_of(aliases, x.l))
                       if (auto e = point_of(hull(env, x.r))) add_candidate(*l, *e);
                     if (auto r = cell_of(aliases, x.r))
                       if (auto e = point_of(hull(env, x.l))) add_candidate(*r, *e);
                   },
                   [](const auto&) {},
               },
               c->desc);
  }

  // The lets' hulls are kept on the way (a let's local is bound once): the classification
  // binds every constant a statement stores to a let of its own first.
  void scan_block(Env& env, const Aliases& aliases, const BcBlock& b) {
    for (const BcEntry& entry : b.entries)
      std::visit(overloaded{
                     [&](const Bi::RawLet& x) {
                       const auto* e = std::get_if<Raw_source::Expr>(&x.source);
                       env[x.local] = e ? hull(env, e->e) : top();
                     },
                     [&](const Bi::RawStore& x) {
                       if (auto e = point_of(hull(env, x.e))) add_candidate(x.local, *e);
                     },
                     [&](const Bi::Branch& x) {
                       scan_cond(env, aliases, x.c);
                       scan_block(env, aliases, x.then_block);
                       scan_block(env, aliases, x.else_block);
                     },
                     [&](const Bi::Loop& x) {
                       scan_cond(env, aliases, x.c);
                       scan_block(env, aliases, x.body);
                     },
                     [&](const Bi::Counted& x) {
                       const auto* b = std::get_if<Bound::Counter_bound>(&x.plan->test);
                       if (!b) return;
                       auto l = local_of_cell.find(b->counter);
                       if (l == local_of_cell.end()) return;
                       if (auto e = point_of(hull(env, b->bound))) add_candidate(l->second, *e);
                     },
                     [&](const Bi::Block& x) { scan_block(env, aliases, x.block); },
                     [](const auto&) {},
                 },
                 entry.item);
  }

  bool verify(const std::string& local, const Hull& cand) {
    Env env;
    for (const std::string& l : outer) env[l] = top();
    env[local] = cand;
    Aliases aliases;
    transfer(Mode::Verify, plan.body, env, aliases);
    auto it = env.find(local);
    const Hull post = it == env.end() ? top() : it->second;
    const bool holds = subset(post, cand);
    if (ctx.debug)
      dbg(ctx, "nest: verify %s cand=%s post=%s ⇒ %s", local.c_str(), hull_text(cand).c_str(),
          hull_text(post).c_str(), holds ? "true" : "false");
    return holds;
  }

  std::optional<Hull> invariant(const std::string& local) {
    const Big_int one(1), minus_one(-1);
    std::vector<HullEnd> lows{minus_inf()}, highs{plus_inf()};
    for (const HullEnd& e : candidates[local])
      for (const HullEnd& x : {e, shift(e, minus_one), shift(e, one)}) {
        lows.push_back(x);
        highs.push_back(x);
      }
    std::optional<Hull> best;
    int best_score = 0;
    for (const HullEnd& lo : lows)
      for (const HullEnd& hi : highs) {
        if (!end_le(lo, hi) || (is_minus(lo) && is_plus(hi))) continue;
        const int score = int(infinite(lo)) + int(infinite(hi));
        if (best && score >= best_score) continue;
        if (!verify(local, {lo, hi})) continue;
        best = Hull{lo, hi};
        best_score = score;
      }
    return best;
  }

  std::pair<std::vector<PrehoistedLoop>, std::vector<EntryCheck>> run() {
    Env env;
    for (const std::string& l : outer) {
      env[l] = top();
      candidates[l];
    }
    Aliases aliases;
    collect_aliases(plan.body, aliases);
    scan_cond(env, aliases, plan.cond);
    scan_block(env, aliases, plan.body);
    if (ctx.debug)
      for (const auto& [l, ends] : candidates) {
        std::string t;
        for (const HullEnd& e : ends) t += (t.empty() ? "" : ";") + end_text(e);
        dbg(ctx, "nest: cand-ends %s = [%s]", l.c_str(), t.c_str());
      }
    std::vector<std::pair<Sym, Hull>> invariants;
    for (const auto& [c, l] : plan.raw_cells)
      if (auto h = invariant(l)) invariants.emplace_back(c, *h);
    // The entry pass starts every cell of `kept` from its invariant and every other one from
    // top; each kept invariant is checked at entry. A kept cell that no range turns out to
    // rely on would only be a check that can fail, so it is let go and the pass run again,
    // until every kept cell is relied on (the set only shrinks).
    std::vector<std::pair<Sym, Hull>> kept = invariants;
    for (;;) {
      Env start;
      for (const std::string& l : outer) start[l] = top();
      for (const auto& [c, h] : kept) start[local_of_cell.at(c)] = h;
      prehoisted.clear();
      used.clear();
      Aliases none;
      transfer(Mode::Entry, plan.body, start, none);
      const size_t before = kept.size();
      std::erase_if(kept, [&](const std::pair<Sym, Hull>& k) { return !used.count(local_of_cell.at(k.first)); });
      if (kept.size() == before) break;
    }
    std::vector<EntryCheck> checks;
    for (size_t i = kept.size(); i-- > 0;) checks.push_back({kept[i].first, kept[i].second});
    dbg(ctx, "nest: %d plan(s) prehoisted, %d entry-check(s)", int(prehoisted.size()), int(checks.size()));
    return {std::move(prehoisted), std::move(checks)};
  }
};

}  // namespace

std::pair<std::vector<PrehoistedLoop>, std::vector<EntryCheck>> nest_analyze(const LoopPlanContext& ctx,
                                                                             const BoolCondPlan& plan) {
  if (!ctx.nest_analysis || std::getenv("ZORV_C_NO_NEST_SPEC")) return {};
  return Nest(ctx, plan).run();
}

}  // namespace zorv::C_loop
