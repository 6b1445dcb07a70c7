// `zorv show-core` as a process: a list loop's final Core calls the list primitive, Int32
// addition is the fixed-width primitive, and the node types appear exactly when
// ZORV_SHOW_CORE_TYPES is "1".
#include <gtest/gtest.h>

#include <fstream>

#include "test_support/test_support.h"

namespace zorv {
namespace {

// The line of the top-level binding `name`.
std::string binding_line(const std::string& out, const std::string& name = "main") {
  size_t at = out.find("\n    " + name + "$");
  if (at == std::string::npos) return "";
  return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

TEST(ShowCoreCommand, ListLoopAndNodeTypes) {
  testing_support::TempDir tmp;
  const std::string file = tmp.path() + "/loop.zorv";
  std::ofstream(file) << "main : Unit with Stdout\nmain = forEach [1, 2, 3] (\\x -> printLine (show x))\n";
  const std::string zorv = std::string(ZORV_BINARY_DIR) + "/bin/zorv";
  auto plain = testing_support::run_command("env -u ZORV_SHOW_CORE_TYPES " + zorv + " show-core " + file + " 2>&1");
  EXPECT_EQ(WEXITSTATUS(plain.status), 0) << plain.out;
  EXPECT_NE(binding_line(plain.out).find("= prim.forList("), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.substr(0, 7), "lettop\n");
  auto other = testing_support::run_command("ZORV_SHOW_CORE_TYPES=yes " + zorv + " show-core " + file + " 2>&1");
  EXPECT_EQ(other.out, plain.out);
  auto typed = testing_support::run_command("ZORV_SHOW_CORE_TYPES=1 " + zorv + " show-core " + file + " 2>&1");
  EXPECT_NE(binding_line(typed.out).find("= (prim.forList("), std::string::npos) << binding_line(typed.out);
  EXPECT_NE(typed.out.find(" : Unit with {Stdout})"), std::string::npos);
}

TEST(ShowCoreCommand, Int32AdditionIsTheFixedWidthPrimitive) {
  testing_support::TempDir tmp;
  const std::string file = tmp.path() + "/add.zorv";
  std::ofstream(file) << "import Data.Int\n\nf : Int32 -> Int32 -> Int32\nf a b = a + b\n\nmain = f 1 2\n";
  const std::string zorv = std::string(ZORV_BINARY_DIR) + "/bin/zorv";
  auto r = testing_support::run_command("env -u ZORV_SHOW_CORE_TYPES " + zorv + " show-core " + file + " 2>&1");
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
  EXPECT_NE(binding_line(r.out, "f").find("prim.fixAddInt32("), std::string::npos) << binding_line(r.out, "f");
  auto run = testing_support::run_command(zorv + " run " + file + " 2>&1");
  EXPECT_EQ(run.out, "3\n");
}

}  // namespace
}  // namespace zorv
