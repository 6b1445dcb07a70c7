// Range_loops: walks of Int ranges over their Ints (see range_loops.h).
#include "optimiser/range_loops.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/iter_specialize.h"
#include "core/prim.h"
#include "core/unique_binders.h"
#include "optimiser/fusion_scaffold.h"
#include "optimiser/host_sort.h"
#include "optimiser/js_simplify.h"

namespace zorv::Range_loops {

bool disabled() { return Fusion::env_on("ZORV_NO_RANGE_LOOPS"); }

namespace {

using namespace Fusion;

// A function's parameters and the body under its lambdas.
struct Peeled {
  std::vector<Sym> params;
  CoreTerm body;
};
Peeled peel(const CoreTerm& rhs) {
  Peeled p;
  CoreTerm cur = bare(rhs);
  while (const auto* l = std::get_if<Kind::Lam>(&cur->kind)) {
    p.params.push_back(l->binder.name);
    cur = bare(l->body);
  }
  p.body = cur;
  return p;
}

// The head name and the arguments of an application spine; no head unless it is a name.
struct Call {
  std::optional<Sym> head;
  std::vector<CoreTerm> args;
};
Call call_of(const CoreTerm& t) {
  Call c;
  CoreTerm cur = bare(t);
  while (const auto* a = std::get_if<Kind::App>(&cur->kind)) {
    c.args.insert(c.args.begin(), a->arg);
    cur = bare(a->fn);
  }
  if (const auto* v = std::get_if<Kind::Var>(&cur->kind)) c.head = v->name;
  return c;
}

std::optional<Sym> var_name(const CoreTerm& t) {
  const auto* v = std::get_if<Kind::Var>(&bare(t)->kind);
  return v ? std::optional<Sym>(v->name) : std::nullopt;
}

// A stop of the program (a range's step of zero): it returns nothing, so it stands as the
// tail of a producer's range form as it is.
bool is_panic(const CoreTerm& t) {
  const auto* p = std::get_if<Kind::Prim>(&bare(t)->kind);
  const auto* b = p ? std::get_if<Prim::Basic>(&p->prim) : nullptr;
  return b && b->op == Prim::Op::panic;
}

bool is_nil(const CoreTerm& t) {
  const auto* c = std::get_if<Kind::Con>(&bare(t)->kind);
  return c && c->args.empty() && c->key.view() == "Nil";
}

// A pattern that always matches: its binder, if it has one.
bool irrefutable(const CorePattern& p, std::optional<Sym>& binder) {
  if (std::holds_alternative<Pat::Wild>(p->desc)) return true;
  if (const auto* v = std::get_if<Pat::Var>(&p->desc)) return binder = v->binder.name, true;
  return false;
}

// `Nil`, or `h :: t` of irrefutable parts.
struct List_pat {
  bool cons = false;
  std::optional<Sym> head, tail;
};
std::optional<List_pat> list_pat(const CorePattern& p) {
  const auto* c = std::get_if<Pat::Con>(&p->desc);
  if (!c) return std::nullopt;
  List_pat out;
  if (c->key.view() == "Nil" && c->args.empty()) return out;
  if (c->key.view() != "::" || c->args.size() != 2) return std::nullopt;
  out.cons = true;
  if (!irrefutable(c->args[0], out.head) || !irrefutable(c->args[1], out.tail)) return std::nullopt;
  return out;
}

CoreTerm int_lit(const CoreTerm& ref, int64_t v) {
  return sp(ref, Kind::Prim{Core::prim(Prim::Op::toInt), {sp(ref, Kind::IntLit{Big_int(v)})}});
}
CoreTerm prim2(const CoreTerm& ref, Prim::Op op, CoreTerm a, CoreTerm b) {
  return sp(ref, Kind::Prim{Core::prim(op), {std::move(a), std::move(b)}});
}
// The three Ints of a range as a value: `Pair lo (Pair step stop)`.
CoreTerm triple(const CoreTerm& ref, CoreTerm lo, CoreTerm st, CoreTerm stop) {
  return con(ref, "Pair", {std::move(lo), con(ref, "Pair", {std::move(st), std::move(stop)})});
}

// Names for the three Ints of a range held in variables.
struct Range {
  Sym lo, st, stop;
};
Range fresh_range() {
  return {Unique_binders::fresh_sym("$rl_lo"), Unique_binders::fresh_sym("$rl_step"),
          Unique_binders::fresh_sym("$rl_stop")};
}

// `case e of Pair lo (Pair st stop) -> body`.
CoreTerm open_triple(const CoreTerm& ref, CoreTerm e, const Range& r, CoreTerm body) {
  const Span& s = ref->span;
  CorePattern p = pcon("Pair", {pvar(r.lo, s), pcon("Pair", {pvar(r.st, s), pvar(r.stop, s)}, s)}, s);
  return sp(ref, Kind::Case{std::move(e), {CaseArm{std::move(p), std::move(body)}}, Case_origin::Kind::Fabricated});
}

// A consumer: its parameter count, the list parameter's position, its match.
struct Consumer {
  size_t group = 0;
  size_t arity = 0, pos = 0;
  CoreTerm rhs;
  std::optional<Sym> range_form;
};

// A producer: its parameter count, whether it is the library's range builder.
struct Producer {
  size_t group = 0;
  size_t arity = 0;
  bool builder = false;
  CoreTerm rhs;
  std::optional<Sym> range_form;
};

// The program's top-level spine (lets, letrecs and lettops around the body) as groups of
// bindings, each letting in range forms beside its own.
struct Top {
  struct Node {
    CoreTerm term;
    size_t first = 0, count = 0;  // its groups
  };
  std::vector<Node> spine;  // outermost first
  std::vector<Group> groups;
  CoreTerm body;
  bool changed = false;

