// Pure blocks: chains of lets, running effect-free computations, untyped lines, flattening.
#include "core/pure_block.h"

#include <gtest/gtest.h>

#include "core/core_dump.h"
#include "core_builders.h"

namespace zorv::pure_block_test {
namespace {

using namespace core_test;

// A computation type with a closed effect row. Without labels it is a computation that has no
// effects, the case the pass may turn into plain lets.
CoreType comp(CoreType r, std::vector<CoreType> labels = {}) {
  return Core::ty(Ty::Comp{CoreEffectRow{std::move(labels), std::nullopt, false}, std::move(r)});
}
// Changes the node in place and returns the same handle, so the identity checks further down still
// compare the original nodes.
CoreTerm typed(CoreTerm t, std::optional<CoreType> ty) {
  t->node_type = std::move(ty);
  return t;
}
CoreTerm block(std::vector<CoreStmt> ss, std::optional<CoreType> ty) {
  return typed(Core::mk(Kind::Do{std::move(ss)}, line_span(9)), std::move(ty));
}
// Also checks the number of diagnostics, zero unless stated, so each test that compares only the
// text still fails on an unexpected report.
std::string lowered(const CoreTerm& t, size_t n_diags = 0) {
  auto [out, diags] = Pure_block::rewrite(t);
  EXPECT_EQ(diags.size(), n_diags);
  return Core_dump::dump(out, {false, 1000});
}

TEST(PureBlock, Chains) {
  auto i = Core::ty_int();
  struct Case {
    const char* label;
    CoreTerm program;
    const char* expected;
  };
  // A block without a final line has Unit as its value, and the result is typed Unit even where
  // the block claimed Int. A plain bind with a constructor pattern becomes a one-arm case. An
  // effect label is enough to keep the Do form, whether it sits in the block's type or only in the
  // type of a line.
  std::vector<Case> cases = {
      {"empty", block({}, comp(i)), "(Con Unit :type (TNamed Unit))"},
      {"let then line", block({Stmt::LetStmt{Sym("x"), typed(num(1), i)}, Stmt::Line{typed(var("x"), i)}}, comp(i)),
       "(Let x #none (IntLit 1 :type Int) (Var x :type Int) :type Int)"},
      {"ends in let", block({Stmt::LetStmt{Sym("x"), typed(num(1), i)}}, comp(i)),
       "(Let x #none (IntLit 1 :type Int) (Con Unit :type (TNamed Unit)) :type (TNamed Unit))"},
      {"constructor bind",
       block({Stmt::Bind{pcon("Just", {pvar("y")}), typed(var("m"), tnamed("M"))}, Stmt::Line{typed(var("y"), i)}},
             comp(i)),
       "(Case (Var m :type (TNamed M)) [((PCon Just (PVar y)) (Var y :type Int))] generated :type Int)"},
      {"effect label stays a block", block({Stmt::Line{typed(var("x"), i)}}, comp(i, {tnamed("IO")})),
       "(Do [(Line (Var x :type Int))] :type (TComp (row [(TNamed IO)] #none #f) Int))"},
      {"effectful line stays a block", block({Stmt::Line{typed(var("x"), comp(i, {tnamed("IO")}))}}, comp(i)),
       "(Do [(Line (Var x :type (TComp (row [(TNamed IO)] #none #f) Int)))] :type (TComp (row [] #none #f) Int))"},
  };
  for (const auto& c : cases) EXPECT_EQ(lowered(c.program), c.expected) << c.label;
}

TEST(PureBlock, UntypedLineIsReportedOncePerBlock) {
  Span s = line_span(4);
  auto b = block({Stmt::Line{var("x", s)}, Stmt::Line{var("y")}}, comp(Core::ty_int()));
  auto [out, diags] = Pure_block::rewrite(b);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].code, "E0100");
  EXPECT_EQ(diags[0].key, "untyped_line_in_pure_block");
  EXPECT_EQ(diags[0].primary.span.start.line, 4);
  // Without the line's type the pass cannot tell whether it has effects, so the block keeps its
  // form.
  EXPECT_TRUE(std::holds_alternative<Kind::Do>(out->kind));
}

