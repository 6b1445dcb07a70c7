// Goldens of spec-run-dump: for every examples/<case>.zorv, the claim code of its examples
// and the verdict of each example with the road it took; the same verdicts without the test
// context.
#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace zorv {
namespace {

std::string dump(const std::string& words, const std::string& env = "") {
  return testing_support::run_command(env + std::string(ZORV_BINARY_DIR) + "/tools/spec-run-dump " + words + " 2>&1")
      .out;
}

TEST(SpecRunGolden, ClaimsAndVerdicts) {
  testing_support::check_golden("tests/spec_tests/examples", {".zorv"}, [](const std::string& path, const std::string&) {
    return "== claims\n" + dump("claims '" + path + "'") + "== examples\n" +
           dump("examples --steps 200000 '" + path + "'");
  });
}

// Without the context every claim is compiled as a whole program; the verdicts stay.
TEST(SpecRunGolden, SameVerdictsWithoutTheContext) {
  for (const char* name : {"verdicts", "relocation", "crashes", "bypassed", "broken_file", "scoped", "unwritten"}) {
    const std::string path = testing_support::source_path(std::string("tests/spec_tests/examples/") + name + ".zorv");
    auto verdicts = [](std::string out) {
      // The road taken is not part of the verdict.
      for (const char* road : {" [batched]", " [single]", " [exact]"})
        for (size_t at; (at = out.find(road)) != std::string::npos;) out.erase(at, std::string(road).size());
      return out;
    };
    EXPECT_EQ(verdicts(dump("examples --steps 200000 '" + path + "'")),
              verdicts(dump("examples --steps 200000 '" + path + "'", "ZORV_SPEC_NO_CTX=1 ")))
        << name;
  }
}

// Properties run with the root seed 5; a second run with one seed repeats every verdict and
// counterexample byte for byte.
TEST(SpecRunGolden, PropertyVerdicts) {
  testing_support::check_golden("tests/spec_tests/properties", {".zorv"}, [](const std::string& path, const std::string&) {
    return dump("properties --steps 200000 --seed 5 '" + path + "'");
  });
  const std::string path = testing_support::source_path("tests/spec_tests/properties/verdicts.zorv");
  EXPECT_EQ(dump("properties --steps 200000 --seed 77 '" + path + "'"),
            dump("properties --steps 200000 --seed 77 '" + path + "'"));
}

// `test` items with 8 trials: label shares, a block without inputs run once, falsified,
// crashed, ill-typed and unknown-name blocks. A harness whose runs finish with two values
// could not be evaluated.
TEST(SpecRunGolden, TestItems) {
  testing_support::check_golden("tests/spec_tests/tests", {".zorv"}, [](const std::string& path, const std::string&) {
    return dump("tests --tests 8 --steps 200000 '" + path + "'");
  });
  const std::string path = testing_support::source_path("tests/spec_tests/tests/protocol/finished.zorv");
  EXPECT_EQ(dump("tests '" + path + "'"), "L2 two values\n    harness CouldNotEvaluate\n");
}

// Each item's test subject and what its verdict says about unwritten or missing code.
TEST(SpecRunGolden, BlockingReadings) {
  testing_support::check_golden("tests/spec_tests/blocking", {".zorv"}, [](const std::string& path, const std::string&) {
    return dump("blocking --steps 200000 '" + path + "'");
  });
}

// The verdict lines on standard output, exactly as printed.
TEST(SpecRunGolden, VerdictLines) {
  testing_support::check_golden("tests/spec_tests/lines", {".zorv"}, [](const std::string& path, const std::string&) {
    return testing_support::run_command(std::string(ZORV_BINARY_DIR) + "/tools/spec-run-dump lines --tests 8 --steps 200000 '" +
                                        path + "' 2>/dev/null")
        .out;
  });
}

}  // namespace
}  // namespace zorv