  explicit Top(const CoreTerm& program) {
    CoreTerm cur = program;
    for (;;) {
      Node n{cur, groups.size(), 0};
      if (const auto* l = std::get_if<Kind::Let>(&cur->kind)) {
        groups.push_back(Group{false, {CoreBinding{l->name, std::nullopt, l->rhs}}, {}});
        cur = l->body;
      } else if (const CoreTerm* below = level_body(cur.get())) {
        for (Group& g : level_groups(cur.get())) groups.push_back(std::move(g));
        cur = *below;
      } else {
        break;
      }
      n.count = groups.size() - n.first;
      spine.push_back(std::move(n));
    }
    body = cur;
  }

  // Only a letrec or a lettop group takes new bindings.
  bool takes_bindings(size_t g) const {
    for (const Node& n : spine)
      if (g >= n.first && g < n.first + n.count) return !std::holds_alternative<Kind::Let>(n.term->kind);
    return false;
  }
  void add_binding(size_t g, Sym name, CoreTerm rhs) {
    groups[g].added.push_back(CoreBinding{name, std::nullopt, std::move(rhs)});
    changed = true;
  }
  Sym fresh_generated(std::string_view base) { return Unique_binders::fresh_sym(base); }

  CoreTerm rebuilt(const CoreTerm& program) {
    if (!changed) return program;
    CoreTerm out = body;
    for (size_t k = spine.size(); k-- > 0;) {
      const Node& n = spine[k];
      if (const auto* l = std::get_if<Kind::Let>(&n.term->kind))
        out = make_rc<TermNode>(Kind::Let{l->name, l->type, groups[n.first].bindings[0].rhs, out}, n.term->span,
                                n.term->node_type);
      else
        out = rebuild_level(n.term.get(), std::span<Group>(groups).subspan(n.first, n.count), out);
    }
    return out;
  }
};

// Thrown by the rewrite of uses when a range's list is used where its cells are needed: the
// trial of that variable alone fails, the trials around it go on.
struct Needs_cells {
  Sym var;
};
// A trial given up inside the continuation of a source (see with_source).
struct Abandon {};

struct Pass {
  Top& run;
  std::unordered_map<Sym, Consumer> consumers;
  std::unordered_map<Sym, Producer> producers;
  std::optional<Sym> range_down;  // the library's loop building a range's cells

  explicit Pass(Top& r) : run(r) {}

  // ---- producers ---------------------------------------------------------------------------
  // Whether every tail of `t` is Nil, the builder's loop onto Nil (inside the library's range
  // builder only), or a saturated call of a known producer.
  bool producing(const CoreTerm& t, bool builder) const {
    Core::check_depth(t->span);
    const CoreTerm& b = bare(t);
    if (const auto* c = std::get_if<Kind::Case>(&b->kind)) {
      for (const CaseArm& a : c->arms)
        if (!producing(a.body, builder)) return false;
      return !c->arms.empty();
    }
    if (const auto* c = std::get_if<Kind::CaseMulti>(&b->kind)) {
      for (const CaseRow& r : c->rows)
        if (!producing(r.body, builder)) return false;
      return !c->rows.empty();
    }
    if (const auto* l = std::get_if<Kind::Let>(&b->kind)) return producing(l->body, builder);
    if (is_nil(b) || is_panic(b)) return true;
    Call call = call_of(b);
    if (!call.head) return false;
    if (builder && range_down && *call.head == *range_down) return call.args.size() == 4 && is_nil(call.args[3]);
    const auto it = producers.find(*call.head);
    return it != producers.end() && call.args.size() == it->second.arity;
  }

