// clause-dump goldens: every file of tests/clauses/dump against its ".out". A first line
// "-- debug" runs the tool with ZORV_CLAUSES_DEBUG set (empty), "-- function: NAME" selects.
#include <gtest/gtest.h>

#include "clauses/clauses.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

// Builds the shell command that runs clause-dump on one source, and compares what it prints. The
// golden test passes that command to the shared checker for each source, and the repeat test runs
// one command twice and wants identical bytes. The last test skips the tool and asks
// Clauses::has_effect about hand-made types.
std::string dump_command(const std::string& path, const std::string& text) {
  std::string cmd = std::string(ZORV_BINARY_DIR) + "/tools/clause-dump '" + path + "'";
  if (text.rfind("-- debug\n", 0) == 0) cmd = "ZORV_CLAUSES_DEBUG= " + cmd;
  const std::string marker = "-- function: ";
  // The name ends at the newline: in "-- function: len" the marker takes 13 characters and the
  // newline is at 16, so 3 are copied. Without a newline the count is huge and substr takes the
  // rest.
  if (text.rfind(marker, 0) == 0) cmd += " --function " + text.substr(marker.size(), text.find('\n') - marker.size());
  // The unset comes first, so a value inherited from the caller cannot change the output.
  return "unset ZORV_CLAUSES_DEBUG; " + cmd + " 2>&1";
}

TEST(ClauseDump, Golden) {
  testing_support::check_golden("tests/clauses/dump", {".zorv"}, [](const std::string& path, const std::string& text) {
    return testing_support::run_command(dump_command(path, text)).out;
  });
}

TEST(ClauseDump, SameBytesOnEveryRun) {
  const std::string path = testing_support::source_path("tests/clauses/dump/cascade.zorv");
  const std::string cmd = dump_command(path, "");
  const testing_support::Command_output first = testing_support::run_command(cmd);
  EXPECT_EQ(first.status, 0);
  EXPECT_FALSE(first.out.empty());
  EXPECT_EQ(testing_support::run_command(cmd).out, first.out);
}

TEST(Clauses, HasEffect) {
  const CoreType unit = Core::ty_named(Sym("Unit"));
  auto comp = [&](std::vector<CoreType> labels, std::optional<Sym> tail) {
    return Core::ty(Ty::Comp{CoreEffectRow{std::move(labels), tail, false}, unit});
  };
  const CoreType out = Core::ty_named(Sym("Stdout"));
  EXPECT_TRUE(Clauses::has_effect(Core::ty_arrow(Core::ty_int(), comp({out}, std::nullopt))));
  // An open tail counts as an effect even with no labels.
  EXPECT_TRUE(Clauses::has_effect(Core::ty(Ty::Forall{{Sym("e")}, comp({}, Sym("e"))})));
  EXPECT_FALSE(Clauses::has_effect(Core::ty_arrow(Core::ty_int(), comp({}, std::nullopt))));
  // Effects inside an argument's type do not count.
  EXPECT_FALSE(Clauses::has_effect(Core::ty_arrow(comp({out}, std::nullopt), Core::ty_int())));
}

}  // namespace
}  // namespace zorv
