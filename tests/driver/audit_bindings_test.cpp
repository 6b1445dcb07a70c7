// `zorv audit-bindings` as a process: one AUDITSTAT line whose counters agree with each
// other, the verbose lists, and a target that does not compile.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <regex>

#include "test_support/test_support.h"

namespace zorv {
namespace audit_bindings_test {

TEST(AuditBindings, ReportLine) {
  testing_support::TempDir dir;
  dir.write("p.zorv",
            "ones : List Int\nones = 1 :: ones\n\nlimit : Int\nlimit = 3\n\n"
            "main : IO ()\nmain = printLine (show (take limit ones))\n");
  dir.write("bad.zorv", "main : IO ()\nmain = printLine (1 + True)\n");
  const std::string zorv = "cd '" + dir.path() + "' && " + std::string(ZORV_BINARY_DIR) + "/bin/zorv audit-bindings ";
  auto r = testing_support::run_command(zorv + "p.zorv 2>/dev/null");
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
  std::smatch m;
  const std::regex line(
      R"(AUDITSTAT p\.zorv fn=(\d+) v_total=(\d+) v_cheap=(\d+) v_demanded=(\d+) v_terminating=(\d+) )"
      R"(v_eager_safe=(\d+) v_cyclic=(\d+) v_residual=(\d+) top_v=(\d+) top_residual=(\d+) local_v=(\d+) )"
      R"(local_residual=(\d+) hot_local_v=0 hot_local_residual=0 ctfe_eligible=(\d+) ctfe_demanded=(\d+)\n)");
  ASSERT_TRUE(std::regex_match(r.out, m, line)) << r.out;
  auto n = [&](int i) { return std::stoi(m[i].str()); };
  EXPECT_EQ(n(6), n(3) + n(4) + n(5));  // eager-safe: cheap, demanded and terminating
  EXPECT_EQ(n(2), n(9) + n(11));       // every value binding is top-level or local
  EXPECT_GE(n(7), 1);                   // ones reads itself

  auto verbose = testing_support::run_command("export ZORV_AUDIT_VERBOSE=1; " + zorv + "p.zorv 2>/dev/null");
  EXPECT_EQ(verbose.out.rfind(r.out, 0), 0u);
  EXPECT_NE(verbose.out.find("\n  CYCLIC ones"), std::string::npos) << verbose.out;
  for (size_t at = r.out.size(); at < verbose.out.size();) {
    size_t end = verbose.out.find('\n', at);
    const std::string extra = verbose.out.substr(at, end - at);
    EXPECT_TRUE(extra.rfind("  RESIDUAL[", 0) == 0 || extra.rfind("  CYCLIC ", 0) == 0) << extra;
    at = end + 1;
  }

  auto bad = testing_support::run_command(zorv + "bad.zorv 2>&1");
  EXPECT_TRUE(WIFEXITED(bad.status) && WEXITSTATUS(bad.status) == 1) << bad.out;
  EXPECT_EQ(bad.out.find("AUDITSTAT"), std::string::npos);
}

}  // namespace audit_bindings_test
}  // namespace zorv
