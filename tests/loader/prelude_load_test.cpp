// The prepared Prelude: qualified method keys, the process-wide cache of a warmed Prelude,
// and the dialect preamble read beside it.
#include <gtest/gtest.h>

#include "loader/prelude_files.h"
#include "loader/prelude_ready.h"
#include "core/env.h"
#include "support/failure.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(PreludeLoad, QualifiedMethodKeys) {
  IfaceEnv env = Core::empty_iface_env();
  env.methods.set(Sym("show"), Sym("Show"));
  env.methods.set(Sym("=="), Sym("Eq"));
  env.constraints.set(Sym("print"), {{Sym("Show"), Sym("d")}});
  env.impls.set(Sym("Show$Int"), ImplInfo{});
  Cli::qualify_prelude_methods(env);
  ASSERT_EQ(env.methods.size(), 4u);  // the copies are not qualified again
  EXPECT_EQ(env.methods.at_index(2).first, Sym("Prelude.show"));
  EXPECT_EQ(*env.methods.find(Sym("Prelude.==")), Sym("Eq"));
  ASSERT_NE(env.constraints.find(Sym("Prelude.print")), nullptr);
  EXPECT_EQ(env.constraints.find(Sym("Prelude.print"))->front().first, Sym("Show"));
  EXPECT_EQ(env.impls.size(), 1u);  // other tables are left alone
}

TEST(PreludeLoad, WarmedPreludeIsReusedWhateverTheDisk) {
  TempDir tmp;
  auto catalog = errors::Catalog::load_from_file(testing_support::source_path("data/errors/en.toml")).value();
  auto syntax = Cli::load_syntax();
  ScopedEnv real("ZORV_PRELUDE", testing_support::source_path("lib/Prelude.zorv"));
  Cli::warm_prelude(catalog);
  auto warmed = Cli::ready_prelude_from_disk(*syntax, catalog);
  {
    // A Prelude on disk that would not even parse: the warmed one is used all the same.
    ScopedEnv broken("ZORV_PRELUDE", tmp.write("broken/Prelude.zorv", "x = = (\n"));
    auto again = Cli::ready_prelude_from_disk(*syntax, catalog);
    EXPECT_EQ(again.groups, warmed.groups);  // the very same prepared bindings
    EXPECT_EQ(again.iface_env, warmed.iface_env);
  }
  EXPECT_NE(warmed.iface_env->methods.find(Sym("Prelude.show")), nullptr);
  Cli::reset_prelude_cache();
  auto fresh = Cli::ready_prelude_from_disk(*syntax, catalog);
  EXPECT_NE(fresh.groups, warmed.groups);  // without a warmed Prelude each load prepares anew
}

TEST(PreludeLoad, ADiagnosticInThePreludeExits2) {
  auto catalog = errors::Catalog::load_from_file(testing_support::source_path("data/errors/en.toml")).value();
  auto syntax = Cli::load_syntax();
  IfaceEnv ifaces = Core::empty_iface_env();
  testing::internal::CaptureStderr();
  int status = -1;
  try {
    Cli::load_prelude(*syntax, catalog, ifaces, "Broken.zorv", "x = = (\n");
  } catch (const ExitRequest& e) {
    status = e.status;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("Broken.zorv:1"), std::string::npos) << err;
}

// What a run finds without a Prelude file: an empty Prelude to go on with, not a failure
// (the wrapping of no binding group is the placeholder alone).
TEST(PreludeLoad, NoPreludeFileGivesAnEmptyPrelude) {
  auto catalog = errors::Catalog::load_from_file(testing_support::source_path("data/errors/en.toml")).value();
  auto ifaces = std::make_shared<IfaceEnv>(Core::empty_iface_env());
  Cli::ReadyPrelude ready = Cli::ready_prelude(catalog, ifaces, Cli::LoadedPrelude{});
  ASSERT_NE(ready.groups, nullptr);
  EXPECT_TRUE(ready.groups->empty());
  EXPECT_TRUE(ready.value_schemes->empty());
}

TEST(PreludeLoad, DialectPreamble) {
  TempDir tmp;
  auto syntax = Cli::load_syntax();
  ScopedEnv prelude("ZORV_PRELUDE", tmp.write("lib/Prelude.zorv", "x : Int\nx = 1\n"));
  EXPECT_TRUE(Cli::load_dialect_preamble(*syntax).empty());  // no compat file: nothing, silently
  tmp.write("lib/compat/Idris.zorv", "plus : Int -> Int -> Int\nplus a b = a + b\n");
  EXPECT_FALSE(Cli::load_dialect_preamble(*syntax).empty());
  tmp.write("lib/compat/Idris.zorv", "plus a b = = (\n");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Cli::load_dialect_preamble(*syntax).empty());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "warning: the Idris dialect preamble (" + tmp.path() +
                     "/lib/compat/Idris.zorv) failed to parse; Idris-compatibility names are unavailable\n");
}

}  // namespace
}  // namespace zorv
