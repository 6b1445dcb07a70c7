// Compiling notation declarations, choosing the notation of a use, and infix forms.
#include "desugar/notation_env.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

using namespace Surface;

// Items written as in the declarations: "w" for a word, bare letters for parameters.
NotationDecl decl(std::vector<std::string> items, SurfaceExpr body = mk_expr(EVar{"body"}, Span::none)) {
  // The pieces start empty and are filled in the order of the items, since `compile` reads a
  // notation's shape from that order.
  NotationDecl d{{}, body};
  for (const std::string& i : items) {
    // The opening quote alone decides: `"then"` in quotes becomes the word `then`, while a bare
    // `c` becomes a parameter. The length check keeps a lone quote from reaching `substr` with a
    // size of 1 - 2, which would wrap around.
    if (i.size() >= 2 && i.front() == '"')
      d.pieces.push_back(NWord{i.substr(1, i.size() - 2)});
    else
      d.pieces.push_back(NSlot{i});
  }
  return d;
}

// Puts a compiled notation on one line so that tables can compare it as text, as in `Paren arity 1
// variadic [a b]`. It takes an optional because both `compile` and `find_matching` may give
// nothing, shown as `none`.
std::string describe(const std::optional<CompiledNotation>& c) {
  if (!c) return "none";
  std::string head = std::visit(overloaded{
                                    [](const Head_paren&) { return std::string("Paren"); },
                                    [](const Head_bracket&) { return std::string("Bracket"); },
                                    [](const Head_keyword& k) { return "Keyword " + k.text; },
                                },
                                c->head);
  // For a variadic notation the arity leaves out the last parameter, which takes the rest: `[a b]`
  // goes with arity 1, `[a b c]` with arity 2.
  std::string s = head + " arity " + std::to_string(c->arity) + (c->variadic ? " variadic" : "") + " [";
  for (size_t i = 0; i < c->params.size(); ++i) s += (i ? " " : "") + c->params[i];
  return s + "]";
}

// In parentheses or brackets, commas must separate the parameters and the closer must match the
// opener. A last parameter after a comma takes the rest, unless a comma follows it too: that form
// is fixed. With another opening word, words and parameters alternate and a parameter comes last,
// though the word may stand alone. Only the first word is kept, so `if c then a else b` and `if c
// ? a : b` compile alike.
TEST(Notation, CompileShapes) {
  struct Case {
    std::vector<std::string> items;
    const char* want;
  } cases[] = {
      {{"\"(\"", "\")\""}, "Paren arity 0 []"},
      {{"\"(\"", "x", "\")\""}, "Paren arity 1 [x]"},
      {{"\"(\"", "a", "\",\"", "b", "\")\""}, "Paren arity 1 variadic [a b]"},
      {{"\"(\"", "a", "\",\"", "b", "\",\"", "c", "\")\""}, "Paren arity 2 variadic [a b c]"},
      {{"\"[\"", "a", "\",\"", "b", "\"]\""}, "Bracket arity 1 variadic [a b]"},
      {{"\"(\"", "a", "\",\""}, "Paren arity 1 [a]"},
      {{"\"(\""}, "Paren arity 0 []"},
      {{"\"(\"", "a"}, "none"},
      {{"\"(\"", "a", "\"]\""}, "none"},
      {{"\"(\"", "a", "b", "\")\""}, "none"},
      {{"\"(\"", "\",\"", "a", "\")\""}, "none"},
      {{"\"(\"", "a", "\")\"", "\")\""}, "none"},
      {{"\"if\"", "c", "\"then\"", "a", "\"else\"", "b"}, "Keyword if arity 3 [c a b]"},
      {{"\"if\"", "c", "\"?\"", "a", "\":\"", "b"}, "Keyword if arity 3 [c a b]"},
      {{"\"if\""}, "Keyword if arity 0 []"},
      {{"\"if\"", "c", "\"then\""}, "none"},
      {{"\"if\"", "c", "a"}, "none"},
      {{"\"if\"", "\"then\""}, "none"},
      {{"\"{\"", "a", "\"}\"", "b"}, "Keyword { arity 2 [a b]"},
      {{"x", "\"+\"", "y"}, "none"},
      {{}, "none"},
  };
  for (const auto& c : cases) {
    // The items are joined only for the failure message, to show which declaration went wrong.
    std::string items;
    for (const auto& i : c.items) items += i + " ";
    EXPECT_EQ(describe(Notation::compile(decl(c.items))), c.want) << items;
  }
}

