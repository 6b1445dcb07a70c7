// Helpers shared by the explanation operations.
#include "support/strf.h"
#include "typechecker/explanations/explain_support.h"

#include "support/overloaded.h"

namespace zorv::Typechecker::explain_detail {

bool is_arrow(const Ity& t) { return std::holds_alternative<It::IArrow>(deref(t)->desc); }


}  // namespace zorv::Typechecker::explain_detail
