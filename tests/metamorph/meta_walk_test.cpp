// The surface walker on parsed programs: visiting order and enclosing spans, call spines,
// replacement by identity, parenthesis stripping, and the top-level equations and signatures.
#include "metamorph/meta_walk.h"

#include <gtest/gtest.h>

#include "loader/prelude_files.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"

namespace zorv {
namespace {

using Surface::SurfaceExpr;
using Surface::SurfaceProgram;

// Diagnostics are checked with EXPECT, so a bad fixture fails the test yet still returns a
// program. Spans in the result are offsets into text, so callers must slice the very string they
// passed here.
SurfaceProgram parse(std::string_view text) {
  std::shared_ptr<const Syntax_def> syntax = Cli::load_syntax();
  LexResult lexed = Lexer::lex(*syntax, "t.zorv", text);
  EXPECT_TRUE(lexed.diagnostics.empty());
  auto parsed = Parser::parse_program(Layout::apply(*syntax, *lexed.tokens));
  EXPECT_TRUE(parsed.second.empty()) << text;
  return parsed.first;
}

// The span is half-open. The result is a view into text, which must outlive it, and substr throws
// when the start lies past the end, so entries outside the source have to be filtered out first.
std::string_view slice_of(std::string_view text, const Span& s) {
  return text.substr(s.start.offset, s.stop.offset - s.start.offset);
}

Span offsets(int64_t start, int64_t stop) {
  Span s;
  s.start.offset = start;
  s.stop.offset = stop;
  return s;
}

TEST(MetaWalk, SpanTests) {
  struct Case {
    Span a, b;
    bool intersects, contains;
  };
  // The intersection column fits the strict test a.start < b.stop && b.start < a.stop: [0, 6) with
  // the empty [3, 3) passes as 0 < 3 and 3 < 6, while [0, 0) fails on 0 < 0. Containment accepts
  // equal ends and asks whether b lies in a: [4, 8) overlaps [0, 6) but ends past it.
  const Case cases[] = {
      {offsets(0, 3), offsets(3, 5), false, false},  // touching
      {offsets(2, 6), offsets(2, 6), true, true},    // itself
      {offsets(2, 2), offsets(2, 2), false, true},   // empty spans never intersect
      {offsets(0, 6), offsets(3, 3), true, true},    // empty, strictly inside
      {offsets(0, 6), offsets(0, 0), false, true},   // empty at either end: contained, not intersecting
      {offsets(0, 6), offsets(6, 6), false, true},
      {offsets(0, 6), offsets(4, 8), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Meta_walk::intersects(c.a, c.b), c.intersects) << c.a.start.offset << "," << c.b.start.offset;
    EXPECT_EQ(Meta_walk::contains(c.a, c.b), c.contains) << c.a.start.offset << "," << c.b.start.offset;
  }
}

// Each site as "decl|enclosing text|text".
std::vector<std::string> sites(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& s : Meta_walk::exprs(parse(text))) {
    if (s.decl < 0) continue;  // the parser's placeholder entry
    std::string enc = s.enclosing ? std::string(slice_of(text, *s.enclosing)) : "-";
    out.push_back(std::to_string(s.decl) + "|" + enc + "|" + std::string(slice_of(text, s.expr->span)));
  }
  return out;
}

// The enclosing text is that of the immediate parent, and parentheses count as a node: h x sits in
// (h x), which sits in g (h x). In the second program the operator + yields no site, and the local
// 2 still carries 0, the index of the top-level declaration around it.
TEST(MetaWalk, ExprsVisitPreOrderWithEnclosingSpans) {
  EXPECT_EQ(sites("f x = g (h x)\n"),
            (std::vector<std::string>{"0|-|g (h x)", "0|g (h x)|g", "0|g (h x)|(h x)", "0|(h x)|h x", "0|h x|h",
                                      "0|h x|x"}));
  // Local declarations are roots of their own: no enclosing span.
  EXPECT_EQ(sites("f = y + 1\n  where y = 2\n"),
            (std::vector<std::string>{"0|-|y + 1\n  where y = 2", "0|y + 1\n  where y = 2|y + 1", "0|y + 1|y",
                                      "0|y + 1|1", "0|-|2"}));
}

// Positions count the interface as 0, the implementation as 1 and pub g as 2. The interface holds
// a signature and no expression, so it adds no site, while the body of size is reported under 1.
TEST(MetaWalk, ImplementationMembersTakeTheirDeclarationsPosition) {
  const std::string text =
      "interface Sized a where\n  size : a -> Int\n\nimplementation Sized Int where\n  size n = n\n\npub g = 1\n";
  SurfaceProgram p = parse(text);
  std::vector<int64_t> decls;
  for (const auto& s : Meta_walk::exprs(p))
    if (s.decl >= 0) decls.push_back(s.decl);
  EXPECT_EQ(decls, (std::vector<int64_t>{1, 2}));
  auto eqs = Meta_walk::equations(p);
  ASSERT_EQ(eqs.size(), 1u);  // the pub one; the implementation's member is not top-level
  EXPECT_EQ(eqs[0].decl, 2);
  EXPECT_EQ(eqs[0].name.text, "g");
  // The interface's signature for size is not a top-level one, and g has none. The program after
  // it shows that pub does not hide a signature.
  EXPECT_TRUE(Meta_walk::signed_heads(p).empty());
  EXPECT_EQ(Meta_walk::signed_heads(parse("a : Int\na = 1\npub b : Int\nb = 2\n")),
            (std::vector<std::string>{"a", "b"}));
}

TEST(MetaWalk, SpinesAndCallNodes) {
  const std::string text = "r = f (g) ((x))\ns = (f a) b\n";
  SurfaceProgram p = parse(text);
  auto eqs = Meta_walk::equations(p);
  std::vector<std::string> spans;
  for (const Span& s : Meta_walk::call_nodes(eqs[0].body)) spans.emplace_back(slice_of(text, s));
  // Head and arguments come in source order, a parenthesised one followed by its inside, one layer
  // at a time. The call as a whole is not listed.
  EXPECT_EQ(spans, (std::vector<std::string>{"f", "(g)", "g", "((x))", "(x)", "x"}));
  // The spine stops at parentheses: (f a) stays the head, with b as its one argument. Looking
  // through them would give f with two arguments, a and b.
  auto [head, args] = Meta_walk::spine(eqs[1].body);
  EXPECT_EQ(slice_of(text, head->span), "(f a)");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(slice_of(text, args[0]->span), "b");
}

TEST(MetaWalk, ReplaceByIdentityAndStripParens) {
  const std::string text = "r = (y, y)\ns = ((z))\n";
  SurfaceProgram p = parse(text);
  // The two y nodes read the same, so replacing by name would change both. Passing the second
  // one's handle must change that one alone.
  std::vector<SurfaceExpr> ys;
  for (const auto& s : Meta_walk::exprs(p))
    if (s.decl == 0 && slice_of(text, s.expr->span) == "y") ys.push_back(s.expr);
  ASSERT_EQ(ys.size(), 2u);
  // w takes the span of the node it replaces, so slicing the source there would still give y; the
  // result is therefore checked through the EVar names.
  SurfaceExpr w = Surface::mk_expr(Surface::EVar{"w"}, ys[1]->span);
  SurfaceProgram q = Meta_walk::replace(ys[1], w, p);
  std::vector<std::string> names;
  for (const auto& s : Meta_walk::exprs(q))
    if (const auto* v = std::get_if<Surface::EVar>(&s.expr->desc); v && s.decl == 0) names.push_back(v->name);
  EXPECT_EQ(names, (std::vector<std::string>{"y", "w"}));

  SurfaceProgram stripped = Meta_walk::strip_parens(p);
  // Both layers of ((z)) are gone and the node left has its own span. The body is copied out of a
  // temporary vector that dies with this statement.
  SurfaceExpr body = Meta_walk::equations(stripped)[1].body;
  ASSERT_NE(std::get_if<Surface::EVar>(&body->desc), nullptr);
  EXPECT_EQ(slice_of(text, body->span), "z");
}

// Each occurrence as "name kind binding-or-use @ text".
std::vector<std::string> occurrences_of(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& o : Meta_walk::occurrences(parse(text))) {
    if (o.span.start.offset >= static_cast<int64_t>(text.size())) continue;  // the placeholder entry
    out.push_back(o.name + (o.constructor ? " con " : " val ") + (o.binding ? "bind @" : "use @") +
                  std::string(slice_of(text, o.span)));
  }
  return out;
}

