// Redundant parentheses in expressions, patterns and types, in English and French.
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis_fixture.h"
#include "desugar/fixity.h"
#include "errors/catalog.h"

namespace zorv {
namespace {

using testing_analysis::parsed;

const std::string fixities = "infixl 6 +\ninfixl 6 -\ninfixl 7 *\ninfixr 5 ++\n";

// "text of the group|atomic flag|explanation", the last found first.
std::vector<std::string> marks(const std::string& body, errors::Locale lang = errors::Locale::En) {
  const std::string text = fixities + body;
  std::vector<std::string> out;
  for (const auto& m : Analysis::redundant_parens(lang, Fixity::empty_env(), parsed(text)))
    out.push_back(text.substr(static_cast<size_t>(m.open), static_cast<size_t>(m.close - m.open + 1)) + "|" +
                  (m.atomic ? "atomic" : "-") + "|" + m.explanation);
  return out;
}

using Marks = std::vector<std::string>;

TEST(AnalysisParens, Expressions) {
  struct Case {
    std::string body;
    Marks expected;
  };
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
  for (const Case& c : cases) EXPECT_EQ(marks(c.body), c.expected) << c.body;
}

TEST(AnalysisParens, PatternsAndTypes) {
  struct Case {
    std::string body;
    Marks expected;
  };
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

TEST(AnalysisParens, UnresolvedOperatorsGiveNothingAndSevereKeepsAtoms) {
  // Two non-associative operators of one precedence side by side do not resolve.
  EXPECT_EQ(marks("infix 4 ==\nf a b c = (a) + (a == b == c)\n"), Marks{});
  const std::string text = "f g x y = g (x) + (g x) y\n";
  auto severe = Analysis::severe_parens(Fixity::empty_env(), parsed(text));
  ASSERT_EQ(severe.size(), 1u);
  EXPECT_EQ(text.substr(static_cast<size_t>(severe[0].start.offset),
                        static_cast<size_t>(severe[0].stop.offset - severe[0].start.offset)),
            "(x)");
}

}  // namespace
}  // namespace zorv
