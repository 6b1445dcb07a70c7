// Golden tests of unification: every tests/typechecker/golden/*.unify file is run through
// unify-dump and its output compared with the .out file beside it.
// ZORV_REGEN=1 rewrites the expected files instead of comparing; review the diff.
#include <gtest/gtest.h>

#include <string>

#include "test_support/test_support.h"

namespace zorv {
namespace {

TEST(UnifyGolden, EveryCaseMatchesItsDump) {
  testing_support::check_golden("tests/typechecker/golden", {".unify"}, [](const std::string& path, const std::string&) {
    const auto r = testing_support::run_command(std::string("\"") + ZORV_BINARY_DIR + "/tools/unify-dump\" \"" + path + "\"");
    if (r.status == -1) return std::string("<cannot run unify-dump>");
    if (r.status != 0) return r.out + "<unify-dump exited with status " + std::to_string(r.status) + ">\n";
    return r.out;
  });
}

}  // namespace
}  // namespace zorv
