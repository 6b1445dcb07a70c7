// The shipped prior-language dictionaries against the real Prelude and stage driver: each is
// a module that compiles cleanly, and the Idris one is part of what `.idr` sources see.
#include <gtest/gtest.h>

#include "cli/prelude_load.h"
#include "common/io.h"
#include "common/langs_dict.h"
#include "errors/catalog.h"
#include "pipeline/compile.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using testing_support::ScopedEnv;
using testing_support::source_path;

const CompileEnv& env() {
  static const CompileEnv* e = [] {
    ScopedEnv prelude("ZORV_PRELUDE", source_path("lib/Prelude.zorv"));
    auto catalog = errors::Catalog::load_from_file(source_path("data/errors/en.toml"));
    return new CompileEnv(Cli::load_env(catalog.value()));
  }();
  return *e;
}

std::string first_error(const Pipeline::CompileResult& r) {
  if (r.ok() || r.error().empty()) return "";
  const Diagnostic& d = r.error().front();
  std::string out = d.code + "." + d.key;
  for (const auto& [k, v] : d.slots) out += " " + k + "=" + v;
  return out;
}

TEST(LangsShipped, EveryDictionaryCompiles) {
  for (const auto& lang : Langs_dict::all()) {
    const std::string path = source_path("lib/" + Langs_dict::file(lang));
    auto text = Io::read_file(path);
    ASSERT_TRUE(text.ok()) << path;
    auto r = Pipeline::compile_program(env(), path, text.value());
    EXPECT_TRUE(r.ok()) << lang << ": " << first_error(r);
  }
}

TEST(LangsShipped, IdrisSourcesSeeTheIdrisDictionary) {
  const std::string program = "main : IO ()\nmain = printLine (show (plus 2 (mult 3 4)))\n";
  auto idr = Pipeline::compile_program(env(), "/langs/unit.idr", program);
  EXPECT_TRUE(idr.ok()) << first_error(idr);
  // An ordinary source does not.
  auto zorv = Pipeline::compile_program(env(), "/langs/unit.zorv", program);
  EXPECT_FALSE(zorv.ok());
}

}  // namespace
}  // namespace zorv