  // The range form of a producer's tail.
  CoreTerm produce(const CoreTerm& t) {
    Core::check_depth(t->span);
    const CoreTerm& b = bare(t);
    if (const auto* c = std::get_if<Kind::Case>(&b->kind)) {
      std::vector<CaseArm> arms;
      for (const CaseArm& a : c->arms) arms.push_back(CaseArm{a.pattern, produce(a.body)});
      return sp(b, Kind::Case{c->scrutinee, std::move(arms), c->origin});
    }
    if (const auto* c = std::get_if<Kind::CaseMulti>(&b->kind)) {
      std::vector<CaseRow> rows;
      for (const CaseRow& r : c->rows) rows.push_back(CaseRow{r.patterns, produce(r.body)});
      return sp(b, Kind::CaseMulti{c->scrutinees, std::move(rows), c->origin});
    }
    if (const auto* l = std::get_if<Kind::Let>(&b->kind))
      return sp(b, Kind::Let{l->name, l->type, l->rhs, produce(l->body)});
    if (is_nil(b)) return triple(b, int_lit(b, 0), int_lit(b, 1), int_lit(b, 0));
    if (is_panic(b)) return t;
    Call call = call_of(b);
    if (range_down && *call.head == *range_down) {
      // `intRangeDown a step last Nil`: a, a + step, …, last.
      const CoreTerm& st = call.args[1];
      return triple(b, call.args[0], st, prim2(b, Prim::Op::add, call.args[2], st));
    }
    return apply(b, var(b, producer_form(*call.head)), call.args);
  }

  Sym producer_form(Sym g) {
    Producer& p = producers.at(g);
    if (p.range_form) return *p.range_form;
    p.range_form = run.fresh_generated(std::string(Iter_specialize::base_name(g.view())) + "$range");
    Peeled pl = peel(p.rhs);
    CoreTerm body = produce(pl.body);
    run.add_binding(p.group, *p.range_form, Unique_binders::fresh_copy(lams(p.rhs, pl.params, body)));
    return *p.range_form;
  }

  void find_producers() {
    for (size_t g = 0; g < run.groups.size(); ++g)
      for (const CoreBinding& b : run.groups[g].bindings)
        if (Iter_specialize::base_name(b.name.view()) == "Private.intRangeDown") range_down = b.name;
    if (!range_down) return;
    for (bool more = true; more;) {
      more = false;
      for (size_t g = 0; g < run.groups.size(); ++g)
        for (const CoreBinding& b : run.groups[g].bindings) {
          if (producers.count(b.name) || !run.takes_bindings(g)) continue;
          const bool builder = Iter_specialize::base_name(b.name.view()) == "Private.intRange";
          Peeled pl = peel(b.rhs);
          if (pl.params.empty() || !producing(pl.body, builder)) continue;
          producers.emplace(b.name, Producer{g, pl.params.size(), builder, b.rhs, std::nullopt});
          more = true;
        }
    }
  }

  // ---- consumers -----------------------------------------------------------------------------
  // The match of a consumer's body as columns of scrutinees and rows.
  struct Match {
    std::vector<CoreTerm> scrutinees;
    std::vector<std::pair<std::vector<CorePattern>, CoreTerm>> rows;
  };
  static std::optional<Match> match_of(const CoreTerm& body) {
    Match m;
    if (const auto* c = std::get_if<Kind::Case>(&body->kind)) {
      m.scrutinees.push_back(c->scrutinee);
      for (const CaseArm& a : c->arms) m.rows.push_back({{a.pattern}, a.body});
    } else if (const auto* c = std::get_if<Kind::CaseMulti>(&body->kind)) {
      m.scrutinees = c->scrutinees;
      for (const CaseRow& r : c->rows) m.rows.push_back({r.patterns, r.body});
    } else {
      return std::nullopt;
    }
    return m;
  }

