// Small Core builders for the generator's tests (hand-made, untyped programs).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/core_term.h"

namespace zorv::js_test {

// Wraps Core::mk and Core::mk_pat so that a test can write a program as nested calls on C strings
// and ints. Patterns go into cases, terms go into letrec and program, and the result is handed to
// the generator or to one analysis. Nothing here checks scope, types or arity, so a free name or a
// wrong number of arguments is built as written.
inline CoreTerm var(const char* x) { return Core::mk(Kind::Var{Sym(x)}); }
inline CoreTerm lit(int n) { return Core::mk(Kind::IntLit{*Big_int::parse(std::to_string(n))}); }
inline CoreTerm app(CoreTerm f, std::vector<CoreTerm> args) {
  // Applications are curried, so app(f, {a, b}) becomes App{App{f, a}, b}; an empty list gives
  // back f itself.
  for (CoreTerm& a : args) f = Core::mk(Kind::App{f, a});
  return f;
}
inline CoreTerm lam(const char* x, CoreTerm body) {
  return Core::mk(Kind::Lam{Core::written(Sym(x)), std::nullopt, std::move(body)});
}
inline CoreTerm con(const char* key, std::vector<CoreTerm> args) {
  return Core::mk(Kind::Con{Sym(key), std::move(args)});
}
inline CoreTerm add(CoreTerm a, CoreTerm b) { return Core::mk(Kind::Prim{Core::prim(Prim::Op::add), {a, b}}); }
inline CoreTerm let(const char* x, CoreTerm rhs, CoreTerm body) {
  return Core::mk(Kind::Let{Sym(x), std::nullopt, std::move(rhs), std::move(body)});
}
inline CoreTerm letrec(std::vector<std::pair<const char*, CoreTerm>> defs, CoreTerm body) {
  std::vector<CoreBinding> bs;
  for (auto& [n, rhs] : defs) bs.push_back({Sym(n), std::nullopt, rhs});
  return Core::mk(Kind::LetRec{std::move(bs), std::move(body)});
}
inline CoreTerm sub1(CoreTerm a) { return Core::mk(Kind::Prim{Core::prim(Prim::Op::sub), {a, lit(1)}}); }
inline CorePattern pwild() { return Core::mk_pat(Pat::Wild{}); }
inline CorePattern pint(int n) { return Core::mk_pat(Pat::IntLit{*Big_int::parse(std::to_string(n))}); }
inline CorePattern pvar(const char* x) { return Core::mk_pat(Pat::Var{Core::written(Sym(x))}); }
inline CorePattern pcon(const char* k, std::vector<CorePattern> ps) {
  return Core::mk_pat(Pat::Con{Sym(k), std::move(ps)});
}
inline CoreTerm cases(CoreTerm s, std::vector<std::pair<CorePattern, CoreTerm>> arms) {
  std::vector<CaseArm> as;
  for (auto& [p, b] : arms) as.push_back({p, b});
  return Core::mk(Kind::Case{std::move(s), std::move(as), CaseOrigin{}});
}
inline CoreTerm hole() { return Core::mk(Kind::Hole{Holes::User{std::nullopt}}); }
// One recursive top-level group of the pairs, around main.
inline CoreTerm program(std::vector<std::pair<const char*, CoreTerm>> defs, CoreTerm main) {
  BindingGroup g{true, {}};
  // Bindings keep the order of the list. With no pairs the group is still there, with no bindings,
  // which is how the layer tests write an expression that defines nothing.
  for (auto& [n, rhs] : defs) g.bindings.push_back({Sym(n), std::nullopt, rhs});
  return Core::mk(Kind::LetTop{{g}, std::move(main)});
}

}  // namespace zorv::js_test
