// Golden tests of spec-block extraction: every tests/spec_block/golden/*.zorv file is run
// through spec-dump and its output compared with the .out file beside it.
// ZORV_UPDATE_GOLDEN=1 rewrites the expected files instead of comparing; review the diff.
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

std::string run_spec_dump(const fs::path& file) {
  std::string cmd = std::string("\"") + ZORV_BINARY_DIR + "/tools/spec-dump\" \"" + file.string() + "\"";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<cannot run spec-dump>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (status != 0) out += "<spec-dump exited with status " + std::to_string(status) + ">\n";
  return out;
}

TEST(SpecBlockGolden, EveryCaseMatchesItsDump) {
  const fs::path dir = fs::path(ZORV_SOURCE_DIR) / "tests/spec_block/golden";
  const char* update = std::getenv("ZORV_UPDATE_GOLDEN");
  const bool rewrite = update && std::string(update) == "1";
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".zorv") inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& in : inputs) {
    std::string got = run_spec_dump(in);
    fs::path expected_path = in;
    expected_path += ".out";
    if (rewrite) {
      std::ofstream(expected_path, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(fs::exists(expected_path)) << "missing " << expected_path << " (run with ZORV_UPDATE_GOLDEN=1)";
    EXPECT_EQ(got, testing_support::read_text(expected_path.string())) << in.filename();
  }
}

}  // namespace
}  // namespace zorv
