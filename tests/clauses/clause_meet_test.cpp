// The pattern meet: outcomes, what each side's variables stand for, and pattern texts.
#include <gtest/gtest.h>

#include "clause_fixtures.h"
#include "clauses/clause_meet.h"
#include "clauses/clause_term.h"

namespace zorv {
namespace {

using namespace clause_fixtures;
using Clause_meet::Outcome;

// Runs pairs of pattern rows through the meet and checks three things: the outcome, the call text
// that shows the common input, and the table of what each side's variables stand for. Tables are
// flattened to "name=pattern" text, so their iteration order is part of what is compared. Fresh
// variables come from a counter shared by the whole process, which a test must reset before it
// relies on their names.
std::string table(const Clause_meet::Table& t) {
  std::string out;
  for (const auto& [name, p] : t) out += (out.empty() ? "" : ", ") + name.str() + "=" + Clause_meet::render(p);
  return out;
}

TEST(ClauseMeet, Rows) {
  struct Case {
    std::vector<CorePattern> left, right;
    Outcome outcome;
    std::string call;  // of the meets, when they meet
    // Left empty, the table is not compared.
    std::string left_table = "";
  };
  // Numerals and successor patterns meet by counting down: S n against 3 leaves n = 2, and 2
  // against S (S _) leaves 0. Constructors with different keys or argument counts are disjoint,
  // whereas rows of different length, or a literal against a constructor, stay undecided.
  const std::vector<Case> cases = {
      {{pzero()}, {pint(0)}, Outcome::Meets, "f 0"},
      {{pzero()}, {pint(3)}, Outcome::Disjoint, ""},
      {{pint(3)}, {pint(3)}, Outcome::Meets, "f 3"},
      {{psucc(pvar("n"))}, {pint(3)}, Outcome::Meets, "f (S 2)", "n=2"},
      {{psucc(pvar("n"))}, {pzero()}, Outcome::Disjoint, ""},
      {{pint(2)}, {psucc(psucc(pwild()))}, Outcome::Meets, "f (S (S 0))"},
      {{pcons(pvar("h"), pvar("t"))}, {pstr("")}, Outcome::Disjoint, ""},
      {{pcons(pvar("h"), pvar("t"))}, {pstr("ab")}, Outcome::Meets, "f (Cons 'a' \"b\")", "t=\"b\", h='a'"},
      // The first character is one UTF-8 sequence, as the interpreter splits strings.
      {{pstr("\xC3\xA9!")}, {pcons(pwild(), pwild())}, Outcome::Meets, "f (Cons 'é' \"!\")"},
      {{pstr("ab")}, {pstr("ab")}, Outcome::Meets, "f \"ab\""},
      {{pint(1)}, {pcon("Maybe,Just", {pwild()})}, Outcome::Undecided, ""},
      {{pcon("Maybe,Just", {pwild()})}, {pstr("a")}, Outcome::Undecided, ""},
      {{pcon("Maybe,Just", {pwild()})}, {pcon("Maybe,Nothing")}, Outcome::Disjoint, ""},
      {{pcon("Maybe,Just", {pwild()})}, {pcon("Maybe,Just", {pwild(), pwild()})}, Outcome::Disjoint, ""},
      {{pwild(), pint(1)}, {pint(2)}, Outcome::Undecided, ""},
      {{pvar("x"), pint(0)}, {pcon("Maybe,Just", {pvar("y")}), pvar("z")}, Outcome::Meets, "f (Just _) 0", "x=Just _"},
      {{pas("all", pcon("Maybe,Just", {pvar("v")}))}, {pcon("Maybe,Just", {pint(1)})}, Outcome::Meets, "f (Just 1)",
       "v=1, all=Just 1"},
  };
  for (const Case& c : cases) {
    Clause_meet::Rows r = Clause_meet::rows(c.left, c.right);
    // An assertion, because the meets and tables read below mean something only for the expected
    // outcome.
    ASSERT_EQ(r.outcome, c.outcome) << c.call;
    if (c.outcome != Outcome::Meets) continue;
    EXPECT_EQ(Clause_meet::call("f", r.meets), c.call);
    if (!c.left_table.empty()) {
      EXPECT_EQ(table(r.left), c.left_table);
    }
  }
}

TEST(ClauseMeet, VariableAgainstConstructor) {
  // Without the reset, the numbers in $m1 and $m2 would depend on the tests that ran earlier.
  Clause_meet::reset_for_tests();
  Clause_meet::Rows r = Clause_meet::rows({pvar("x")}, {pcon("Maybe,Just", {pvar("y")})});
  ASSERT_EQ(r.outcome, Outcome::Meets);
  // x stands for a fresh copy of the right pattern, whose variable R records.
  ASSERT_EQ(r.left.size(), 1u);
  EXPECT_EQ(Clause_term::pp(Clause_meet::pat_term(*r.left.find(Sym("x")))), "Just $m1");
  // Both sides name the same $m1, which ties the y of the right row to the inside of the left
  // row's x.
  EXPECT_EQ(Clause_term::pp(Clause_meet::pat_term(*r.right.find(Sym("y")))), "$m1");
  // The meet used up exactly one fresh name.
  EXPECT_EQ(Clause_meet::fresh_var(), Sym("$m2"));
}

TEST(ClauseMeet, Rendering) {
  EXPECT_EQ(Clause_meet::call("f", {}), "f");
  Clause_meet::Table t;
  // A freshened wildcard still prints as "_", so generated names do not reach the reader.
  EXPECT_EQ(Clause_meet::render(Clause_meet::freshen(t, pwild())), "_");
  // The suffix $u4 is dropped, and a list nested to the right needs no parentheses.
  EXPECT_EQ(Clause_meet::render(pcon("List,::", {pvar("x$u4"), pcon("List,::", {pwild(), pcon("List,Nil")})})),
            "x :: _ :: Nil");
  // A negative number gets parentheses as an argument of its own but not inside a tuple, and an
  // as-pattern prints only its inner pattern.
  EXPECT_EQ(Clause_meet::call("g", {pcon("Pair", {pint(-1), pzero()}), pint(-2), pas("n", psucc(pwild()))}),
            "g (-1, 0) (-2) (S _)");
  EXPECT_TRUE(Clause_meet::closed(pcon("Maybe,Just", {pint(1)})));
  // A wildcard leaves the value open, so the pattern is not closed.
  EXPECT_FALSE(Clause_meet::closed(pcon("Maybe,Just", {pwild()})));
}

}  // namespace
}  // namespace zorv