TEST(MetaWalk, Occurrences) {
  struct Case {
    const char* program;
    std::vector<std::string> expected;
  };
  // The name comes from the entry and the text after @ from its span, so a span that is too wide
  // shows up. In the case expression the order is branch patterns, scrutinee, then branch bodies.
  // Type names such as T and Int yield nothing, and k is bound twice, by its signature and by its
  // equation.
  const Case cases[] = {
      {"f x = x\n", {"f val bind @f", "x val bind @x", "x val use @x"}},
      // The as-pattern's name covers its own two bytes; the inner pattern follows.
      {"g ab@(Just y) = ab\n",
       {"g val bind @g", "ab val bind @ab", "Just con use @Just", "y val bind @y", "ab val use @ab"}},
      // Branch patterns come before the scrutinee's occurrences.
      {"h n = case n of\n  Nothing -> 0\n  Just m -> m\n",
       {"h val bind @h", "n val bind @n", "Nothing con use @Nothing", "Just con use @Just", "m val bind @m",
        "n val use @n", "m val use @m"}},
      // Signatures, constructors of a data type, lambda binders; no occurrence for a qualified name.
      {"data T = A | B Int\nk : T -> Int\nk = \\t -> List.length []\n",
       {"A con bind @A", "B con bind @B", "k val bind @k", "k val bind @k", "t val bind @t"}},
  };
  for (const Case& c : cases) EXPECT_EQ(occurrences_of(c.program), c.expected) << c.program;
}

