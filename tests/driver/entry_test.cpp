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

}  // namespace
}  // namespace zorv
