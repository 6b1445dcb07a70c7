// The compilation environment's copies and destruction, compiled once.
#include "pipeline/compile_env.h"

namespace zorv {

ZORV_SPECIAL_MEMBERS_DEFAULTED(CompileEnv)

bool Prelude_groups::empty() const {
  if (store_) return !store_->binds();
  if (whole_)
    for (const BindingGroup& g : *whole_)
      if (!g.bindings.empty()) return false;
  return true;
}

Prelude_groups::Groups Prelude_groups::reaching(const std::set<Sym>& free) const {
  if (store_) return store_->reaching(free);
  return whole_ ? *whole_ : Groups{};
}

}  // namespace zorv
