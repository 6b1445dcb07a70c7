// mid-dump on source files: the unit compiled against the shipped Prelude, then the middle
// end's first steps or the audit report; a file that does not compile gives its errors.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>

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

// The text with every chain of "$uN" suffixes renumbered by first appearance: the counter
// stands where the Prelude's own sites (general fusion rewrites some) leave it.
std::string renumbered(const std::string& text) {
  std::map<std::string, std::string> number;
  std::string out;
  const std::regex suffix(R"((\$u[0-9]+)+)");
  size_t at = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), suffix); it != std::sregex_iterator(); ++it) {
    out += text.substr(at, size_t(it->position()) - at);
    out += number.try_emplace(it->str(), "$u" + std::to_string(number.size() + 1)).first->second;
    at = size_t(it->position() + it->length());
  }
  return out + text.substr(at);
}

// The typed program after both fusion passes, for short sources under tests/optimiser/fusion:
// each case names its source, the tool's options, an environment prefix and its golden
// (several cases share the unfused golden); compared with fresh names renumbered.
// ZORV_REGEN=1 rewrites the goldens.
TEST(MidDumpTool, FusionGoldens) {
  struct Case {
    std::string source;
    std::string options;
    std::string env;
    std::string golden;
  };
  const Case cases[] = {
      // nested generators with guards and local definitions, both lowerings
      {"comp_nested", "", "", "comp_nested.reversed"},
      {"comp_nested", "--in-order", "", "comp_nested.in_order"},
      {"comp_nested", "", "ZORV_NO_COMP_FUSE=1", "comp_nested.unfused"},
      {"comp_nested", "", "ZORV_NO_COMP_FUSE=yes", "comp_nested.reversed"},
      // a map/map/filter pipeline: one loop for a generator target only
      {"pipeline", "--target 2", "", "pipeline.fused"},
      {"pipeline", "--target 1", "ZORV_NO_FUSE_GENERAL=0", "pipeline.fused"},
      {"pipeline", "--target 0", "", "pipeline.unfused"},
      {"pipeline", "--target 3", "", "pipeline.unfused"},
      {"pipeline", "--target 2", "ZORV_NO_FUSE_GENERAL=1", "pipeline.unfused"},
      // a lone map and impure stages stay, a lone concatMap and List.concat of a map fuse
      {"stages", "--target 2", "", "stages"},
      // both passes in one compilation: two reverse-append functions
      {"two_passes", "--target 2", "", "two_passes"},
      // a program declaring its own List is never fused
      {"own_list", "--target 2", "", "own_list"},
  };
  const bool update = testing_support::regen_goldens();
  const std::string dir = testing_support::source_path("tests/optimiser/fusion");
  std::set<std::string> written;
  for (const Case& c : cases) {
    auto r = testing_support::run_command("cd '" + dir + "' && env -u ZORV_NO_COMP_FUSE -u ZORV_NO_FUSE_GENERAL " +
                                          c.env + " " + std::string(ZORV_BINARY_DIR) + "/tools/mid-dump --fuse " +
                                          c.source + ".zorv " + c.options + " 2>&1");
    ASSERT_TRUE(WIFEXITED(r.status)) << c.golden;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << c.golden << "\n" << r.out;
    const std::string golden = dir + "/" + c.golden + ".core";
    if (update && written.insert(c.golden).second) {  // the first case of a golden writes it
      std::ofstream(golden, std::ios::binary) << r.out;
      continue;
    }
    EXPECT_EQ(renumbered(r.out), renumbered(testing_support::read_text(golden)))
        << c.source << " " << c.options << " " << c.env;
  }
}

// The program after a chain for short sources under tests/optimiser/spec: two sites of map
// over one known function share one copy of map, in the pipeline's chain and in the back
// ends' (whose simplifier wraps the program in a letrec of dictionary selectors); with the
// pass off, none. Cases of one golden must agree. ZORV_REGEN=1 rewrites the goldens.
TEST(MidDumpTool, ChainGoldens) {
  struct Case {
    std::string source;
    std::string chain;
    std::string env;
    std::string golden;
  };
  const Case cases[] = {
      {"map_inc", "pipeline", "", "map_inc.pipeline"},
      {"map_inc", "pipeline", "ZORV_NO_SPEC_RECURSIVE=1", "map_inc.unspecialised"},
      {"map_inc", "c", "", "map_inc.backend"},
      {"map_inc", "js", "", "map_inc.backend"},
      {"map_inc", "audit", "", "map_inc.backend"},
  };
  const bool update = testing_support::regen_goldens();
  const std::string dir = testing_support::source_path("tests/optimiser/spec");
  std::set<std::string> written;
  for (const Case& c : cases) {
    auto r = testing_support::run_command("cd '" + dir + "' && env -u ZORV_NO_SPEC_RECURSIVE " + c.env + " " +
                                          std::string(ZORV_BINARY_DIR) + "/tools/mid-dump --chain " + c.chain + " " +
                                          c.source + ".zorv 2>&1");
    ASSERT_TRUE(WIFEXITED(r.status)) << c.golden;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << c.golden << "\n" << r.out;
    const std::string golden = dir + "/" + c.golden + ".core";
    if (update && written.insert(c.golden).second) {  // the first case of a golden writes it
      std::ofstream(golden, std::ios::binary) << r.out;
      continue;
    }
    EXPECT_EQ(renumbered(r.out), renumbered(testing_support::read_text(golden))) << c.source << " " << c.chain << " " << c.env;
  }
}

}  // namespace
}  // namespace zorv
