// Names mentioned by surface expressions and bound by surface patterns, on parsed text.
#include <gtest/gtest.h>

#include "elab_fixture.h"
#include "iface_fixture.h"

namespace zorv {
namespace {

using namespace Surface;

// The right-hand side of the first equation of the text.
SurfaceExpr rhs_of(const std::string& text) {
  for (const SurfaceDecl& d : elab_test::decls(text))
    if (const auto* eq = std::get_if<DEquation>(&d->desc)) return eq->body;
  ADD_FAILURE() << "no equation in " << text;
  // ADD_FAILURE records the failure but does not leave the function, so a hole is returned for the
  // caller to carry on with.
  return mk_expr(EHole{}, Span::none);
}

TEST(SurfaceVars, MentionedNames) {
  // Names bound inside the expression are left out, within the reach of their binder. A let binder
  // does not cover its own right-hand side, so `let f = f 1 in f` still gives f, and a do binder
  // covers later statements only, so `b x` before `x <- a` keeps x. Operators count as names;
  // constructors such as Just do not.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"e = \\x -> f x\n", "f"},
      {"e = let f = f 1 in f\n", "f"},
      {"e = let y = g x in h y\n", "g h x"},
      {"e = do\n  x <- a\n  pure x\n", "a pure"},
      {"e = do\n  b x\n  x <- a\n  pure x\n", "a b pure x"},
      {"e = do\n  k = z\n  pure k\n", "pure z"},
      {"e = M.x\n", "M.x"},
      {"e = Just 1\n", ""},
      {"e = g 1 + h 2 where\n  g y = y\n", "+ h"},
      {"e = case m of\n  Just v -> v + w\n  Nothing -> d\n", "+ d m w"},
      {"e = (+ k)\n", "+ k"},
      {"e = [f x | x <- xs]\n", "f xs"},
      {"e = handle f x with\n  State.get k -> k s\n  value v -> v + t\n", "+ f s t x"},
  };
  for (const Case& c : cases) EXPECT_EQ(elab_test::names_text(Elaborator::collect_surface_vars(rhs_of(c.text))), c.expected) << c.text;
}

TEST(SurfaceVars, PatternBinders) {
  // The pattern nests an as-pattern, a constructor, a tuple and a list; the wildcard binds
  // nothing.
  const SurfaceExpr e = rhs_of("e = case v of\n  a@(Just (b, [c, _])) -> 0\n");
  const auto& branch = std::get<ECase>(e->desc).branches.front();
  EXPECT_EQ(elab_test::names_text(Elaborator::collect_surface_pat_vars(branch.pat)), "a b c");
}

}  // namespace
}  // namespace zorv
