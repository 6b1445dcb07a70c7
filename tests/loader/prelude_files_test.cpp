#include <gtest/gtest.h>

#include <filesystem>

#include "loader/prelude_files.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(PreludeFiles, AssembleIncludeLines) {
  TempDir tmp;
  std::string plain = tmp.write("plain/Prelude.zorv", "x = 1\ninclude \n");
  EXPECT_EQ(Cli::assemble_prelude(plain).value(), "x = 1\ninclude \n");  // "include " alone is no include
  std::string joined = tmp.write("lib/Prelude.zorv", "-- parts\n  include Core/A.zorv  \nignored = 1\ninclude B.zorv\n");
  tmp.write("lib/Core/A.zorv", "a = 1");
  tmp.write("lib/B.zorv", "b = 2\n");
  EXPECT_EQ(Cli::assemble_prelude(joined).value(), "a = 1\nb = 2\n\n");
  std::string broken = tmp.write("bad/Prelude.zorv", "include One.zorv\ninclude Two.zorv\n");
  auto r = Cli::assemble_prelude(broken);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("One.zorv"), std::string::npos) << r.error();
}

TEST(PreludeFiles, FindPrelude) {
  TempDir tmp;
  std::string mine = tmp.write("Mine.zorv", "");
  {
    ScopedEnv env("ZORV_PRELUDE", mine);
    EXPECT_EQ(Cli::find_prelude(), mine);
  }
  ScopedEnv missing("ZORV_PRELUDE", tmp.path() + "/missing.zorv");
  // The search goes on with the standard places: here, ./lib/Prelude.zorv.
  tmp.write("lib/Prelude.zorv", "");
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  auto found = Cli::find_prelude();
  std::filesystem::current_path(old);
  EXPECT_EQ(found, tmp.path() + "/lib/Prelude.zorv");
}

}  // namespace
}  // namespace zorv
