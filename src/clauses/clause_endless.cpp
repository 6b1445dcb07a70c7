// Calls that never end: an equation whose body, for every value of one integer argument
// beyond the call's, calls its own function again on the next value by a fixed step, while
// every earlier equation rejects those values. Told from the body's normal form with that
// argument left symbolic and the function itself never unfolded.
#include <algorithm>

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

// The only operand that is not a value, when the others all are.
const CoreTerm* lone_operand(const std::vector<CoreTerm>& ts) {
  const CoreTerm* found = nullptr;
  for (const CoreTerm& t : ts)
    if (!Clause_term::is_value(t)) {
      if (found) return nullptr;
      found = &t;
    }
  return found;
}

// The arguments of the call of `name` that evaluating `t` certainly starts before anything
// else can end it: the term itself, the operand of a strict primitive or of an application
// (arguments are evaluated before the call), or a case's scrutinee.
std::optional<std::vector<CoreTerm>> strict_call(const std::string& name, size_t arity, const CoreTerm& term,
                                                 int depth = 0) {
  if (depth > 64) return std::nullopt;
  const CoreTerm t = bare(term);
  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) return strict_call(name, arity, c->scrutinee, depth + 1);
  if (const auto* c = std::get_if<Kind::CaseMulti>(&t->kind)) {
    const CoreTerm* s = lone_operand(c->scrutinees);
    return s ? strict_call(name, arity, *s, depth + 1) : std::nullopt;
  }
  if (const auto* p = std::get_if<Kind::Prim>(&t->kind)) {
    const CoreTerm* s = strict_op(p->prim) ? lone_operand(p->args) : nullptr;
    return s ? strict_call(name, arity, *s, depth + 1) : std::nullopt;
  }
  if (!std::holds_alternative<Kind::App>(t->kind)) return std::nullopt;
  const auto [head0, args] = Clause_term::spine(t);
  const CoreTerm head = bare(head0);
  if (const auto* v = std::get_if<Kind::Var>(&head->kind); v && Clause_term::written(v->name.view()) == name) {
    std::vector<CoreTerm> visible;
    for (const CoreTerm& a : args)
      if (!Clause_term::is_dict(a)) visible.push_back(a);
    if (visible.size() == arity && std::all_of(visible.begin(), visible.end(), Clause_term::is_value))
      return visible;
    // An argument still to evaluate comes first.
    const CoreTerm* s = lone_operand(visible);
    return s ? strict_call(name, arity, *s, depth + 1) : std::nullopt;
  }
  // A value applied: its first argument is evaluated before the call; a later one only when
  // every application before it is a lambda's partial application.
  size_t lams = 0;
  for (CoreTerm h = head; const auto* l = std::get_if<Kind::Lam>(&h->kind); h = bare(l->body)) ++lams;
  if (!std::holds_alternative<Kind::Var>(head->kind) && lams == 0) return std::nullopt;
  const CoreTerm* s = lone_operand(args);
  if (!s) return std::nullopt;
  const size_t at = size_t(s - args.data());
  if (at > 0 && at >= lams) return std::nullopt;
  return strict_call(name, arity, *s, depth + 1);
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
  std::vector<CoreTerm> args;
  for (const CorePattern& p : call) args.push_back(normal(ctx, Clause_meet::pat_term(p), name));
  for (size_t p = 0; p < call.size(); ++p) {
    const std::optional<int64_t> c0 = int_of_pat(call[p]);
    const auto* y = std::get_if<Pat::Var>(&bare_pat(eq.patterns[p])->desc);
    if (!c0 || !y || *c0 > (int64_t(1) << 40) || *c0 < -(int64_t(1) << 40)) continue;
    // The body with argument p left as a fresh variable x, the others as in the call.
    const Sym x = Clause_meet::fresh_var();
    Clause_term::Subst s;
    for (size_t q = 0; q < call.size(); ++q)
      if (const auto* v = std::get_if<Pat::Var>(&bare_pat(eq.patterns[q])->desc))
        s.emplace_back(v->binder.name, q == p ? Core::mk(Kind::Var{x}) : args[q]);
    const CoreTerm body = normal(ctx, Clause_term::subst(s, eq.alternatives[0].body), name);
    const std::optional<std::vector<CoreTerm>> next = strict_call(name, call.size(), body);
    if (!next) continue;
    const std::optional<int64_t> step = step_of((*next)[p], x);
    if (!step) continue;
    bool same = true;
    for (size_t q = 0; q < call.size() && same; ++q) same = q == p || Clause_term::alpha({}, args[q], (*next)[q]);
    if (!same) continue;
    // Every value the recursion reaches lies beyond `first` in the step's direction; each
    // earlier equation must reject all of them, so that this equation takes every call.
    const int64_t first = *c0 + *step;
    auto beyond = [&](int64_t v) { return *step < 0 ? v <= first : v >= first; };
    bool rejected = true;
    for (const ClauseEquation& e : fn.equations) {
      if (e.index >= eq.index) break;
      if (e.patterns.size() != call.size()) {
        rejected = false;
        break;
      }
      bool rejects = false;
      for (size_t q = 0; q < call.size() && !rejects; ++q) {
        if (q == p) {
          const std::optional<int64_t> lit = int_of_pat(e.patterns[q]);
          rejects = lit && !beyond(*lit);
        } else {
          Clause_reduce::reset(ctx.reducer, deep_fuel, true);
          rejects = std::holds_alternative<Clause_reduce::Mismatch>(
              Clause_reduce::match_pat([](const CoreTerm& t) { return t; }, ctx.reducer, e.patterns[q], args[q]));
        }
      }
      rejected = rejects;
      if (!rejected) break;
    }
    if (!rejected) continue;
    std::vector<std::string> calls;
    for (int64_t k = 1; k <= 2; ++k) {
      std::vector<CorePattern> ps = call;
      ps[p] = make_rc<PatNode>(Pat::IntLit{Big_int(*c0 + k * *step)}, Span::none, std::optional<CoreType>(call[p]->aux));
      calls.push_back(Clause_meet::call(fn.name, ps));
    }
    return calls;
  }
  return std::nullopt;
}

}  // namespace zorv::Clauses
