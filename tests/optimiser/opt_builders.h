// Builders of typed Core for the optimiser tests, on top of the Core tests' builders.
#pragma once

#include <utility>
#include <vector>

#include "core/core_builders.h"

namespace zorv::opt_test {

using namespace core_test;

inline CoreTerm prim(Prim::Op op, std::vector<CoreTerm> args) {
  return Core::mk(Kind::Prim{Core::prim(op), std::move(args)});
}
inline CoreTerm add(CoreTerm a, CoreTerm b) { return prim(Prim::Op::add, {std::move(a), std::move(b)}); }
// Sets the type on the node itself, not on a copy, and hands back the same handle, so other terms
// that share the node see the new type too.
inline CoreTerm typed(CoreTerm t, CoreType ty) {
  t->node_type = std::move(ty);
  return t;
}
inline CoreTerm force(CoreTerm t) { return Core::mk(Kind::Force{std::move(t)}); }
inline CoreTerm delay(CoreTerm t) { return Core::mk(Kind::Delay{std::move(t)}); }
inline CoreTerm hole() { return Core::mk(Kind::Hole{Holes::User{}}); }
inline CoreTerm letrec(std::vector<CoreBinding> bs, CoreTerm body) {
  return Core::mk(Kind::LetRec{std::move(bs), std::move(body)});
}
inline BindingGroup group(bool rec, std::vector<CoreBinding> bs) { return BindingGroup{rec, std::move(bs)}; }
inline CoreTerm lettop(std::vector<BindingGroup> gs, CoreTerm body) {
  return Core::mk(Kind::LetTop{std::move(gs), std::move(body)});
}
// Takes one scrutinee and marks the match as Written; a match on several columns needs
// Kind::CaseMulti, built by hand.
inline CoreTerm case_(CoreTerm s, std::vector<CaseArm> arms) {
  return Core::mk(Kind::Case{std::move(s), std::move(arms), Case_origin::Kind::Written});
}
inline CaseArm arm(CorePattern p, CoreTerm body) { return CaseArm{std::move(p), std::move(body)}; }
inline CoreTerm lam_ty(const char* x, CoreType ty, CoreTerm body) {
  return Core::mk(Kind::Lam{Core::written(Sym(x)), std::move(ty), std::move(body)});
}
inline CoreTerm do_(std::vector<CoreStmt> stmts) { return Core::mk(Kind::Do{std::move(stmts)}); }

// let x0 = v in let x1 = x0 in ... : a chain `depth` lets deep.
inline CoreTerm let_chain(int depth) {
  // The innermost body x0 stays free, because the loop below stops at x1; a depth of 0 gives x0
  // alone.
  CoreTerm t = var("x0");
  // Wraps from the inside out, so x1 ends up outermost and the highest number innermost. For depth
  // 2 the result is let x1 = y + 1 in let x2 = y + 2 in x0.
  for (int i = depth; i >= 1; --i) {
    std::string name = "x" + std::to_string(i);
    t = Core::mk(Kind::Let{Sym(name), std::nullopt, add(var("y"), num(i)), std::move(t)});
  }
  return t;
}

}  // namespace zorv::opt_test
