// Helpers shared by the explanation operations.
#include "support/strf.h"
#include "typechecker/explain_support.h"

#include "support/overloaded.h"

namespace zorv::Typechecker::explain_detail {

void cells_along(const Ity& t, std::vector<TypeCell>& out) {
  any_cell_along(t, [&](const TypeCell& c) {
    out.push_back(c);
    // Answering false keeps the walk going, so every cell is collected instead of just the first;
    // out is appended to, not cleared.
    return false;
  });
}

bool is_arrow(const Ity& t) { return std::holds_alternative<It::IArrow>(deref(t)->desc); }


}  // namespace zorv::Typechecker::explain_detail
