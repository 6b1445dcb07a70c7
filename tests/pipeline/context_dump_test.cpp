// Golden files of context-dump: degraded compilation and collection round by round, and the
// declaration-reuse trace of a unit compiled before and after an edit.
#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace zorv {
namespace {

std::string context_dump(const std::string& words) {
  return testing_support::run_command(std::string(ZORV_BINARY_DIR) + "/tools/context-dump " + words + " 2>&1").out;
}

TEST(ContextDump, DegradedGolden) {
  testing_support::check_golden("tests/pipeline/context/degraded", {".zorv"}, [](const std::string& path, const std::string&) {
    return context_dump("degraded '" + path + "'");
  });
}

TEST(ContextDump, CollectGolden) {
  testing_support::check_golden("tests/pipeline/context/collect", {".zorv"}, [](const std::string& path, const std::string&) {
    return context_dump("collect '" + path + "'");
  });
}

// NAME.zorv is compiled, then NAME.edited under the same file name and unit key.
TEST(ContextDump, ReuseGolden) {
  testing_support::check_golden("tests/pipeline/context/reuse", {".zorv"}, [](const std::string& path, const std::string&) {
    const std::string edited = path.substr(0, path.size() - 5) + ".edited";
    return context_dump("reuse '" + path + "' '" + edited + "'");
  });
}

}  // namespace
}  // namespace zorv
