// Loop lowering and local cells: a loop primitive rewritten into a local recursive function
// (when native loops cannot be used), and the tests on the Mut cells of a region.
#include "c_backend/c_gen.h"
#include "c_backend/c_loop_common.h"

namespace zorv::C_backend {

// Any term other than a two-argument loopWhile or forList comes back unchanged, so a caller may
// pass one without testing it first. The result is plain Core, a letrec under lets, and needs no
// loop support of its own.
CoreTerm Generator::lower_loop(const CoreTerm& t) {
  const auto* p = std::get_if<Kind::Prim>(&t->kind);
  const auto* b = p ? std::get_if<Prim::Basic>(&p->prim) : nullptr;
  if (!b || (b->op != Prim::Op::loopWhile && b->op != Prim::Op::forList) || p->args.size() != 2) return t;
  // Every node carries the call's span and no type; the names share one fresh suffix.
  const Span& sp = t->span;
  // Drawn once per lowered loop, so the names of a loop nested inside the step differ from these
  // and cannot capture them.
  const std::string n = fresh();
  auto name = [&](const char* base) { return Sym(std::string(base) + n); };
  auto mk = [&](CoreKind k) { return Core::mk(std::move(k), sp); };
  auto var = [&](Sym x) { return mk(Kind::Var{x}); };
  auto app = [&](CoreTerm f, CoreTerm a) { return mk(Kind::App{std::move(f), std::move(a)}); };
  auto con = [&](const char* k, std::vector<CoreTerm> args = {}) { return mk(Kind::Con{Sym(k), std::move(args)}); };
  auto pcon = [&](const char* k, std::vector<CorePattern> args = {}) {
    return Core::mk_pat(Pat::Con{Sym(k), std::move(args)}, sp);
  };
  auto pvar = [&](Sym x) { return Core::mk_pat(Pat::Var{Core::fab(x)}, sp); };
  auto wild = [&]() { return Core::mk_pat(Pat::Wild{}, sp); };
  // do { _ <- step; again }
  auto step_then = [&](CoreTerm step, CoreTerm again) {
    // The wildcard drops the step's result, and the recursive call stands last, so its result is
    // that of the whole block.
    return mk(Kind::Do{{CoreStmt{Stmt::Bind{wild(), std::move(step)}}, CoreStmt{Stmt::Line{std::move(again)}}}});
  };
  if (b->op == Prim::Op::loopWhile) {
    const Sym loop = name("$loopw"), lc = name("$lc"), lb = name("$lb"), c = name("$c");
    CoreTerm test = mk(Kind::Case{var(c),
                                  {{pcon("True"), step_then(app(var(lb), con("Unit")), app(var(loop), con("Unit")))},
                                   {pcon("False"), con("Unit")}},
                                  CaseOrigin{}});
    // The condition is a function applied to Unit on every round, and its result is bound before
    // the test, so it sees what the previous step changed.
    CoreTerm body = mk(Kind::Do{{CoreStmt{Stmt::Bind{pvar(c), app(var(lc), con("Unit"))}}, CoreStmt{Stmt::Line{test}}}});
    // The unused parameter gives the binding arity 1. Without it the letrec code would class the
    // loop as a value on a cycle and make it a thunk.
    CoreTerm fn = mk(Kind::Lam{Core::fab(Sym("_")), {}, body});
    CoreTerm rec = mk(Kind::LetRec{{CoreBinding{loop, std::nullopt, fn}}, app(var(loop), con("Unit"))});
    // Both operands are bound outside the recursion, which refers to them by name instead of
    // repeating their code on each round.
    return mk(Kind::Let{lc, {}, p->args[0], mk(Kind::Let{lb, {}, p->args[1], rec})});
  }
  const Sym loop = name("$loopf"), lf = name("$lf"), x = name("$x"), rest = name("$rest"), cur = name("$cur");
  // For the list 1 :: 2 :: Nil this runs lf 1, then lf 2, then yields Unit at Nil; an empty list
  // yields Unit at once.
  CoreTerm body =
      mk(Kind::Case{var(cur),
                    {{pcon("::", {pvar(x), pvar(rest)}), step_then(app(var(lf), var(x)), app(var(loop), var(rest)))},
                     {pcon("Nil"), con("Unit")}},
                    CaseOrigin{}});
  CoreTerm fn = mk(Kind::Lam{Core::fab(cur), {}, body});
  CoreTerm rec = mk(Kind::LetRec{{CoreBinding{loop, std::nullopt, fn}}, app(var(loop), p->args[0])});
  return mk(Kind::Let{lf, {}, p->args[1], rec});
}

// The bare prefix is not a cell name: at least one character must follow it.
bool Generator::is_mut_cell_name(std::string_view x) { return x.size() > 5 && x.substr(0, 5) == "$mut$"; }

bool Generator::cell_localizable(Sym cell, std::span<const CoreStmt> stmts) const {
  return C_loop::cell_localizable(uses_effects, sw.run_case_on, cell, stmts);
}

}  // namespace zorv::C_backend
