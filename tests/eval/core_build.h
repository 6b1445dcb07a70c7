// A small builder of lowered Core for the machine's tests and benchmarks: terms in a user
// file at distinct lines, so spans tell nodes apart.
#pragma once

#include <string>
#include <vector>

#include "core/core_term.h"
#include "core/prim.h"

namespace zorv::core_build {

// Builds a one-step span on a single line: `at(3)` runs from `{3, 3, 1}` to `{4, 3, 2}`. The
// helpers below have fixed or default lines, so two nodes from the same helper share a span unless
// the caller passes different lines.
inline Span at(int line, const char* file = "user.zr") {
  Span s;
  s.file = Sym(file);
  s.start = Position{line, line, 1};
  s.stop = Position{line + 1, line, 2};
  return s;
}
inline CoreTerm var(const char* n, int line = 1) { return Core::mk(Kind::Var{Sym(n)}, at(line)); }
inline CoreTerm lit(int64_t n) { return Core::mk(Kind::IntLit{Big_int(n)}, at(1)); }
inline CoreTerm str(const char* s) { return Core::mk(Kind::StringLit{s}, at(1)); }
inline CoreTerm app(CoreTerm f, CoreTerm x) { return Core::mk(Kind::App{f, x}, at(2)); }
// Application is curried: `app(f, x, y)` builds `App(App(f, x), y)`, two nodes with the same span.
inline CoreTerm app(CoreTerm f, CoreTerm x, CoreTerm y) { return app(app(f, x), y); }
// The binder goes through `Core::written`, as in `pvar`, whereas the let forms store a bare `Sym`.
// The optional field stays empty.
inline CoreTerm lam(const char* x, CoreTerm body, int line = 3) {
  return Core::mk(Kind::Lam{Core::written(Sym(x)), std::nullopt, body}, at(line));
}
inline CoreTerm prim(const CorePrim& p, std::vector<CoreTerm> args, int line = 4) {
  return Core::mk(Kind::Prim{p, std::move(args)}, at(line));
}
// Turns a plain operator into a `CorePrim` and forwards to the overload above, which also takes
// the result of `perform`.
inline CoreTerm prim(Prim::Op op, std::vector<CoreTerm> args, int line = 4) { return prim(Core::prim(op), std::move(args), line); }
inline CoreTerm con(const char* key, std::vector<CoreTerm> args = {}) { return Core::mk(Kind::Con{Sym(key), std::move(args)}, at(5)); }
inline CoreTerm let(const char* x, CoreTerm rhs, CoreTerm body) {
  return Core::mk(Kind::Let{Sym(x), std::nullopt, rhs, body}, at(6));
}
// Bindings keep the order given, and names become symbols here, so callers can write string
// literals.
inline CoreTerm letrec(std::vector<std::pair<const char*, CoreTerm>> bs, CoreTerm body) {
  std::vector<CoreBinding> v;
  for (auto& [n, t] : bs) v.push_back(CoreBinding{Sym(n), std::nullopt, t});
  return Core::mk(Kind::LetRec{std::move(v), body}, at(7));
}
inline CoreTerm delay(CoreTerm t) { return Core::mk(Kind::Delay{t}, at(8)); }
inline CoreTerm force(CoreTerm t) { return Core::mk(Kind::Force{t}, at(9)); }
inline CorePattern pvar(const char* x) { return Core::mk_pat(Pat::Var{Core::written(Sym(x))}); }
inline CorePattern pwild() { return Core::mk_pat(Pat::Wild{}); }
inline CorePattern pcon(const char* key, std::vector<CorePattern> args = {}) {
  return Core::mk_pat(Pat::Con{Sym(key), std::move(args)});
}
inline CorePattern pint(int64_t n) { return Core::mk_pat(Pat::IntLit{Big_int(n)}); }
// Arms are stored in the order given, which matters when patterns overlap, as with a `pwild` arm.
inline CoreTerm case_(CoreTerm scrut, std::vector<std::pair<CorePattern, CoreTerm>> arms, int line = 10) {
  std::vector<CaseArm> v;
  for (auto& [p, b] : arms) v.push_back(CaseArm{p, b});
  return Core::mk(Kind::Case{scrut, std::move(v), Case_origin::Kind{}}, at(line));
}
// if c then t else e
inline CoreTerm if_(CoreTerm c, CoreTerm t, CoreTerm e) { return case_(c, {{pcon("True"), t}, {pcon("False"), e}}); }
// Puts the bindings in one group that is recursive by default, so they can refer to themselves and
// each other; pass false for a group that is not.
inline CoreTerm top(std::vector<std::pair<const char*, CoreTerm>> bs, CoreTerm body, bool recursive = true) {
  BindingGroup g;
  g.recursive = recursive;
  for (auto& [n, t] : bs) g.bindings.push_back(CoreBinding{Sym(n), std::nullopt, t});
  return Core::mk(Kind::LetTop{{g}, body}, at(11));
}
// This is just the primitive; wrap it with `prim` and its arguments to get a term. The arity is
// not compared with the argument count here.
inline CorePrim perform(const char* eff, const char* op, int arity) { return Prim::Perform{Sym(eff), Sym(op), arity}; }
// `bind`, `expr` and `slet` make the statements that `do_` collects; `bind` takes a pattern,
// `slet` a plain name.
inline CoreStmt bind(CorePattern p, CoreTerm t) { return Stmt::Bind{p, t}; }
inline CoreStmt expr(CoreTerm t) { return Stmt::Line{t}; }
inline CoreStmt slet(const char* x, CoreTerm t) { return Stmt::LetStmt{Sym(x), t}; }
inline CoreTerm do_(std::vector<CoreStmt> s, int line = 12) { return Core::mk(Kind::Do{std::move(s)}, at(line)); }
// `k` names the resumption, so the clause body reaches it with `var(k)`, just as it reaches the
// parameters by their names.
inline HandlerClause clause(const char* eff, const char* op, std::vector<const char*> params, const char* k, CoreTerm body) {
  HandlerClause c;
  c.effect = Sym(eff);
  c.op = Sym(op);
  for (auto* p : params) c.params.push_back(Sym(p));
  c.resume = Sym(k);
  c.body = body;
  return c;
}
// Without `v` the handler is built with no value clause.
inline CoreTerm handle(CoreTerm body, std::vector<HandlerClause> cls, std::optional<std::pair<const char*, CoreTerm>> v = {}) {
  std::optional<ValueClause> vc;
  if (v) vc = ValueClause{Sym(v->first), v->second};
  return Core::mk(Kind::Handle{body, std::move(cls), vc}, at(13));
}
inline CoreTerm add(CoreTerm a, CoreTerm b) { return prim(Prim::Op::add, {a, b}); }
inline CoreTerm sub(CoreTerm a, CoreTerm b) { return prim(Prim::Op::sub, {a, b}); }
inline CoreTerm lt(CoreTerm a, CoreTerm b) { return prim(Prim::Op::lt, {a, b}); }
inline CoreTerm eq(CoreTerm a, CoreTerm b) { return prim(Prim::Op::eq, {a, b}); }
// Wraps the literal in a `toInt` primitive, so it is a different term from `lit(n)` and adds a
// primitive node.
inline CoreTerm int_(int64_t n) { return prim(Prim::Op::toInt, {lit(n)}); }

// nfib n = if n < 2 then 1 else nfib (n - 1) + nfib (n - 2) + 1, applied to n: the call
// count is the result, so steps per call read straight off it.
inline CoreTerm nfib(int64_t n) {
  // Any `n` below 2 gives 1, and other calls add 1 for themselves: `nfib 2` is 1 + 1 + 1 = 3, and
  // `nfib 3` is 3 + 1 + 1 = 5, matching five calls.
  CoreTerm body = if_(lt(var("n"), int_(2)), int_(1),
                      add(add(app(var("nfib"), sub(var("n"), int_(1))), app(var("nfib"), sub(var("n"), int_(2)))), int_(1)));
  // Relies on the recursive default of `top`, since the body refers to `nfib` itself.
  return top({{"nfib", lam("n", body)}}, app(var("nfib"), int_(n)));
}

}  // namespace zorv::core_build
