// The metamorphic family end to end: the candidates of small fixtures as meta-dump prints
// them (tests/metamorph/candidates), and the reports of `zorv metamorph` on the seed corpus
// (tests/metamorph/seeds), checked for their shape as well as against their goldens.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "test_support/test_support.h"

namespace zorv {
// Named, not anonymous: the folder's tests are compiled together.
namespace meta_family_test {

namespace fs = std::filesystem;

std::string zorv_in(const std::string& path, const std::string& args) {
  const fs::path p(path);
  return "cd '" + p.parent_path().string() + "' && " + std::string(ZORV_BINARY_DIR) + "/bin/zorv metamorph " + args +
         " '" + p.filename().string() + "'";
}

std::string report(const std::string& path) {
  return testing_support::run_command(zorv_in(path, "") + " 2>&1; echo \"exit $?\"").out;
}

TEST(MetaFamily, CandidatesGolden) {
  testing_support::check_golden("tests/metamorph/candidates", {".zorv"}, [](const std::string& path, const std::string&) {
    const bool make = path.ends_with("_make.zorv");
    const fs::path p(path);
    return testing_support::run_command("cd '" + p.parent_path().string() + "' && " + std::string(ZORV_BINARY_DIR) +
                                        "/tools/meta-dump candidates '" + p.filename().string() + "'" +
                                        (make ? " --make" : "") + " 2>&1")
        .out;
  });
}

// What every report must show, whatever the seed: the seed and candidate lines, the two T6
// lines, a tally adding up to what was generated, exit 1 exactly when a CASSE line printed.
void check_shape(const std::string& name, const std::string& out) {
  SCOPED_TRACE(name);
  std::istringstream lines(out);
  std::string line;
  int64_t t6 = 0, casse = 0, kept = -1, passes = 0;
  bool seed = false, tally_ok = false;
  int status = -1;
  const std::regex candidates_line(R"(candidats   : (\d+) site\(s\), (\d+) retenu\(s\).*)");
  const std::regex tally_line(R"(bilan       : (\d+) tient · (\d+) ordre · (\d+) casse · (\d+) n\.a\. — sur (\d+) .*)");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (line.starts_with("graine      : ")) seed = true;
    if (std::regex_match(line, m, candidates_line)) kept = std::stoll(m[2]);
    if (line.starts_with("  TIENT  T6 ") || line.starts_with("  CASSE  T6 ")) ++t6;
    if (line.starts_with("  TIENT  T5 ") || line.starts_with("  CASSE  T5 ") || line.starts_with("  TIENT  T6 ") ||
        line.starts_with("  CASSE  T6 "))
      ++passes;
    if (line.starts_with("  CASSE  ")) ++casse;
    if (std::regex_match(line, m, tally_line)) {
      const int64_t sum = std::stoll(m[1]) + std::stoll(m[2]) + std::stoll(m[3]) + std::stoll(m[4]);
      tally_ok = sum == std::stoll(m[5]) && sum == kept + passes;
    }
    if (line.starts_with("exit ")) status = std::stoi(line.substr(5));
  }
  EXPECT_TRUE(seed);
  EXPECT_GE(kept, 0);
  EXPECT_EQ(t6, 2);
  EXPECT_TRUE(tally_ok);
  EXPECT_EQ(status, casse > 0 ? 1 : 0);
}

TEST(MetaFamily, SeedReports) {
  int64_t seeds = 0;
  testing_support::check_golden("tests/metamorph/seeds", {".zorv"}, [&](const std::string& path, const std::string&) {
    ++seeds;
    std::string out = report(path);
    check_shape(fs::path(path).filename().string(), out);
    return out;
  });
  EXPECT_GE(seeds, 10);
}

TEST(MetaFamily, SameBytesTwice) {
  const std::string seed = std::string(ZORV_SOURCE_DIR) + "/tests/metamorph/seeds/swap_args.zorv";
  EXPECT_EQ(report(seed), report(seed));
}

}  // namespace meta_family_test
}  // namespace zorv
