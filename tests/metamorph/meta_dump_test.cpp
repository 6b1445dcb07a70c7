// meta-dump goldens: every file of tests/metamorph/dump against its ".out".
#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace zorv {
namespace {

TEST(MetaDump, Golden) {
  testing_support::check_golden("tests/metamorph/dump", {".zorv"}, [](const std::string& path, const std::string&) {
    return testing_support::run_command(std::string(ZORV_BINARY_DIR) + "/tools/meta-dump '" + path + "' 2>&1").out;
  });
}

}  // namespace
}  // namespace zorv
