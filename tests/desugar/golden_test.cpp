// Golden tests of the desugaring passes: every tests/desugar/golden/*.zorv file is run
// through desugar-dump with the test Prelude, and its output (with the exit status when it is
// not 0) compared with the .out file beside it. A first line "-- desugar-dump: ARGS" adds
// arguments (--spans, --through PASS). ZORV_REGEN=1 rewrites the expected files
// instead of comparing; review the diff.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "test_support/test_support.h"

namespace zorv {
namespace {

std::string run_desugar_dump(const std::string& file, const std::string& extra) {
  const std::string prelude = testing_support::source_path("tests/desugar/prelude.zorv");
  const auto r = testing_support::run_command(std::string("\"") + ZORV_BINARY_DIR + "/tools/desugar-dump\" --prelude \"" +
                                              prelude + "\" " + extra + " \"" + file + "\"");
  if (r.status == -1) return "<cannot run desugar-dump>";
  const int code = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
  return code == 0 ? r.out : r.out + "<exit " + std::to_string(code) + ">\n";
}

TEST(DesugarGolden, EveryCaseMatchesItsDump) {
  testing_support::check_golden("tests/desugar/golden", {".zorv"}, [](const std::string& path, const std::string& text) {
    const std::string first = text.substr(0, text.find('\n'));
    const std::string marker = "-- desugar-dump:";
    return run_desugar_dump(path, first.rfind(marker, 0) == 0 ? first.substr(marker.size()) : "");
  });
}

}  // namespace
}  // namespace zorv
