// mid-dump on source files: the unit compiled against the shipped Prelude, then the middle
// end's first steps or the audit report; a file that does not compile gives its errors.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "test_support/test_support.h"

namespace zorv {
namespace {

TEST(MidDumpTool, ReadsTypedCoreFromSourceFiles) {
  testing_support::TempDir dir;
  const std::string good = dir.write("good.zorv", "main : IO ()\nmain = print (1 == 2)\n");
  const std::string bad = dir.write("bad.zorv", "main : IO ()\nmain = print (1 + True)\n");
  struct Case {
    std::string args;
    int status;
    std::string starts;  // the output begins with it
    std::string holds;   // and holds it
  };
  const Case cases[] = {
      {"'" + good + "'", 0, "TICKS ", "(Var $dict_Eq_Int"},
      {"--audit '" + good + "'", 0, "AUDITSTAT good.zorv ", "printLine\nreaches_hole false\n"},
      {"'" + bad + "'", 1, "E0200 arg_refutes_constraint 2:18\n", ""},
      {"--audit", 2, "", ""},
  };
  for (const Case& c : cases) {
    auto r = testing_support::run_command("cd '" + dir.path() + "' && " + std::string(ZORV_BINARY_DIR) +
                                          "/tools/mid-dump " + c.args + " 2>/dev/null");
    ASSERT_TRUE(WIFEXITED(r.status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(r.status), c.status) << c.args;
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << c.args << "\n" << r.out.substr(0, 200);
    EXPECT_NE(r.out.find(c.holds), std::string::npos) << c.args;
  }
}

}  // namespace
}  // namespace zorv
