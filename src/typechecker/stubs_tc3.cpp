// Placeholders for checker operations still being written; each fails loudly when called.
#include "support/failure.h"
#include "typechecker/checker.h"

namespace zorv::Typechecker {

TcResult<Ity> infer_app(const Tcx&, int, const TcEnv&, const CoreTerm&) {
  throw InternalError("not built yet: Typechecker::infer_app");
}

}  // namespace zorv::Typechecker
