// The default syntax definition, loaded once for the teaching tests.
#pragma once

#include <gtest/gtest.h>

#include "syntax_def/syntax_def.h"

namespace zorv::teaching_test {

inline const Syntax_def& syntax() {
  static auto loaded = Syntax_def::load_default();
  if (!loaded.ok()) throw std::runtime_error(loaded.error());
  return *loaded.value();
}
inline std::shared_ptr<const Syntax_def> syntax_ptr() {
  static auto loaded = Syntax_def::load_default();
  if (!loaded.ok()) throw std::runtime_error(loaded.error());
  return loaded.value();
}

}  // namespace zorv::teaching_test