TEST(Notation, AddAndFindMatching) {
  const NotationEnv empty = Notation::empty();
  // A declaration that does not compile leaves the environment as it was.
  EXPECT_TRUE(NotationEnv::same(Notation::add(decl({"\"(\"", "a"}), empty), empty));

  // This notation and the next have the same head and arity, so both fit a use of `if` with 3
  // arguments; their bodies, `first` and `second`, tell which one was chosen.
  NotationEnv env = Notation::add(decl({"\"if\"", "c", "\"then\"", "a", "\"else\"", "b"},
                                       mk_expr(EVar{"first"}, Span::none)),
                                  empty);
  NotationEnv later =
      Notation::add(decl({"\"if\"", "c", "\"?\"", "a", "\":\"", "b"}, mk_expr(EVar{"second"}, Span::none)), env);
  EXPECT_EQ(env.size(), 1u);  // adding never changes the older list
  auto found = Notation::find_matching(later, Head_keyword{"if"}, 3);
  ASSERT_TRUE(found);
  // The notation added last wins over an older one of the same shape.
  EXPECT_EQ(std::get<EVar>(found->body->desc).name, "second");
  // A keyword notation needs exactly its arity, and its word is compared with case.
  EXPECT_FALSE(Notation::find_matching(later, Head_keyword{"if"}, 2));
  EXPECT_FALSE(Notation::find_matching(later, Head_keyword{"If"}, 3));

  // Newest first: a variadic notation of arity 1, then a fixed one of arity 2. An exact
  // fixed size wins whatever the order; otherwise the variadic one takes the use.
  // A fixed paren notation of arity 2 is written with a trailing comma.
  ASSERT_EQ(describe(Notation::compile(decl({"\"(\"", "x", "\",\"", "y", "\",\""}))), "Paren arity 2 [x y]");
  // The inner `add` runs first, so the fixed notation is the older one and the variadic one is met
  // first in the list.
  NotationEnv mixed = Notation::add(decl({"\"(\"", "a", "\",\"", "b", "\")\""}),
                                    Notation::add(decl({"\"(\"", "x", "\",\"", "y", "\",\""}), empty));
  EXPECT_EQ(describe(Notation::find_matching(mixed, Head_paren{}, 2)), "Paren arity 2 [x y]");
  // With 3 elements the fixed size 2 does not fit; `a` stands for the first and `b` for the other
  // two.
  EXPECT_EQ(describe(Notation::find_matching(mixed, Head_paren{}, 3)), "Paren arity 1 variadic [a b]");
  // A single element would leave nothing for `b`, so the variadic notation does not take it, and
  // the fixed one wants 2.
  EXPECT_EQ(describe(Notation::find_matching(mixed, Head_paren{}, 1)), "none");
  EXPECT_EQ(describe(Notation::find_matching(mixed, Head_bracket{}, 2)), "none");
}

TEST(Notation, InfixForm) {
  auto var = [](const char* n) { return mk_expr(EVar{n}, Span::none); };
  auto app = [](SurfaceExpr f, SurfaceExpr x) { return mk_expr(EApp{f, x}, Span::none); };
  auto paren = [](SurfaceExpr e) { return mk_expr(EParen{e}, Span::none); };
  auto form = [](const NotationDecl& d) {
    // The visitor has no catch-all, so a new kind of infix form will not compile until it is given
    // a text here.
    return std::visit(overloaded{
                          [](const Notation::NotInfix&) { return std::string("NotInfix"); },
                          [](const Notation::InfixApplication& a) {
                            return "Application " + a.op + (a.flipped ? " flipped" : "");
                          },
                          [](const Notation::InfixOther& o) { return "Other " + o.op; },
                      },
                      Notation::infix_form(d));
  };
  // The body applies the left parameter to the right one, and the parentheses around it do not
  // hide that.
  EXPECT_EQ(form(decl({"x", "\"$\"", "y"}, paren(app(var("x"), var("y"))))), "Application $");
  // Here the right parameter is applied to the left one, which is what `flipped` records.
  EXPECT_EQ(form(decl({"x", "\"|>\"", "f"}, app(var("f"), var("x")))), "Application |> flipped");
  // Both parameters have the same name, so the body cannot tell left from right and does not count
  // as an application of one to the other.
  EXPECT_EQ(form(decl({"x", "\"op\"", "x"}, app(var("x"), var("x")))), "Other op");
  // The function applied is `plus`, not a parameter, so only the operator is reported.
  EXPECT_EQ(form(decl({"x", "\"+\"", "y"}, app(app(var("plus"), var("x")), var("y")))), "Other +");
  // An infix form is exactly a parameter, a word and a parameter: a fourth piece, or a word in
  // front as in the next check, rules it out.
  EXPECT_EQ(form(decl({"x", "\"+\"", "y", "z"}, app(var("x"), var("y")))), "NotInfix");
  EXPECT_EQ(form(decl({"\"if\"", "c", "\"then\""}, var("c"))), "NotInfix");
}

TEST(Notation, SplitAt) {
  const std::vector<int> xs{1, 2, 3};
  // The extra parentheses around the expected pair are needed: the preprocessor would otherwise
  // split the macro's arguments at the commas inside the template list and the braces.
  EXPECT_EQ(Notation::split_at(2, xs), (std::pair<std::vector<int>, std::vector<int>>{{1, 2}, {3}}));
  // A count past the end is no error: everything goes to the first part and the second is empty.
  EXPECT_EQ(Notation::split_at(5, xs), (std::pair<std::vector<int>, std::vector<int>>{{1, 2, 3}, {}}));
  EXPECT_EQ(Notation::split_at(0, xs), (std::pair<std::vector<int>, std::vector<int>>{{}, {1, 2, 3}}));
}

}  // namespace
}  // namespace zorv
