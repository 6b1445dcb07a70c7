// Golden tests of the formatter: every tests/formatter/golden/*.zorv file is run through
// the format-file tool and its output compared with the .out file beside it. A first line
// holding "format-file: --trivia" asks for the trivia listing. ZORV_REGEN=1
// rewrites the expected files instead of comparing; review the diff.
#include <gtest/gtest.h>

#include <string>

#include "test_support/test_support.h"

namespace zorv {
namespace {

std::string run_format_file(const std::string& file, bool trivia) {
  std::string cmd = std::string("\"") + ZORV_BINARY_DIR + "/tools/format-file\" \"" + file + "\"";
  if (trivia) cmd += " --trivia";
  const auto r = testing_support::run_command(cmd);
  if (r.status == -1) return "<cannot run format-file>";
  if (r.status != 0) return r.out + "<format-file exited with status " + std::to_string(r.status) + ">\n";
  return r.out;
}

TEST(FormatterGolden, EveryCaseMatchesItsOutput) {
  testing_support::check_golden("tests/formatter/golden", {".zorv"}, [](const std::string& path, const std::string& text) {
    return run_format_file(path, text.substr(0, text.find('\n')).find("format-file: --trivia") != std::string::npos);
  });
}

}  // namespace
}  // namespace zorv
