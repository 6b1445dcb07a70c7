// `zorv show-core` as a process: a list loop's final Core calls the list primitive, and the
// node types appear exactly when ZORV_SHOW_CORE_TYPES is "1".
#include <gtest/gtest.h>

#include <fstream>

#include "test_support/test_support.h"

namespace zorv {
namespace {

std::string main_line(const std::string& out) {
  size_t at = out.find("\n    main");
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
  EXPECT_NE(main_line(plain.out).find("= prim.forList("), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.substr(0, 7), "lettop\n");
  auto other = testing_support::run_command("ZORV_SHOW_CORE_TYPES=yes " + zorv + " show-core " + file + " 2>&1");
  EXPECT_EQ(other.out, plain.out);
  auto typed = testing_support::run_command("ZORV_SHOW_CORE_TYPES=1 " + zorv + " show-core " + file + " 2>&1");
  EXPECT_NE(main_line(typed.out).find("= (prim.forList("), std::string::npos) << main_line(typed.out);
  EXPECT_NE(typed.out.find(" : Unit with {Stdout})"), std::string::npos);
}

}  // namespace
}  // namespace zorv
