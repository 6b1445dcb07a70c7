// Operations of explain.h not built yet: each throws until its real body lands.
#include "support/failure.h"
#include "typechecker/explain.h"

namespace zorv::Typechecker {

namespace stubs_e5_detail {
[[noreturn]] void not_built(const char* name) {
  throw InternalError(std::string("not built yet: Typechecker::") + name);
}
}  // namespace stubs_e5_detail
using stubs_e5_detail::not_built;


}  // namespace zorv::Typechecker
