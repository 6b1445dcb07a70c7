// Placeholder for the deferred-resolution driver while it is being written.
#include "support/failure.h"
#include "typechecker/checker.h"

namespace zorv::Typechecker {

TcResult<std::pair<PendingApps, PendingCons>> drive(CheckerRun&, bool, bool, bool, const OwnsCell&, bool, PendingApps,
                                                    PendingCons) {
  throw InternalError("not built yet: Typechecker::drive");
}
TcResult<Unit> report_definition_ambiguity(CheckerRun&, const std::pair<Sym, Ity>&, const PendingApps&,
                                           const PendingCons&) {
  throw InternalError("not built yet: Typechecker::report_definition_ambiguity");
}
TcResult<Unit> error_leftovers(CheckerRun&, const PendingApps&) {
  throw InternalError("not built yet: Typechecker::error_leftovers");
}
TcResult<Unit> error_con(CheckerRun&, const PendingCons&) { throw InternalError("not built yet: Typechecker::error_con"); }

}  // namespace zorv::Typechecker
