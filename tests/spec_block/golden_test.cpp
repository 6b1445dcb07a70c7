// Golden tests of spec-block extraction: every tests/spec_block/golden/*.zorv file is run
// through spec-dump and its output compared with the .out file beside it.
// ZORV_REGEN=1 rewrites the expected files instead of comparing; review the diff.
#include <gtest/gtest.h>

#include <string>

#include "test_support/test_support.h"

namespace zorv {
namespace {

TEST(SpecBlockGolden, EveryCaseMatchesItsDump) {
  testing_support::check_golden("tests/spec_block/golden", {".zorv"}, [](const std::string& path, const std::string&) {
    const auto r = testing_support::run_command(std::string("\"") + ZORV_BINARY_DIR + "/tools/spec-dump\" \"" + path + "\"");
    if (r.status == -1) return std::string("<cannot run spec-dump>");
    if (r.status != 0) return r.out + "<spec-dump exited with status " + std::to_string(r.status) + ">\n";
    return r.out;
  });
}

}  // namespace
}  // namespace zorv
