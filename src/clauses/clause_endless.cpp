// Calls that never end: an equation whose body, for every value of one integer argument
// beyond an edge, first calls its own function again on values moved by steps of one sign,
// while every earlier equation rejects all those values; and whose body on the call itself
// reaches such a value, any other call on the way giving a value. Told from the body's
// normal forms, with that argument left symbolic and the function itself never unfolded.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "clauses/clause_analysis.h"
#include "clauses/clause_meet.h"
#include "support/overloaded.h"

namespace zorv::Clauses {

namespace {

CorePattern bare_pat(CorePattern p) {
  while (const auto* a = std::get_if<Pat::Annot>(&p->desc)) p = a->pattern;
  return p;
}

CoreTerm bare(CoreTerm t) {
  while (const auto* a = std::get_if<Kind::Annot>(&t->kind)) t = a->term;
  return t;
}

// The integer of a literal pattern of Int (Nat subtraction stops at zero: not handled).
std::optional<int64_t> int_of_pat(const CorePattern& p) {
  const CorePattern q = bare_pat(p);
  const auto* lit = std::get_if<Pat::IntLit>(&q->desc);
  if (!lit || Clause_meet::is_nat_ty(p->aux) || Clause_meet::is_nat_ty(q->aux)) return std::nullopt;
  return lit->value.to_int64();
}

bool open_pat(const CorePattern& p) {
  const CorePattern q = bare_pat(p);
  return std::holds_alternative<Pat::Var>(q->desc) || std::holds_alternative<Pat::Wild>(q->desc);
}

bool strict_op(const CorePrim& prim) {
  const auto* b = std::get_if<Prim::Basic>(&prim);
  if (!b) return false;
  switch (b->op) {
    case Prim::Op::add: case Prim::Op::sub: case Prim::Op::mul: case Prim::Op::div: case Prim::Op::mod:
    case Prim::Op::negate: case Prim::Op::eq: case Prim::Op::ne: case Prim::Op::lt: case Prim::Op::gt:
    case Prim::Op::le: case Prim::Op::ge: case Prim::Op::intCmp: case Prim::Op::showInt:
    case Prim::Op::dblAdd: case Prim::Op::dblSub: case Prim::Op::dblMul: case Prim::Op::dblDiv:
    case Prim::Op::strAppend: case Prim::Op::strCons: return true;
    default: return false;
  }
}

// What evaluating a term does, as far as can be told: certainly starts a call that never
// ends before anything else can end it; is itself a call known to give a value; unknown.
enum class Walk { Endless, Fine, Unknown };
using On_call = std::function<Walk(const CoreTerm& call, const std::vector<CoreTerm>& args)>;

Walk walk(const std::string& name, size_t arity, const CoreTerm& term, const On_call& on_call, int depth = 0);

// The operands not yet values, in whatever order they are evaluated: endless when one is
// endless and each other one is endless too or a call that gives a value.
Walk operands(const std::string& name, size_t arity, const std::vector<CoreTerm>& ts, const On_call& on_call,
              int depth) {
  bool endless = false;
  for (const CoreTerm& t : ts)
    if (!Clause_term::is_value(t)) {
      const Walk w = walk(name, arity, t, on_call, depth + 1);
      if (w == Walk::Unknown) return Walk::Unknown;
      endless = endless || w == Walk::Endless;
    }
  return endless ? Walk::Endless : Walk::Unknown;
}

// A call of `name` on values is judged by `on_call`; a strict primitive, an application
// (arguments are evaluated before the call) and a case (its scrutinee first) by their
// operands; anything else is unknown.
Walk walk(const std::string& name, size_t arity, const CoreTerm& term, const On_call& on_call, int depth) {
  if (depth > 64) return Walk::Unknown;
  const CoreTerm t = bare(term);
  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) return operands(name, arity, {c->scrutinee}, on_call, depth);
  if (const auto* c = std::get_if<Kind::CaseMulti>(&t->kind)) return operands(name, arity, c->scrutinees, on_call, depth);
  if (const auto* p = std::get_if<Kind::Prim>(&t->kind))
    return strict_op(p->prim) ? operands(name, arity, p->args, on_call, depth) : Walk::Unknown;
  if (!std::holds_alternative<Kind::App>(t->kind)) return Walk::Unknown;
  const auto [head0, args] = Clause_term::spine(t);
  const CoreTerm head = bare(head0);
  if (const auto* v = std::get_if<Kind::Var>(&head->kind); v && Clause_term::written(v->name.view()) == name) {
    std::vector<CoreTerm> visible;
    for (const CoreTerm& a : args)
      if (!Clause_term::is_dict(a)) visible.push_back(a);
    if (visible.size() == arity && std::all_of(visible.begin(), visible.end(), Clause_term::is_value))
      return on_call(t, visible);
    // Its arguments are evaluated before it is called.
    return visible.size() == arity ? operands(name, arity, visible, on_call, depth) : Walk::Unknown;
  }
  // A value applied: every argument not yet a value must be evaluated before any body runs,
  // in whatever order: the first argument of a variable, those of a lambda's own binders.
  size_t lams = 0;
  for (CoreTerm h = head; const auto* l = std::get_if<Kind::Lam>(&h->kind); h = bare(l->body)) ++lams;
  if (!std::holds_alternative<Kind::Var>(head->kind) && lams == 0) return Walk::Unknown;
  for (size_t i = std::max<size_t>(1, lams); i < args.size(); ++i)
    if (!Clause_term::is_value(args[i])) return Walk::Unknown;
  return operands(name, arity, args, on_call, depth);
}

// The step s when `t` is x + s or x - (-s), for the variable x.
std::optional<int64_t> step_of(const CoreTerm& term, Sym x) {
  const auto* p = std::get_if<Kind::Prim>(&bare(term)->kind);
  const auto* b = p ? std::get_if<Prim::Basic>(&p->prim) : nullptr;
  if (!b || p->args.size() != 2 || (b->op != Prim::Op::add && b->op != Prim::Op::sub)) return std::nullopt;
  auto is_x = [&](const CoreTerm& t) {
    const auto* v = std::get_if<Kind::Var>(&bare(t)->kind);
    return v && v->name == x;
  };
  auto lit = [](const CoreTerm& t) -> std::optional<int64_t> {
    const auto* l = std::get_if<Kind::IntLit>(&bare(t)->kind);
    return l ? l->value.to_int64() : std::nullopt;
  };
  std::optional<int64_t> d;
  if (is_x(p->args[0])) d = lit(p->args[1]);
  else if (b->op == Prim::Op::add && is_x(p->args[1])) d = lit(p->args[0]);
  if (!d || *d == 0 || *d > (int64_t(1) << 40) || *d < -(int64_t(1) << 40)) return std::nullopt;
  return b->op == Prim::Op::sub ? -*d : *d;
}

CoreTerm normal(ClauseCtx& ctx, const CoreTerm& t, const std::string& frozen) {
  Clause_reduce::reset(ctx.reducer, deep_fuel, true);
  ctx.reducer.frozen = frozen;
  return Clause_reduce::look(ctx.reducer, t);
}

}  // namespace