  // The range form of consumer f, built from its match: `Nil` is `i == stop`, the head is
  // `i`, and the tail passed to its own calls `i + step`.
  std::optional<CoreTerm> consumer_body(Sym f, const Consumer& c, Sym form) {
    Peeled pl = peel(c.rhs);
    std::optional<Match> m = match_of(pl.body);
    const Sym list = pl.params[c.pos];
    size_t col = m->scrutinees.size();
    for (size_t k = 0; k < m->scrutinees.size(); ++k)
      if (var_name(m->scrutinees[k]) == list) col = k;
    Range r = fresh_range();
    std::optional<CoreTerm> on_nil, on_cons;
    for (auto& [pats, body] : m->rows) {
      CoreTerm b = body;
      for (size_t k = 0; k < pats.size(); ++k) {
        if (k == col) continue;
        std::optional<Sym> binder;
        irrefutable(pats[k], binder);
        if (binder) b = Js_simplify::subst(*binder, m->scrutinees[k], b);
      }
      List_pat lp = *list_pat(pats[col]);
      if (!lp.cons) {
        on_nil = b;
        continue;
      }
      if (lp.head) b = Js_simplify::subst(*lp.head, var(b, r.lo), b);
      if (lp.tail) {
        const Sym tail = *lp.tail;
        std::function<CoreTerm(const CoreTerm&, std::span<const Sym>)> go = [&](const CoreTerm& t,
                                                                                std::span<const Sym>) -> CoreTerm {
          Core::check_depth(t->span);
          Call call = call_of(t);
          if (call.head == f && call.args.size() == c.arity && var_name(call.args[c.pos]) == tail) {
            std::vector<CoreTerm> args;
            for (size_t k = 0; k < call.args.size(); ++k) {
              if (k != c.pos) {
                args.push_back(go(call.args[k], {}));
                continue;
              }
              args.push_back(prim2(t, Prim::Op::add, var(t, r.lo), var(t, r.st)));
              args.push_back(var(t, r.st));
              args.push_back(var(t, r.stop));
            }
            return apply(t, var(t, form), args);
          }
          return map_kids<false>(t, go);
        };
        b = go(b, {});
        if (Js_simplify::occurs(tail, b) != 0) return std::nullopt;
      }
      on_cons = b;
    }
    if (Js_simplify::occurs(list, *on_nil) != 0 || Js_simplify::occurs(list, *on_cons) != 0) return std::nullopt;
    const CoreTerm& ref = pl.body;
    CoreTerm body = bool_case(ref, prim2(ref, Prim::Op::eq, var(ref, r.lo), var(ref, r.stop)), *on_nil, *on_cons);
    std::vector<Sym> params;
    for (size_t k = 0; k < pl.params.size(); ++k) {
      if (k != c.pos) {
        params.push_back(pl.params[k]);
        continue;
      }
      params.push_back(r.lo);
      params.push_back(r.st);
      params.push_back(r.stop);
    }
    return Unique_binders::fresh_copy(lams(c.rhs, params, body));
  }

  // A consumer's shape: one column of its match over a parameter tells Nil from a cell (one
  // row each), every other column irrefutable.
  static std::optional<size_t> consumer_pos(const CoreTerm& rhs) {
    Peeled pl = peel(rhs);
    std::optional<Match> m = match_of(pl.body);
    if (!m || m->rows.size() != 2) return std::nullopt;
    std::optional<size_t> pos;
    for (size_t k = 0; k < m->scrutinees.size(); ++k) {
      std::optional<Sym> s = var_name(m->scrutinees[k]);
      if (!s) return std::nullopt;
      bool all_irrefutable = true, nil = false, cons = false;
      for (auto& [pats, body] : m->rows) {
        std::optional<Sym> binder;
        if (irrefutable(pats[k], binder)) continue;
        all_irrefutable = false;
        std::optional<List_pat> lp = list_pat(pats[k]);
        if (!lp) return std::nullopt;
        (lp->cons ? cons : nil) = true;
      }
      if (all_irrefutable) continue;
      if (pos || !nil || !cons) return std::nullopt;
      for (size_t i = 0; i < pl.params.size(); ++i)
        if (pl.params[i] == *s) pos = i;
      if (!pos) return std::nullopt;
    }
    return pos;
  }

