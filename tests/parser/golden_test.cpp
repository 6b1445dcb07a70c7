// Golden tests of the parser: every tests/parser/golden/*.zorv (and *.idr) file is run
// through the parse-dump tool and its output compared with the .out file beside it. A
// first line holding "parse-dump: --spans" asks for spans in the tree. ZORV_REGEN=1
// rewrites the expected files instead of comparing; review the diff.
#include <gtest/gtest.h>

#include <string>

#include "test_support/test_support.h"

namespace zorv {
namespace {

// The standard output of parse-dump on one file.
std::string run_parse_dump(const std::string& file, bool spans) {
  std::string cmd = std::string("\"") + ZORV_BINARY_DIR + "/tools/parse-dump\" \"" + file + "\"";
  if (spans) cmd += " --spans";
  const auto r = testing_support::run_command(cmd);
  if (r.status == -1) return "<cannot run parse-dump>";
  if (r.status != 0) return r.out + "<parse-dump exited with status " + std::to_string(r.status) + ">\n";
  return r.out;
}

TEST(ParserGolden, EveryCaseMatchesItsDump) {
  testing_support::check_golden("tests/parser/golden", {".zorv", ".idr"}, [](const std::string& path, const std::string& text) {
    return run_parse_dump(path, text.substr(0, text.find('\n')).find("parse-dump: --spans") != std::string::npos);
  });
}

}  // namespace
}  // namespace zorv
