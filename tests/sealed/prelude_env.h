// The Prelude's environment for the tests that compile worlds, loaded once per test program.
#pragma once

#include <memory>

#include "loader/prelude_load.h"
#include "errors/catalog.h"
#include "pipeline/compile_env.h"

namespace zorv::testing_support {

inline const CompileEnv& prelude_env() {
  static const CompileEnv env = [] {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    return Cli::load_env(catalog.value(), {});
  }();
  return env;
}

// A new environment object equal to the Prelude's: caches keyed by identity miss it.
inline std::shared_ptr<const CompileEnv> fresh_prelude_env() { return std::make_shared<const CompileEnv>(prelude_env()); }

}  // namespace zorv::testing_support
