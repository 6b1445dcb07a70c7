// The show-core text: application spines and atoms, the multi-line forms and their
// indentation, handlers, quoting, patterns, types and rows.
#include <gtest/gtest.h>

#include "opt_builders.h"
#include "optimiser/show_core.h"
#include "support/big_stack.h"

namespace zorv {
namespace {

using namespace opt_test;

CoreTerm str(const char* s) { return Core::mk(Kind::StringLit{s}); }
// The result type is fixed to Int, so the expected texts differ only in the row. Without a tail
// the row is closed.
CoreType row_ty(std::vector<const char*> labels, std::optional<const char*> tail) {
  CoreEffectRow row;
  for (const char* l : labels) row.labels.push_back(tnamed(l));
  if (tail) row.tail = Sym(*tail);
  return Core::ty(Ty::Comp{row, Core::ty_int()});
}

// Nested applications are flattened, so f applied to x and then y prints as (f x y), while an
// argument that is not an atom gets parentheses around its own, as in (f ((g x))). A constructor
// without arguments counts as an atom. In strings the quote and the backslash are escaped, but a
// newline goes out raw.
TEST(ShowCore, TermsInOneLine) {
  const std::pair<CoreTerm, const char*> cases[] = {
      {app(app(var("f"), var("x")), var("y")), "(f x y)"},
      {app(var("f"), lam("x", var("x"))), "(f ((\\x -> x)))"},
      {app(var("f"), app(var("g"), var("x"))), "(f ((g x)))"},
      {con("S", {con("S", {con("Z")})}), "(S ((S Z)))"},
      {app(var("f"), con("Nil")), "(f Nil)"},
      {str("a\nb\"c\\"), "\"a\nb\\\"c\\\\\""},
      {Core::mk(Kind::DoubleLit{1e6}), "1e+06"},
      {Core::mk(Kind::CharLit{97}), "char#97"},
      {num(-3), "-3"},
      {add(num(1), var("x")), "prim.+(1, x)"},
      {Core::mk(Kind::DictHole{4}), "?dict4"},
      {lam_ty("x", Core::ty_arrow(Core::ty_app(tnamed("List"), tvar("a")), Core::ty_int()), var("x")),
       "(\\x : (List a) -> Int -> x)"},
      {delay(force(var("x"))), "(delay (force x))"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(Show_core::to_string(t), want);
}

TEST(ShowCore, MultiLineFormsAndIndentation) {
  EXPECT_EQ(Show_core::to_string(let("a", num(1), let("b", num(2), var("b")))), "let a = 1 in\nlet b = 2 in\nb");
  // The first argument is an indentation level of two spaces each: level 2 puts four spaces before
  // the later lines and none before the first.
  EXPECT_EQ(Show_core::pp(2, let("a", num(1), let("b", num(2), var("b")))), "let a = 1 in\n    let b = 2 in\n    b");
  EXPECT_EQ(Show_core::to_string(lettop({group(false, {binding("x", num(1))})}, var("x"))),
            "lettop\n  let\n    x = 1\nin\nx");
  EXPECT_EQ(Show_core::to_string(letrec({binding("f", var("f"))}, var("f"))), "letrec {\n  f = f\n} in\nf");
  // Every arm ends in a newline, the last one included, so this text ends in one, unlike the other
  // forms in this test.
  EXPECT_EQ(Show_core::to_string(case_(var("xs"), {arm(pcon("Cons", {pvar("h"), pwild()}), var("h")),
                                                   arm(pcon("Nil"), num(0))})),
            "case xs of\n  (Cons h _) -> h\n  Nil -> 0\n");
  EXPECT_EQ(Show_core::to_string(do_({Stmt::LetStmt{Sym("a"), num(1)}, Stmt::Bind{pvar("b"), var("get")},
                                      Stmt::Line{var("b")}})),
            "do {\n  let a = 1\n  b <- get\n  b\n}");
}

TEST(ShowCore, Handlers) {
  // With no clauses the closing brace still gets its own line, indented by the level: two spaces
  // at level 1.
  CoreTerm empty = Core::mk(Kind::Handle{var("m"), {}, std::nullopt});
  EXPECT_EQ(Show_core::pp(1, empty), "handle m {\n  }");
  // The text shows the third name, State.get. With no parameters two spaces remain before the
  // bracket, where put has its s between them.
  HandlerClause get{Sym("State"), Sym("get"), Sym("State.get"), {}, Sym("k"), app(var("k"), num(0))};
  HandlerClause put{Sym("State"), Sym("put"), Sym("State.put"), {Sym("s")}, Sym("k"), var("s")};
  CoreTerm h = Core::mk(Kind::Handle{var("m"), {get, put}, ValueClause{Sym("v"), var("v")}});
  EXPECT_EQ(Show_core::to_string(h),
            "handle m {\n  State.get  [resume k] -> (k 0)\n  State.put s [resume k] -> s\n  value v -> v\n}");
}

TEST(ShowCore, PatternsTypesAndRows) {
  const std::pair<CorePattern, const char*> pats[] = {
      {Core::mk_pat(Pat::Succ{Core::mk_pat(Pat::Zero{})}), "(S Z)"},
      {Core::mk_pat(Pat::Cons{pvar("c"), Core::mk_pat(Pat::EmptyString{})}), "(c :: \"\")"},
      {Core::mk_pat(Pat::As{Sym("all"), pcon("Pair", {pwild(), pcon("Nil")})}), "all@(Pair _ Nil)"},
      {Core::mk_pat(Pat::Annot{pvar("x"), Core::ty_int()}), "(x : Int)"},
      {Core::mk_pat(Pat::CharLit{10}), "char#10"},
  };
  for (const auto& [p, want] : pats) EXPECT_EQ(Show_core::pp_pat(p), want);
  const std::pair<CoreType, const char*> types[] = {
      {Core::ty_app(Core::ty_app(tnamed("Either"), tvar("a")), Core::ty_app(tnamed("List"), tvar("b"))),
       "Either a (List b)"},
      {Core::ty(Ty::Dict{Sym("Eq"), {tvar("a")}}), "$Dict_Eq a"},
      {Core::ty_arrow(Core::ty(Ty::Dict{Sym("Ord"), {tvar("a")}}), tvar("a")), "($Dict_Ord a) -> a"},
      {Core::ty_lazy(Core::ty_arrow(tvar("a"), tvar("b"))), "Lazy (a -> b)"},
      {Core::ty(Ty::Forall{{Sym("a"), Sym("b")}, tvar("a")}), "forall a b. a"},
      {row_ty({}, std::nullopt), "Int"},
      {row_ty({"A", "B"}, "e"), "Int with {A, B, | e}"},
      {row_ty({}, "e"), "Int with {| e}"},
  };
  // An empty closed row leaves the result type alone. A tail brings the braces even without
  // labels, as {| e}, and otherwise follows a comma after the last label.
  for (const auto& [t, want] : types) EXPECT_EQ(Show_core::pp_ty(t), want);
}

TEST(ShowCore, ALongListPrintsInLinearTextAndADeepOneThrows) {
  // The tail of each cell is a compound argument, hence the doubled parentheses before the second
  // cell.
  std::string text = Show_core::to_string(long_list(10000));
  EXPECT_EQ(text.substr(0, 12), "(:: 1 ((:: 2");
  // The size passed is 4 << 20, or 4,194,304, so the outcome does not hang on the test thread's
  // own stack. At 200000 elements the printer must throw Core_too_deep instead of running out of
  // stack.
  Big_stack::run(
      [] {
        EXPECT_THROW(Show_core::to_string(long_list(200000)), Core_too_deep);
        return 0;
      },
      size_t(4) << 20);
}

}  // namespace
}  // namespace zorv