  void find_consumers() {
    for (size_t g = 0; g < run.groups.size(); ++g)
      for (const CoreBinding& b : run.groups[g].bindings)
        if (std::optional<size_t> pos = run.takes_bindings(g) ? consumer_pos(b.rhs) : std::nullopt)
          consumers.emplace(b.name, Consumer{g, peel(b.rhs).params.size(), *pos, b.rhs, std::nullopt});
  }

  // The range form of a consumer, made on first use; nothing when its tail escapes.
  std::optional<Sym> consumer_form(Sym f) {
    Consumer& c = consumers.at(f);
    if (c.range_form) return c.range_form;
    Sym form = run.fresh_generated(std::string(Iter_specialize::base_name(f.view())) + "$range");
    std::optional<CoreTerm> rhs = consumer_body(f, c, form);
    if (!rhs) {
      consumers.erase(f);
      return std::nullopt;
    }
    run.add_binding(c.group, form, *rhs);
    return consumers.at(f).range_form = form;
  }

  // ---- uses ----------------------------------------------------------------------------------
  // A list variable standing for a range: its three Ints in variables, or (delayed) a
  // variable holding the delayed triple.
  struct Range_var {
    bool delayed = false;
    Sym cell;
    Range ints;
  };
  using Env = std::unordered_map<Sym, Range_var>;

  // Where a walked list comes from: a strict range variable, the force of a delayed one, or a
  // saturated producer call.
  std::optional<Call> producer_call(const CoreTerm& t) const {
    Call call = call_of(t);
    if (!call.head) return std::nullopt;
    const auto it = producers.find(*call.head);
    if (it == producers.end() || call.args.size() != it->second.arity) return std::nullopt;
    return call;
  }
  bool is_source(const CoreTerm& t, const Env& env) const {
    const CoreTerm& b = bare(t);
    if (const auto* f = std::get_if<Kind::Force>(&b->kind)) {
      std::optional<Sym> d = var_name(f->term);
      const auto it = d ? env.find(*d) : env.end();
      return it != env.end() && it->second.delayed;
    }
    if (std::optional<Sym> v = var_name(b)) {
      const auto it = env.find(*v);
      return it != env.end() && !it->second.delayed;
    }
    return producer_call(b).has_value();
  }
  // `k` applied to the three Ints of the source, evaluated where the list was.
  CoreTerm with_source(const CoreTerm& t, Env& env, const std::function<CoreTerm(const Range&)>& k) {
    const CoreTerm& b = bare(t);
    if (const auto* f = std::get_if<Kind::Force>(&b->kind)) {
      const Range_var& d = env.at(*var_name(f->term));
      Range r = fresh_range();
      CoreTerm forced = sp(b, Kind::Force{var(b, d.cell)});
      return open_triple(b, std::move(forced), r, k(r));
    }
    if (std::optional<Sym> v = var_name(b)) return k(env.at(*v).ints);
    Call call = *producer_call(b);
    std::vector<CoreTerm> args;
    for (const CoreTerm& a : call.args) args.push_back(uses(a, env));
    CoreTerm made = apply(b, var(b, producer_form(*call.head)), args);
    Range r = fresh_range();
    return open_triple(b, std::move(made), r, k(r));
  }

  // Literals and names other than ranges: evaluating them first or later changes nothing.
  static bool inert(const CoreTerm& t, const Env& env) {
    const CoreTerm& b = bare(t);
    if (Js_simplify::trivial(b)) {
      std::optional<Sym> v = var_name(b);
      return !v || !env.count(*v);
    }
    if (const auto* p = std::get_if<Kind::Prim>(&b->kind)) {
      const auto* basic = std::get_if<Prim::Basic>(&p->prim);
      return basic && basic->op == Prim::Op::toInt && p->args.size() == 1 &&
             std::holds_alternative<Kind::IntLit>(bare(p->args[0])->kind);
    }
    return false;
  }

  CoreTerm walk_kids(const CoreTerm& t, Env& env) {
    return map_kids<false>(t, [&](const CoreTerm& c, std::span<const Sym>) { return uses(c, env); });
  }

