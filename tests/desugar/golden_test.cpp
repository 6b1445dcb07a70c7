// Golden tests of the desugaring passes: every tests/desugar/golden/*.zorv file is run
// through desugar-dump with the test Prelude, and its output (with the exit status when it is
// not 0) compared with the .out file beside it. A first line "-- desugar-dump: ARGS" adds
// arguments (--spans, --through PASS). ZORV_UPDATE_GOLDEN=1 rewrites the expected files
// instead of comparing; review the diff.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/test_support.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;

std::string run_desugar_dump(const fs::path& file, const std::string& extra) {
  const std::string prelude = testing_support::source_path("tests/desugar/prelude.zorv");
  std::string cmd = std::string("\"") + ZORV_BINARY_DIR + "/tools/desugar-dump\" --prelude \"" + prelude + "\" " +
                    extra + " \"" + file.string() + "\"";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<cannot run desugar-dump>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code != 0) out += "<exit " + std::to_string(code) + ">\n";
  return out;
}

TEST(DesugarGolden, EveryCaseMatchesItsDump) {
  const fs::path dir = fs::path(ZORV_SOURCE_DIR) / "tests/desugar/golden";
  const char* update = std::getenv("ZORV_UPDATE_GOLDEN");
  const bool rewrite = update && std::string(update) == "1";
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".zorv") inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& in : inputs) {
    const std::string text = testing_support::read_text(in.string());
    const std::string first = text.substr(0, text.find('\n'));
    const std::string marker = "-- desugar-dump:";
    const std::string extra = first.rfind(marker, 0) == 0 ? first.substr(marker.size()) : "";
    const std::string got = run_desugar_dump(in, extra);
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
