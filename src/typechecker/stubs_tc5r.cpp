// Placeholder for the deferred-resolution driver while it is being written.
#include "support/failure.h"
#include "typechecker/checker.h"

namespace zorv::Typechecker {

TcResult<std::pair<PendingApps, PendingCons>> drive(CheckerRun&, bool, bool, bool, const OwnsCell&, bool, PendingApps,
                                                    PendingCons) {
  throw InternalError("not built yet: Typechecker::drive");
}

}  // namespace zorv::Typechecker
