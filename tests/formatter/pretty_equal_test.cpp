// Structural equality of surface trees, as the formatter uses it.
#include "surface/pretty_equal.h"

#include <gtest/gtest.h>

#include "format_fixture.h"

namespace zorv {
namespace {

using format_test::read;

bool same_program(std::string_view a, std::string_view b) {
  return Pretty::programs_equal(read(a).parsed.program, read(b).parsed.program);
}

TEST(PrettyEqual, ProgramsComparedWithoutPositions) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"f x = x + 1\ng = f 2\n", "f   x =  x +   1\n\n\ng =   f 2\n", true},
      {"f : (Int) -> (Maybe (a))\n", "f : Int -> Maybe a\n", true},
      {"f ((Just x)) = x\n", "f (Just x) = x\n", true},
      {"f : Eq a =>\n  a -> a\n", "f : Eq a => a -> a\n", true},
      {"f = g x\n", "f = g (x)\n", false},  // expression parentheses count
      {"f = x + 1\n", "f = x - 1\n", false},
      {"f = 1\n", "f = 1\ng = 2\n", false},
      {"f : _\n", "f : _\n", false},             // a wildcard type equals nothing
      {"f 0.5 = 1\n", "f 0.5 = 1\n", false},     // nor does a floating pattern
      {"f = 1\nf 2\n", "f = 1\nf 3\n", false},    // the main expressions differ
      {"w p = a\n  where\n    (a, b) = p\n", "w p = a where\n  (a, b) = p\n", true},  // pattern binders
  };
  for (const Case& c : cases) EXPECT_EQ(same_program(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(PrettyEqual, LoopsAndVariantsNeverEqual) {
  for (const char* src : {"f x = x\nvariant\nf y = y\n", "m = do\n  while c\n    x\n"}) {
    Format_source::Read r = Format_source::read(format_test::syntax(), "t.zorv", src);
    EXPECT_FALSE(Pretty::programs_equal(r.parsed.program, r.parsed.program)) << src;
  }
}

}  // namespace
}  // namespace zorv
