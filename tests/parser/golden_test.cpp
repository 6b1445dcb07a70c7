// Golden tests of the parser: every tests/parser/golden/*.zorv (and *.idr) file is run
// through the parse-dump tool and its output compared with the .out file beside it. A
// first line holding "parse-dump: --spans" asks for spans in the tree. ZORV_UPDATE_GOLDEN=1
// rewrites the expected files instead of comparing; review the diff.
#include <gtest/gtest.h>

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

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The standard output of parse-dump on one file.
std::string run_parse_dump(const fs::path& file, bool spans) {
  std::string cmd = std::string("\"") + ZORV_BINARY_DIR + "/tools/parse-dump\" \"" + file.string() + "\"";
  if (spans) cmd += " --spans";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<cannot run parse-dump>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (status != 0) out += "<parse-dump exited with status " + std::to_string(status) + ">\n";
  return out;
}

std::vector<fs::path> golden_inputs(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto ext = e.path().extension();
    if (ext == ".zorv" || ext == ".idr") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ParserGolden, EveryCaseMatchesItsDump) {
  const fs::path dir = fs::path(ZORV_SOURCE_DIR) / "tests/parser/golden";
  const char* update = std::getenv("ZORV_UPDATE_GOLDEN");
  const bool rewrite = update && std::string(update) == "1";
  std::vector<fs::path> inputs = golden_inputs(dir);
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& in : inputs) {
    std::string text = slurp(in);
    std::string first_line = text.substr(0, text.find('\n'));
    bool spans = first_line.find("parse-dump: --spans") != std::string::npos;
    std::string got = run_parse_dump(in, spans);
    fs::path expected_path = in;
    expected_path += ".out";
    if (rewrite) {
      std::ofstream(expected_path, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(fs::exists(expected_path)) << "missing " << expected_path << " (run with ZORV_UPDATE_GOLDEN=1)";
    EXPECT_EQ(got, slurp(expected_path)) << in.filename();
  }
}

}  // namespace
}  // namespace zorv
