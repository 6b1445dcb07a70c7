// Golden tests of the formatter: every tests/formatter/golden/*.zorv file is run through
// the format-file tool and its output compared with the .out file beside it. A first line
// holding "format-file: --trivia" asks for the trivia listing. ZORV_UPDATE_GOLDEN=1
// rewrites the expected files instead of comparing; review the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/test_support.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;

std::string run_format_file(const fs::path& file, bool trivia) {
  std::string cmd = std::string("\"") + ZORV_BINARY_DIR + "/tools/format-file\" \"" + file.string() + "\"";
  if (trivia) cmd += " --trivia";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<cannot run format-file>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (status != 0) out += "<format-file exited with status " + std::to_string(status) + ">\n";
  return out;
}

TEST(FormatterGolden, EveryCaseMatchesItsOutput) {
  const fs::path dir = fs::path(ZORV_SOURCE_DIR) / "tests/formatter/golden";
  const char* update = std::getenv("ZORV_UPDATE_GOLDEN");
  const bool rewrite = update && std::string(update) == "1";
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".zorv") inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& in : inputs) {
    const std::string text = testing_support::read_text(in.string());
    const bool trivia = text.substr(0, text.find('\n')).find("format-file: --trivia") != std::string::npos;
    const std::string got = run_format_file(in, trivia);
    fs::path expected = in;
    expected += ".out";
    if (rewrite) {
      std::ofstream(expected, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(fs::exists(expected)) << "missing " << expected << " (run with ZORV_UPDATE_GOLDEN=1)";
    EXPECT_EQ(got, testing_support::read_text(expected.string())) << in.filename();
  }
}

}  // namespace
}  // namespace zorv
