// Golden tests of expression, pattern and definition elaboration: every
// tests/elaborator/golden/*.zorv file is elaborated definition by definition and the Core
// dumps (or diagnostics) compared with the .out file beside it. ZORV_UPDATE_GOLDEN=1
// rewrites the expected files instead of comparing; review the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "def_fixture.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;

TEST(ElaboratorGolden, EveryCaseMatchesItsDump) {
  const fs::path dir = fs::path(ZORV_SOURCE_DIR) / "tests/elaborator/golden";
  const char* update = std::getenv("ZORV_UPDATE_GOLDEN");
  const bool rewrite = update && std::string(update) == "1";
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".zorv") inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& in : inputs) {
    std::string got = elab_test::elaborate_text(testing_support::read_text(in.string()));
    fs::path expected = in;
    expected += ".out";
    if (rewrite) {
      std::ofstream(expected, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(fs::exists(expected)) << "missing " << expected << " (run with ZORV_UPDATE_GOLDEN=1)";
    EXPECT_EQ(got, testing_support::read_text(expected.string())) << in.filename();
  }
}

}  // namespace
}  // namespace zorv
