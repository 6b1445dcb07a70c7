// Golden files of pipeline-facts: every file of tests/pipeline/golden against its ".out".
#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace zorv {
namespace {

TEST(PipelineFacts, Golden) {
  testing_support::check_golden("tests/pipeline/golden", {".zorv", ".idr"}, [](const std::string& path, const std::string& text) {
    std::string cmd = std::string(ZORV_BINARY_DIR) + "/tools/pipeline-facts";
    // A first line "-- profile: P" picks the language profile.
    const std::string marker = "-- profile: ";
    if (text.rfind(marker, 0) == 0) cmd += " --profile " + text.substr(marker.size(), text.find('\n') - marker.size());
    return testing_support::run_command(cmd + " '" + path + "' 2>&1").out;
  });
}

// compile-dump on the files of tests/pipeline/compile; their modules live in subfolders.
TEST(CompileDump, Golden) {
  testing_support::check_golden("tests/pipeline/compile", {".zorv"}, [](const std::string& path, const std::string&) {
    return testing_support::run_command(std::string(ZORV_BINARY_DIR) + "/tools/compile-dump '" + path + "' 2>&1").out;
  });
}

}  // namespace
}  // namespace zorv
