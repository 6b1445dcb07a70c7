// Redundant parentheses in expressions, patterns and types, in English and French.
#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/analysis.h"
#include "analysis_fixture.h"
#include "desugar/fixity.h"
#include "errors/catalog.h"

namespace zorv {
namespace {

using testing_analysis::parsed;

// The tests pass an empty fixity environment, so these declarations have to be part of the parsed
// text. They give `+` and `-` precedence 6, `*` 7 and `++` 5.
const std::string fixities = "infixl 6 +\ninfixl 6 -\ninfixl 7 *\ninfixr 5 ++\n";

// "text of the group|atomic flag|explanation", the last found first.
std::vector<std::string> marks(const std::string& body, errors::Locale lang = errors::Locale::En) {
  // Offsets in the marks count from the start of the joined text, so the groups must be cut out of
  // `text` and not out of `body`.
  const std::string text = fixities + body;
  std::vector<std::string> out;
  // `open` and `close` are the positions of the two parentheses themselves, hence the `+ 1` in the
  // length below: a pair at 10 and 12 is three characters long.
  for (const auto& m : Analysis::redundant_parens(lang, Fixity::empty_env(), parsed(text)))
    out.push_back(text.substr(static_cast<size_t>(m.open), static_cast<size_t>(m.close - m.open + 1)) + "|" +
                  (m.atomic ? "atomic" : "-") + "|" + m.explanation);
  return out;
}

using Marks = std::vector<std::string>;

// Whole explanations are compared, so a change of wording in the English messages has to be made
// here as well.
TEST(AnalysisParens, Expressions) {
  struct Case {
    std::string body;
    Marks expected;
  };
  // A group is redundant when the text would parse the same way without it. `a + (b * c)` is
  // marked because 7 binds tighter than 6, `(a + b) * c` is not. At equal precedence the
  // associativity decides: `(a - b) - c` is marked, `a - (b - c)` is not. The flag is "atomic"
  // when the group holds a single name or literal, even through doubled parentheses, and "-" when
  // it holds something larger such as `g x`.
  const Case cases[] = {
      {"f x = (x)\n", {"(x)|atomic|At this level, the parentheses don't enclose anything that needs them."}},
      {"f g x = g (g x)\n", {}},
      {"f g x = g (x)\n", {"(x)|atomic|The argument is already atomic: the parentheses are redundant."}},
      {"f g x y = (g x) y\n", {"(g x)|-|These parentheses aren't needed here."}},
      {"f a b c = a + (b * c)\n",
       {"(b * c)|-|'*' (precedence 7) binds tighter than '+' (precedence 6): it is evaluated first, so the parentheses "
        "are redundant."}},
      {"f a b c = (a * b) + c\n",
       {"(a * b)|-|'*' (precedence 7) binds tighter than '+' (precedence 6): it is evaluated first, so the parentheses "
        "are redundant."}},
      {"f a b c = (a + b) * c\n", {}},
      {"f a b c = (a - b) - c\n",
       {"(a - b)|-|'-' is left-associative: 'a - b - c' already groups this way, without parentheses."}},
      {"f a b c = a - (b - c)\n", {}},
      {"f a b c = a ++ (b ++ c)\n",
       {"(b ++ c)|-|'++' is right-associative: 'a ++ b ++ c' already groups this way, without parentheses."}},
      // No declared fixity: precedence 9, left-associative.
      {"f a b c = (a <> b) <> c\n",
       {"(a <> b)|-|'<>' is left-associative: 'a <> b <> c' already groups this way, without parentheses."}},
      {"f g a b = (g a) + b\n", {"(g a)|-|Application binds tighter than '+': the parentheses are redundant."}},
      {"f a b = (a) + b\n", {"(a)|atomic|A simple value: the parentheses around it change nothing."}},
      // Doubled parentheses: one mark per pair, the inner found last.
      {"f g x = g ((x))\n",
       {"(x)|atomic|The argument is already atomic: the parentheses are redundant.",
        "((x))|atomic|The argument is already atomic: the parentheses are redundant."}},
      // A negation's operand is read at application level: these are needed.
      {"f a b = -(a + b)\n", {}},
      {"f a = -(a)\n", {"(a)|atomic|These parentheses aren't needed here."}},
      // Sections keep their parentheses.
      {"f x = (x +)\ng = (+ 1)\n", {}},
  };
  // The complete list is compared, so an empty expectation asserts that the group is left alone,
  // and one mark too many fails as well.
  for (const Case& c : cases) EXPECT_EQ(marks(c.body), c.expected) << c.body;
}

TEST(AnalysisParens, PatternsAndTypes) {
  struct Case {
    std::string body;
    Marks expected;
  };
  // The place decides, not just the content: `(Just x)` is needed as a parameter, where it would
  // otherwise read as two, but not as the whole pattern of a case branch. Likewise `(a -> b)` is
  // needed left of an arrow and `(b -> c)` is not needed right of one. Doubled parentheses around
  // a pattern or a type give one mark for the outer pair, unlike in expressions, where each pair
  // gets its own.
  const Case cases[] = {
      {"f (x, y) = x\n", {}},
      {"f (-1) = 0\n", {}},
      {"f (Just (x)) = x\n", {"(x)|atomic|This pattern is already atomic: the parentheses are redundant."}},
      {"f (Just x) = x\n", {}},
      {"f ((x)) = x\n", {"((x))|atomic|This pattern is already atomic: the parentheses are redundant."}},
      {"f m = case m of\n  (Just x) -> x\n", {"(Just x)|-|The pattern doesn't need parentheses here."}},
      {"f : (Maybe a) -> b\n",
       {"(Maybe a)|-|Type application binds tighter than the arrow ->: the parentheses are redundant."}},
      {"f : a -> (b -> c)\n", {"(b -> c)|-|The arrow -> already groups to the right: these parentheses are redundant."}},
      {"f : (a -> b) -> c\n", {}},
      {"f : ((Int)) -> (Int, Int)\n", {"((Int))|atomic|This type is already atomic: the parentheses are redundant."}},
      {"data T = C (Int) (Maybe Int)\n", {"(Int)|atomic|This type is already atomic: the parentheses are redundant."}},
  };
  for (const Case& c : cases) EXPECT_EQ(marks(c.body), c.expected) << c.body;
}

// The locale changes the explanation alone: the group's text and the flag match those of the
// English cases for the same bodies.
TEST(AnalysisParens, French) {
  EXPECT_EQ(marks("f a b c = a + (b * c)\n", errors::Locale::Fr),
            Marks{"(b * c)|-|« * » (priorité 7) est plus prioritaire que « + » (priorité 6) : il est évalué d'abord, "
                  "donc les parenthèses sont superflues."});
  EXPECT_EQ(marks("f a b c = (a - b) - c\n", errors::Locale::Fr),
            Marks{"(a - b)|-|« - » est associatif à gauche : « a - b - c » se groupe déjà ainsi, sans parenthèses."});
  EXPECT_EQ(marks("f a b c = a ++ (b ++ c)\n", errors::Locale::Fr),
            Marks{"(b ++ c)|-|« ++ » est associatif à droite : « a ++ b ++ c » se groupe déjà ainsi, sans parenthèses."});
  EXPECT_EQ(marks("f g a b = (g a) + b\n", errors::Locale::Fr),
            Marks{"(g a)|-|L'application est plus prioritaire que « + » : les parenthèses sont superflues."});
}

// Without a resolved tree there is no telling what a group encloses, so the whole expression is
// passed over: even `(a)`, which is marked in `(a) + b`, gives nothing here.
TEST(AnalysisParens, UnresolvedOperatorsGiveNothingAndSevereKeepsAtoms) {
  // Two non-associative operators of one precedence side by side do not resolve.
  EXPECT_EQ(marks("infix 4 ==\nf a b c = (a) + (a == b == c)\n"), Marks{});
  // Both groups are redundant, but `(g x)` isn't atomic, so the severe list keeps `(x)` alone. No
  // fixity is declared for `+` in this text, and it still resolves.
  const std::string text = "f g x y = g (x) + (g x) y\n";
  auto severe = Analysis::severe_parens(Fixity::empty_env(), parsed(text));
  // Fatal, because `severe[0]` is read next.
  ASSERT_EQ(severe.size(), 1u);
  // The span's stop lies just past the closing parenthesis, so the length needs no `+ 1` here,
  // unlike with `open` and `close`.
  EXPECT_EQ(text.substr(static_cast<size_t>(severe[0].start.offset),
                        static_cast<size_t>(severe[0].stop.offset - severe[0].start.offset)),
            "(x)");
}

// The lint's list is the atomic marks of the full judgement, in reading order, wherever the
// group stands: the lint skips operator resolution on programs it finds no such group in.
TEST(AnalysisParens, SevereIsTheAtomicMarksWhereverTheyStand) {
  // `atoms` is counted by hand. Without it, two lists that both missed a group would still agree
  // and the case would pass.
  struct Case {
    std::string body;
    size_t atoms;
  };
  // The cases with 0 hold parentheses that are needed or not judged, such as tuples, sections, a
  // negative literal or a local equation's parameter. The others put an atomic group at one place
  // of the tree each or nest it deeper, so a place the search forgets shows up as a missing
  // offset. `((x))` counts 2, one for each pair.
  const Case cases[] = {
      {"f g x = g (g x)\nh a b c = (a + b) * c\n", 0},
      {"f (x, y) = (x, y)\ng : (a -> b) -> (Int, Int)\n", 0},
      {"f (-1) = [1]\ng x = (x +)\nh = (+ 1)\n", 0},
      {"f a b = a + (b)\n", 1},
      {"f x = (+ (x))\n", 1},
      {"f x = y\n  where\n    y = let z = (x) in z\n", 1},
      {"f x = case x of\n  Just (y) -> [(y)]\n  Nothing -> 0\n", 2},
      // The judgement reads a local equation's body, not its parameters.
      {"f x = go x\n  where\n    go (n) = n\n", 0},
      {"data T = C (Int)\ng : (T) -> Int\n", 2},
      {"f xs = do\n  x <- (xs)\n  pure x\n", 1},
      {"f = \\x -> ((x))\n", 2},
      // One group at each place of the common cases: a function, a scrutinee, a branch's
      // body, a let's body, a tuple's element, a type's head, result and element.
      {"f x = (x) 1\n", 1},
      {"f x = case (x) of\n  _ -> 0\n", 1},
      {"f x = case x of\n  _ -> (x)\n", 1},
      {"f x = let y = x in (y)\n", 1},
      {"f ((x), y) = x\n", 1},
      {"g : (Maybe) Int -> Int\n", 1},
      {"g : Int -> (Int)\n", 1},
      {"g : ((Int), Int) -> Int\n", 1},
  };
  for (const Case& c : cases) {
    const std::string text = fixities + c.body;
    const SurfaceProgram p = parsed(text);
    // Groups are matched by the offset of their opening parenthesis, which is enough to tell them
    // apart, nested ones included.
    std::vector<int64_t> want, got;
    for (const auto& m : Analysis::redundant_parens(errors::Locale::En, Fixity::empty_env(), p))
      if (m.atomic) want.push_back(m.span.start.offset);
    // The full judgement lists the last found first, so its offsets are sorted. `got` is
    // deliberately left as it comes: the comparison thereby also checks that the severe list is in
    // reading order.
    std::sort(want.begin(), want.end());
    for (const Span& s : Analysis::severe_parens(Fixity::empty_env(), p)) got.push_back(s.start.offset);
    EXPECT_EQ(got, want) << c.body;
    EXPECT_EQ(got.size(), c.atoms) << c.body;
  }
}

}  // namespace
}  // namespace zorv