  // The uses of the ranges in env rewritten; Needs_cells when one is used as a list.
  CoreTerm uses(const CoreTerm& t, Env& env) {
    Core::check_depth(t->span);
    const CoreTerm& b = bare(t);
    if (std::optional<Sym> v = var_name(b)) {
      if (env.count(*v)) throw Needs_cells{*v};
      return t;
    }
    if (const auto* l = std::get_if<Kind::Let>(&b->kind)) {
      if (auto r = let_range(b, *l, env)) return *r;
    }
    if (const auto* c = std::get_if<Kind::Case>(&b->kind)) {
      if (auto r = case_range(b, *c, env)) return *r;
    }
    if (std::holds_alternative<Kind::App>(b->kind)) {
      if (auto r = sorted_walk(b, env)) return *r;
      if (auto r = walk_range(b, env)) return *r;
    }
    if (const auto* d = std::get_if<Kind::Do>(&b->kind)) {
      std::vector<CoreStmt> stmts = statements(d->stmts, 0, env);
      return sp(b, Kind::Do{std::move(stmts)});
    }
    return walk_kids(t, env);
  }

  // The statements of a do block from `from` on; a delayed range bound by a `let` statement
  // is taken by the statements after it when they only walk it.
  std::vector<CoreStmt> statements(const std::vector<CoreStmt>& in, size_t from, Env& env) {
    std::vector<CoreStmt> out;
    for (size_t i = from; i < in.size(); ++i) {
      if (const auto* l = std::get_if<Stmt::LetStmt>(&in[i])) {
        const CoreTerm& term = bare(l->term);
        const auto* d = std::get_if<Kind::Delay>(&term->kind);
        if (std::optional<Call> call = d ? producer_call(d->term) : std::nullopt) {
          Range_var rv{true, Unique_binders::fresh_sym("$rl_range"), {}};
          std::optional<std::vector<CoreStmt>> rest = trying(env, l->name, rv, [&] { return statements(in, i + 1, env); });
          if (rest) {
            std::vector<CoreTerm> args;
            for (const CoreTerm& a : call->args) args.push_back(uses(a, env));
            CoreTerm made = sp(term, Kind::Delay{apply(term, var(term, producer_form(*call->head)), args)});
            out.push_back(Stmt::LetStmt{rv.cell, std::move(made)});
            out.insert(out.end(), std::make_move_iterator(rest->begin()), std::make_move_iterator(rest->end()));
            return out;
          }
        }
      }
      out.push_back(std::visit(
          [&](const auto& st) -> CoreStmt {
            auto copy = st;
            copy.term = uses(st.term, env);
            return copy;
          },
          in[i]));
    }
    return out;
  }

  // Tries `body` with one more range variable; nothing when it needs that list's cells.
  template <typename F>
  auto trying(Env& env, Sym x, Range_var rv, F&& body) -> std::optional<decltype(body())> {
    env.emplace(x, rv);
    std::optional<decltype(body())> out;
    try {
      out = body();
    } catch (const Needs_cells& e) {
      env.erase(x);
      if (e.var != x) throw;
      return std::nullopt;
    }
    env.erase(x);
    return out;
  }

  std::optional<CoreTerm> let_range(const CoreTerm& t, const Kind::Let& l, Env& env) {
    const CoreTerm& rhs = bare(l.rhs);
    if (const auto* d = std::get_if<Kind::Delay>(&rhs->kind)) {
      std::optional<Call> call = producer_call(d->term);
      if (!call) return std::nullopt;
      Range_var rv{true, Unique_binders::fresh_sym("$rl_range"), {}};
      std::optional<CoreTerm> body = trying(env, l.name, rv, [&] { return uses(l.body, env); });
      if (!body) return std::nullopt;
      std::vector<CoreTerm> args;
      for (const CoreTerm& a : call->args) args.push_back(uses(a, env));
      CoreTerm made = sp(rhs, Kind::Delay{apply(rhs, var(rhs, producer_form(*call->head)), args)});
      return sp(t, Kind::Let{rv.cell, {}, std::move(made), *body});
    }
    if (!is_source(rhs, env)) return std::nullopt;
    if (std::optional<Sym> v = var_name(rhs)) {
      Range_var rv = env.at(*v);
      return trying(env, l.name, rv, [&] { return uses(l.body, env); });
    }
    // A strict let of a range: its Ints taken where the list was made, the body walking them.
    try {
      return with_source(rhs, env, [&](const Range& r) {
        std::optional<CoreTerm> body = trying(env, l.name, Range_var{false, l.name, r}, [&] { return uses(l.body, env); });
        if (!body) throw Abandon{};
        return *body;
      });
    } catch (const Abandon&) {
      return std::nullopt;
    }
  }