std::optional<std::vector<std::string>> endless(ClauseCtx& ctx, const ClauseFn& fn, const ClauseEquation& eq,
                                                const std::vector<CorePattern>& call) {
  if (eq.alternatives.size() != 1 || eq.alternatives[0].guard || eq.patterns.size() != call.size()) return std::nullopt;
  if (!std::all_of(eq.patterns.begin(), eq.patterns.end(), open_pat)) return std::nullopt;
  const size_t dot = fn.name.rfind('.');
  const std::string name = dot == std::string::npos ? fn.name : fn.name.substr(dot + 1);
  const size_t n = call.size();
  std::vector<CoreTerm> args;
  for (const CorePattern& p : call) args.push_back(normal(ctx, Clause_meet::pat_term(p), name));
  // Equation k's body on the arguments `at`, in normal form.
  auto body_on = [&](const std::vector<CoreTerm>& at) {
    Clause_term::Subst s;
    for (size_t q = 0; q < n; ++q)
      if (const auto* v = std::get_if<Pat::Var>(&bare_pat(eq.patterns[q])->desc)) s.emplace_back(v->binder.name, at[q]);
    return normal(ctx, Clause_term::subst(s, eq.alternatives[0].body), name);
  };
  for (size_t p = 0; p < n; ++p) {
    const std::optional<int64_t> c0 = int_of_pat(call[p]);
    if (!c0 || !std::holds_alternative<Pat::Var>(bare_pat(eq.patterns[p])->desc) || *c0 > (int64_t(1) << 40) ||
        *c0 < -(int64_t(1) << 40))
      continue;
    // Argument p left as a fresh variable x; the others as in the call (fixed), or, when
    // the recursion changes them, fresh variables too (free): then only argument p may
    // make an earlier equation reject the calls.
    for (const bool free : {false, true}) {
      const Sym x = Clause_meet::fresh_var();
      std::vector<CoreTerm> symbolic_args = args;
      symbolic_args[p] = Core::mk(Kind::Var{x});
      if (free)
        for (size_t q = 0; q < n; ++q)
          if (q != p) symbolic_args[q] = Core::mk(Kind::Var{Clause_meet::fresh_var()});
      // For every x beyond the edge, the body calls the function again, first thing, only
      // on x moved by steps of one sign.
      std::vector<std::vector<CoreTerm>> next;
      const Walk symbolic = walk(name, n, body_on(symbolic_args), [&](const CoreTerm&, const std::vector<CoreTerm>& a) {
        next.push_back(a);
        return Walk::Endless;
      });
      if (symbolic != Walk::Endless) continue;
      std::optional<int64_t> step;  // the smallest in size
      bool same = true;
      for (const std::vector<CoreTerm>& c : next) {
        const std::optional<int64_t> d = step_of(c[p], x);
        same = d && (!step || (*d < 0) == (*step < 0));
        for (size_t q = 0; q < n && same && !free; ++q) same = q == p || Clause_term::alpha({}, args[q], c[q]);
        if (!same) break;
        if (!step || std::abs(*d) < std::abs(*step)) step = d;
      }
      if (!same || !step) continue;
      // The values beyond `edge` in the step's direction: every earlier equation rejects
      // them all, so this equation takes each of their calls, which stay beyond the edge.
      const bool down = *step < 0;
      int64_t edge = *c0 + *step;
      bool rejected = true;
      for (const ClauseEquation& e : fn.equations) {
        if (e.index >= eq.index) break;
        if (e.patterns.size() != n) {
          rejected = false;
          break;
        }
        bool elsewhere = false;
        for (size_t q = 0; q < n && !elsewhere && !free; ++q)
          if (q != p) {
            Clause_reduce::reset(ctx.reducer, deep_fuel, true);
            elsewhere = std::holds_alternative<Clause_reduce::Mismatch>(
                Clause_reduce::match_pat([](const CoreTerm& t) { return t; }, ctx.reducer, e.patterns[q], args[q]));
          }
        if (elsewhere) continue;
        const std::optional<int64_t> lit = int_of_pat(e.patterns[p]);
        if (!lit) {
          rejected = false;
          break;
        }
        edge = down ? std::min(edge, *lit - 1) : std::max(edge, *lit + 1);
      }
      if (!rejected) continue;
      auto beyond = [&](int64_t v) { return down ? v <= edge : v >= edge; };
      // A body on closed arguments must reach a call beyond the edge first thing, any other
      // call it makes on the way giving a value: the arguments of the first such call.
      auto reaches = [&](const std::vector<CoreTerm>& at) -> std::optional<std::vector<CoreTerm>> {
        std::optional<std::vector<CoreTerm>> reached;
        const Walk w = walk(name, n, body_on(at), [&](const CoreTerm& t, const std::vector<CoreTerm>& a) {
          for (size_t q = 0; q < n && !free; ++q)
            if (q != p && !Clause_term::alpha({}, args[q], a[q])) return Walk::Unknown;
          const auto* lit = std::get_if<Kind::IntLit>(&bare(a[p])->kind);
          const std::optional<int64_t> v = lit ? lit->value.to_int64() : std::nullopt;
          if (!v) return Walk::Unknown;
          if (beyond(*v)) {
            if (!reached) reached = a;
            return Walk::Endless;
          }
          RunLimits small = ctx.check_limits;
          small.budget_steps = first_steps;
          const bool was_interrupted = ctx.interrupted;
          const bool gives = eval_now(&small, ctx, t).has_value();
          ctx.interrupted = was_interrupted;
          return gives ? Walk::Fine : Walk::Unknown;
        });
        if (w != Walk::Endless) return std::nullopt;
        return reached;
      };
      const std::optional<std::vector<CoreTerm>> first = reaches(args);
      if (!first) continue;
      // The call after it, for the report; beyond the edge, it always comes.
      const std::optional<std::vector<CoreTerm>> second = reaches(*first);
      std::vector<std::string> calls;
      for (const std::vector<CoreTerm>* c : {&*first, second ? &*second : &*first}) {
        std::vector<CorePattern> ps;
        for (size_t q = 0; q < n; ++q) {
          const CorePattern shown = pat_of_term((*c)[q]);
          ps.push_back(make_rc<PatNode>(shown->desc, Span::none, std::optional<CoreType>(call[q]->aux)));
        }
        calls.push_back(Clause_meet::call(fn.name, ps));
      }
      return calls;
    }
  }
  return std::nullopt;
}

}  // namespace zorv::Clauses
