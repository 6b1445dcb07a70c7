// The driver as a process: settings are resolved (and the catalogue loaded) before the
// command runs, even for --help.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support/test_support.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;

TEST(Entry, NoCatalogueStopsEvenHelp) {
  testing_support::TempDir tmp;
  fs::create_directories(tmp.path() + "/bin");
  fs::copy_file(std::string(ZORV_BINARY_DIR) + "/bin/zorv", tmp.path() + "/bin/zorv");
  fs::permissions(tmp.path() + "/bin/zorv", fs::perms::owner_all);
  auto r = testing_support::run_command("cd " + tmp.path() + " && env -u ZORV_ERRORS_TOML_DIR ./bin/zorv --help 2>&1");
  EXPECT_EQ(WEXITSTATUS(r.status), 2);
  EXPECT_NE(r.out.find("fatal: cannot load any error catalog; check data/errors/\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
}

// Output that cannot be written is lost, so the run does not end as a success: it says so
// on standard error and ends with status 1.
TEST(Entry, UnwrittenOutputIsAFailure) {
  const std::string zorv = std::string(ZORV_BINARY_DIR) + "/bin/zorv";
  const std::string hello = testing_support::source_path("examples/hello.zorv");
  auto fine = testing_support::run_command(zorv + " run " + hello + " 2>&1");
  EXPECT_EQ(fine.status, 0) << fine.out;
  ASSERT_FALSE(fine.out.empty());
  for (const char* redirect : {">/dev/full", ">&-"}) {
    auto r = testing_support::run_command(zorv + " run " + hello + " 2>&1 " + redirect);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << redirect << ": " << r.status;
    EXPECT_EQ(r.out, "zorv: the standard output could not be written in full\n") << redirect;
  }
}

}  // namespace
}  // namespace zorv
