// Placeholders for operations not built yet.
#include "support/failure.h"
#include "typechecker/prelude_index.h"

namespace zorv::Typechecker {

// Throws an InternalError that names the operation for the Prelude index calls and two type
// helpers, before any argument is read, so no index is built and no cache is touched.
PreludeIndexRef build_prelude_segment(const PreludeTypeList&) {
  throw InternalError("not built yet: Typechecker::build_prelude_segment");
}
PreludeIndexRef prelude_segment(const PreludeTypeList&) {
  throw InternalError("not built yet: Typechecker::prelude_segment");
}
// Must not be called from a destructor: destructors are noexcept by default, so the exception
// would end the program.
void reset_prelude_cache() { throw InternalError("not built yet: Typechecker::reset_prelude_cache"); }
Scheme core_ty_to_scheme(const CoreType&) { throw InternalError("not built yet: Typechecker::core_ty_to_scheme"); }
std::vector<Sym> rest_tails(const CoreType&) { throw InternalError("not built yet: Typechecker::rest_tails"); }
PreludeIndexRef prelude_index(const TcEnv&) { throw InternalError("not built yet: Typechecker::prelude_index"); }
std::optional<Scheme> in_prelude(const TcEnv&, Sym) {
  throw InternalError("not built yet: Typechecker::in_prelude");
}

}  // namespace zorv::Typechecker
