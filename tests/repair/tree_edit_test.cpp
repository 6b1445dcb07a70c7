// The position searches over the surface tree, the trees a rewrite should give, and the
// span-free print that compares them.
#include <gtest/gtest.h>

#include "desugar/fixity.h"
#include "repair/parse_repair.h"
#include "repair/repair_fixture.h"
#include "repair/tree_edit.h"

namespace zorv::Repair {
namespace {

using namespace Surface;

using testing_fixture::syntax;

// The declarations of a source, operators resolved.
std::vector<SurfaceDecl> decls_of(const std::string& text) {
  auto [program, diags] = parse_text(syntax(), {}, text);
  EXPECT_TRUE(diags.empty()) << text;
  auto resolved = Fixity::resolve_program([](Sym, Sym) { return true; }, Fixity::empty_env(), program);
  EXPECT_TRUE(resolved.ok()) << text;
  return resolved.value().decls;
}

// The span of the n-th occurrence (from 0) of `word` in the text, on line 1.
Span span_of(const std::string& text, const std::string& word, int n = 0) {
  size_t at = text.find(word);
  while (n-- > 0) at = text.find(word, at + 1);
  Span s;
  s.start = {int32_t(at), 1, int32_t(at)};
  s.stop = {int32_t(at + word.size()), 1, int32_t(at + word.size())};
  return s;
}

SurfaceExpr rhs(const std::vector<SurfaceDecl>& decls) {
  for (const auto& d : decls)
    if (auto* e = std::get_if<DEquation>(&d->desc)) return e->body;
  return nullptr;
}

TEST(TreeEdit, SpineAndInnermostArgument) {
  const std::string text = "h = g (f x) y\n";
  auto decls = decls_of(text);
  auto [head, args] = spine(rhs(decls));
  EXPECT_EQ(shape(head), "(var g)");
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(spine(args[1]).second.size(), 0u);
  // x is narrower than (f x): the inner call is the site
  auto site = innermost_arg(decls, span_of(text, "x"));
  ASSERT_TRUE(site);
  EXPECT_EQ(shape(site->app), "(app (var f) (var x))");
  EXPECT_EQ(site->index, 0u);
  // swapping moves a non-atomic argument in parentheses, a parenthesised one unchanged
  EXPECT_EQ(shape(spine_swapped(head, args, 0, 1)), "(app (app (var g) (var y)) (paren (app (var f) (var x))))");
  EXPECT_EQ(shape(spine_swapped(head, {mk_app(args[1], args[1]), args[1]}, 0, 1)),
            "(app (app (var g) (var y)) (paren (app (var y) (var y))))");
}

TEST(TreeEdit, ReparenthesisingSiteAndAbsorption) {
  const std::string text = "h = f x + y\n";
  auto decls = decls_of(text);
  auto site = innermost_reparen(decls, span_of(text, "x"));
  ASSERT_TRUE(site);
  auto [node, a, r] = *site;
  EXPECT_EQ(shape(a), "(var x)");
  EXPECT_EQ(shape(r), "(var y)");
  auto parts = infix_parts(node);
  ASSERT_TRUE(parts);
  auto tree = absorbed(std::get<1>(*parts), std::get<0>(*parts), std::get<2>(*parts));
  ASSERT_TRUE(tree);
  EXPECT_EQ(shape(*tree), "(app (var f) (paren (app (app (var +) (var x)) (var y))))");
  // built nodes take the span of their first child: the parentheses and the applications
  // inside them that of the operator
  auto [head, args] = spine(*tree);
  EXPECT_EQ((*tree)->span, head->span);
  EXPECT_EQ(args[0]->span, std::get<0>(*parts)->span);
  // a prefix call of an operator is not infix
  EXPECT_FALSE(infix_parts(rhs(decls_of("h = (+) x y\n"))));
}

TEST(TreeEdit, ShapeIgnoresPlacesButNotContent) {
  auto decls = decls_of("a = g (1 + x)\nb =   g (1 + x)\nc = g (2 + x)\nd = g 1 + x\n");
  std::vector<std::string> shapes;
  for (const auto& d : decls)
    if (auto* e = std::get_if<DEquation>(&d->desc)) shapes.push_back(shape(e->body));
  ASSERT_EQ(shapes.size(), 4u);
  EXPECT_EQ(shapes[0], shapes[1]);
  EXPECT_NE(shapes[0], shapes[2]);
  EXPECT_NE(shapes[0], shapes[3]);
}

TEST(TreeEdit, ReplacementAndSearchesByPosition) {
  const std::string text = "h = g (f x) y\n";
  auto decls = decls_of(text);
  const SurfaceExpr body = rhs(decls);
  auto x = node_at_span(decls, span_of(text, "x"));
  ASSERT_TRUE(x);
  EXPECT_EQ(shape(replace_node(*x, mk_expr(EVar{"z"}, (*x)->span), body)),
            "(app (app (var g) (paren (app (var f) (var z)))) (var y))");
  // a target from another tree changes nothing
  const SurfaceExpr foreign = rhs(decls_of(text));
  EXPECT_EQ(shape(replace_node(spine(foreign).first, mk_expr(EVar{"z"}, Span::none), body)), shape(body));
  // the widest expression starting at an offset
  auto outer = outermost_at(decls, int64_t(text.find('g')));
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->get(), body.get());
}

}  // namespace
}  // namespace zorv::Repair