TEST(MetaWalk, NamespaceMembersAreSortedAndDistinct) {
  // B is written before A, and x has both a signature and an equation, so the expected list tests
  // sorting and merging at once. plain lies in no namespace and is left out.
  SurfaceProgram p = parse("namespace B\n  y = 1\n\nnamespace A\n  x : Int\n  x = 2\n\nplain = 3\n");
  EXPECT_EQ(Meta_walk::namespace_members(p), (std::vector<std::string>{"A.x", "B.y"}));
}

TEST(MetaWalk, RenameByNameAndKind) {
  // x is bound in two unrelated functions; A is renamed as a constructor only; the value
  // triple for B leaves the constructor B alone; the qualified List.length keeps its text.
  const std::string text = "f x = x\ng x = x + f 1\ndata T = A | B\nh A = B\nk = List.length [\\y -> y]\n";
  SurfaceProgram renamed = Meta_walk::rename(
      {{"x", false, "mv1"}, {"A", true, "Z"}, {"B", false, "Q"}, {"length", false, "no"}, {"y", false, "w"}},
      parse(text));
  std::vector<std::string> names;
  for (const auto& o : Meta_walk::occurrences(renamed))
    if (o.span.start.offset < static_cast<int64_t>(text.size())) names.push_back(o.name);
  EXPECT_EQ(names, (std::vector<std::string>{"f", "mv1", "mv1", "g", "mv1", "mv1", "f", "Z", "B", "h", "Z", "B",
                                             "k", "w", "w"}));
  // A qualified name gives no occurrence, so it is read from the expression nodes instead. Had the
  // triple for length applied, the name here would be "no".
  std::vector<std::string> qualified;
  for (const auto& s : Meta_walk::exprs(renamed))
    if (const auto* q = std::get_if<Surface::EQualVar>(&s.expr->desc)) qualified.push_back(q->name);
  EXPECT_EQ(qualified, (std::vector<std::string>{"length"}));
}

