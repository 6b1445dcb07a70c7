// Golden tests of expression, pattern and definition elaboration: every
// tests/elaborator/golden/*.zorv file is elaborated definition by definition and the Core
// dumps (or diagnostics) compared with the .out file beside it. ZORV_REGEN=1
// rewrites the expected files instead of comparing; review the diff.
#include <gtest/gtest.h>

#include "def_fixture.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

TEST(ElaboratorGolden, EveryCaseMatchesItsDump) {
  testing_support::check_golden("tests/elaborator/golden", {".zorv"}, [](const std::string&, const std::string& text) {
    return elab_test::elaborate_text(text);
  });
}

}  // namespace
}  // namespace zorv