  std::optional<CoreTerm> case_range(const CoreTerm& t, const Kind::Case& c, Env& env) {
    if (c.arms.size() != 2 || !is_source(c.scrutinee, env)) return std::nullopt;
    std::optional<List_pat> p0 = list_pat(c.arms[0].pattern), p1 = list_pat(c.arms[1].pattern);
    if (!p0 || !p1 || p0->cons == p1->cons) return std::nullopt;
    const CaseArm& nil_arm = p0->cons ? c.arms[1] : c.arms[0];
    const CaseArm& cons_arm = p0->cons ? c.arms[0] : c.arms[1];
    const List_pat& cp = p0->cons ? *p0 : *p1;
    try {
      return with_source(c.scrutinee, env, [&](const Range& r) {
        CoreTerm on_nil = uses(nil_arm.body, env);
        CoreTerm cons_body = cons_arm.body;
        if (cp.head) cons_body = Js_simplify::subst(*cp.head, var(t, r.lo), cons_body);
        CoreTerm on_cons;
        if (cp.tail) {
          Range rest{Unique_binders::fresh_sym("$rl_lo"), r.st, r.stop};
          std::optional<CoreTerm> body =
              trying(env, *cp.tail, Range_var{false, *cp.tail, rest}, [&] { return uses(cons_body, env); });
          if (!body) throw Abandon{};
          on_cons = sp(t, Kind::Let{rest.lo, {}, prim2(t, Prim::Op::add, var(t, r.lo), var(t, r.st)), *body});
        } else {
          on_cons = uses(cons_body, env);
        }
        return bool_case(t, prim2(t, Prim::Op::eq, var(t, r.lo), var(t, r.stop)), on_nil, on_cons);
      });
    } catch (const Abandon&) {
      return std::nullopt;
    }
  }

  // A host sort of a walk: the range's Ints taken first (the sort's argument is evaluated
  // before it sorts), so that the list sorted is still a saturated call, which the generator
  // fills as an array.
  std::optional<CoreTerm> sorted_walk(const CoreTerm& t, Env& env) {
    Call call = call_of(t);
    if (!call.head || call.args.size() != 1) return std::nullopt;
    const std::vector<Sym>& hosts = Host_sort::names();
    if (std::find(hosts.begin(), hosts.end(), *call.head) == hosts.end()) return std::nullopt;
    CoreTerm sort = var(t, *call.head);
    return walk_range(call.args[0], env, [&](CoreTerm walk) { return apply(t, sort, {std::move(walk)}); });
  }

  // A consumer's saturated call walking a range: its range form (inside `around`).
  std::optional<CoreTerm> walk_range(const CoreTerm& t, Env& env,
                                     const std::function<CoreTerm(CoreTerm)>& around = nullptr) {
    Call call = call_of(t);
    if (!call.head) return std::nullopt;
    const auto it = consumers.find(*call.head);
    if (it == consumers.end() || call.args.size() != it->second.arity) return std::nullopt;
    const size_t pos = it->second.pos;
    if (!is_source(call.args[pos], env)) return std::nullopt;
    for (size_t k = 0; k < pos; ++k)
      if (!inert(call.args[k], env)) return std::nullopt;
    std::optional<Sym> form = consumer_form(*call.head);
    if (!form) return std::nullopt;
    return with_source(call.args[pos], env, [&](const Range& r) {
      std::vector<CoreTerm> args;
      for (size_t k = 0; k < call.args.size(); ++k) {
        if (k != pos) {
          args.push_back(uses(call.args[k], env));
          continue;
        }
        args.push_back(var(t, r.lo));
        args.push_back(var(t, r.st));
        args.push_back(var(t, r.stop));
      }
      CoreTerm walk = apply(t, var(t, *form), args);
      return around ? around(std::move(walk)) : walk;
    });
  }
};

}  // namespace

CoreTerm rewrite(const CoreTerm& program) {
  if (disabled()) return program;
  Top top(program);
  Pass pass(top);
  pass.find_producers();
  if (pass.producers.empty()) return program;
  pass.find_consumers();
  // Range forms are made from the bindings as they were found.
  for (Group& g : top.groups)
    for (CoreBinding& b : g.bindings) {
      Pass::Env env;
      CoreTerm r = pass.uses(b.rhs, env);
      if (r.get() != b.rhs.get()) top.changed = true;
      b.rhs = std::move(r);
    }
  Pass::Env env;
  CoreTerm body = pass.uses(top.body, env);
  if (body.get() != top.body.get()) top.changed = true;
  top.body = std::move(body);
  return top.rebuilt(program);
}

}  // namespace zorv::Range_loops
