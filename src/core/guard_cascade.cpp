// Guard cascades over typed Core.
#include "core/guard_cascade.h"

namespace zorv::Guard_cascade {

bool can_fall(const CoreTerm& t) {
  Core::check_depth(t->span);
  if (const auto* h = std::get_if<Kind::Hole>(&t->kind)) return std::holds_alternative<Holes::Fall>(h->what);
  bool found = false;
  Core::iter_subterms([&](const CoreTerm& c) { found = found || can_fall(c); }, t);
  return found;
}

}  // namespace zorv::Guard_cascade
