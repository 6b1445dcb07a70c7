// A session over the shipped Prelude and catalogues, as the driver starts one.
#pragma once

#include "cli/prelude_load.h"
#include "errors/catalog.h"
#include "repl/repl.h"
#include "test_support/test_support.h"

namespace zorv::Repl::testing_fixture {

inline const CompileEnv& prelude_env() {
  static const CompileEnv* e = [] {
    testing_support::ScopedEnv prelude("ZORV_PRELUDE", testing_support::source_path("lib/Prelude.zorv"));
    auto catalog = errors::Catalog::load_from_file(testing_support::source_path("data/errors/en.toml"));
    return new CompileEnv(Cli::load_env(catalog.value()));
  }();
  return *e;
}

inline Session session(errors::Locale locale = errors::Locale::En) {
  Start start;
  auto catalog = errors::Catalog::load_from_file(
      testing_support::source_path(locale == errors::Locale::En ? "data/errors/en.toml" : "data/errors/fr.toml"));
  start.catalog = catalog.value();
  start.locale = locale;
  start.prelude = prelude_env();
  return make_session(std::move(start), false);
}

}  // namespace zorv::Repl::testing_fixture
