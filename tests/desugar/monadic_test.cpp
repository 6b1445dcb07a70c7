// Comprehensions as >>=/pure/empty chains, with and without notation marks.
#include "desugar/monadic.h"

#include <gtest/gtest.h>

#include "desugar/desugar_depth.h"
#include "desugar_fixture.h"
#include "support/big_stack.h"
#include "support/failure.h"
// Before `using namespace Surface` below (Surface has a PList of its own): in a unity batch,
// a later file would otherwise be the first to include it, and see both.
#include "support/plist.h"

namespace zorv {
namespace {

using namespace Surface;
using desugar_test::body_of;
using desugar_test::program;

// Runs the pass on a text that must define `x` and returns the dump of its body. The decls go back
// into a fresh program because `body_of` reads a program, not a list of decls.
std::string desugared(const std::string& text, bool mark = true) {
  SurfaceProgram p = program(text);
  // With marks on, the whole-program entry is used; marks are turned off through the `false` given
  // to `desugar_decls`. Both give a list of decls, so the rest of the helper is shared.
  std::vector<SurfaceDecl> decls = mark ? Monadic::desugar_program(p).decls : Monadic::desugar_decls(p.decls, false);
  SurfaceProgram out;
  out.decls = decls;
  return body_of(out, "x");
}

TEST(Monadic, Comprehensions) {
  // `want` is the exact dump of the body of `x`, so a change in the dump format breaks these rows
  // as surely as a change in the pass.
  struct Case {
    const char* src;
    bool mark;
    const char* want;
  } cases[] = {
      {"x = [x * 2 | x <- xs, x > 0]", false,
       "(EApp (EApp (EKnown Prelude.>>=) (EVar xs)) (ELambda x #none (EKeyword if [(EOpChain [(COperand (EVar x)) "
       "(COperator >) (COperand (ELit (LInt 0)))]) (EApp (EKnown Prelude.pure) (EOpChain [(COperand (EVar x)) "
       "(COperator *) (COperand (ELit (LInt 2)))])) (EKnown Prelude.empty)])))"},
      {"x = [y | Just y <- ms]", true,
       "(EApp (EApp (EKnown Prelude.>>=) (EMarked (NotationMark generator) (EVar ms))) (ELambda $cq{fabricated} "
       "#none (ECase (EVar $cq) [(Branch (PCon Just [(PVar y)]) (EApp (EKnown Prelude.pure) (EMarked (NotationMark "
       "comprehension-head) (EVar y)))) (Branch PWild (EKnown Prelude.empty))] fabricated)))"},
      // No generator: a mark without kind around the whole.
      {"x = [1 | True]", true,
       "(EMarked #none (EKeyword if [(EMarked (NotationMark guard) (ECon True)) (EApp (EKnown Prelude.pure) "
       "(EMarked (NotationMark comprehension-head) (ELit (LInt 1)))) (EKnown Prelude.empty)]))"},
      // A variable in parentheses binds directly.
      {"x = [v | (v) <- vs]", false,
       "(EApp (EApp (EKnown Prelude.>>=) (EVar vs)) (ELambda v #none (EApp (EKnown Prelude.pure) (EVar v))))"},
      // let: one parameterless equation is a let, anything else a where.
      {"x = [y | y = 1]", false, "(ELet y #none (ELit (LInt 1)) (EApp (EKnown Prelude.pure) (EVar y)))"},
      {"x = [f 1 | f z = z]", false,
       "(EWhere (EApp (EKnown Prelude.pure) (EApp (EVar f) (ELit (LInt 1)))) [(DEquation f [(PVar z)] (EVar z))])"},
      // Nested comprehensions each bind their own $cq.
      {"x = [[a | (a, _) <- p] | (p, _) <- ps]", false,
       "(EApp (EApp (EKnown Prelude.>>=) (EVar ps)) (ELambda $cq{fabricated} #none (ECase (EVar $cq) [(Branch "
       "(PTuple [(PVar p) PWild]) (EApp (EKnown Prelude.pure) (EApp (EApp (EKnown Prelude.>>=) (EVar p)) (ELambda "
       "$cq{fabricated} #none (ECase (EVar $cq) [(Branch (PTuple [(PVar a) PWild]) (EApp (EKnown Prelude.pure) "
       "(EVar a))) (Branch PWild (EKnown Prelude.empty))] fabricated))))) (Branch PWild (EKnown Prelude.empty))] "
       "fabricated)))"},
      // Ranges: left for the elaborator with marks on, calls with marks off.
      {"x = [i | i <- [1 .. n]]", true,
       "(EApp (EApp (EKnown Prelude.>>=) (EMarked (NotationMark generator) (ERange (Range (ELit (LInt 1)) #none "
       "((EVar n) . false))))) (ELambda i #none (EApp (EKnown Prelude.pure) (EMarked (NotationMark "
       "comprehension-head) (EVar i)))))"},
      {"x = [i | i <- [1 .. n]]", false,
       "(EApp (EApp (EKnown Prelude.>>=) (EApp (EApp (EVar enumFromTo) (ELit (LInt 1))) (EVar n))) (ELambda i "
       "#none (EApp (EKnown Prelude.pure) (EVar i))))"},
      // Do-blocks stay do-blocks; only their expressions change.
      {"x = do\n  v <- [w | w <- ws]\n  pure v", false,
       "(EDo [(SBind (PVar v) (EApp (EApp (EKnown Prelude.>>=) (EVar ws)) (ELambda w #none (EApp (EKnown "
       "Prelude.pure) (EVar w))))) (SExpr (EApp (EVar pure) (EVar v)))])"},
  };
  // The sources carry no final newline, so one is added here. The message shows only the source:
  // the two range rows share theirs and are told apart by the expected dump.
  for (const auto& c : cases) EXPECT_EQ(desugared(std::string(c.src) + "\n", c.mark), c.want) << c.src;
}

TEST(Monadic, GeneratedSpans) {
  // Columns count from 0: `[` stands at 4 and the pattern `Just y` at 9, which the lambda's check
  // below relies on. Adding a space before the pattern would break it.
  SurfaceProgram p = program("x = [y | Just y <- ms, y]\n");
  SurfaceExpr e = Monadic::desugar_expr(std::get<DEquation>(p.decls[0]->desc).body);
  const Span whole = std::get<DEquation>(p.decls[0]->desc).body->span;
  const auto& outer = std::get<EApp>(e->desc);
  EXPECT_EQ(e->span, whole);
  // The tree is `(>>= ms) lambda`: `outer.fn` is the partial application, holding `>>=` and the
  // generator, and `outer.arg` is the lambda.
  const auto& partial = std::get<EApp>(outer.fn->desc);
  // >>= at a fabricated copy of the generator's span.
  EXPECT_NE(partial.fn->span.fabricated, 0);
  // Only the starts are compared, since the fabricated copy differs from the generator's own span
  // by its `fabricated` field. The generator sits inside an `EMarked` because `desugar_expr` puts
  // marks on by default; without them this `std::get` would throw.
  EXPECT_EQ(partial.fn->span.start, std::get<EMarked>(partial.arg->desc).expr->span.start);
  // The lambda at the pattern, the case at the comprehension.
  const auto& lambda = std::get<ELambda>(outer.arg->desc);
  EXPECT_EQ(outer.arg->span.start.col, 9);
  // `Just y` is not a plain variable, so the lambda binds the generated `$cq`, which stands
  // nowhere in the source and so has no span.
  EXPECT_FALSE(lambda.binder.span);
  EXPECT_EQ(lambda.body->span, whole);
}

TEST(Monadic, Bind) {
  SurfaceExpr m = mk_expr(EVar{"m"}, Span::none);
  SurfaceExpr k = mk_expr(EVar{"k"}, Span::none);
  auto opts = Surface_dump::Options{false, 1000};
  // Marks are on unless the last argument says otherwise. Only the first operand is wrapped, with
  // the kind passed in; the continuation `k` is left bare both times.
  EXPECT_EQ(Surface_dump::dump(Monadic::bind(Notation_mark::bind, Span::none, m, k), opts),
            "(EApp (EApp (EKnown Prelude.>>=) (EMarked (NotationMark bind) (EVar m))) (EVar k))");
  EXPECT_EQ(Surface_dump::dump(Monadic::bind(Notation_mark::bind, Span::none, m, k, false), opts),
            "(EApp (EApp (EKnown Prelude.>>=) (EVar m)) (EVar k))");
}

TEST(Monadic, MalformedComprehensionsAreInternalFailures) {
  SurfaceExpr x = mk_expr(EVar{"x"}, Span::none);
  // The head stands before the generator here, while `comprehension` wants it as the last
  // statement.
  std::vector<SurfaceStmt> head_first{SExpr{x}, SBind{mk_pat(PVar{"y", Binder_origin::written()}, Span::none), x}};
  // This list does end with its head, so the `SVar` alone is what makes it fail.
  std::vector<SurfaceStmt> with_var{SVar{ln_syn("v"), x}, SExpr{x}};
  try {
    (void)Monadic::comprehension(Span::none, head_first);
    // Reached only when nothing was thrown; without it a call that returned normally would pass
    // the test unnoticed.
    ADD_FAILURE();
  } catch (const InternalError& e) {
    // The message is compared whole, so any rewording of it, spacing before the colon included,
    // must be made here too.
    EXPECT_EQ(std::string(e.what()), "Monadic.comprehension : la tête (un SExpr) vient en dernier");
  }
  try {
    (void)Monadic::comprehension(Span::none, with_var);
    ADD_FAILURE();
  } catch (const InternalError& e) {
    EXPECT_EQ(std::string(e.what()), "Monadic.comprehension : `var`/`:=` ne sont pas des qualificatifs");
  }
}

TEST(Monadic, TooDeepThrowsAtTheNode) {
  SurfaceExpr e = mk_expr(EVar{"x"}, Span::none);
  // The loop wraps the tree from the inside out, so building 200000 levels takes no recursion;
  // only the pass has to descend through them.
  for (int i = 0; i < 200000; ++i) e = mk_expr(EParen{e}, Span::none);
  bool deep = false;
  Big_stack::run(
      [&] {
        // The exception is caught inside the callable and leaves only a flag behind, captured by
        // reference, which is read once `run` has returned.
        try {
          (void)Monadic::desugar_expr(e);
        } catch (const Desugar_depth::Too_deep&) {
          deep = true;
        }
        return 0;
      },
      4 << 20);
  // Only the type of the exception is checked; the node it was thrown at is not looked at.
  EXPECT_TRUE(deep);
}

}  // namespace
}  // namespace zorv
