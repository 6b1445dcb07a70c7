// What the repair tests share: the default syntax definition.
#pragma once

#include "syntax_def/syntax_def.h"

namespace zorv::Repair::testing_fixture {

inline const Syntax_def& syntax() {
  static const auto s = Syntax_def::load_default().value();
  return *s;
}

}  // namespace zorv::Repair::testing_fixture
