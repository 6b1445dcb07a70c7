// Golden files of pipeline-facts: every file of tests/pipeline/golden against its ".out".
#include <gtest/gtest.h>

#include <algorithm>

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

// lower-dump on the files of tests/pipeline/lower; a first line "-- after: P" names the pass.
TEST(LowerDump, Golden) {
  testing_support::check_golden("tests/pipeline/lower", {".zorv"}, [](const std::string& path, const std::string& text) {
    std::string cmd = std::string(ZORV_BINARY_DIR) + "/tools/lower-dump";
    const std::string marker = "-- after: ";
    if (text.rfind(marker, 0) == 0) cmd += " --after " + text.substr(marker.size(), text.find('\n') - marker.size());
    return testing_support::run_command(cmd + " '" + path + "' 2>&1").out;
  });
}

// context-dump chain: each ".chain" file of tests/pipeline/chain lists units (relative to
// that folder), compiled in one process in that order.
TEST(ContextDumpChain, Golden) {
  testing_support::check_golden("tests/pipeline/chain", {".chain"}, [](const std::string& path, const std::string& text) {
    const std::string dir = path.substr(0, path.find_last_of('/'));
    std::string cmd = "cd '" + dir + "' && " + std::string(ZORV_BINARY_DIR) + "/tools/context-dump chain";
    for (size_t from = 0; from < text.size();) {
      const size_t nl = std::min(text.find('\n', from), text.size());
      if (nl > from) cmd += " '" + text.substr(from, nl - from) + "'";
      from = nl + 1;
    }
    return testing_support::run_command(cmd + " 2>&1").out;
  });
}

}  // namespace
}  // namespace zorv
