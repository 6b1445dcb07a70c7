// Placeholders for the reports of the deferred resolution while they are being written.
#include "support/failure.h"
#include "typechecker/checker.h"

namespace zorv::Typechecker {

TcResult<Unit> report_definition_ambiguity(CheckerRun&, const std::pair<Sym, Ity>&, const PendingApps&,
                                           const PendingCons&) {
  throw InternalError("not built yet: Typechecker::report_definition_ambiguity");
}
TcResult<Unit> error_leftovers(CheckerRun&, const PendingApps&) {
  throw InternalError("not built yet: Typechecker::error_leftovers");
}
TcResult<Unit> error_con(CheckerRun&, const PendingCons&) { throw InternalError("not built yet: Typechecker::error_con"); }

}  // namespace zorv::Typechecker