TEST(PureBlock, RunAtBindWhereAValueIsWanted) {
  auto i = Core::ty_int();
  // The function wants an Int while its argument is a computation returning Int. The mismatch is
  // resolved by wrapping the argument in runAtBind, typed with the bare result.
  auto f = typed(var("f"), Core::ty_arrow(i, i));
  auto call = typed(app(f, typed(var("c"), comp(i))), i);
  EXPECT_EQ(lowered(call), 
            "(App (Var f :type (TArrow Int Int)) (Prim runAtBind (Var c :type (TComp (row [] #none #f) Int)) :type Int) "
            ":type Int)");
  // runMut takes the computation itself, so wrapping its argument would run it too early. The term
  // must come out as it went in.
  auto run = typed(Core::mk(Kind::Prim{Core::prim(Prim::Op::runMut), {typed(var("c"), comp(i))}}), i);
  EXPECT_EQ(lowered(run), "(Prim runMut (Var c :type (TComp (row [] #none #f) Int)) :type Int)");
  // What the lowering leaves alone comes back as it was: the node itself, and beside a part
  // it rewrote, the untouched part.
  EXPECT_EQ(Pure_block::rewrite(run).first.get(), run.get());
  // The argument already has the wanted type, so this call needs no rewriting. It serves alone and
  // as the untouched half of the pair.
  auto plain = typed(app(f, typed(var("n"), i)), i);
  auto pair = typed(con("P", {plain, call}), tnamed("P"));
  EXPECT_EQ(Pure_block::rewrite(plain).first.get(), plain.get());
  // Kept in a variable so that the node outlives the references taken into it below.
  CoreTerm out = Pure_block::rewrite(pair).first;
  EXPECT_NE(out.get(), pair.get());
  // The constructor node is new because one argument changed, yet its first argument is the very
  // same node and not an equal copy.
  EXPECT_EQ(std::get<Kind::Con>(out->kind).args[0].get(), plain.get());
}

TEST(PureBlock, FlattensATrailingValueLetrec) {
  auto i = Core::ty_int();
  auto io = comp(i, {tnamed("IO")});
  // A letrec that defines `v` and returns it at once; only the right-hand side varies between the
  // uses.
  auto tail = [&](CoreTerm rhs) {
    return Core::mk(Kind::LetRec{{binding("v", rhs)}, typed(var("v"), io)});
  };
  // The right-hand side is a plain Int value, so the letrec dissolves: `v` becomes a let statement
  // of the block, delayed and typed Lazy Int, and the letrec's body becomes the last line.
  auto b = block({Stmt::Line{typed(var("a"), io)}, Stmt::Line{tail(typed(var("w"), i))}}, io);
  EXPECT_EQ(lowered(b),
            "(Do [(Line (Var a :type (TComp (row [(TNamed IO)] #none #f) Int))) "
            "(LetStmt v (Delay (Var w :type Int) :type (TLazy Int))) "
            "(Line (Var v :type (TComp (row [(TNamed IO)] #none #f) Int)))] :type (TComp (row [(TNamed IO)] #none #f) Int))");
  // Three right-hand sides that must keep the letrec: a function, a value that reads its own name
  // and so needs the recursive scope, and a term without a type, which is not known to be a value.
  for (CoreTerm rhs : {lam("q", var("q")), typed(var("v"), i), var("w")}) {
    auto kept = block({Stmt::Line{tail(rhs)}}, io);
    EXPECT_NE(lowered(kept).find("LetRec"), std::string::npos);
  }
  // A chain of blocks each ending in a letrec over the next block (a block alternating lines
  // and local definitions): a value's letrec gives its statement and the inner block's lines
  // to the enclosing block; a function's stays a letrec over its own block.
  auto over = [&](const char* name, CoreTerm rhs, CoreTerm inner) {
    return Stmt::Line{typed(Core::mk(Kind::LetRec{{binding(name, std::move(rhs))}, std::move(inner)}), io)};
  };
  // Traced from outside in: `v1` is a value, so its statement and the line `b` join the outer
  // block after `a`. `f` is a function, so its letrec stays as the last line over a block of its
  // own. Inside that block, `v3` dissolves in the same way, giving `c`, `v3`, `d`.
  auto chain = block({Stmt::Line{typed(var("a"), io)},
                      over("v1", typed(var("w1"), i),
                           block({Stmt::Line{typed(var("b"), io)},
                                  over("f", lam("q", var("q")),
                                       block({Stmt::Line{typed(var("c"), io)},
                                              over("v3", typed(var("w3"), i), block({Stmt::Line{typed(var("d"), io)}}, io))},
                                             io))},
                                 io))},
                     io);
  const std::string t = "(TComp (row [(TNamed IO)] #none #f) Int)";
  EXPECT_EQ(lowered(chain), "(Do [(Line (Var a :type " + t + ")) (LetStmt v1 (Delay (Var w1 :type Int) :type (TLazy Int))) "
                            "(Line (Var b :type " + t + ")) (Line (LetRec [(f #none (Lam q #none (Var q)))] "
                            "(Do [(Line (Var c :type " + t + ")) (LetStmt v3 (Delay (Var w3 :type Int) :type (TLazy Int))) "
                            "(Line (Var d :type " + t + "))] :type " + t + ") :type " + t + "))] :type " + t + ")");
  // A let performs nothing even when its value has no type. A line must prove it by its type: an
  // untyped line is counted as possibly having effects, and an IO line has them.
  EXPECT_TRUE(Pure_block::stmt_performs_nothing(Stmt::LetStmt{Sym("x"), var("x")}));
  EXPECT_FALSE(Pure_block::stmt_performs_nothing(Stmt::Line{var("x")}));
  EXPECT_TRUE(Pure_block::stmt_performs_nothing(Stmt::Line{typed(var("x"), i)}));
  EXPECT_FALSE(Pure_block::stmt_performs_nothing(Stmt::Line{typed(var("x"), io)}));
}

}  // namespace
}  // namespace zorv::pure_block_test
