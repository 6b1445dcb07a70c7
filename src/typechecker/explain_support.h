// Small helpers the explanations share: every metavariable met along a type's links, the
// function-type test, and joining texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "typechecker/unify.h"

namespace zorv::Typechecker::explain_detail {

// Every metavariable cell met along the type's links, bound or not.
void cells_along(const Ity& t, std::vector<TypeCell>& out);
bool is_arrow(const Ity& t);

}  // namespace zorv::Typechecker::explain_detail