std::vector<std::string> texts(std::string_view text, const std::vector<Surface::SurfaceType>& types) {
  std::vector<std::string> out;
  for (const auto& t : types) out.emplace_back(slice_of(text, t->span));
  return out;
}

TEST(MetaWalk, SignatureParameters) {
  using namespace Surface;
  auto var = [](const char* n) { return mk_type(TVar{n}, Span::none); };
  SurfaceType result = mk_type(TParen{mk_type(TArrow{var("b"), var("c")}, Span::none)}, Span::none);
  SurfaceType qualified =
      mk_type(TQual{{Constraint{LocatedName{"Eq", {}, {}}, {CAVar{"a"}}}}, mk_type(TArrow{var("a"), result}, Span::none)},
              Span::none);
  // The type is Eq a => a -> (b -> c): the constraint is looked through, a is the one parameter,
  // and the parenthesised arrow is not split. The quantified type below is not opened, so it has
  // no parameters and comes back as its own result.
  auto [params, res] = Meta_walk::params_of_sig(qualified);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(std::get<TVar>(params[0]->desc).name, "a");
  EXPECT_EQ(res.get(), result.get());  // parentheses kept
  SurfaceType quantified = mk_type(TForall{{"a"}, mk_type(TArrow{var("a"), var("a")}, Span::none)}, Span::none);
  auto [none, whole] = Meta_walk::params_of_sig(quantified);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(whole.get(), quantified.get());
}

TEST(MetaWalk, SignatureTyvarsAndPatternTypes) {
  const std::string text = "f : Eq a => (a) -> b\nf x = x\nh (Just (x : Int)) y = x\n";
  SurfaceProgram p = parse(text);
  // The constraint's a goes to bound and not to occurrences, which hold the a inside the
  // parentheses and the b. b has no constraint, so bound lacks it.
  auto summary = Meta_walk::signature_tyvars(p);
  ASSERT_EQ(summary.occurrences.size(), 2u);
  EXPECT_EQ(summary.occurrences[0].first, "a");
  EXPECT_EQ(slice_of(text, summary.occurrences[0].second), "a");
  EXPECT_EQ(summary.occurrences[1].first, "b");
  EXPECT_EQ(summary.bound, (std::vector<std::string>{"a"}));
  std::vector<Surface::SurfaceType> pattern_types;
  // Signatures are not counted among the equations, so index 1 is h. The walk passes through Just
  // and the parentheses to reach the annotation on x.
  Meta_walk::iter_pat_types([&](const Surface::SurfaceType& t) { pattern_types.push_back(t); },
                            Meta_walk::equations(p)[1].params[0]);
  EXPECT_EQ(texts(text, pattern_types), (std::vector<std::string>{"Int"}));
}

TEST(MetaWalk, RenameTyvars) {
  const std::string text =
      "interface Sized a where\n  size : a -> Int\n\ndata Box a = Box a\n\n"
      "g : Eq a => a -> a\ng x = (x : a)\n";
  SurfaceProgram p = parse(text);
  SurfaceProgram q = Meta_walk::rename_tyvars({{"a", "t1"}}, p);
  auto summary = Meta_walk::signature_tyvars(q);
  std::vector<std::string> names;
  for (const auto& [name, span] : summary.occurrences) names.push_back(name);
  // Two come from g's signature and one from the annotation in its body. Had the interface or the
  // data type contributed, an unrenamed a would appear here.
  EXPECT_EQ(names, (std::vector<std::string>{"t1", "t1", "t1"}));
  EXPECT_EQ(summary.bound, (std::vector<std::string>{"t1"}));
  EXPECT_EQ(q.decls[0].get(), p.decls[0].get());  // the interface is left as it was
  const auto& data = std::get<Surface::DData>(q.decls[1]->desc);
  const auto& arg = std::get<Surface::TVar>(data.cons[0].args[0]->desc);
  EXPECT_EQ(arg.name, "a");
}

}  // namespace
}  // namespace zorv
