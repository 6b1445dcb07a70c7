// The pieces of the test command's reports that hold no run: hiding an example's expected
// side at the counterexample level, and the JSON writer's handling of byte strings.
#include <gtest/gtest.h>

#include "cli/test_road.h"

namespace zorv {
namespace {

TEST(TestRoad, MaskedNameHidesTheExpectedSide) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"double 3 ≡ 7", "double 3 ≡ …"},
      {"  f x   ≡ 1", "f x ≡ …"},
      {"f ≡ g ≡ h", "f ≡ …"},              // the first glyph that splits decides
      {"≡ x ≡ y", "≡ x ≡ …"},              // a glyph at the start does not split
      {"x ≡", "x ≡"},                      // nor one at the end
      {"walk 2 ↝ [1, 2]", "walk 2 ↝ …"},
      {"run 1 ↠ 3", "run 1 ↠ …"},
      {"∀ (n : Int). f n", "∀ (n : Int). f n"},  // no glyph: shown whole
  };
  for (const Case& c : cases) EXPECT_EQ(Cli::masked_name(c.name), c.shown) << c.name;
}

TEST(TestRoad, JsonOutcomeKeepsKeyOrderAndSurvivesInvalidBytes) {
  Spec_runner::TestOutcome o;
  o.name = "f \"a\xff\" ≡ 1";
  o.fn = "f";
  o.status = Spec_runner::TestStatus::fail;
  o.inputs = {{std::nullopt, "\xfe"}, {std::string("n"), "3"}};
  o.left = "2";
  o.line = 7;
  const std::string line = Cli::json_of_outcome("a.zorv", 7, Spec_runner::SectionKind::Properties, o);
  EXPECT_EQ(line,
            "{\"file\":\"a.zorv\",\"name\":\"f \\\"a\xEF\xBF\xBD\\\" ≡ 1\",\"fn\":\"f\",\"kind\":\"property\","
            "\"status\":\"fail\",\"line\":7,\"message\":null,\"scope\":\"item\",\"counterexample\":{\"inputs\":[[null,"
            "\"\xEF\xBF\xBD\"],[\"n\",\"3\"]],\"left\":\"2\",\"right\":null}}");
}

}  // namespace
}  // namespace zorv
